#pragma once

// When the agent looks for a newer release of itself and what a finished look
// does: the pending release and its observer, the automatic schedule on the
// dispatcher's clock (60 s after launch, then every 4 h, at most one check per
// 23 h), the fetch of the version document, and the state the update window
// shows for each outcome. Nothing happens without an update feed. Main thread,
// but for the fetch itself, which runs on the work queue.

#include "app/updates.h"
#include "base/dispatch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zidaz {

struct Platform;
class UpdateWindow;

class UpdateCheck {
 public:
  static constexpr double kFirstCheck = 60;
  static constexpr double kInterval = 14'400;
  static constexpr double kMinimumGap = 82'800;
  static constexpr int64_t kDocumentLimit = 1 << 20;
  static constexpr char kAutomaticKey[] = "updates.automatic";
  static constexpr char kLastCheckKey[] = "updates.lastCheck";
  static constexpr char kSkippedKey[] = "updates.skipped";
  static constexpr char kCouldNotReach[] =
      "Could not reach Vantrel\u2019s website. Check this Mac\u2019s internet connection and try again.";

  UpdateCheck(Platform& platform, Dispatcher& dispatcher, Queue& work, UpdateWindow& window);
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  std::optional<std::string> feedURL() const;
  // "updates.automatic"; absent or not a Bool counts as on.
  bool isAutomatic() const;
  // The schedule; a second call changes nothing, and none starts without a feed.
  void startAutomaticChecks();
  // One request of the version document; the completion runs on main with the release, or none for any
  // failure (a document of more than 1 MiB included).
  void fetch(const std::string& feed, std::function<void(std::optional<Updates::Release>)> completion);
  void finishCheck(std::optional<Updates::Release> release, bool manual);

  const std::optional<Updates::Release>& pending() const { return pending_; }
  // Called with the new pending release when it changes.
  std::function<void(const std::optional<Updates::Release>&)> onPendingChange;

  // The status menu's "Check for Updates…", the update item and "Check for Updates Automatically".
  void checkForUpdates();
  void showUpdate();
  void toggleAutoUpdates();

 private:
  void automaticTick();
  void setPending(std::optional<Updates::Release> release);
  void scheduleRepeat();

  Platform& platform_;
  Dispatcher& dispatcher_;
  Queue& work_;
  UpdateWindow& window_;
  std::optional<Updates::Release> pending_;
  std::unique_ptr<Timer> first_;
  std::unique_ptr<Timer> repeat_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zidaz
