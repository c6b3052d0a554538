#pragma once

// The body of POST "/v1/action": the action id and a fixed set of argument
// keys. A key that is missing or of another JSON type counts as absent, and so
// does a number that does not fit the type it is read as.

#include "base/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

struct ActionBody {
  std::string id;
  std::optional<int64_t> value;      // a number (fraction dropped toward zero) or a boolean (true is 1)
  std::optional<std::string> name;
  std::optional<uint32_t> display;   // a display id
  std::optional<uint32_t> window;    // a window number
  std::optional<std::string> side;
  std::optional<std::string> text;
  std::optional<std::vector<JSON>> plan;     // objects
  std::optional<std::vector<JSON>> actions;  // objects
  std::optional<std::vector<std::string>> ids;
  std::optional<bool> on;
  std::optional<std::map<std::string, std::string>> answers;

  // None when the body is not a JSON object with a string "id".
  static std::optional<ActionBody> read(std::string_view bytes);

  // "value" as a process id: only when it fits a signed 32-bit integer.
  std::optional<int32_t> valueAsProcessID() const;
  // "value" as an output-device id: only from 0 to 4,294,967,295.
  std::optional<uint32_t> valueAsDeviceID() const;
};

}  // namespace zidaz
