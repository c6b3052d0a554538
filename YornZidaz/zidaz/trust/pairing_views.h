#pragma once

// The views of the pairing approval panel and of the code block that the panel
// and the setup assistant's pair step share. The renderer draws them; the
// panel shows their JSON form.

#include "ui/view.h"

#include <string>

namespace zidaz {

class PairingDesk;

inline constexpr const char* kPairPanelTitle = "Pair an iPad/iPhone";
inline constexpr const char* kNobodyAsking = "No iPad/iPhone is asking to pair.";
// The action ids of the code block's buttons.
inline constexpr const char* kDenyAction = "deny";
inline constexpr const char* kApproveAction = "approve";

// The code block of one request: icon, title, hint, the code, the two buttons, the note.
View pairCodeBlock(const std::string& device, const std::string& code);

// The approval panel's content as a whole window: the desk's request (or the line
// saying nobody asks) on a card 400 points wide, in the window look.
View pairApprovalView(const PairingDesk& desk);

}  // namespace zidaz
