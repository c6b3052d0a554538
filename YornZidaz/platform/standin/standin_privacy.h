#pragma once

#include "platform/privacy.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zidaz {

// The stand-in's privacy permissions. Section "privacy": {"refused": [paths
// relative to the home folder], "audioCapture": "granted" | "denied" |
// "undetermined" | "missing", "onAudioCaptureRequest": "granted" | "denied"}. "refused" (missing: none refused): the Mac
// refuses to read a listed folder and everything below it, as after the user
// said no; every ask goes to the journal (service "privacy", effect "ask",
// {"folder": the path relative to the home folder, or the whole path outside
// it, "refused"}). "audioCapture" answers the audio-capture preflight; any
// value but "granted" and "denied" is undetermined. The audio-capture request goes to
// the journal (effect "request" {"service"}) unless the framework is "missing"; it is
// answered on a thread of its own by "onAudioCaptureRequest", which becomes
// "audioCapture"; without that entry it waits until answerAudioCaptureRequest.
class StandInPrivacy final : public Privacy {
 public:
  static constexpr char kSection[] = "privacy";
  static JSON defaultSection() { return {{"refused", JSON::array()}, {"audioCapture", "granted"}}; }

  static constexpr char kAudioCaptureService[] = "kTCCServiceAudioCapture";

  StandInPrivacy(StandInMac& mac, Journal& journal, std::filesystem::path home)
      : mac_(mac), journal_(journal), home_(std::move(home)) {}
  // Waits for the answering threads.
  ~StandInPrivacy() override;
  StandInPrivacy(const StandInPrivacy&) = delete;
  StandInPrivacy& operator=(const StandInPrivacy&) = delete;

  bool askToRead(const std::filesystem::path& folder) override;
  bool refusesRead(const std::filesystem::path& path) const override;
  int audioCaptureAccess() const override;
  bool requestAudioCapture(std::function<void(bool granted)> completion) override;

  // The user answers the requests still waiting (on the calling thread); false when none waits.
  bool answerAudioCaptureRequest(bool granted);

 private:
  // The path relative to the home folder; the whole path when it lies outside.
  std::filesystem::path underHome(const std::filesystem::path& path) const;

  StandInMac& mac_;
  Journal& journal_;
  const std::filesystem::path home_;
  std::mutex lock_;
  std::vector<std::function<void(bool)>> waiting_;
  std::vector<std::thread> answering_;
};

}  // namespace zidaz
