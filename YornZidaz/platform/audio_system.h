#pragma once

// The Mac's audio hardware (CoreAudio) as the sound controls use it: the
// device list, each device's streams, name, UID and volume control, the
// default and system outputs with a listener for the default output, the
// processes that play sound, and the pieces of a software volume: process
// taps, private aggregate devices and I/O procedures.
//
// Every call answers with a status (0 for success, as CoreAudio's OSStatus),
// and a read carries its value only on success.
//
// Threading: every call may be made from any thread; the sound controls make
// them on main. A default-output listener runs on the queue it was given, for
// as long as the process lives (it is never removed). An I/O procedure runs on
// the device's real-time I/O thread, from start until stop returns; it must not
// lock, allocate or log.

#include "base/dispatch.h"
#include "base/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zidaz {

using AudioObjectID = uint32_t;
using AudioStatus = int32_t;

// A read: `value` is set exactly when `status` is 0.
template <typename Value>
struct AudioRead {
  AudioStatus status = 0;
  std::optional<Value> value;

  static AudioRead failed(AudioStatus status) { return {status, std::nullopt}; }
  static AudioRead of(Value value) { return {0, std::move(value)}; }
};

// One buffer of an I/O cycle: interleaved 32-bit float samples of `channels` channels, `bytes` long.
struct AudioBuffer {
  uint32_t channels = 0;
  uint32_t bytes = 0;
  void* data = nullptr;
};

// What an I/O procedure receives once per cycle: the input buffers and the output buffers to fill.
using AudioIOBlock = std::function<void(std::span<const AudioBuffer> input, std::span<AudioBuffer> output)>;
using AudioIOProcID = uint32_t;

// A process tap (CATapDescription): a stereo global tap of every process except `exclusions`.
struct AudioTapDescription {
  std::string uuid;
  std::string name;
  bool isPrivate = true;
  // 2: the tapped processes' own output is muted while the tap is read.
  int muteBehavior = 0;
  std::vector<AudioObjectID> exclusions;
};

class AudioSystem {
 public:
  // The system object, whose properties list the devices and name the default output.
  static constexpr AudioObjectID kSystemObject = 1;

  virtual ~AudioSystem() = default;

  // 'dev#' of the system object: every device.
  virtual AudioRead<std::vector<AudioObjectID>> devices() const = 0;
  // The number of output-scope streams ('stm#', scope 'outp'); 0 for an input-only device.
  virtual AudioRead<uint32_t> outputStreamCount(AudioObjectID device) const = 0;
  // 'lnam', global scope.
  virtual AudioRead<std::string> name(AudioObjectID device) const = 0;
  // 'uid ', global scope.
  virtual AudioRead<std::string> uid(AudioObjectID device) const = 0;
  // Whether the output-scope volume scalar ('volm') of one element exists and is settable;
  // a device or element without it fails.
  virtual AudioRead<bool> isVolumeSettable(AudioObjectID device, uint32_t element) const = 0;

  // 'dOut' and 'sOut' of the system object.
  virtual AudioRead<AudioObjectID> defaultOutput() const = 0;
  virtual AudioStatus setDefaultOutput(AudioObjectID device) = 0;
  virtual AudioStatus setSystemOutput(AudioObjectID device) = 0;
  // Runs `onChange` on `queue` whenever the default output changes.
  virtual void listenForDefaultOutput(Queue& queue, std::function<void()> onChange) = 0;

  // 'prs#': the processes CoreAudio knows; 'piro': whether one is playing; 'ppid': its pid;
  // 'id2p': the process object of a pid (0 when it has none).
  virtual AudioRead<std::vector<AudioObjectID>> processes() const = 0;
  virtual AudioRead<bool> isRunningOutput(AudioObjectID process) const = 0;
  virtual AudioRead<int32_t> processID(AudioObjectID process) const = 0;
  virtual AudioRead<AudioObjectID> processObject(int32_t pid) const = 0;

  virtual AudioRead<AudioObjectID> createProcessTap(const AudioTapDescription& description) = 0;
  virtual AudioStatus destroyProcessTap(AudioObjectID tap) = 0;
  // The standard aggregate-device dictionary ("name", "uid", "master", "private", "stacked",
  // "tapautostart", "subdevices", "taps").
  virtual AudioRead<AudioObjectID> createAggregateDevice(const JSON& description) = 0;
  virtual AudioStatus destroyAggregateDevice(AudioObjectID device) = 0;
  virtual AudioRead<AudioIOProcID> createIOProc(AudioObjectID device, AudioIOBlock block) = 0;
  virtual AudioStatus destroyIOProc(AudioObjectID device, AudioIOProcID proc) = 0;
  virtual AudioStatus start(AudioObjectID device, AudioIOProcID proc) = 0;
  // Returns once the last I/O cycle has ended.
  virtual AudioStatus stop(AudioObjectID device, AudioIOProcID proc) = 0;
};

}  // namespace zidaz
