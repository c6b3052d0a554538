#pragma once

// The software volume: a volume for an output device that has none of its own.
// A process tap catches the sound of every other process on the Mac (muting
// their own output) and a private aggregate device plays it back on the same
// device, scaled by a gain, from the audio hardware's real-time I/O thread.
//
// One object per process, made by the composition root; everything but
// applyGain runs on main.

#include "base/dispatch.h"
#include "platform/audio_system.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace zidaz {

class NotificationCenter;
struct Platform;

// The gain factor shared with the real-time callback, without a lock: main
// writes `target`; the callback reads both once per buffer and writes `current`
// once at its end, so a target written meanwhile takes effect with the next buffer.
struct Gain {
  std::atomic<float> target{1.0f};
  std::atomic<float> current{1.0f};
};

// The I/O procedure's body: the tapped input channels, in turn, onto the output
// channels, each buffer ramping linearly from the last factor to the target and
// ending exactly on it; without input, silence. It allocates, locks and logs nothing.
void applyGain(std::span<const AudioBuffer> input, std::span<AudioBuffer> output, Gain& gain);
// The input channels applyGain takes; a tap is stereo, so the rest are never needed.
inline constexpr size_t kMaxGainInputChannels = 64;

// A tap running for one device.
class TapRun {
 public:
  virtual ~TapRun() = default;
  virtual AudioObjectID device() const = 0;
  // Stops the I/O and destroys what the run holds.
  virtual void stop() = 0;
};

// The tap, the aggregate device and the I/O procedure of one device.
class Running final : public TapRun {
 public:
  struct Failure {
    std::string step;
    int32_t status = -1;
    // "<step> failed, <status>"
    std::string description() const { return step + " failed, " + std::to_string(status); }
  };
  struct Started {
    std::unique_ptr<Running> running;
    std::optional<Failure> failure;
  };

  // The six steps: the device's UID, the agent's own process, the tap, the aggregate device, the
  // I/O procedure, the start. A failure tears down what was made.
  static Started start(AudioSystem& audio, AudioObjectID device, std::shared_ptr<Gain> gain, int32_t ownPID);

  ~Running() override = default;
  AudioObjectID device() const override { return device_; }
  void stop() override;
  // The I/O procedure, the aggregate device and the tap, always in this order.
  void teardown();

  AudioObjectID tap() const { return tap_; }
  AudioObjectID aggregate() const { return aggregate_; }

 private:
  Running(AudioSystem& audio, AudioObjectID device) : audio_(audio), device_(device) {}

  AudioSystem& audio_;
  AudioObjectID device_;
  AudioObjectID tap_ = 0;
  AudioObjectID aggregate_ = 0;
  std::optional<AudioIOProcID> proc_;
};

class SoftVolume {
 public:
  static constexpr char kLevelKey[] = "softVolume.level";
  static constexpr char kMutedKey[] = "softVolume.muted";

  // Loads the level (0-100; 100 when absent or not an integer) and the mute flag from the user
  // defaults. `notifications` receives the request to open the setup's sound step.
  SoftVolume(Platform& platform, Queue& main, NotificationCenter* notifications);
  SoftVolume(const SoftVolume&) = delete;
  SoftVolume& operator=(const SoftVolume&) = delete;

  int level() const { return level_; }
  bool muted() const { return muted_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const Gain& gain() const { return *gain_; }
  // The device whose sound is caught now, if any.
  std::optional<AudioObjectID> tappedDevice() const;

  // Each stores its setting (level clamped to 0-100), then brings the tap in line; a problem
  // text when the sound could not be caught.
  std::optional<std::string> setLevel(int64_t level);
  std::optional<std::string> setMuted(bool muted);
  std::optional<std::string> apply();
  void stop();

  // At launch: when the level is below 100 or muted and the permission is already granted,
  // the tap is made again. Never asks for the permission.
  void recoverAtLaunch();
  // The volume could not be read on a device that has a volume of its own, so the software
  // volume takes a level that changes nothing there; logged once per device.
  void noteUnreadVolume();

 private:
  Platform& platform_;
  Queue& main_;
  NotificationCenter* notifications_;
  int level_ = 100;
  bool muted_ = false;
  std::optional<std::string> problem_;
  const std::shared_ptr<Gain> gain_ = std::make_shared<Gain>();
  std::unique_ptr<TapRun> running_;
  bool listening_ = false;
  std::set<AudioObjectID> unreadLogged_;
  // The listener outlives this object; it looks here first.
  const std::shared_ptr<SoftVolume*> self_ = std::make_shared<SoftVolume*>(this);
};

}  // namespace zidaz
