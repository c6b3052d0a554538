#include "platform/standin/standin_audio.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <numbers>
#include <thread>

namespace zidaz {

namespace {

std::optional<uint32_t> objectID(const JSON& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto id = value.get<uint64_t>();
    if (id > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(id);
  }
  auto id = value.get<int64_t>();
  if (id < 0 || id > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(id);
}

JSON listOf(const JSON& section, const char* key) {
  auto it = section.find(key);
  return it != section.end() && it->is_array() ? *it : JSON::array();
}

// A whole-number field of an entry; `fallback` when it is missing, none when it is of another kind.
std::optional<uint32_t> countField(const JSON& entry, const char* key, uint32_t fallback) {
  auto it = entry.find(key);
  if (it == entry.end()) return fallback;
  return objectID(*it);
}

// The entry with this object id in the section's list ("devices", "processes"); null when there is none.
const JSON* entryWithID(const JSON& audio, const char* list, AudioObjectID id) {
  auto listed = audio.find(list);
  if (listed == audio.end() || !listed->is_array()) return nullptr;
  for (const JSON& entry : *listed) {
    if (!entry.is_object()) continue;
    auto found = entry.find("id");
    if (found != entry.end() && objectID(*found) == id) return &entry;
  }
  return nullptr;
}

}  // namespace

// The hardware clock of one started aggregate device: a cycle every 512 frames at 48 kHz.
class StandInAudioSystem::IOThread {
 public:
  IOThread(Aggregate& aggregate, AudioIOBlock block) : thread_([this, &aggregate, block = std::move(block)] {
    run(aggregate, block);
  }) {}
  ~IOThread() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run(Aggregate& aggregate, const AudioIOBlock& block) {
    constexpr uint32_t frames = kFramesPerCycle;
    std::vector<float> input(frames * 2);
    std::vector<std::vector<float>> outputs(std::max<uint32_t>(aggregate.outputStreams, 1),
                                            std::vector<float>(frames * 2));
    std::vector<AudioBuffer> inputList{{2, frames * 2 * sizeof(float), input.data()}};
    std::vector<AudioBuffer> outputList;
    for (auto& output : outputs) outputList.push_back({2, frames * 2 * sizeof(float), output.data()});
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(frames / kSampleRate));
    auto next = std::chrono::steady_clock::now();
    double phase = 0;
    const double step = 2 * std::numbers::pi * 440 / kSampleRate;
    while (true) {
      for (uint32_t frame = 0; frame < frames; ++frame, phase += step) {
        float sample = static_cast<float>(0.5 * std::sin(phase));
        input[2 * frame] = sample;
        input[2 * frame + 1] = sample;
      }
      phase = std::fmod(phase, 2 * std::numbers::pi);
      for (auto& output : outputs) std::fill(output.begin(), output.end(), 0.0f);
      block(inputList, outputList);
      float peak = 0;
      for (const auto& output : outputs)
        for (float sample : output) peak = std::max(peak, std::fabs(sample));
      aggregate.peak.store(peak, std::memory_order_relaxed);
      aggregate.cycles.fetch_add(1, std::memory_order_release);
      next += period;
      std::unique_lock guard(lock_);
      if (wake_.wait_until(guard, next, [this] { return stopping_; })) return;
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

JSON StandInAudioSystem::defaultSection() {
  return {
      {"devices",
       JSON::array({
           {{"id", 41}, {"uid", "BuiltInSpeakerDevice"}, {"name", "MacBook Pro Speakers"}, {"outputs", 1}, {"volume", 50}},
           {{"id", 42}, {"uid", "BuiltInHeadphoneOutputDevice"}, {"name", "External Headphones"}, {"outputs", 1},
            {"volume", 35}},
           {{"id", 43}, {"uid", "BuiltInMicrophoneDevice"}, {"name", "MacBook Pro Microphone"}, {"outputs", 0}},
           {{"id", 44}, {"uid", "DisplayAudio-5A2B"}, {"name", "Studio Display Speakers"}, {"outputs", 1}},
       })},
      {"defaultOutput", 41},
      {"systemOutput", 41},
      // Safari and Music of the built-in workspace play sound.
      {"processes", JSON::array({{{"id", 90}, {"pid", 4194402}, {"playing", true}},
                                 {{"id", 91}, {"pid", 4194403}, {"playing", true}}})},
  };
}

StandInAudioSystem::StandInAudioSystem(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {
  seenReads_ = mac_.descriptionReads();
  seenDefault_ = defaultOutput().value;
}

StandInAudioSystem::~StandInAudioSystem() {
  std::lock_guard guard(lock_);
  for (auto& [id, aggregate] : aggregates_) aggregate->thread.reset();
}

JSON StandInAudioSystem::section() const {
  noticeReload();
  return mac_.section(kSection);
}

const JSON* StandInAudioSystem::findDevice(const JSON& audio, AudioObjectID id) {
  return entryWithID(audio, "devices", id);
}

std::optional<JSON> StandInAudioSystem::device(AudioObjectID id) const {
  return withSection([id](const JSON& audio) -> std::optional<JSON> {
    const JSON* entry = findDevice(audio, id);
    return entry ? std::optional<JSON>(*entry) : std::nullopt;
  });
}

AudioStatus StandInAudioSystem::failure(const char* step) const {
  return withSection([step](const JSON& audio) -> AudioStatus {
    auto failures = audio.find("failures");
    if (failures == audio.end() || !failures->is_object()) return 0;
    auto status = failures->find(step);
    return status != failures->end() && status->is_number_integer() ? static_cast<AudioStatus>(status->get<int64_t>())
                                                                    : 0;
  });
}

void StandInAudioSystem::noticeReload() const {
  uint64_t reads = mac_.descriptionReads();
  {
    std::lock_guard guard(lock_);
    if (reads == seenReads_) return;
    seenReads_ = reads;
  }
  JSON audio = mac_.section(kSection);
  std::optional<AudioObjectID> current = objectID(audio.value("defaultOutput", JSON()));
  {
    std::lock_guard guard(lock_);
    if (current == seenDefault_) return;
    seenDefault_ = current;
  }
  tellListeners();
}

void StandInAudioSystem::tellListeners() const {
  std::lock_guard guard(lock_);
  for (const Listener& listener : listeners_) listener.queue->async(listener.onChange);
}

AudioRead<std::vector<AudioObjectID>> StandInAudioSystem::devices() const {
  return withSection([](const JSON& audio) {
    std::vector<AudioObjectID> ids;
    auto devices = audio.find("devices");
    if (devices != audio.end() && devices->is_array())
      for (const JSON& entry : *devices) {
        if (!entry.is_object()) continue;
        auto found = entry.find("id");
        if (auto id = found != entry.end() ? objectID(*found) : std::nullopt) ids.push_back(*id);
      }
    return AudioRead<std::vector<AudioObjectID>>::of(std::move(ids));
  });
}

AudioRead<uint32_t> StandInAudioSystem::outputStreamCount(AudioObjectID id) const {
  return withDevice(id, AudioRead<uint32_t>::failed(kBadObject), [](const JSON& entry) {
    return AudioRead<uint32_t>::of(countField(entry, "outputs", 0).value_or(0));
  });
}

AudioRead<std::string> StandInAudioSystem::name(AudioObjectID id) const {
  return withDevice(id, AudioRead<std::string>::failed(kBadObject), [](const JSON& entry) {
    auto found = entry.find("name");
    if (found == entry.end() || !found->is_string()) return AudioRead<std::string>::failed(kUnknownProperty);
    return AudioRead<std::string>::of(found->get<std::string>());
  });
}

AudioRead<std::string> StandInAudioSystem::uid(AudioObjectID id) const {
  auto entry = device(id);
  if (!entry) return AudioRead<std::string>::failed(kBadObject);
  JSON failures = section().value("failures", JSON::object());
  JSON refused = failures.is_object() ? listOf(failures, "uid") : JSON::array();
  for (const JSON& refusedID : refused)
    if (objectID(refusedID) == id) return AudioRead<std::string>::failed(kUnknownProperty);
  auto text = stringField(*entry, "uid");
  return text ? AudioRead<std::string>::of(*text) : AudioRead<std::string>::failed(kUnknownProperty);
}

AudioRead<bool> StandInAudioSystem::isVolumeSettable(AudioObjectID id, uint32_t element) const {
  return withDevice(id, AudioRead<bool>::failed(kBadObject), [element](const JSON& entry) {
    auto volume = entry.find("volume");
    if (volume == entry.end() || !volume->is_number()) return AudioRead<bool>::failed(kUnknownProperty);
    if (countField(entry, "volumeElement", 0) != element) return AudioRead<bool>::failed(kUnknownProperty);
    return AudioRead<bool>::of(true);
  });
}

AudioRead<AudioObjectID> StandInAudioSystem::defaultOutput() const {
  return withSection([](const JSON& audio) {
    auto found = audio.find("defaultOutput");
    auto id = found != audio.end() ? objectID(*found) : std::nullopt;
    return id ? AudioRead<AudioObjectID>::of(*id) : AudioRead<AudioObjectID>::failed(kUnknownProperty);
  });
}

AudioStatus StandInAudioSystem::setDefaultOutput(AudioObjectID id) {
  AudioStatus status = failure("defaultOutput");
  if (status == 0 && !device(id)) status = kBadObject;
  if (status == 0) {
    mac_.change([id](JSON& model) { model[kSection]["defaultOutput"] = id; });
    {
      std::lock_guard guard(lock_);
      seenDefault_ = id;
    }
  }
  journal_.record("audio", "setDefaultOutput", {{"device", id}, {"status", status}});
  if (status == 0) tellListeners();
  return status;
}

AudioStatus StandInAudioSystem::setSystemOutput(AudioObjectID id) {
  AudioStatus status = failure("systemOutput");
  if (status == 0 && !device(id)) status = kBadObject;
  if (status == 0) mac_.change([id](JSON& model) { model[kSection]["systemOutput"] = id; });
  journal_.record("audio", "setSystemOutput", {{"device", id}, {"status", status}});
  return status;
}

void StandInAudioSystem::listenForDefaultOutput(Queue& queue, std::function<void()> onChange) {
  {
    std::lock_guard guard(lock_);
    listeners_.push_back({&queue, std::move(onChange)});
  }
  journal_.record("audio", "listen", {{"property", "dOut"}});
}

AudioRead<std::vector<AudioObjectID>> StandInAudioSystem::processes() const {
  std::vector<AudioObjectID> ids;
  noticeReload();
  const auto audio = mac_.sharedSection(kSection);
  auto listed = audio->find("processes");
  if (listed == audio->end() || !listed->is_array()) return AudioRead<std::vector<AudioObjectID>>::of(std::move(ids));
  for (const JSON& entry : *listed)
    if (auto id = entry.is_object() ? objectID(entry.value("id", JSON())) : std::nullopt) ids.push_back(*id);
  return AudioRead<std::vector<AudioObjectID>>::of(std::move(ids));
}

AudioRead<bool> StandInAudioSystem::isRunningOutput(AudioObjectID process) const {
  noticeReload();
  const auto audio = mac_.sharedSection(kSection);
  const JSON* entry = entryWithID(*audio, "processes", process);
  if (!entry) return AudioRead<bool>::failed(kBadObject);
  return AudioRead<bool>::of(boolField(*entry, "playing").value_or(false));
}

AudioRead<int32_t> StandInAudioSystem::processID(AudioObjectID process) const {
  noticeReload();
  const auto audio = mac_.sharedSection(kSection);
  const JSON* entry = entryWithID(*audio, "processes", process);
  if (!entry) return AudioRead<int32_t>::failed(kBadObject);
  JSON pid = entry->value("pid", JSON());
  if (!pid.is_number_integer()) return AudioRead<int32_t>::failed(kUnknownProperty);
  return AudioRead<int32_t>::of(static_cast<int32_t>(pid.get<int64_t>()));
}

AudioRead<AudioObjectID> StandInAudioSystem::processObject(int32_t pid) const {
  for (const JSON& entry : listOf(section(), "processes")) {
    if (!entry.is_object() || entry.value("pid", JSON()) != pid) continue;
    if (auto id = objectID(entry.value("id", JSON()))) return AudioRead<AudioObjectID>::of(*id);
  }
  return AudioRead<AudioObjectID>::of(0);
}

AudioRead<AudioObjectID> StandInAudioSystem::createProcessTap(const AudioTapDescription& description) {
  AudioStatus status = failure("tap");
  AudioObjectID id = 0;
  if (status == 0) {
    std::lock_guard guard(lock_);
    id = nextObject_++;
    taps_[id] = description;
  }
  journal_.record("audio", "createTap",
                  {{"uuid", description.uuid},
                   {"name", description.name},
                   {"private", description.isPrivate},
                   {"muteBehavior", description.muteBehavior},
                   {"exclusions", description.exclusions},
                   {"tap", id},
                   {"status", status}});
  return status == 0 ? AudioRead<AudioObjectID>::of(id) : AudioRead<AudioObjectID>::failed(status);
}

AudioStatus StandInAudioSystem::destroyProcessTap(AudioObjectID tap) {
  AudioStatus status = 0;
  {
    std::lock_guard guard(lock_);
    status = taps_.erase(tap) ? 0 : kBadObject;
  }
  journal_.record("audio", "destroyTap", {{"tap", tap}, {"status", status}});
  return status;
}

AudioRead<AudioObjectID> StandInAudioSystem::createAggregateDevice(const JSON& description) {
  AudioStatus status = failure("aggregate");
  AudioObjectID id = 0;
  if (status == 0) {
    // The aggregate plays on its master device, with that device's output streams.
    uint32_t streams = 1;
    auto master = stringField(description, "master");
    for (const JSON& entry : listOf(section(), "devices")) {
      if (!entry.is_object() || !master || stringField(entry, "uid") != master) continue;
      streams = countField(entry, "outputs", 0).value_or(0);
    }
    std::lock_guard guard(lock_);
    id = nextObject_++;
    auto aggregate = std::make_unique<Aggregate>();
    aggregate->outputStreams = streams;
    aggregates_[id] = std::move(aggregate);
  }
  journal_.record("audio", "createAggregate", {{"description", description}, {"device", id}, {"status", status}});
  return status == 0 ? AudioRead<AudioObjectID>::of(id) : AudioRead<AudioObjectID>::failed(status);
}

AudioStatus StandInAudioSystem::destroyAggregateDevice(AudioObjectID device) {
  std::unique_ptr<Aggregate> gone;
  {
    std::lock_guard guard(lock_);
    auto it = aggregates_.find(device);
    if (it != aggregates_.end()) {
      gone = std::move(it->second);
      aggregates_.erase(it);
    }
  }
  AudioStatus status = gone ? 0 : kBadObject;
  // A device still running stops with it, its last cycle ended.
  if (gone) gone->thread.reset();
  journal_.record("audio", "destroyAggregate", {{"device", device}, {"status", status}});
  return status;
}

AudioRead<AudioIOProcID> StandInAudioSystem::createIOProc(AudioObjectID device, AudioIOBlock block) {
  AudioStatus status = failure("ioProc");
  AudioIOProcID proc = 0;
  if (status == 0) {
    std::lock_guard guard(lock_);
    auto it = aggregates_.find(device);
    if (it == aggregates_.end()) {
      status = kBadObject;
    } else {
      proc = nextProc_++;
      it->second->procs[proc] = std::move(block);
    }
  }
  journal_.record("audio", "createIOProc", {{"device", device}, {"proc", proc}, {"status", status}});
  return status == 0 ? AudioRead<AudioIOProcID>::of(proc) : AudioRead<AudioIOProcID>::failed(status);
}

AudioStatus StandInAudioSystem::destroyIOProc(AudioObjectID device, AudioIOProcID proc) {
  std::unique_ptr<IOThread> running;
  AudioStatus status = kBadObject;
  {
    std::lock_guard guard(lock_);
    auto it = aggregates_.find(device);
    if (it != aggregates_.end() && it->second->procs.erase(proc)) {
      status = 0;
      running = std::move(it->second->thread);
    }
  }
  running.reset();
  journal_.record("audio", "destroyIOProc", {{"device", device}, {"proc", proc}, {"status", status}});
  return status;
}

AudioStatus StandInAudioSystem::start(AudioObjectID device, AudioIOProcID proc) {
  AudioStatus status = failure("start");
  if (status == 0) {
    std::lock_guard guard(lock_);
    auto it = aggregates_.find(device);
    if (it == aggregates_.end() || !it->second->procs.contains(proc)) {
      status = kBadObject;
    } else if (!it->second->thread) {
      it->second->thread = std::make_unique<IOThread>(*it->second, it->second->procs[proc]);
    }
  }
  journal_.record("audio", "start", {{"device", device}, {"proc", proc}, {"status", status}});
  return status;
}

AudioStatus StandInAudioSystem::stop(AudioObjectID device, AudioIOProcID proc) {
  std::unique_ptr<IOThread> running;
  AudioStatus status = kBadObject;
  {
    std::lock_guard guard(lock_);
    auto it = aggregates_.find(device);
    if (it != aggregates_.end() && it->second->procs.contains(proc)) {
      status = 0;
      running = std::move(it->second->thread);
    }
  }
  // Joined outside the lock: the I/O thread never takes it, and this returns after its last cycle.
  running.reset();
  journal_.record("audio", "stop", {{"device", device}, {"proc", proc}, {"status", status}});
  return status;
}

bool StandInAudioSystem::runCycle(AudioObjectID aggregate, std::span<const AudioBuffer> input,
                                  std::span<AudioBuffer> output) {
  AudioIOBlock block;
  {
    std::lock_guard guard(lock_);
    auto it = aggregates_.find(aggregate);
    if (it == aggregates_.end() || it->second->procs.empty()) return false;
    block = it->second->procs.begin()->second;
  }
  block(input, output);
  return true;
}

uint64_t StandInAudioSystem::cycles(AudioObjectID aggregate) const {
  std::lock_guard guard(lock_);
  auto it = aggregates_.find(aggregate);
  return it == aggregates_.end() ? 0 : it->second->cycles.load(std::memory_order_acquire);
}

float StandInAudioSystem::lastOutputPeak(AudioObjectID aggregate) const {
  std::lock_guard guard(lock_);
  auto it = aggregates_.find(aggregate);
  return it == aggregates_.end() ? 0 : it->second->peak.load(std::memory_order_relaxed);
}

std::vector<AudioObjectID> StandInAudioSystem::taps() const {
  std::lock_guard guard(lock_);
  std::vector<AudioObjectID> ids;
  for (const auto& [id, tap] : taps_) ids.push_back(id);
  return ids;
}

std::vector<AudioObjectID> StandInAudioSystem::aggregates() const {
  std::lock_guard guard(lock_);
  std::vector<AudioObjectID> ids;
  for (const auto& [id, aggregate] : aggregates_) ids.push_back(id);
  return ids;
}

}  // namespace zidaz
