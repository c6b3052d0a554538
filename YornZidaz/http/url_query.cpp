#include "http/url_query.h"

#include "base/digits.h"
#include "base/text.h"

#include <optional>

namespace zidaz {

namespace {

// Characters a URL reference may hold as they are (RFC 3986 unreserved and reserved, and "%").
bool allowedInURL(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    auto high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
    if (!high || !low) return std::nullopt;
    out.push_back(static_cast<char>(*high * 16 + *low));
    i += 2;
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string_view routeOf(std::string_view path) { return path.substr(0, path.find('?')); }

std::map<std::string, std::string> parseQuery(std::string_view text) {
  for (unsigned char c : text)
    if (!allowedInURL(c)) return {};
  // Every escape in the whole reference must be well formed.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '%' && (i + 2 >= text.size() || !hexDigitValue(text[i + 1]) || !hexDigitValue(text[i + 2])))
      return {};

  size_t question = text.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = text.substr(question + 1);
  query = query.substr(0, query.find('#'));

  std::map<std::string, std::string> result;
  size_t at = 0;
  while (true) {
    size_t amp = query.find('&', at);
    std::string_view item = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    size_t equals = item.find('=');
    auto name = percentDecoded(item.substr(0, equals));
    if (!name) return {};
    if (equals == std::string_view::npos) {
      result.erase(*name);
    } else {
      auto value = percentDecoded(item.substr(equals + 1));
      if (!value) return {};
      result[*name] = *value;
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return result;
}

// Percent-encodes a query name or value, leaving the characters a query may
// hold as they are; "+" goes out as "%2B" so that a parser that reads "+" as a
// space still gets the base64 key back.
std::string queryEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/' || c == ':' || c == '@' || c == '!' || c == '$' ||
                 c == '\'' || c == '(' || c == ')' || c == '*' || c == ',' || c == ';' || c == '?';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hexDigit(c >> 4, HexCase::upper));
      out.push_back(hexDigit(c & 0x0F, HexCase::upper));
    }
  }
  return out;
}


}  // namespace zidaz
