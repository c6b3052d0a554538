#pragma once

namespace zidaz {

// The privacy permissions (TCC) the agent reads without asking.
class Privacy {
 public:
  static constexpr int kGranted = 0;
  static constexpr int kDenied = 1;
  // Not decided yet, or the privacy framework or its preflight entry point is missing.
  static constexpr int kUndetermined = 2;

  virtual ~Privacy() = default;
  // The preflight of the system-audio recording permission ("kTCCServiceAudioCapture"); never prompts.
  virtual int audioCaptureAccess() const = 0;
};

}  // namespace zidaz
