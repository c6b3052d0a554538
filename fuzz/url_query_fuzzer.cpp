// The query parser that every request path goes through before its route, held
// to the rules it promises rather than to a second copy of itself:
// - the route is the text before the first "?";
// - there are no items without a "?", and every name and value is UTF-8;
// - a text holding a character a URL may not hold, or a "%" that does not start
//   two hex digits, gives none;
// - any map of UTF-8 names and values survives a round trip: written with
//   queryEncoded, which leaves nothing that could end an item, it parses back
//   to the same map;
// - items are taken in order up to the fragment: an item added at the end sets
//   its name, one without "=" removes it, and either is ignored after a "#"
//   that follows the "?".
// The map of the round trip comes from the input too: its "&"-separated pieces,
// split at their first "=", undecoded.

#include "base/text.h"
#include "fuzz_check.h"
#include "http/url_query.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {

using namespace zidaz;
using Query = std::map<std::string, std::string>;

// What RFC 3986 lets a URL reference hold as it is: the unreserved and reserved
// characters, and "%" for an escape.
bool allowedInURL(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hasBrokenEscape(std::string_view text) {
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1))
    if (at + 2 >= text.size() || !isHexDigit(text[at + 1]) || !isHexDigit(text[at + 2])) return true;
  return false;
}

// The input's "&"-separated pieces as names and values, those that are UTF-8; a later name wins.
Query piecesOf(std::string_view text) {
  Query pieces;
  for (size_t at = 0; at <= text.size();) {
    size_t end = std::min(text.find('&', at), text.size());
    std::string_view piece = text.substr(at, end - at);
    size_t equals = std::min(piece.find('='), piece.size());
    std::string name(piece.substr(0, equals));
    std::string value(piece.substr(std::min(equals + 1, piece.size())));
    if (isValidUTF8(name) && isValidUTF8(value)) pieces.insert_or_assign(std::move(name), std::move(value));
    at = end + 1;
  }
  return pieces;
}

std::string written(const Query& query) {
  std::string text = "/v1/route";
  char separator = '?';
  for (const auto& [name, value] : query) {
    text += separator + queryEncoded(name) + "=" + queryEncoded(value);
    separator = '&';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Query query = parseQuery(text);
  const size_t question = text.find('?');

  const std::string_view route = routeOf(text);
  FUZZ_CHECK(text.substr(0, route.size()) == route);
  FUZZ_CHECK(route.size() == std::min(question, text.size()));

  if (question == std::string_view::npos) FUZZ_CHECK(query.empty());
  for (const auto& [name, value] : query) {
    FUZZ_CHECK(isValidUTF8(name));
    FUZZ_CHECK(isValidUTF8(value));
  }
  bool allowed = true;
  for (unsigned char c : text) allowed = allowed && allowedInURL(c);
  if (!allowed || hasBrokenEscape(text)) FUZZ_CHECK(query.empty());

  // The round trip, and what the encoder leaves: only what a URL may hold, and
  // nothing that ends an item, a name or the query.
  const Query pieces = piecesOf(text);
  for (const auto& [name, value] : pieces) {
    for (const std::string& encoded : {queryEncoded(name), queryEncoded(value)}) {
      FUZZ_CHECK(!hasBrokenEscape(encoded));
      for (unsigned char c : encoded) FUZZ_CHECK(allowedInURL(c) && c != '&' && c != '=' && c != '#' && c != '+');
    }
  }
  FUZZ_CHECK(parseQuery(written(pieces)) == pieces);

  // Items added at the end. Only a text that gave items is surely a valid
  // reference, so only such a text is extended.
  if (query.empty()) return 0;
  const std::string name = pieces.empty() ? "name" : pieces.begin()->first;
  const std::string value = pieces.empty() ? "value" : pieces.begin()->second;
  // The query runs from the first "?" to a "#" after it; a "#" before the "?"
  // is left to the route.
  const bool fragment = text.find('#', question) != std::string_view::npos;
  Query set = query, removed = query;
  if (!fragment) {
    set[name] = value;
    removed.erase(name);
  }
  const std::string base(text);
  FUZZ_CHECK(parseQuery(base + "&" + queryEncoded(name) + "=" + queryEncoded(value)) == set);
  FUZZ_CHECK(parseQuery(base + "&" + queryEncoded(name)) == removed);
  FUZZ_CHECK(parseQuery(base + "#&" + queryEncoded(name)) == query);
  return 0;
}
