// The query parser that every request path goes through before its route. The
// target holds it to its rules:
// - names and values are UTF-8, and there are none without a "?";
// - a text holding a character a URL may not hold, or a broken escape, gives none;
// - the route is the text before the first "?";
// - the map survives a round trip: written back as a query with every byte
//   escaped that is not unreserved, it parses to the same map;
// - items are taken in order: a later item of a name wins, an item without "="
//   removes the name, as a small model of the rules works out.

#include "base/text.h"
#include "fuzz_check.h"
#include "http/url_query.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace zidaz;

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string escaped(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
    } else {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    }
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

// The rules applied item by item, for a text whose characters and escapes are well formed.
std::map<std::string, std::string> model(std::string_view text) {
  size_t question = text.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = text.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::map<std::string, std::string> items;
  for (size_t at = 0;;) {
    size_t amp = query.find('&', at);
    std::string_view item = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    size_t equals = item.find('=');
    auto name = decoded(item.substr(0, equals));
    if (!name) return {};
    if (equals == std::string_view::npos) {
      items.erase(*name);
    } else {
      auto value = decoded(item.substr(equals + 1));
      if (!value) return {};
      items[*name] = *value;
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto query = parseQuery(text);

  std::string_view route = routeOf(text);
  FUZZ_CHECK(route == text.substr(0, text.find('?')));
  if (text.find('?') == std::string_view::npos) FUZZ_CHECK(query.empty());

  for (const auto& [name, value] : query) {
    FUZZ_CHECK(isValidUTF8(name));
    FUZZ_CHECK(isValidUTF8(value));
  }

  bool wellFormed = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool allowed = unreserved(c) || std::string_view(":/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
                                              std::string_view::npos;
    if (c == 0 || !allowed) wellFormed = false;
    if (c == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0))
      wellFormed = false;
  }
  FUZZ_CHECK(query == (wellFormed ? model(text) : std::map<std::string, std::string>{}));

  std::string written = "/v1/route?";
  bool first = true;
  for (const auto& [name, value] : query) {
    if (!first) written.push_back('&');
    first = false;
    written += escaped(name) + "=" + escaped(value);
  }
  FUZZ_CHECK(parseQuery(written) == query);
  return 0;
}
