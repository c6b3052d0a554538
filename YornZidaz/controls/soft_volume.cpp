#include "controls/soft_volume.h"

#include "base/log.h"
#include "base/notification_center.h"
#include "base/uuid.h"
#include "controls/sound_output.h"
#include "platform/platform.h"
#include "platform/privacy.h"
#include "platform/process_table.h"
#include "platform/system_version.h"
#include "platform/user_defaults.h"

#include <algorithm>

namespace zidaz {

namespace {

constexpr char kLogPrefix[] = "Vantrel volume: ";
constexpr char kTapName[] = "Vantrel volume";

}  // namespace

void applyGain(std::span<const AudioBuffer> input, std::span<AudioBuffer> output, Gain& gain) {
  struct Channel {
    const float* first;
    uint32_t stride;
    uint64_t frames;
  };
  std::array<Channel, kMaxGainInputChannels> channels;
  size_t count = 0;
  for (const AudioBuffer& buffer : input) {
    if (!buffer.data || buffer.channels == 0) continue;
    const uint64_t frameBytes = 4ull * buffer.channels;
    const uint64_t frames = buffer.bytes < frameBytes ? 0 : buffer.bytes / frameBytes;
    const float* samples = static_cast<const float*>(buffer.data);
    for (uint32_t k = 0; k < buffer.channels && count < channels.size(); ++k)
      channels[count++] = {samples + k, buffer.channels, frames};
  }

  const float target = gain.target.load(std::memory_order_relaxed);
  const float start = gain.current.load(std::memory_order_relaxed);
  for (AudioBuffer& buffer : output) {
    const uint64_t n = buffer.channels;
    if (!buffer.data || n == 0 || buffer.bytes < 4 * n) continue;
    const uint64_t frames = buffer.bytes / (4 * n);
    float* samples = static_cast<float*>(buffer.data);
    if (count == 0) {
      std::fill_n(samples, frames * n, 0.0f);
      continue;
    }
    const float step = frames >= 2 ? (target - start) / static_cast<float>(frames - 1) : 0.0f;
    const uint64_t last = frames - 1;
    size_t k = 0;  // output channel i takes input channel i mod count
    for (uint64_t i = 0; i < n; ++i) {
      const Channel& source = channels[k];
      if (++k == count) k = 0;
      const uint64_t available = std::min(source.frames, frames);
      const uint64_t ramped = std::min(available, last);
      float* out = samples + i;
      uint64_t j = 0;
      for (; j < ramped; ++j) out[n * j] = source.first[j * source.stride] * (start + static_cast<float>(j) * step);
      // Beyond a short input: silence.
      for (; j < last; ++j) out[n * j] = 0.0f;
      // The last frame is the target itself, so rounding never leaves the ramp short of it.
      out[n * last] = last < available ? source.first[last * source.stride] * target : 0.0f;
    }
  }
  gain.current.store(target, std::memory_order_relaxed);
}

Running::Started Running::start(AudioSystem& audio, AudioObjectID device, std::shared_ptr<Gain> gain,
                                int32_t ownPID) {
  std::unique_ptr<Running> run(new Running(audio, device));
  auto fail = [](const char* step, int32_t status) { return Started{nullptr, Failure{step, status}}; };

  auto uid = audio.uid(device);
  if (!uid.value) return fail("Finding the speaker", -1);

  // The agent's own sound is not caught, so what it plays back is not caught again.
  AudioTapDescription description{.uuid = makeUUID(), .name = kTapName, .isPrivate = true, .muteBehavior = 2};
  auto own = audio.processObject(ownPID);
  if (own.value && *own.value != 0) description.exclusions.push_back(*own.value);

  auto tap = audio.createProcessTap(description);
  if (!tap.value) return fail("Catching the sound", tap.status);
  run->tap_ = *tap.value;

  const JSON aggregate = {
      {"name", kTapName},
      {"uid", "dev.drumel.volume." + makeUUID()},
      {"master", *uid.value},
      {"private", true},
      {"stacked", false},
      {"tapautostart", true},
      {"subdevices", JSON::array({{{"uid", *uid.value}}})},
      {"taps", JSON::array({{{"drift", true}, {"uid", description.uuid}}})},
  };
  auto made = audio.createAggregateDevice(aggregate);
  if (!made.value) {
    audio.destroyProcessTap(run->tap_);
    run->tap_ = 0;
    return fail("Joining the sound to the speaker", made.status);
  }
  run->aggregate_ = *made.value;

  auto proc = audio.createIOProc(run->aggregate_, [gain = std::move(gain)](std::span<const AudioBuffer> in,
                                                                           std::span<AudioBuffer> out) {
    applyGain(in, out, *gain);
  });
  if (!proc.value) {
    run->teardown();
    return fail("Starting", proc.status);
  }
  run->proc_ = *proc.value;

  if (AudioStatus status = audio.start(run->aggregate_, *run->proc_); status != 0) {
    run->teardown();
    return fail("Starting", status);
  }
  return {std::move(run), std::nullopt};
}

void Running::teardown() {
  if (proc_) {
    audio_.destroyIOProc(aggregate_, *proc_);
    proc_.reset();
  }
  if (aggregate_ != 0) {
    audio_.destroyAggregateDevice(aggregate_);
    aggregate_ = 0;
  }
  if (tap_ != 0) {
    audio_.destroyProcessTap(tap_);
    tap_ = 0;
  }
}

void Running::stop() {
  // The I/O stops before its procedure goes, so no cycle runs on what is destroyed.
  if (proc_) audio_.stop(aggregate_, *proc_);
  teardown();
}

SoftVolume::SoftVolume(Platform& platform, Queue& main, NotificationCenter* notifications)
    : platform_(platform), main_(main), notifications_(notifications) {
  // A stored level out of range (an edited preferences file) would invert or boost the sound.
  level_ = static_cast<int>(std::clamp<long long>(platform.defaults.integer(kLevelKey).value_or(100), 0, 100));
  muted_ = platform.defaults.boolean(kMutedKey).value_or(false);
}

std::optional<AudioObjectID> SoftVolume::tappedDevice() const {
  if (!running_) return std::nullopt;
  return running_->device();
}

std::optional<std::string> SoftVolume::setLevel(int64_t level) {
  level_ = static_cast<int>(std::clamp<int64_t>(level, 0, 100));
  platform_.defaults.set(kLevelKey, level_);
  return apply();
}

std::optional<std::string> SoftVolume::setMuted(bool muted) {
  muted_ = muted;
  platform_.defaults.set(kMutedKey, muted_);
  return apply();
}

std::optional<std::string> SoftVolume::apply() {
  if (!listening_) {
    listening_ = true;
    platform_.audio.listenForDefaultOutput(main_, [self = std::weak_ptr<SoftVolume*>(self_)] {
      if (auto alive = self.lock()) (*alive)->apply();
    });
  }

  if (muted_) {
    gain_->target.store(0.0f, std::memory_order_relaxed);
  } else {
    gain_->target.store(static_cast<float>(level_) / 100.0f, std::memory_order_relaxed);
    if (level_ > 99) {
      stop();
      problem_.reset();
      return std::nullopt;
    }
  }

  auto device = platform_.audio.defaultOutput();
  if (!device.value || *device.value == 0 || hasOwnVolume(platform_.audio, *device.value)) {
    stop();
    return std::nullopt;
  }
  // The new target reaches the sound through the gain, without a restart.
  if (running_ && running_->device() == *device.value) return std::nullopt;
  stop();

  auto version = platform_.systemVersion.version();
  if (!version || !version->isAtLeast(14, 2)) {
    problem_ = "Turning this speaker down needs macOS 14.2 or later.";
    return problem_;
  }

  switch (platform_.privacy.audioCaptureAccess()) {
    case Privacy::kGranted: {
      auto started = Running::start(platform_.audio, *device.value, gain_, platform_.processes.ownProcessID());
      if (started.running) {
        running_ = std::move(started.running);
        problem_.reset();
        return std::nullopt;
      }
      const std::string description = started.failure->description();
      logLineWithPrefix(kLogPrefix, description);
      problem_ = "This speaker could not be turned down (" + description + ").";
      return problem_;
    }
    case Privacy::kDenied:
      problem_ =
          "To turn this speaker down, allow Vantrel Zidaz in System Settings → Privacy & Security → Screen & System "
          "Audio Recording (System Audio Recording Only).";
      return problem_;
    default:
      main_.async([self = std::weak_ptr<SoftVolume*>(self_)] {
        auto alive = self.lock();
        if (alive && (*alive)->notifications_) (*alive)->notifications_->post(kShowSetupStepNotification, "sound");
      });
      problem_ = "Turning this speaker down needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step.";
      return problem_;
  }
}

void SoftVolume::stop() {
  if (!running_) return;
  running_->stop();
  running_.reset();
}

void SoftVolume::recoverAtLaunch() {
  if (!muted_ && level_ >= 100) return;
  if (platform_.privacy.audioCaptureAccess() != Privacy::kGranted) return;
  apply();
}

void SoftVolume::noteUnreadVolume() {
  auto device = platform_.audio.defaultOutput();
  if (!device.value || !hasOwnVolume(platform_.audio, *device.value)) return;
  if (!unreadLogged_.insert(*device.value).second) return;
  auto name = platform_.audio.name(*device.value);
  logLineWithPrefix(kLogPrefix, "the volume of " + name.value.value_or("output " + std::to_string(*device.value)) +
                                    " could not be read; its own volume stays as it is");
}

}  // namespace zidaz
