#pragma once

#include "base/dispatch.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace zidaz {

// The Claude desktop app as the stand-in Mac plays it, from the
// "claudeDesktop" section {"opensSessions", "receivesReplies"}. The app is the
// workspace's running entry with the bundle "com.anthropic.claudefordesktop";
// without the section nothing answers its link. Its session files are the real
// ones under the home folder (Library/Application Support/Claude/
// claude-code-sessions/*/*/<host>.json), which it changes in place:
// - opening "claude://code/continue?session=<host>" makes it the frontmost app
//   and the session the one it shows; with "opensSessions" it sets
//   "lastFocusedAt" (now, in milliseconds) in that session's file, if the file
//   exists (journal "claudeDesktop" `focusSession` {"host"});
// - a Return without flags while it is frontmost, with "receivesReplies", sets
//   "latestUserFrameAt" in the shown session's file (`receiveReply` {"host"});
//   Shift+Return does not.
// The section's "showing" names the shown session (the stand-in writes it).
class StandInClaudeDesktop {
 public:
  static constexpr char kSection[] = "claudeDesktop";
  static constexpr char kBundle[] = "com.anthropic.claudefordesktop";
  static constexpr char kLinkScheme[] = "claude";

  StandInClaudeDesktop(StandInMac& mac, Journal& journal, const Clock& clock, std::filesystem::path home)
      : mac_(mac), journal_(journal), clock_(clock), home_(std::move(home)) {}

  // A link of the app's scheme, from the workspace: whether the app answered it.
  bool openLink(const std::string& url);
  // Every key event posted at the HID tap.
  void keyPosted(uint16_t keyCode, bool down, uint64_t flags);

 private:
  bool isFrontmost() const;
  void stamp(const std::string& host, const char* key);

  StandInMac& mac_;
  Journal& journal_;
  const Clock& clock_;
  const std::filesystem::path home_;
};

}  // namespace zidaz
