#pragma once

#include <filesystem>
#include <functional>

namespace zidaz {

// The Mac's privacy permissions (TCC) as the agent meets them: the guard over
// the user's personal folders (Desktop, Documents, Downloads, Music, ...),
// whose first read makes the system ask the user and whose refused folders
// cannot be read, nor anything below them; and the permissions the agent only
// reads, without asking, such as recording the system's audio.
//
// Threading: every call may come from any thread. `askToRead` may block while
// the system shows its prompt, so it is never called on the main thread.
class Privacy {
 public:
  static constexpr int kGranted = 0;
  static constexpr int kDenied = 1;
  // Not decided yet, or the privacy framework or its preflight entry point is missing.
  static constexpr int kUndetermined = 2;

  virtual ~Privacy() = default;
  // Asks to read this folder, as its first read does on a Mac (the system may
  // prompt the user and wait for the answer). True when reading is allowed.
  virtual bool askToRead(const std::filesystem::path& folder) = 0;
  // Whether reading this path is refused (it, or a folder above it, was
  // refused); never asks the user.
  virtual bool refusesRead(const std::filesystem::path& path) const = 0;
  // The preflight of the system-audio recording permission ("kTCCServiceAudioCapture"); never prompts.
  virtual int audioCaptureAccess() const = 0;
  // The request of that permission ("TCCAccessRequest"): the system may show its prompt, and calls
  // `completion` once it has an answer (granted or not), on a thread of its own choosing; the call
  // itself returns at once. False, and no completion ever, when the privacy framework or its
  // request entry point is missing.
  virtual bool requestAudioCapture(std::function<void(bool granted)> completion) = 0;
};

}  // namespace zidaz
