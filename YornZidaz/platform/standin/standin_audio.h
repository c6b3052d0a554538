#pragma once

// The stand-in's audio hardware, read from and applied to the "audio" section:
//
//   {"devices": [{"id", "uid"?, "name"?, "outputs" (output streams; 0 or missing: input only),
//                 "volume"? (0-100: a volume of its own), "volumeElement"? (0 or 1), "muted"?}],
//    "defaultOutput", "systemOutput", "processes": [{"id", "pid", "playing"}],
//    "failures": {"uid": [device ids], "tap", "aggregate", "ioProc", "start",
//                 "defaultOutput", "systemOutput": status}}
//
// A missing "defaultOutput" makes its read fail. A failure's status is what the
// call answers instead of 0 ("defaultOutput" and "systemOutput" fail setting
// them). Taps, aggregate devices and I/O procedures live in this object, not in
// the model, and each change to them goes to the journal (service "audio").
//
// A started aggregate device calls its I/O procedures on a thread of its own,
// once every 512 frames at 48 kHz of real time (as the hardware's clock would),
// with one stereo input buffer holding a 440 Hz sine (the tapped sound) and one
// stereo output buffer per output stream of the device it plays on. The object
// keeps each aggregate's cycle count and the peak of its last output; stop
// returns after the last cycle. A test may run one cycle itself (runCycle).
//
// Default-output listeners are told of each successful setDefaultOutput and of
// a default output that changed when the description was read again (noticed
// at the next audio call). Safe to use from any thread.

#include "platform/audio_system.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zidaz {

class StandInAudioSystem final : public AudioSystem {
 public:
  static constexpr char kSection[] = "audio";
  static JSON defaultSection();

  // CoreAudio's statuses: '!obj' for an object that is not there, 'who?' for a property it lacks.
  static constexpr AudioStatus kBadObject = 0x216F626A;
  static constexpr AudioStatus kUnknownProperty = 0x77686F3F;
  static constexpr uint32_t kFramesPerCycle = 512;
  static constexpr double kSampleRate = 48000;

  StandInAudioSystem(StandInMac& mac, Journal& journal);
  ~StandInAudioSystem() override;
  StandInAudioSystem(const StandInAudioSystem&) = delete;
  StandInAudioSystem& operator=(const StandInAudioSystem&) = delete;

  AudioRead<std::vector<AudioObjectID>> devices() const override;
  AudioRead<uint32_t> outputStreamCount(AudioObjectID device) const override;
  AudioRead<std::string> name(AudioObjectID device) const override;
  AudioRead<std::string> uid(AudioObjectID device) const override;
  AudioRead<bool> isVolumeSettable(AudioObjectID device, uint32_t element) const override;
  AudioRead<AudioObjectID> defaultOutput() const override;
  AudioStatus setDefaultOutput(AudioObjectID device) override;
  AudioStatus setSystemOutput(AudioObjectID device) override;
  void listenForDefaultOutput(Queue& queue, std::function<void()> onChange) override;
  AudioRead<std::vector<AudioObjectID>> processes() const override;
  AudioRead<bool> isRunningOutput(AudioObjectID process) const override;
  AudioRead<int32_t> processID(AudioObjectID process) const override;
  AudioRead<AudioObjectID> processObject(int32_t pid) const override;
  AudioRead<AudioObjectID> createProcessTap(const AudioTapDescription& description) override;
  AudioStatus destroyProcessTap(AudioObjectID tap) override;
  AudioRead<AudioObjectID> createAggregateDevice(const JSON& description) override;
  AudioStatus destroyAggregateDevice(AudioObjectID device) override;
  AudioRead<AudioIOProcID> createIOProc(AudioObjectID device, AudioIOBlock block) override;
  AudioStatus destroyIOProc(AudioObjectID device, AudioIOProcID proc) override;
  AudioStatus start(AudioObjectID device, AudioIOProcID proc) override;
  AudioStatus stop(AudioObjectID device, AudioIOProcID proc) override;

  // Runs one I/O cycle of the aggregate's procedure on the caller's thread; false when it has none.
  bool runCycle(AudioObjectID aggregate, std::span<const AudioBuffer> input, std::span<AudioBuffer> output);
  // The cycles its I/O thread has run, and the largest sample magnitude of the last one.
  uint64_t cycles(AudioObjectID aggregate) const;
  float lastOutputPeak(AudioObjectID aggregate) const;
  // The taps and aggregate devices that exist now.
  std::vector<AudioObjectID> taps() const;
  std::vector<AudioObjectID> aggregates() const;

 private:
  class IOThread;
  struct Aggregate {
    uint32_t outputStreams = 0;
    std::map<AudioIOProcID, AudioIOBlock> procs;
    std::unique_ptr<IOThread> thread;
    std::atomic<uint64_t> cycles{0};
    std::atomic<float> peak{0};
  };
  struct Listener {
    Queue* queue;
    std::function<void()> onChange;
  };

  JSON section() const;
  // Runs `reader` on the section in place, without copying it.
  template <typename Reader>
  auto withSection(Reader reader) const {
    noticeReload();
    std::optional<decltype(reader(JSON()))> result;
    mac_.read(kSection, [&](const JSON& audio) { result = reader(audio); });
    return std::move(*result);
  }
  // Runs `reader` on the device's entry, or gives `missing` when there is none.
  template <typename Value, typename Reader>
  Value withDevice(AudioObjectID id, Value missing, Reader reader) const {
    return withSection([&](const JSON& audio) -> Value {
      const JSON* entry = findDevice(audio, id);
      return entry ? reader(*entry) : missing;
    });
  }
  static const JSON* findDevice(const JSON& audio, AudioObjectID id);
  std::optional<JSON> device(AudioObjectID id) const;
  AudioStatus failure(const char* step) const;
  // Tells the listeners when a description read again changed the default output.
  void noticeReload() const;
  void tellListeners() const;

  StandInMac& mac_;
  Journal& journal_;
  mutable std::mutex lock_;
  mutable uint64_t seenReads_ = 0;
  mutable std::optional<AudioObjectID> seenDefault_;
  std::vector<Listener> listeners_;
  std::map<AudioObjectID, AudioTapDescription> taps_;
  std::map<AudioObjectID, std::unique_ptr<Aggregate>> aggregates_;
  AudioObjectID nextObject_ = 0x10000;
  AudioIOProcID nextProc_ = 1;
};

}  // namespace zidaz
