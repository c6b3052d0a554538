#pragma once

// The stand-in's windows: the window server's session and window list, and the
// Accessibility elements of the running applications and their windows. Both
// read the "windowServer" section, in which a window is one object: its server
// bounds and its Accessibility frame are one rectangle. See docs/standin.md for
// the section and the journal's effects.

#include "base/dispatch.h"
#include "platform/accessibility.h"
#include "platform/window_server.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zidaz {

// "windowServer": {"session", "windows": [window, ...] front to back, "probeSeconds"}. A window
// belongs to a "workspace.running" entry that has not terminated; minimised windows, those of hidden
// apps and those on another Space ("otherSpace") are off screen. A closed window stays in the list
// with "closed": true and is listed nowhere, so that the places of the others do not move.
class StandInWindowServer final : public WindowServer {
 public:
  static constexpr char kSection[] = "windowServer";
  static JSON defaultSection();

  // A window whose "appearsAt" (a monotonic reading of `clock`) is still to come is listed nowhere
  // yet; without a clock every window is there.
  explicit StandInWindowServer(StandInMac& mac, const Clock* clock = nullptr) : mac_(mac), clock_(clock) {}
  std::optional<JSON> sessionDictionary() const override;
  std::optional<std::vector<WindowListEntry>> windowList(uint32_t options) const override;

 private:
  // One window of the list as the two sections give it, before the clock and the options choose.
  struct Listed {
    WindowListEntry entry;
    bool offScreen = false;  // minimised, of a hidden app, or on another Space
    double appearsAt = 0;    // -infinity: there from the start
  };
  // Every window that can be listed, front to back, read from these two sections.
  static std::vector<Listed> readList(const JSON& server, const JSON& workspace);

  StandInMac& mac_;
  const Clock* clock_;
  // The list as last read, and the shared copies of the sections it was read from: the state
  // report asks for it on every reply, and the sections change far less often.
  mutable std::mutex cacheLock_;
  mutable std::shared_ptr<const JSON> cachedServer_, cachedWorkspace_;
  mutable std::vector<Listed> cachedList_;
};

// "accessibility": {"trusted": Bool} (false when absent). Nothing reads without trust.
// The prompt goes to the journal (effect "prompt"); with the section's "onPrompt": "grant" the
// user grants at once and the Mac trusts the agent from then on.
//
// An element's path starts with its window's place in "windowServer.windows"; an application's
// element has an empty path. Sets, "AXRaise" and the close button change the model and go to the
// journal (service "accessibility", effects "set" and "action"); so does every element made from a
// remote token ("probe"), which takes the section's "probeSeconds" of clock time. Reads are counted.
class StandInAccessibility final : public Accessibility {
 public:
  static constexpr char kSection[] = "accessibility";
  static JSON defaultSection() { return {{"trusted", true}, {"onPrompt", "grant"}}; }
  static constexpr int kActionUnsupported = -25206;

  // `takeTime` holds the caller for the seconds a slow call takes (none: no time passes).
  // `clock` decides which windows have appeared, as for StandInWindowServer.
  StandInAccessibility(StandInMac& mac, Journal& journal, std::function<void(double)> takeTime = nullptr,
                       const Clock* clock = nullptr)
      : mac_(mac), journal_(journal), takeTime_(std::move(takeTime)), clock_(clock) {}
  bool isTrusted() const override;
  void prompt() override;
  std::optional<AXValue> attribute(const AXElement& element, const std::string& name) const override;
  int setAttribute(const AXElement& element, const std::string& name, const AXValue& value) override;
  int performAction(const AXElement& element, const std::string& action) override;
  std::optional<uint32_t> windowNumber(const AXElement& element) const override;
  std::optional<AXElement> elementFromRemoteToken(const AXRemoteToken& token) const override;

  // Attribute and window-number reads since the start, and of those the reads of "AXWindows".
  uint64_t reads() const { return reads_; }
  uint64_t windowListReads() const { return windowListReads_; }

 private:
  void changeWindow(const AXElement& element, const std::function<void(JSON&)>& edit);
  // The running apps and their windows as attribute reads look them up, read again only when one
  // of the two sections has changed: the state report reads the playing apps' titles on every reply.
  struct Index;
  std::shared_ptr<const Index> index() const;

  StandInMac& mac_;
  Journal& journal_;
  std::function<void(double)> takeTime_;
  const Clock* clock_;
  mutable std::mutex indexLock_;
  mutable std::shared_ptr<const Index> index_;
  mutable std::atomic<uint64_t> reads_ = 0;
  mutable std::atomic<uint64_t> windowListReads_ = 0;
};

}  // namespace zidaz
