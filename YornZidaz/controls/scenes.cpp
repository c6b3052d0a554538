#include "controls/scenes.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"
#include "base/uuid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace zidaz {

namespace {

bool contains(const std::vector<DisplayID>& online, DisplayID display) {
  return std::find(online.begin(), online.end(), display) != online.end();
}

// A display id: a whole number from 0 to 2^32 - 1.
std::optional<uint32_t> displayID(const JSON& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  const int64_t number = value.get<int64_t>();
  if (number < 0 || number > int64_t(std::numeric_limits<uint32_t>::max())) return std::nullopt;
  return static_cast<uint32_t>(number);
}

std::optional<int> wholeNumber(const JSON& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int>::max())) return std::nullopt;
  const int64_t number = value.get<int64_t>();
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(number);
}

// The trimmed text's first 30 characters; none when nothing is left after trimming.
std::optional<std::string> givenName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string trimmed = trimUnicodeWhitespace(*name);
  if (trimmed.empty()) return std::nullopt;
  return characterPrefix(trimmed, Scenes::kNameCharacters);
}

// Reads the members of a stored object strictly: each required key must be there with its type.
class Reader {
 public:
  explicit Reader(const JSON& object) : object_(object) {}
  bool ok() const { return ok_ && object_.is_object(); }

  const JSON* member(const char* key) {
    if (!object_.is_object()) return fail();
    auto it = object_.find(key);
    return it == object_.end() ? fail() : &*it;
  }
  std::string text(const char* key) {
    const JSON* value = member(key);
    if (!value || !value->is_string()) return (fail(), std::string());
    return value->get<std::string>();
  }
  bool flag(const char* key) {
    const JSON* value = member(key);
    if (!value || !value->is_boolean()) return (fail(), false);
    return value->get<bool>();
  }
  double number(const char* key) {
    const JSON* value = member(key);
    if (!value || !value->is_number()) return (fail(), 0.0);
    return value->get<double>();
  }
  DisplayID display(const char* key) {
    const JSON* value = member(key);
    auto id = value ? displayID(*value) : std::nullopt;
    if (!id) return (fail(), 0u);
    return *id;
  }
  int whole(const char* key) {
    const JSON* value = member(key);
    auto number = value ? wholeNumber(*value) : std::nullopt;
    if (!number) return (fail(), 0);
    return *number;
  }
  const JSON& list(const char* key) {
    static const JSON kEmpty = JSON::array();
    const JSON* value = member(key);
    if (!value || !value->is_array()) return (fail(), kEmpty);
    return *value;
  }
  // An optional key: absent is fine, present must have the type.
  bool has(const char* key) const { return object_.is_object() && object_.contains(key); }
  const JSON* fail() {
    ok_ = false;
    return nullptr;
  }

 private:
  const JSON& object_;
  bool ok_ = true;
};

JSON windowJSON(const SceneWindow& window) {
  JSON object = JSON::object();
  object["bundle"] = window.bundle;
  object["app"] = window.app;
  object["display"] = window.display;
  object["builtin"] = window.builtin;
  object["x"] = window.x;
  object["y"] = window.y;
  object["width"] = window.width;
  object["height"] = window.height;
  return object;
}

}  // namespace

std::optional<DisplayRect> SceneWindow::frame(const DisplaySystem& displays, const std::vector<DisplayID>& online) const {
  const DisplayRect bounds = displays.bounds(Scenes::targetDisplay(displays, display, builtin, online));
  if (!(bounds.width > 0) || !(bounds.height > 0)) return std::nullopt;
  const DisplayRect rect{bounds.x + x * bounds.width, bounds.y + y * bounds.height, width * bounds.width,
                         height * bounds.height};
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
    return std::nullopt;
  return rect;
}

DisplayID Scenes::targetDisplay(const DisplaySystem& displays, DisplayID saved, bool builtin,
                                const std::vector<DisplayID>& online) {
  if (contains(online, saved)) return saved;
  for (DisplayID display : online)
    if (displays.isBuiltin(display) == builtin) return display;
  return displays.mainDisplay();
}

std::vector<DisplayID> Scenes::displaysLeftToRight(const DisplaySystem& displays, std::vector<DisplayID> ids) {
  std::vector<std::pair<double, DisplayID>> edges;
  edges.reserve(ids.size());
  for (DisplayID id : ids) edges.emplace_back(displays.bounds(id).x, id);
  std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t index = 0; index < edges.size(); ++index) ids[index] = edges[index].second;
  return ids;
}

std::string Scenes::screenName(const DisplaySystem& displays, DisplayID display, const std::vector<DisplayID>& online) {
  if (online.size() < 2) return "";
  if (online.size() == 2) {
    const DisplayID other = online[0] != display ? online[0] : online[1];
    const DisplayRect mine = displays.bounds(display), theirs = displays.bounds(other);
    const double dx = theirs.midX() - mine.midX(), dy = theirs.midY() - mine.midY();
    if (std::fabs(dx) >= std::fabs(dy)) return dx > 0 ? "Left screen" : "Right screen";
    return dy > 0 ? "Top screen" : "Bottom screen";
  }
  if (displays.isBuiltin(display)) return "MacBook screen";
  const std::vector<DisplayID> order = displaysLeftToRight(displays, online);
  auto at = std::find(order.begin(), order.end(), display);
  const size_t position = at == order.end() ? 1 : size_t(at - order.begin()) + 1;
  return "Screen " + std::to_string(position) + " from the left";
}

std::vector<std::string> Scenes::appNames(const std::vector<SceneWindow>& windows) {
  std::vector<std::string> names;
  for (const SceneWindow& window : windows)
    if (std::find(names.begin(), names.end(), window.app) == names.end()) names.push_back(window.app);
  return names;
}

JSON Scenes::encode(const std::vector<Scene>& scenes) {
  JSON file = JSON::array();
  for (const Scene& scene : scenes) {
    JSON object = JSON::object();
    object["id"] = scene.id;
    object["name"] = scene.name;
    JSON& windows = object["windows"] = JSON::array();
    for (const SceneWindow& window : scene.windows) windows.push_back(windowJSON(window));
    if (scene.volume) object["volume"] = *scene.volume;
    if (scene.muted) object["muted"] = *scene.muted;
    JSON& levels = object["levels"] = JSON::array();
    for (const SceneLevel& level : scene.levels)
      levels.push_back({{"display", level.display}, {"builtin", level.builtin}, {"brightness", level.brightness}});
    file.push_back(std::move(object));
  }
  return file;
}

std::optional<std::vector<Scene>> Scenes::decode(const JSON& file) {
  if (!file.is_array()) return std::nullopt;
  std::vector<Scene> scenes;
  for (const JSON& object : file) {
    Reader layout(object);
    Scene scene;
    scene.id = layout.text("id");
    scene.name = layout.text("name");
    for (const JSON& entry : layout.list("windows")) {
      Reader read(entry);
      SceneWindow window{read.text("bundle"), read.text("app"), read.display("display"), read.flag("builtin"),
                         read.number("x"),    read.number("y"), read.number("width"),   read.number("height")};
      if (!read.ok()) return std::nullopt;
      scene.windows.push_back(std::move(window));
    }
    if (layout.has("volume")) scene.volume = layout.whole("volume");
    if (layout.has("muted")) scene.muted = layout.flag("muted");
    for (const JSON& entry : layout.list("levels")) {
      Reader read(entry);
      SceneLevel level{read.display("display"), read.flag("builtin"), read.whole("brightness")};
      if (!read.ok()) return std::nullopt;
      scene.levels.push_back(level);
    }
    if (!layout.ok()) return std::nullopt;
    scenes.push_back(std::move(scene));
  }
  return scenes;
}

std::optional<std::string> Scenes::fileText(const std::vector<Scene>& scenes) {
  auto text = writePrettyJSON(encode(scenes));
  if (!text) return std::nullopt;
  // A "/" can only stand inside a string in JSON text, so each one is escaped as encoders do by default.
  std::string escaped;
  escaped.reserve(text->size());
  for (char c : *text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

Scenes::Scenes(const DisplaySystem& displays, std::filesystem::path supportFolder)
    : displays_(displays), supportFolder_(std::move(supportFolder)) {
  const std::filesystem::path file = fileURL(supportFolder_);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return;
  std::filesystem::path rejected = file;
  rejected += ".rejected";
  auto bytes = readFile(file);
  if (!bytes) {
    std::filesystem::rename(file, rejected, error);
    logLine("scenes.json could not be read; it was moved to scenes.json.rejected and no layouts were loaded");
    return;
  }
  auto json = parseJSON(*bytes);
  auto scenes = json ? decode(*json) : std::nullopt;
  if (!scenes) {
    (void)writeFileAtomically(rejected, *bytes, 0600);
    logLine("scenes.json could not be decoded; it was kept as scenes.json.rejected and no layouts were loaded");
    return;
  }
  all_ = std::move(*scenes);
}

std::vector<Scene> Scenes::all() const {
  std::lock_guard guard(lock_);
  return all_;
}

void Scenes::save() {
  listed_.reset();
  std::error_code ignored;
  std::filesystem::create_directories(supportFolder_, ignored);
  auto text = fileText(all_);
  if (!text) return;
  (void)writeFileAtomically(fileURL(supportFolder_), *text);
}

JSON Scenes::windowInfo(const SceneWindow& window, const std::vector<DisplayID>& online) const {
  JSON object = JSON::object();
  object["bundle"] = window.bundle;
  object["app"] = window.app;
  object["display"] = targetDisplay(displays_, window.display, window.builtin, online);
  object["x"] = window.x;
  object["y"] = window.y;
  object["width"] = window.width;
  object["height"] = window.height;
  return object;
}

namespace {

// The part of one app in a screen's text: its name, with the count of its windows or the place of its one window.
std::string placePart(const std::string& app, const std::vector<const SceneWindow*>& group) {
  const auto count = std::count_if(group.begin(), group.end(), [&](const SceneWindow* w) { return w->app == app; });
  if (count >= 2) return app + " (" + std::to_string(count) + " windows)";
  const SceneWindow& window = **std::find_if(group.begin(), group.end(), [&](const SceneWindow* w) { return w->app == app; });
  if (window.width >= 0.9 && window.height >= 0.8) return app + " (fills it)";
  if (window.width >= 0.4 && window.width <= 0.56 && window.height >= 0.8) {
    if (window.x <= 0.1) return app + " (left half)";
    if (window.x >= 0.4) return app + " (right half)";
  }
  return app;
}

}  // namespace

JSON Scenes::places(const Scene& scene, const std::vector<DisplayID>& online) const {
  std::vector<DisplayID> screens;
  std::map<DisplayID, std::vector<const SceneWindow*>> groups;
  for (const SceneWindow& window : scene.windows) {
    const DisplayID screen = targetDisplay(displays_, window.display, window.builtin, online);
    if (!groups.contains(screen)) screens.push_back(screen);
    groups[screen].push_back(&window);
  }
  JSON list = JSON::array();
  for (DisplayID screen : displaysLeftToRight(displays_, screens)) {
    const auto& group = groups[screen];
    std::vector<std::string> parts;
    for (const SceneWindow* window : group) {
      const std::string& app = window->app;
      const bool known = std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return part == app || part.starts_with(app + " (");
      });
      if (!known) parts.push_back(placePart(app, group));
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    list.push_back({{"screen", screenName(displays_, screen, online)}, {"text", text}});
  }
  return list;
}

JSON Scenes::summary(const Scene& scene, const std::vector<DisplayID>& online) const {
  JSON boxes = JSON::array();
  for (size_t index = 0; index < scene.windows.size() && index < kMostBoxes; ++index)
    boxes.push_back(windowInfo(scene.windows[index], online));
  JSON object = JSON::object();
  object["id"] = scene.id;
  object["name"] = scene.name;
  object["apps"] = appNames(scene.windows);
  object["windows"] = scene.windows.size();
  object["places"] = places(scene, online);
  object["boxes"] = std::move(boxes);
  return object;
}

Scenes::DisplayFacts Scenes::displayFacts(std::vector<DisplayID> online) const {
  DisplayFacts facts;
  for (DisplayID display : online) {
    const DisplayRect bounds = displays_.bounds(display);
    facts.bounds.push_back({bounds.x, bounds.y, bounds.width, bounds.height});
    facts.builtin.push_back(displays_.isBuiltin(display));
  }
  facts.online = std::move(online);
  facts.main = displays_.mainDisplay();
  return facts;
}

JSON Scenes::list() const {
  std::lock_guard guard(lock_);
  if (all_.empty()) return JSON::array();
  DisplayFacts facts = displayFacts(displays_.onlineDisplays());
  if (listed_ && listed_->first == facts) return listed_->second;
  JSON list = JSON::array();
  for (const Scene& scene : all_) list.push_back(summary(scene, facts.online));
  listed_.emplace(std::move(facts), list);
  return list;
}

std::optional<JSON> Scenes::plan(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto scene = std::find_if(all_.begin(), all_.end(), [&](const Scene& s) { return s.id == id; });
  if (scene == all_.end()) return std::nullopt;
  const std::vector<DisplayID> online = displays_.onlineDisplays();
  JSON list = JSON::array();
  for (const SceneWindow& window : scene->windows) list.push_back(windowInfo(window, online));
  return list;
}

std::string Scenes::layoutName(const std::optional<std::string>& name, const std::vector<SceneWindow>& windows) const {
  std::string base;
  if (auto given = givenName(name)) {
    base = *given;
  } else {
    const std::vector<std::string> apps = appNames(windows);
    std::string joined;
    for (size_t index = 0; index < apps.size() && index < 2; ++index) joined += (index ? " + " : "") + apps[index];
    if (apps.size() >= 3) joined += " +" + std::to_string(apps.size() - 2);
    joined = trimUnicodeWhitespace(joined);
    base = joined.empty() ? "Layout " + std::to_string(all_.size() + 1) : characterPrefix(joined, kNameCharacters);
  }
  auto taken = [this](const std::string& candidate) {
    return std::any_of(all_.begin(), all_.end(), [&](const Scene& scene) { return scene.name == candidate; });
  };
  if (!taken(base)) return base;
  for (size_t suffix = 2;; ++suffix)
    if (std::string candidate = base + " " + std::to_string(suffix); !taken(candidate)) return candidate;
}

std::optional<std::string> Scenes::create(const std::optional<std::string>& name, const std::vector<JSON>& plan,
                                          const std::optional<std::string>& id) {
  const std::vector<DisplayID> online = displays_.onlineDisplays();
  std::vector<SceneWindow> windows;
  for (size_t index = 0; index < plan.size() && index < kMostPlanEntries; ++index) {
    const JSON& entry = plan[index];
    if (!entry.is_object()) continue;
    auto bundle = stringField(entry, "bundle");
    if (!bundle || bundle->empty() || characterCount(*bundle) > kMostBundleCharacters) continue;
    auto display = entry.contains("display") ? displayID(entry["display"]) : std::nullopt;
    if (!display) continue;
    auto fraction = [&](const char* key, double fallback) {
      auto it = entry.find(key);
      const double value = it != entry.end() && it->is_number() ? it->get<double>() : fallback;
      return value <= 0 ? 0.0 : value > 1 ? 1.0 : value;
    };
    SceneWindow window;
    window.bundle = *bundle;
    window.display = *display;
    window.x = fraction("x", 0);
    window.y = fraction("y", 0);
    window.width = std::min(1 - window.x, std::max(0.1, fraction("width", 1)));
    window.height = std::min(1 - window.y, std::max(0.1, fraction("height", 1)));
    const std::string app = trimUnicodeWhitespace(stringField(entry, "app").value_or(""));
    window.app = app.empty() ? *bundle : characterPrefix(app, kNameCharacters);
    if (contains(online, *display)) window.builtin = displays_.isBuiltin(*display);
    else window.builtin = boolField(entry, "builtin").value_or(false);
    windows.push_back(std::move(window));
  }
  if (windows.empty()) return std::string(kNoPlanWindows);

  std::lock_guard guard(lock_);
  if (id) {
    auto scene = std::find_if(all_.begin(), all_.end(), [&](const Scene& s) { return s.id == *id; });
    if (scene != all_.end()) {
      scene->windows = std::move(windows);
      if (auto given = givenName(name)) scene->name = *given;
      save();
      return std::nullopt;
    }
  }
  if (all_.size() >= kMostLayouts) return std::string(kTooManyLayouts);
  Scene scene;
  scene.id = makeUUID();
  scene.name = layoutName(name, windows);
  scene.windows = std::move(windows);
  all_.push_back(std::move(scene));
  save();
  return std::nullopt;
}

bool Scenes::rename(const std::string& id, const std::optional<std::string>& name) {
  std::lock_guard guard(lock_);
  auto scene = std::find_if(all_.begin(), all_.end(), [&](const Scene& s) { return s.id == id; });
  if (scene == all_.end()) return false;
  auto given = givenName(name);
  if (!given) return false;
  scene->name = *given;
  save();
  return true;
}

bool Scenes::remove(const std::string& id) {
  std::lock_guard guard(lock_);
  auto scene = std::find_if(all_.begin(), all_.end(), [&](const Scene& s) { return s.id == id; });
  if (scene == all_.end()) return false;
  all_.erase(scene);
  save();
  return true;
}

}  // namespace zidaz
