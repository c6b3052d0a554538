#include "platform/standin/standin_displays.h"

#include "base/encoding.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace zidaz {

namespace {

constexpr int kIllegalArgument = 1001;  // a display configuration call with a display that is not online
constexpr int kFailure = 1000;          // a transfer formula the display refused
constexpr uint8_t kDDCChip = 0x37;
constexpr uint8_t kDDCDataAddress = 0x51;
constexpr uint8_t kBrightness = 0x10;
constexpr double kReplyDelay = 0.05;
constexpr double kMessageSpacing = 0.03;
// A microsecond: readings near a large clock value carry rounding of a tenth of that.
constexpr double kTimeSlack = 1e-6;

std::optional<DisplayID> idOf(const JSON& display) {
  if (!display.is_object()) return std::nullopt;
  auto it = display.find("id");
  if (it == display.end() || !it->is_number_integer()) return std::nullopt;
  auto id = it->get<int64_t>();
  if (id <= 0 || id > UINT32_MAX) return std::nullopt;
  return static_cast<DisplayID>(id);
}

// The described displays with a usable id: the online ones, in order.
std::vector<JSON> onlineList(const JSON& section) {
  std::vector<JSON> out;
  auto list = section.find("list");
  if (list == section.end() || !list->is_array()) return out;
  for (const JSON& display : *list)
    if (idOf(display)) out.push_back(display);
  return out;
}

std::optional<JSON> find(const JSON& section, DisplayID id) {
  auto list = section.find("list");
  if (list == section.end() || !list->is_array()) return std::nullopt;
  for (const JSON& display : *list)
    if (idOf(display) == id) return display;
  return std::nullopt;
}

// The display's entry in the model, for an edit; none when it is not described.
JSON* findInModel(JSON& model, DisplayID id) {
  if (!model.is_object() || !model.contains(StandInDisplaySystem::kSection)) return nullptr;
  JSON& section = model[StandInDisplaySystem::kSection];
  if (!section.is_object() || !section.contains("list") || !section["list"].is_array()) return nullptr;
  for (JSON& display : section["list"])
    if (idOf(display) == id) return &display;
  return nullptr;
}

double number(const JSON& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

bool isSet(const JSON& object, const char* key) { return boolField(object, key).value_or(false); }

DisplayRect rectOf(const JSON& rect) {
  return {number(rect, "x"), number(rect, "y"), number(rect, "width"), number(rect, "height")};
}

DisplayRect frameOf(const JSON& display) { return rectOf(display.value("frame", JSON::object())); }

std::optional<DisplayID> mirrorOf(const JSON& display) {
  auto it = display.find("mirrorOf");
  if (it == display.end() || !it->is_number_integer()) return std::nullopt;
  auto of = it->get<int64_t>();
  if (of <= 0 || of > UINT32_MAX) return std::nullopt;
  return static_cast<DisplayID>(of);
}

int configuredStatus(const JSON& section, const char* step) {
  JSON configuration = section.value("configuration", JSON::object());
  if (!configuration.is_object()) return 0;
  auto it = configuration.find(step);
  return it != configuration.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::string hexOf(std::span<const uint8_t> bytes) {
  return hexString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// One configuration of the stand-in: the calls are kept and carried out together when it completes.
class StandInConfiguration final : public DisplayConfiguration {
 public:
  StandInConfiguration(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  int configureOrigin(DisplayID display, int32_t x, int32_t y) override {
    journal_.record("displays", "configureOrigin", {{"display", display}, {"x", x}, {"y", y}});
    if (!find(*mac_.sharedSection(StandInDisplaySystem::kSection), display)) return kIllegalArgument;
    origins_[display] = {x, y};
    return 0;
  }

  int configureMirror(DisplayID display, DisplayID of) override {
    journal_.record("displays", "configureMirror", {{"display", display}, {"of", of}});
    JSON section = *mac_.sharedSection(StandInDisplaySystem::kSection);
    if (!find(section, display) || (of != 0 && !find(section, of))) return kIllegalArgument;
    mirrors_[display] = of;
    return 0;
  }

  int complete(int option) override {
    const int status = configuredStatus(*mac_.sharedSection(StandInDisplaySystem::kSection), "complete");
    journal_.record("displays", "completeConfiguration", {{"option", option}, {"status", status}});
    if (status != 0) return status;
    mac_.change([&](JSON& model) {
      for (const auto& [id, origin] : origins_) {
        if (JSON* display = findInModel(model, id)) {
          JSON& frame = (*display)["frame"];
          if (!frame.is_object()) frame = JSON::object();
          frame["x"] = origin.first;
          frame["y"] = origin.second;
        }
      }
      for (const auto& [id, of] : mirrors_) {
        if (JSON* display = findInModel(model, id)) {
          if (of == 0) display->erase("mirrorOf");
          else (*display)["mirrorOf"] = of;
        }
      }
    });
    return 0;
  }

 private:
  StandInMac& mac_;
  Journal& journal_;
  std::map<DisplayID, std::pair<int32_t, int32_t>> origins_;
  std::map<DisplayID, DisplayID> mirrors_;
};

class StandInAVService final : public AVService {
 public:
  StandInAVService(StandInDisplayI2C& channel, DisplayID display) : channel_(channel), display_(display) {}
  int writeI2C(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
    return channel_.write(display_, chip, dataAddress, bytes);
  }
  int readI2C(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> buffer) override {
    return channel_.read(display_, chip, dataAddress, buffer);
  }

 private:
  StandInDisplayI2C& channel_;
  const DisplayID display_;
};

// A DDC/CI message from the host: its length byte says how many bytes follow
// before the checksum, which folds in the destination (0x6E) and source (0x51).
bool isWellFormed(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != static_cast<uint8_t>(0x80 + bytes.size() - 2)) return false;
  uint8_t checksum = 0x6E ^ 0x51;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) checksum ^= bytes[i];
  return checksum == bytes.back();
}

}  // namespace

JSON StandInDisplaySystem::defaultSection() {
  return {{"list",
           {{{"id", 1},
             {"builtin", true},
             {"name", "Built-in Retina Display"},
             {"frame", {{"x", 0}, {"y", 0}, {"width", 1512}, {"height", 982}}},
             {"visible", {{"x", 0}, {"y", 37}, {"width", 1512}, {"height", 875}}},
             {"backlight", 0.75}},
            {{"id", 2},
             {"name", "Studio Monitor 27"},
             {"frame", {{"x", 1512}, {"y", 0}, {"width", 2560}, {"height", 1440}}},
             {"visible", {{"x", 1512}, {"y", 25}, {"width", 2560}, {"height", 1415}}},
             {"ddc", {{"max", 100}, {"value", 60}}}}}}};
}

std::vector<DisplayID> StandInDisplaySystem::onlineDisplays() const {
  std::vector<DisplayID> ids;
  for (const JSON& display : onlineList(*mac_.sharedSection(kSection))) ids.push_back(*idOf(display));
  return ids;
}

DisplayID StandInDisplaySystem::mainDisplay() const {
  auto list = onlineList(*mac_.sharedSection(kSection));
  for (const JSON& display : list) {
    DisplayRect frame = frameOf(display);
    if (frame.x == 0 && frame.y == 0) return *idOf(display);
  }
  return list.empty() ? 0 : *idOf(list.front());
}

DisplayRect StandInDisplaySystem::bounds(DisplayID display) const {
  auto described = find(*mac_.sharedSection(kSection), display);
  return described ? frameOf(*described) : DisplayRect{};
}

bool StandInDisplaySystem::isBuiltin(DisplayID display) const {
  auto described = find(*mac_.sharedSection(kSection), display);
  return described && isSet(*described, "builtin");
}

bool StandInDisplaySystem::isInMirrorSet(DisplayID display) const {
  auto list = onlineList(*mac_.sharedSection(kSection));
  auto online = [&](DisplayID id) {
    return std::any_of(list.begin(), list.end(), [&](const JSON& other) { return idOf(other) == id; });
  };
  for (const JSON& other : list) {
    auto of = mirrorOf(other);
    if (!of || !online(*of)) continue;
    if (idOf(other) == display || *of == display) return true;
  }
  return false;
}

std::optional<DisplayID> StandInDisplaySystem::displayWithPoint(double x, double y) const {
  const std::shared_ptr<const JSON> section = mac_.sharedSection(kSection);
  auto list = section->find("list");
  if (list == section->end() || !list->is_array()) return std::nullopt;
  for (const JSON& display : *list) {
    auto id = idOf(display);
    if (!id) continue;
    const DisplayRect frame = frameOf(display);
    if (x >= frame.x && x < frame.maxX() && y >= frame.y && y < frame.maxY()) return id;
  }
  return std::nullopt;
}

std::vector<ScreenDescription> StandInDisplaySystem::screens() const {
  const std::vector<JSON> list = onlineList(*mac_.sharedSection(kSection));
  const DisplayID mainID = mainDisplay();
  double firstHeight = 0;
  for (const JSON& display : list)
    if (idOf(display) == mainID) firstHeight = frameOf(display).height;
  // AppKit's frames count y upwards from the bottom edge of the first screen.
  auto flipped = [firstHeight](const DisplayRect& rect) {
    return DisplayRect{rect.x, firstHeight - rect.maxY(), rect.width, rect.height};
  };
  std::vector<ScreenDescription> out;
  for (const JSON& display : list) {
    auto name = display.find("name");
    if (name == display.end() || !name->is_string()) continue;
    const DisplayRect frame = frameOf(display);
    const DisplayRect visible = display.contains("visible") ? rectOf(display["visible"]) : frame;
    ScreenDescription screen{idOf(display), name->get<std::string>(), flipped(frame), flipped(visible)};
    if (idOf(display) == mainID) out.insert(out.begin(), std::move(screen));
    else out.push_back(std::move(screen));
  }
  return out;
}

DisplaySystem::Began StandInDisplaySystem::beginConfiguration() {
  journal_.record("displays", "beginConfiguration");
  const int status = configuredStatus(*mac_.sharedSection(kSection), "begin");
  if (status != 0) return {status, nullptr};
  return {0, std::make_unique<StandInConfiguration>(mac_, journal_)};
}

int StandInDisplaySystem::setTransferFormula(DisplayID display, float minimum, float maximum, float gamma) {
  auto described = find(*mac_.sharedSection(kSection), display);
  const int status = !described ? kIllegalArgument : isSet(*described, "gammaFails") ? kFailure : 0;
  journal_.record("displays", "transferFormula",
                  {{"display", display}, {"min", minimum}, {"max", maximum}, {"gamma", gamma}, {"status", status}});
  if (status == 0) {
    mac_.change([&](JSON& model) {
      if (JSON* entry = findInModel(model, display))
        (*entry)["transfer"] = {{"min", minimum}, {"max", maximum}, {"gamma", gamma}};
    });
  }
  return status;
}

void StandInDisplaySystem::restoreColorSync() {
  journal_.record("displays", "restoreColorSync");
  mac_.change([](JSON& model) {
    if (!model.is_object() || !model.contains(kSection) || !model[kSection].is_object()) return;
    JSON& list = model[kSection]["list"];
    if (!list.is_array()) return;
    for (JSON& display : list)
      if (display.is_object()) display.erase("transfer");
  });
}

bool StandInBacklight::canRead() const {
  JSON present = mac_.sharedSection(StandInDisplaySystem::kSection)->value("displayServices", JSON(true));
  return !(present.is_boolean() && !present.get<bool>());
}

bool StandInBacklight::canSet() const { return canRead(); }

Backlight::Reading StandInBacklight::brightness(DisplayID display) {
  auto described = find(*mac_.sharedSection(StandInDisplaySystem::kSection), display);
  if (!described || !described->contains("backlight") || !(*described)["backlight"].is_number())
    return {kFailure, 0};
  return {0, (*described)["backlight"].get<float>()};
}

int StandInBacklight::setBrightness(DisplayID display, float brightness) {
  auto described = find(*mac_.sharedSection(StandInDisplaySystem::kSection), display);
  const int status = described && described->contains("backlight") ? 0 : kFailure;
  journal_.record("displays", "setBacklight", {{"display", display}, {"brightness", brightness}, {"status", status}});
  if (status == 0) {
    mac_.change([&](JSON& model) {
      if (JSON* entry = findInModel(model, display)) (*entry)["backlight"] = brightness;
    });
  }
  return status;
}

std::vector<DisplayI2C::RegistryEntry> StandInDisplayI2C::registryEntries() const {
  std::vector<RegistryEntry> entries;
  for (const JSON& display : onlineList(*mac_.sharedSection(StandInDisplaySystem::kSection))) {
    if (isSet(display, "builtin")) entries.push_back({"DCPAVServiceProxy", "Embedded", *idOf(display)});
    else if (display.contains("ddc")) entries.push_back({"DCPAVServiceProxy", "External", *idOf(display)});
  }
  return entries;
}

std::shared_ptr<AVService> StandInDisplayI2C::makeService(const RegistryEntry& entry) {
  auto described = find(*mac_.sharedSection(StandInDisplaySystem::kSection), entry.display);
  if (!described || !described->contains("ddc")) return nullptr;
  return std::make_shared<StandInAVService>(*this, entry.display);
}

int StandInDisplayI2C::write(DisplayID display, uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) {
  auto described = find(*mac_.sharedSection(StandInDisplaySystem::kSection), display);
  JSON ddc = described ? described->value("ddc", JSON()) : JSON();
  int status = 0;
  if (!ddc.is_object() || chip != kDDCChip) status = kNoDevice;
  else if (isSet(ddc, "writeFails")) status = kIOError;
  journal_.record("displayI2C", "write",
                  {{"display", display}, {"chip", chip}, {"address", dataAddress}, {"bytes", hexOf(bytes)},
                   {"status", status}});
  if (status != 0 || dataAddress != kDDCDataAddress || !isWellFormed(bytes)) return status;

  std::lock_guard guard(lock_);
  Monitor& monitor = monitors_[display];
  const double now = clock_.monotonic();
  // Still busy with the last message: this one is lost.
  if (monitor.lastTaken && now - *monitor.lastTaken < kMessageSpacing - kTimeSlack) return status;
  monitor.lastTaken = now;
  if (bytes.size() == 4 && bytes[1] == 0x01) {
    monitor.requested = bytes[2];
    monitor.requestedAt = now;
  } else if (bytes.size() == 6 && bytes[1] == 0x03 && bytes[2] == kBrightness) {
    const int value = (bytes[3] << 8) | bytes[4];
    mac_.change([&](JSON& model) {
      if (JSON* entry = findInModel(model, display); entry && (*entry)["ddc"].is_object())
        (*entry)["ddc"]["value"] = value;
    });
  }
  return status;
}

int StandInDisplayI2C::read(DisplayID display, uint8_t chip, uint8_t dataAddress, std::span<uint8_t> buffer) {
  auto described = find(*mac_.sharedSection(StandInDisplaySystem::kSection), display);
  JSON ddc = described ? described->value("ddc", JSON()) : JSON();
  const std::string fault = ddc.is_object() && ddc.value("reply", JSON()).is_string() ? ddc["reply"].get<std::string>()
                                                                                      : "good";
  int status = 0;
  if (!ddc.is_object() || chip != kDDCChip) status = kNoDevice;
  else if (fault == "silent") status = kIOError;

  // The null message, unless a request is answered below.
  std::vector<uint8_t> reply = {0x6E, 0x80, 0xBE};
  if (status == 0 && dataAddress == kDDCDataAddress) {
    std::lock_guard guard(lock_);
    Monitor& monitor = monitors_[display];
    const double now = clock_.monotonic();
    if (monitor.requested && now - monitor.requestedAt >= kReplyDelay - kTimeSlack) {
      const uint8_t feature = *monitor.requested;
      int maximum = static_cast<int>(number(ddc, "max"));
      int current = static_cast<int>(number(ddc, "value"));
      uint8_t opcode = 0x02, result = feature == kBrightness ? 0x00 : 0x01, echoed = feature;
      if (fault == "badOpcode") opcode = 0x03;
      if (fault == "badResult") result = 0x01;
      if (fault == "wrongFeature") echoed = feature + 1;
      if (fault == "zeroMax") maximum = 0;
      if (fault == "overMax") current = maximum + 1;
      reply = {0x6E,
               0x88,
               opcode,
               result,
               echoed,
               0x00,
               static_cast<uint8_t>(maximum >> 8),
               static_cast<uint8_t>(maximum),
               static_cast<uint8_t>(current >> 8),
               static_cast<uint8_t>(current)};
      // The monitor's checksum folds in the host's virtual address 0x50.
      uint8_t checksum = 0x50;
      for (uint8_t byte : reply) checksum ^= byte;
      reply.push_back(checksum);
      reply.push_back(0x00);
    }
    monitor.requested.reset();
  }
  std::vector<uint8_t> sent(buffer.size(), 0);
  if (status == 0) {
    std::copy_n(reply.begin(), std::min(reply.size(), buffer.size()), sent.begin());
    std::copy(sent.begin(), sent.end(), buffer.begin());
  }
  journal_.record("displayI2C", "read",
                  {{"display", display}, {"chip", chip}, {"address", dataAddress}, {"bytes", hexOf(sent)},
                   {"status", status}});
  return status;
}

}  // namespace zidaz
