#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zidaz {

// The query items of a URL reference as a map from name to value. Items are
// taken in order and percent-decoded ("+" stays "+"); an item with a value sets
// its name (a later one wins), an item without "=" removes the name. A text
// that is not a valid URL reference (a character a URL may not hold, a broken
// percent escape, escapes that do not decode to UTF-8) gives an empty map.
std::map<std::string, std::string> parseQuery(std::string_view text);

// Percent escapes decoded ("+" stays "+"); none for a broken escape or a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// The route of a request path: the part before the first "?".
std::string_view routeOf(std::string_view path);

// Percent-encodes a query name or value, leaving the characters a query may
// hold as they are; "+" goes out as "%2B" so that a parser that reads "+" as a
// space still gets a base64 value back.
std::string queryEncoded(std::string_view text);

}  // namespace zidaz
