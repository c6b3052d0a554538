#pragma once

// The view models of the pairing approval panel and of the code block that the
// panel and the setup assistant's pair step share. The renderer draws them; the
// panel host shows them.

#include "base/json.h"

#include <string>

namespace zidaz {

class PairingDesk;

inline constexpr const char* kPairPanelTitle = "Pair an iPad/iPhone";
inline constexpr const char* kNobodyAsking = "No iPad/iPhone is asking to pair.";

// The code block of one request: icon, title, hint, the code, the two buttons, the note.
JSON pairCodeBlock(const std::string& device, const std::string& code);

// The approval panel's content for the desk as it is now.
JSON pairApprovalView(const PairingDesk& desk);

}  // namespace zidaz
