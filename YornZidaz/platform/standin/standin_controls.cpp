#include "platform/standin/standin_controls.h"

#include "base/text.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace zidaz {

int StandInAppleEvents::permissionToAutomate(const std::string& bundleID, const std::string&, const std::string&) {
  JSON consent = mac_.section(kSection).value("consent", JSON::object());
  std::string answer = consent.is_object() ? consent.value(bundleID, std::string("asks")) : "asks";
  if (answer == "granted") return kPermitted;
  if (answer == "refused") return kNotPermitted;
  return kWouldAskUser;
}

int StandInAppleEvents::askToAutomate(const std::string& bundleID, const std::string& eventClass,
                                      const std::string& eventID) {
  int answer = permissionToAutomate(bundleID, eventClass, eventID);
  if (answer == kWouldAskUser) {
    // The user's answer to the prompt, when the description gives one, stands from now on.
    const JSON onAsk = mac_.section(kSection).value("onAsk", JSON::object());
    const std::string reply = onAsk.is_object() ? onAsk.value(bundleID, std::string()) : std::string();
    if (reply == "granted" || reply == "refused") {
      mac_.change([&](JSON& model) {
        JSON& consent = model[kSection]["consent"];
        if (!consent.is_object()) consent = JSON::object();
        consent[bundleID] = reply;
      });
      answer = reply == "granted" ? kPermitted : kNotPermitted;
    }
  }
  journal_.record("appleEvents", "askConsent", {{"target", bundleID}, {"answer", answer}});
  return answer;
}

bool StandInAppleEvents::send(const std::string& bundleID, const std::string& eventClass, const std::string& eventID,
                              double timeoutSeconds) {
  JSON failing = mac_.section(kSection).value("failing", JSON::array());
  bool sent = !(failing.is_array() && std::find(failing.begin(), failing.end(), bundleID) != failing.end());
  journal_.record("appleEvents", "send",
                  {{"target", bundleID}, {"class", eventClass}, {"id", eventID}, {"timeout", timeoutSeconds}, {"sent", sent}});
  return sent;
}

bool StandInInputEvents::failing() const {
  bool fails = false;
  mac_.read(kSection, [&](const JSON& section) { fails = boolField(section, "failing").value_or(false); });
  return fails;
}

bool StandInInputEvents::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  if (failing()) return false;
  journal_.record("inputEvents", down ? "keyDown" : "keyUp", {{"keyCode", keyCode}, {"flags", flags}});
  if (claudeDesktop_) claudeDesktop_->keyPosted(keyCode, down, flags);
  return true;
}

bool StandInInputEvents::postKey(uint16_t keyCode, bool down, uint64_t flags, std::u16string_view text) {
  if (failing()) return false;
  journal_.record("inputEvents", down ? "keyDown" : "keyUp",
                  {{"keyCode", keyCode}, {"flags", flags}, {"text", utf8FromUnits(text)}});
  return true;
}

namespace {

const char* mouseEffect(MouseEventType type) {
  switch (type) {
    case MouseEventType::moved: return "mouseMoved";
    case MouseEventType::leftDragged: return "leftMouseDragged";
    case MouseEventType::leftDown: return "leftMouseDown";
    case MouseEventType::leftUp: return "leftMouseUp";
    case MouseEventType::rightDown: return "rightMouseDown";
    case MouseEventType::rightUp: return "rightMouseUp";
  }
  return "mouseMoved";
}

}  // namespace

bool StandInInputEvents::postMouse(const MouseEvent& event) {
  if (failing()) return false;
  JSON details = {{"x", event.at.x}, {"y", event.at.y}};
  if (event.clickState) details["clickState"] = *event.clickState;
  if (event.deltaX) details["deltaX"] = *event.deltaX;
  if (event.deltaY) details["deltaY"] = *event.deltaY;
  mac_.change([&](JSON& model) { model[kSection]["pointer"] = {{"x", event.at.x}, {"y", event.at.y}}; });
  journal_.record("inputEvents", mouseEffect(event.type), std::move(details));
  return true;
}

bool StandInInputEvents::postScroll(const ScrollEvent& event) {
  if (failing()) return false;
  JSON details = {{"wheel1", event.wheel1}, {"wheel2", event.wheel2}, {"fixed1", event.fixed1},
                  {"fixed2", event.fixed2}, {"point1", event.point1}, {"point2", event.point2}};
  if (event.phase) details["phase"] = *event.phase;
  if (event.momentum) details["momentum"] = *event.momentum;
  journal_.record("inputEvents", "scrollWheel", std::move(details));
  return true;
}

std::optional<InputPoint> StandInInputEvents::pointerLocation() const {
  std::optional<InputPoint> location;
  mac_.read(kSection, [&](const JSON& section) {
    if (boolField(section, "failing").value_or(false)) return;
    const JSON pointer = section.value("pointer", JSON::object());
    auto coordinate = [&](const char* key) {
      const JSON value = pointer.is_object() ? pointer.value(key, JSON()) : JSON();
      return value.is_number() ? value.get<double>() : 0.0;
    };
    location = InputPoint{coordinate("x"), coordinate("y")};
  });
  return location;
}

}  // namespace zidaz

namespace zidaz {

namespace {

constexpr char kReadVolume[] = "set s to get volume settings\nreturn {output volume of s, output muted of s}";
constexpr char kSetVolume[] = "set volume output volume ";
constexpr char kSetMuted[] = "set volume output muted ";

// The default output device's entry in the audio section, or null.
JSON* defaultDevice(JSON& model) {
  auto audio = model.find("audio");
  if (audio == model.end() || !audio->is_object()) return nullptr;
  auto devices = audio->find("devices");
  JSON chosen = audio->value("defaultOutput", JSON());
  if (devices == audio->end() || !devices->is_array() || !chosen.is_number_integer()) return nullptr;
  for (JSON& device : *devices)
    if (device.is_object() && device.value("id", JSON()) == chosen) return &device;
  return nullptr;
}

// A whole number 0 to 100 written in plain decimal digits.
std::optional<int> percentText(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int number = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  if (number > 100 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return number;
}

}  // namespace

JSON scriptDescriptorJSON(const ScriptDescriptor& descriptor) {
  JSON out = {{"type", descriptor.type}};
  if (descriptor.type == "list") {
    out["items"] = JSON::array();
    for (const auto& item : descriptor.items) out["items"].push_back(scriptDescriptorJSON(item));
    return out;
  }
  std::visit(
      [&out](const auto& value) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::monostate>) out["value"] = value;
      },
      descriptor.value);
  return out;
}

ScriptOutcome StandInAppleEvents::runScript(const std::string& source, std::optional<double> timeoutSeconds) {
  ScriptOutcome outcome = answer(source);
  // A script that hangs fails at its time limit; without one it would block for the Apple-event time-out.
  if (outcome == ScriptOutcome(kHangs)) outcome = kTimedOut;
  JSON details = {{"source", source}};
  if (timeoutSeconds) details["timeout"] = *timeoutSeconds;
  if (const auto* result = std::get_if<ScriptDescriptor>(&outcome)) details["result"] = scriptDescriptorJSON(*result);
  else details["error"] = std::get<int>(outcome);
  journal_.record("appleEvents", "runScript", std::move(details));
  return outcome;
}

ScriptOutcome StandInAppleEvents::answerPlayer(const std::string& source) {
  constexpr std::string_view kTell = "tell application id \"";
  const size_t quote = source.find("\" to ", kTell.size());
  if (!source.starts_with(kTell) || quote == std::string::npos) return kCompileError;
  const std::string bundleID = source.substr(kTell.size(), quote - kTell.size());
  const std::string line = source.substr(quote + 5);
  const JSON players = mac_.section(kSection).value("players", JSON::object());
  if (!players.is_object() || !players.contains(bundleID)) return kCompileError;
  double step = 0;
  if (line == "set player position to (player position + 10)" ||
      line == "tell document 1 to set current time to (current time + 10)")
    step = 10;
  else if (line == "set player position to (player position - 10)" ||
           line == "tell document 1 to set current time to (current time - 10)")
    step = -10;
  else
    return kCompileError;
  const JSON errors = mac_.section(kSection).value("scriptErrors", JSON::object());
  const JSON failure = errors.is_object() ? errors.value(bundleID, JSON()) : JSON();
  if (failure.is_number_integer()) return static_cast<int>(failure.get<int64_t>());
  if (failure == "compile") return kCompileError;
  if (failure == "hang") return kHangs;
  mac_.change([&](JSON& model) {
    JSON& player = model[kSection]["players"][bundleID];
    if (!player.is_object()) player = JSON::object();
    player["position"] = std::max(0.0, player.value("position", 0.0) + step);
  });
  return ScriptDescriptor::missing();
}

ScriptOutcome StandInAppleEvents::answerPresentation(const std::string& source) {
  constexpr std::string_view kStart = "set sep to character id 30\ntell application id \"";
  constexpr std::string_view kEnd =
      "\nreturn pl & sep & (n as text) & sep & (c as text) & sep & nt & sep & tt & sep & nx\nend tell";
  const size_t quote = source.find('"', kStart.size());
  if (!source.ends_with(kEnd) || quote == std::string::npos) return kCompileError;
  const std::string bundleID = source.substr(kStart.size(), quote - kStart.size());
  const JSON errors = mac_.section(kSection).value("scriptErrors", JSON::object());
  const JSON failure = errors.is_object() ? errors.value(bundleID, JSON()) : JSON();
  if (failure.is_number_integer()) return static_cast<int>(failure.get<int64_t>());
  if (failure == "compile") return kCompileError;
  if (failure == "hang") return kHangs;
  const JSON presentations = mac_.section(kSection).value("presentations", JSON::object());
  if (!presentations.is_object() || !presentations.contains(bundleID)) return kAppNotRunning;
  const JSON& deck = presentations[bundleID];
  if (!deck.is_object()) return ScriptDescriptor::text("");
  if (auto answer = stringField(deck, "answer")) return ScriptDescriptor::text(*answer);
  auto field = [&](const char* key) {
    const JSON value = deck.value(key, JSON(""));
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  const std::string sep(1, '\x1e');
  return ScriptDescriptor::text(std::string(boolField(deck, "playing").value_or(false) ? "1" : "0") + sep +
                                field("slide") + sep + field("count") + sep + field("notes") + sep +
                                field("nextTitle") + sep + field("nextNotes"));
}

ScriptOutcome StandInAppleEvents::answer(const std::string& source) {
  if (source.starts_with("set sep to character id 30\n")) return answerPresentation(source);
  if (source.starts_with("tell application id ")) return answerPlayer(source);
  const std::string_view text = source;
  std::optional<int> level;
  std::optional<bool> muted;
  const bool reads = source == kReadVolume;
  if (text.starts_with(kSetVolume)) {
    level = percentText(text.substr(sizeof(kSetVolume) - 1));
    if (!level) return kCompileError;
  } else if (text.starts_with(kSetMuted)) {
    std::string_view word = text.substr(sizeof(kSetMuted) - 1);
    if (word != "true" && word != "false") return kCompileError;
    muted = word == "true";
  } else if (!reads) {
    return kCompileError;
  }
  JSON errors = mac_.section(kSection).value("scriptErrors", JSON::object());
  if (errors.is_object() && errors.value("volume", JSON()).is_number_integer())
    return static_cast<int>(errors["volume"].get<int64_t>());

  ScriptOutcome outcome = ScriptDescriptor::missing();
  mac_.change([&](JSON& model) {
    JSON* device = defaultDevice(model);
    const bool ownVolume = device && device->value("volume", JSON()).is_number();
    if (reads) {
      JSON volume = ownVolume ? (*device)["volume"] : JSON();
      JSON mute = device ? device->value("muted", JSON(false)) : JSON(false);
      outcome = ScriptDescriptor::list(
          {volume.is_number() ? ScriptDescriptor::integer(static_cast<int32_t>(volume.get<double>()))
                              : ScriptDescriptor::missing(),
           ScriptDescriptor::boolean(mute.is_boolean() && mute.get<bool>())});
      return;
    }
    // A device without a volume of its own takes neither setting.
    if (!ownVolume) return;
    if (level) (*device)["volume"] = *level;
    if (muted) (*device)["muted"] = *muted;
  });
  return outcome;
}

bool StandInInputEvents::postSystemDefined(int16_t subtype, uint64_t flags, int64_t data1, int64_t data2) {
  if (failing()) return false;
  journal_.record("inputEvents", "systemDefined",
                  {{"subtype", subtype}, {"flags", flags}, {"data1", data1}, {"data2", data2}});
  return true;
}

std::optional<OSVersion> StandInSystemVersion::version() const {
  JSON text = mac_.description().value("systemVersion", JSON());
  if (!text.is_string()) return std::nullopt;
  OSVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = text.get_ref<const std::string&>();
  for (size_t index = 0; index < 3 && !rest.empty(); ++index) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    *parts[index] = std::stoi(std::string(part));
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (dot != std::string_view::npos && rest.empty()) return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  return version;
}

}  // namespace zidaz
