#pragma once

// XML property lists (the form of Info.plist, launch agent files and the like) read into JSON.
//
//   dict -> object, array -> array, string -> text, integer -> integer, real -> number,
//   true/false -> Boolean, date -> its ISO 8601 text as written, data -> its Base64 text
//   without white space.
//
// A binary property list, XML that does not parse, a root other than <plist> holding one value, an
// unknown element, a dictionary value without its <key>, or a number that does not read all count as
// unreadable: none. Entities from outside the file are never loaded.

#include "base/json.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace zidaz {

std::optional<JSON> parsePropertyList(std::string_view bytes);
std::optional<JSON> readPropertyList(const std::filesystem::path& file);

}  // namespace zidaz
