#include "app/update_check.h"

#include "app/update_window.h"
#include "base/json.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "platform/system_version.h"
#include "platform/user_defaults.h"

namespace zidaz {

UpdateCheck::UpdateCheck(Platform& platform, Dispatcher& dispatcher, Queue& work, UpdateWindow& window)
    : platform_(platform), dispatcher_(dispatcher), work_(work), window_(window) {}

UpdateCheck::~UpdateCheck() = default;

std::optional<std::string> UpdateCheck::feedURL() const { return Updates::feedURL(platform_.application); }

bool UpdateCheck::isAutomatic() const { return platform_.defaults.boolean(kAutomaticKey).value_or(true); }

void UpdateCheck::startAutomaticChecks() {
  if (!feedURL() || first_) return;
  first_ = std::make_unique<Timer>(dispatcher_.main());
  first_->start(kFirstCheck, [this] { automaticTick(); });
  scheduleRepeat();
}

void UpdateCheck::scheduleRepeat() {
  if (!repeat_) repeat_ = std::make_unique<Timer>(dispatcher_.main());
  repeat_->start(kInterval, [this] {
    scheduleRepeat();
    automaticTick();
  });
}

void UpdateCheck::automaticTick() {
  if (!isAutomatic()) return;
  // A date in the future (the clock was set back) waits until 23 h after it.
  const double last = platform_.defaults.date(kLastCheckKey).value_or(-1e300);
  if (!(dispatcher_.clock().now() - last > kMinimumGap)) return;
  auto feed = feedURL();
  if (!feed) return;
  fetch(*feed, [this](std::optional<Updates::Release> release) { finishCheck(std::move(release), false); });
}

void UpdateCheck::fetch(const std::string& feed, std::function<void(std::optional<Updates::Release>)> completion) {
  std::weak_ptr<int> alive = alive_;
  const std::string agent = "Vantrel Zidaz/" + Updates::currentVersion(platform_.application);
  // The request uses only the platform, which outlives the check; the answer is dropped once the check is gone.
  work_.async([&http = platform_.http, &main = dispatcher_.main(), alive, feed, agent,
               completion = std::move(completion)] {
    HTTPClientResult fetched = http.fetch({.url = feed,
                                                     .headers = {{"Accept", "application/json"}, {"User-Agent", agent}},
                                                     .idleSeconds = 15,
                                                     .maxBytes = kDocumentLimit});
    std::optional<Updates::Release> release;
    if (fetched.response && fetched.response->status == 200 && !fetched.response->exceededLimit &&
        !fetched.response->body.empty())
      if (auto document = parseJSON(fetched.response->body); document && document->is_object())
        release = Updates::Release::parse(*document, feed);
    main.async([alive, release = std::move(release), completion] {
      if (!alive.expired()) completion(release);
    });
  });
}

void UpdateCheck::finishCheck(std::optional<Updates::Release> release, bool manual) {
  platform_.defaults.setDate(kLastCheckKey, dispatcher_.clock().now());
  if (!release) {
    if (manual) window_.show(UpdateState::failed(kCouldNotReach, std::nullopt));
    return;
  }
  const std::string current = Updates::currentVersion(platform_.application);
  const bool newer = Updates::isNewer(release->version, current);
  const bool usable = newer && release->runsHere(platform_.systemVersion);
  setPending(usable ? release : std::nullopt);
  if (!manual) {
    if (!usable || platform_.defaults.string(kSkippedKey) == release->version) return;
    window_.show(UpdateState::ready(*release));
    return;
  }
  if (usable)
    window_.show(UpdateState::ready(*release));
  else if (newer)
    window_.show(UpdateState::needsNewerMac(*release));
  else
    window_.show(UpdateState::upToDate());
}

void UpdateCheck::setPending(std::optional<Updates::Release> release) {
  std::optional<Updates::Release> previous = std::move(pending_);
  pending_ = std::move(release);
  if (pending_ != previous && onPendingChange) onPendingChange(pending_);
}

void UpdateCheck::checkForUpdates() {
  auto feed = feedURL();
  if (!feed) return;
  window_.show(UpdateState::checking());
  fetch(*feed, [this](std::optional<Updates::Release> release) { finishCheck(std::move(release), true); });
}

void UpdateCheck::showUpdate() {
  if (pending_) window_.show(UpdateState::ready(*pending_));
}

void UpdateCheck::toggleAutoUpdates() { platform_.defaults.set(kAutomaticKey, !isAutomatic()); }

}  // namespace zidaz
