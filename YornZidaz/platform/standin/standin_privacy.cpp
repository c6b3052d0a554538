#include "platform/standin/standin_privacy.h"

#include <algorithm>

namespace zidaz {

std::filesystem::path StandInPrivacy::underHome(const std::filesystem::path& path) const {
  std::filesystem::path whole = path.lexically_normal();
  std::filesystem::path relative = whole.lexically_relative(home_.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return whole;
  return relative;
}

bool StandInPrivacy::refusesRead(const std::filesystem::path& path) const {
  JSON refused = mac_.section(kSection).value("refused", JSON::array());
  if (!refused.is_array()) return false;
  const std::filesystem::path relative = underHome(path);
  for (const JSON& entry : refused) {
    if (!entry.is_string()) continue;
    std::filesystem::path folder = std::filesystem::path(entry.get<std::string>()).lexically_normal();
    if (folder.empty() || folder.is_absolute()) continue;
    // A refused folder covers itself and every path below it, component by component.
    auto [folderEnd, pathAt] = std::mismatch(folder.begin(), folder.end(), relative.begin(), relative.end());
    (void)pathAt;
    if (folderEnd == folder.end() || (std::next(folderEnd) == folder.end() && folderEnd->empty())) return true;
  }
  return false;
}

bool StandInPrivacy::askToRead(const std::filesystem::path& folder) {
  bool refused = refusesRead(folder);
  journal_.record("privacy", "ask", {{"folder", underHome(folder).string()}, {"refused", refused}});
  return !refused;
}

StandInPrivacy::~StandInPrivacy() {
  for (auto& thread : answering_) thread.join();
}

bool StandInPrivacy::requestAudioCapture(std::function<void(bool granted)> completion) {
  const JSON section = mac_.section(kSection);
  if (section.value("audioCapture", JSON()) == "missing") return false;
  journal_.record(kSection, "request", {{"service", kAudioCaptureService}});
  const JSON answer = section.value("onAudioCaptureRequest", JSON());
  if (answer != "granted" && answer != "denied") {
    std::lock_guard guard(lock_);
    waiting_.push_back(std::move(completion));
    return true;
  }
  const bool granted = answer == "granted";
  mac_.change([&](JSON& model) { model[kSection]["audioCapture"] = answer; });
  // The system answers on a thread of its own.
  std::lock_guard guard(lock_);
  answering_.emplace_back([granted, completion = std::move(completion)] {
    if (completion) completion(granted);
  });
  return true;
}

bool StandInPrivacy::answerAudioCaptureRequest(bool granted) {
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard guard(lock_);
    waiting.swap(waiting_);
  }
  if (waiting.empty()) return false;
  mac_.change([&](JSON& model) { model[kSection]["audioCapture"] = granted ? "granted" : "denied"; });
  for (auto& completion : waiting)
    if (completion) completion(granted);
  return true;
}

int StandInPrivacy::audioCaptureAccess() const {
  JSON answer = mac_.section(kSection).value("audioCapture", JSON());
  if (answer == "granted") return kGranted;
  if (answer == "denied") return kDenied;
  return kUndetermined;
}

}  // namespace zidaz
