#pragma once

// The players' and slide apps' Automation consent, as the setup assistant
// asks for it once so that skipping and reading notes by script work later.

#include "base/dispatch.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace zidaz {

// The players a skip script drives, in the order they are asked.
inline constexpr const char* mediaPlayers[] = {"com.apple.Music", "com.apple.TV", "com.spotify.client",
                                               "com.apple.QuickTimePlayerX"};

// User defaults written by askMediaPermission: the identifiers that said yes, those that were asked,
// and that the question was put (the setup assistant also sets it when its media step is passed).
inline constexpr char kMediaAllowedKey[] = "media.allowed";
inline constexpr char kMediaAskedKey[] = "media.asked";
inline constexpr char kMediaAnsweredKey[] = "media.answered";

// How long askMediaPermission waits for an app it opens, and then for it to finish launching.
inline constexpr double kMediaOpenWait = 15;
inline constexpr double kMediaLaunchWait = 10;
inline constexpr double kMediaLaunchPoll = 0.2;

// The players, then the slide apps, whose application the workspace knows, in list order.
std::vector<std::string> installedMediaApps(const Workspace& workspace);

// Whether the question was answered with at least one yes and every installed player and slide app
// was asked (without a stored list of those asked, the four players count as asked).
bool mediaPermissionDone(const Platform& platform);

// Asks each installed player and slide app for consent, opening (hidden, in the background) and
// afterwards quitting the ones that do not run, then stores the answers. Blocks while the apps open
// and the user answers, waiting on the dispatcher's clock: never on the main queue.
void askMediaPermission(Platform& platform, Dispatcher& dispatcher);

}  // namespace zidaz
