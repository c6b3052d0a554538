#include "platform/standin/standin_workspace.h"

#include "base/digits.h"
#include "base/property_list.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string_view>

#include <cairo.h>
#include <sys/stat.h>

namespace zidaz {

bool StandInWorkspace::openURL(const std::string& url) {
  const std::string scheme = url.substr(0, url.find(':'));
  JSON refused = mac_.section(kSection).value("refuse", JSON::array());
  bool opened = !(refused.is_array() && std::find(refused.begin(), refused.end(), scheme) != refused.end());
  if (opened && scheme == StandInClaudeDesktop::kLinkScheme) opened = claudeDesktop_ && claudeDesktop_->openLink(url);
  if (opened) {
    mac_.change([&](JSON& model) {
      JSON& section = model[kSection];
      if (!section.is_object()) section = JSON::object();
      if (!section["opened"].is_array()) section["opened"] = JSON::array();
      section["opened"].push_back(url);
    });
  }
  journal_.record("workspace", "openURL", {{"url", url}, {"opened", opened}});
  return opened;
}

JSON StandInWorkspace::defaultSection() {
  return JSON::parse(R"({"running": [
    {"pid": 4194401, "name": "Finder", "bundle": "com.apple.finder",
     "bundleURL": "file:///System/Library/CoreServices/Finder.app/", "icon": {"color": "#3D8BFD"}},
    {"pid": 4194402, "name": "Safari", "bundle": "com.apple.Safari", "active": true,
     "bundleURL": "file:///Applications/Safari.app/", "icon": {"color": "#1AA1E6"}},
    {"pid": 4194403, "name": "Music", "bundle": "com.apple.Music",
     "bundleURL": "file:///System/Applications/Music.app/", "icon": {"color": "#FA2D48"}},
    {"pid": 4194404, "name": "Keynote", "bundle": "com.apple.iWork.Keynote",
     "bundleURL": "file:///Applications/Keynote.app/", "icon": {"color": "#2F7BF5"}}]})");
}

std::optional<int32_t> StandInWorkspace::entryPID(const JSON& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto pid = entry.find("pid");
  if (pid == entry.end() || !pid->is_number_integer()) return std::nullopt;
  if (pid->is_number_unsigned() && pid->get<uint64_t>() > uint64_t(INT32_MAX)) return std::nullopt;
  int64_t id = pid->get<int64_t>();
  if (id < INT32_MIN || id > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(id);
}

std::vector<RunningApplication> StandInWorkspace::runningApplications() const { return *sharedRunningApplications(); }

std::shared_ptr<const std::vector<RunningApplication>> StandInWorkspace::sharedRunningApplications() const {
  // The shared copy of the section: the list is read without copying the description each time,
  // and read again only when the section has changed.
  const auto section = mac_.sharedSection(kSection);
  {
    std::lock_guard guard(cacheLock_);
    if (section == cachedSection_) return cachedApps_;
  }
  std::vector<RunningApplication> apps;
  auto running = section->find("running");
  if (running != section->end() && running->is_array()) {
    apps.reserve(running->size());
    for (const JSON& entry : *running) {
      auto pid = entryPID(entry);
      if (!pid) continue;
      RunningApplication app;
      app.pid = *pid;
      app.name = stringField(entry, "name");
      app.bundleID = stringField(entry, "bundle");
      auto policy = stringField(entry, "policy");
      if (policy == "accessory") app.activationPolicy = RunningApplication::Policy::accessory;
      if (policy == "prohibited") app.activationPolicy = RunningApplication::Policy::prohibited;
      app.terminated = boolField(entry, "terminated").value_or(false);
      app.active = boolField(entry, "active").value_or(false);
      app.hidden = boolField(entry, "hidden").value_or(false);
      app.bundleURL = stringField(entry, "bundleURL");
      app.finishedLaunching = boolField(entry, "launched").value_or(true);
      apps.push_back(std::move(app));
    }
  }
  auto shared = std::make_shared<const std::vector<RunningApplication>>(std::move(apps));
  std::lock_guard guard(cacheLock_);
  cachedSection_ = section;
  cachedApps_ = shared;
  return shared;
}

namespace {

std::string asciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return text;
}

}  // namespace

bool StandInWorkspace::isPackage(const std::filesystem::path& path) const {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  std::string extension = path.extension().string();
  if (extension.size() < 2) return false;
  extension = asciiLower(extension.substr(1));
  JSON listed = mac_.section(kSection).value("packageExtensions", JSON());
  if (!listed.is_array()) {
    return std::any_of(std::begin(kBuiltInPackageExtensions), std::end(kBuiltInPackageExtensions),
                       [&](const char* known) { return extension == known; });
  }
  return std::any_of(listed.begin(), listed.end(), [&](const JSON& known) {
    return known.is_string() && asciiLower(known.get<std::string>()) == extension;
  });
}

namespace {

// Runs `edit` on the running entry of this pid that has not terminated; false when there is none.
bool changeRunning(StandInMac& mac, const std::function<bool(const JSON&)>& matches,
                   const std::function<void(JSON& running, size_t index)>& edit) {
  bool found = false;
  mac.change([&](JSON& model) {
    JSON& section = model[StandInWorkspace::kSection];
    if (!section.is_object() || !section["running"].is_array()) return;
    JSON& running = section["running"];
    for (size_t index = 0; index < running.size() && !found; ++index) {
      if (!StandInWorkspace::entryPID(running[index]) || boolField(running[index], "terminated").value_or(false)) continue;
      if (!matches(running[index])) continue;
      found = true;
      edit(running, index);
    }
  });
  return found;
}

std::function<bool(const JSON&)> hasPID(int32_t pid) {
  return [pid](const JSON& entry) { return StandInWorkspace::entryPID(entry) == pid; };
}

void makeActive(JSON& running, size_t index) {
  for (size_t other = 0; other < running.size(); ++other)
    if (running[other].is_object()) running[other]["active"] = other == index;
}

}  // namespace

bool StandInWorkspace::activate(int32_t pid, bool allWindows) {
  bool activated = changeRunning(mac_, hasPID(pid), makeActive);
  journal_.record("workspace", "activate", {{"pid", pid}, {"allWindows", allWindows}});
  return activated;
}

bool StandInWorkspace::terminate(int32_t pid) {
  bool accepted = false;
  changeRunning(mac_, hasPID(pid), [&](JSON& running, size_t index) {
    const std::string onQuit = stringField(running[index], "onQuit").value_or("quits");
    accepted = onQuit != "refuses";
    // The entry stays, terminated, so the app's bundle is still known and it can be opened again.
    if (onQuit == "quits") running[index]["terminated"] = true;
  });
  journal_.record("workspace", "terminate", {{"pid", pid}, {"accepted", accepted}});
  return accepted;
}

namespace {

// The file URL of a folder of the Mac, a space written "%20", with its trailing slash.
std::string fileURLOf(const std::string& macPath) {
  std::string url = "file://";
  for (char c : macPath + "/") url += c == ' ' ? std::string("%20") : std::string(1, c);
  return url;
}

}  // namespace

std::vector<StandInWorkspace::InstalledApp> StandInWorkspace::installedApps() const {
  std::vector<InstalledApp> apps;
  if (!paths_) return apps;
  // The apps the description names by their Mac path come first.
  JSON described = mac_.section(kSection).value("applications", JSON::array());
  for (const JSON& entry : described.is_array() ? described : JSON::array()) {
    if (!entry.is_object()) continue;
    auto bundle = stringField(entry, "bundle");
    auto path = stringField(entry, "path");
    if (!bundle || !path || !path->starts_with("/")) continue;
    std::string name = std::filesystem::path(*path).filename().string();
    if (name.ends_with(".app")) name.resize(name.size() - 4);
    apps.push_back({fileURLOf(*path), *bundle, name});
  }
  const std::pair<std::string, std::filesystem::path> folders[] = {
      {"/Applications", paths_->system("/Applications")},
      {"/System/Applications", paths_->system("/System/Applications")},
      {(home_ / "Applications").string(), home_ / "Applications"}};
  // An app bundle of the folder, or (one level deeper) of a folder in it that is no app, such as
  // Utilities.
  std::function<void(const std::string&, const std::filesystem::path&, bool)> list =
      [&](const std::string& macFolder, const std::filesystem::path& folder, bool deeper) {
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(folder, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
          const std::string name = it->path().filename().string();
          if (!name.ends_with(".app")) {
            std::error_code kind;
            if (deeper && it->is_directory(kind) && !it->is_symlink(kind)) list(macFolder + "/" + name, it->path(), false);
            continue;
          }
          auto info = readPropertyList(it->path() / "Contents/Info.plist");
          auto bundle = info ? stringField(*info, "CFBundleIdentifier") : std::nullopt;
          if (!bundle) continue;
          apps.push_back({fileURLOf(macFolder + "/" + name), *bundle,
                          stringField(*info, "CFBundleName").value_or(name.substr(0, name.size() - 4))});
        }
      };
  for (const auto& [macFolder, folder] : folders) list(macFolder, folder, true);
  return apps;
}

bool StandInWorkspace::addLaunchWindows(const std::string& bundle, int32_t pid) {
  const JSON launches = mac_.section(kSection).value("launches", JSON::object());
  if (!launches.is_object() || !launches.contains(bundle) || !launches[bundle].is_object()) return false;
  const JSON& launch = launches[bundle];
  const JSON after = launch.value("after", JSON(0));
  const double appearsAt = (clock_ ? clock_->monotonic() : 0) + (after.is_number() ? after.get<double>() : 0);
  mac_.change([&](JSON& model) {
    JSON& server = model["windowServer"];
    if (!server.is_object()) server = JSON::object();
    if (!server["windows"].is_array()) server["windows"] = JSON::array();
    for (JSON window : launch.value("windows", JSON::array())) {
      if (!window.is_object()) continue;
      window["pid"] = pid;
      window["appearsAt"] = appearsAt;
      server["windows"].push_back(std::move(window));
    }
  });
  return true;
}

void StandInWorkspace::openApplication(const std::string& url, const OpenConfiguration& configuration,
                                       std::function<void(bool opened)> completion) {
  auto opens = [&](JSON& running, size_t index) {
    if (configuration.activates) makeActive(running, index);
    if (configuration.hides) running[index]["hidden"] = true;
  };
  const auto atURL = [&](const JSON& entry) { return stringField(entry, "bundleURL") == url; };
  std::optional<std::pair<std::string, int32_t>> reopened;  // bundle, pid
  bool opened = changeRunning(mac_, atURL, [&](JSON& running, size_t index) {
    opens(running, index);
    if (auto bundle = stringField(running[index], "bundle")) reopened.emplace(*bundle, *entryPID(running[index]));
  });
  if (!opened) {
    // An app that has quit starts again from its bundle.
    mac_.change([&](JSON& model) {
      auto section = model.find(kSection);
      if (section == model.end() || !section->is_object() || !section->contains("running") ||
          !(*section)["running"].is_array())
        return;
      JSON& running = (*section)["running"];
      for (size_t index = 0; index < running.size() && !opened; ++index) {
        if (!entryPID(running[index]) || !boolField(running[index], "terminated").value_or(false) ||
            !atURL(running[index]))
          continue;
        opened = true;
        running[index]["terminated"] = false;
        opens(running, index);
      }
    });
  }
  if (opened && reopened) {
    // Opening a running app again that shows no window gives it the windows of its launch.
    const JSON server = mac_.section("windowServer");
    const JSON windows = server.value("windows", JSON::array());
    const bool hasWindow = windows.is_array() && std::any_of(windows.begin(), windows.end(), [&](const JSON& window) {
      return window.is_object() && window.value("pid", JSON()) == reopened->second && !boolField(window, "closed").value_or(false);
    });
    if (!hasWindow) addLaunchWindows(reopened->first, reopened->second);
  }
  if (!opened) {
    // An installed app with a launch starts now, and its windows come later.
    for (const InstalledApp& app : installedApps()) {
      if (app.url != url) continue;
      const JSON launches = mac_.section(kSection).value("launches", JSON::object());
      if (!launches.is_object() || !launches.contains(app.bundle)) break;
      auto pid = entryPID(launches[app.bundle]);
      if (!pid) break;
      mac_.change([&](JSON& model) {
        JSON& section = model[kSection];
        if (!section.is_object()) section = JSON::object();
        if (!section["running"].is_array()) section["running"] = JSON::array();
        JSON& running = section["running"];
        running.push_back({{"pid", *pid}, {"name", app.name}, {"bundle", app.bundle}, {"bundleURL", url}});
        opens(running, running.size() - 1);
      });
      addLaunchWindows(app.bundle, *pid);
      opened = true;
      break;
    }
  }
  journal_.record("workspace", "openApplication",
                  {{"url", url},
                   {"activates", configuration.activates},
                   {"hides", configuration.hides},
                   {"addsToRecents", configuration.addsToRecents}});
  if (completion) completion(opened);
}

bool StandInWorkspace::openApplication(const std::filesystem::path& bundle) {
  std::error_code error;
  const bool opened = std::filesystem::is_directory(bundle, error) &&
                      std::filesystem::is_regular_file(bundle / "Contents/Info.plist", error);
  journal_.record("workspace", "openApplication", {{"path", bundle.string()}, {"opened", opened}});
  return opened;
}

std::optional<std::string> StandInWorkspace::applicationURL(const std::string& bundleID) const {
  for (const RunningApplication& app : runningApplications())
    if (app.bundleID == bundleID && app.bundleURL) return app.bundleURL;
  for (const InstalledApp& app : installedApps())
    if (app.bundle == bundleID) return app.url;
  return std::nullopt;
}

namespace {

// A rounded square of one colour filling width x height, in cairo's premultiplied words.
std::optional<Image> drawnImage(const std::string& color, int width, int height) {
  if (color.size() != 7 || color[0] != '#' || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return std::nullopt;
  uint32_t rgb = 0;
  for (size_t at = 1; at < color.size(); ++at) {
    auto value = hexDigitValue(color[at]);
    if (!value) return std::nullopt;
    rgb = rgb << 4 | *value;
  }
  Image image{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  cairo_t* cr = cairo_create(surface);
  const double radius = 0.22 * std::min(width, height);
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -std::numbers::pi / 2, 0);
  cairo_arc(cr, width - radius, height - radius, radius, 0, std::numbers::pi / 2);
  cairo_arc(cr, radius, height - radius, radius, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, radius, radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return image;
}

std::optional<Image> pngImage(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  std::optional<Image> image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_t* words = surface;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // A picture without alpha comes as RGB24; drawing it onto ARGB32 gives the same words, opaque.
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
      words = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
      cairo_t* cr = cairo_create(words);
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
    cairo_surface_flush(words);
    image = Image{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
    const unsigned char* data = cairo_image_surface_get_data(words);
    const int stride = cairo_image_surface_get_stride(words);
    for (int row = 0; row < height; ++row)
      std::copy_n(reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride), width,
                  image->pixels.begin() + static_cast<ptrdiff_t>(row) * width);
    if (words != surface) cairo_surface_destroy(words);
  }
  cairo_surface_destroy(surface);
  return image;
}

// The path of a file URL ("file:///Applications/Music.app/" gives "/Applications/Music.app").
std::string pathOfFileURL(std::string url) {
  constexpr std::string_view kScheme = "file://";
  if (url.starts_with(kScheme)) url.erase(0, kScheme.size());
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::optional<Image> StandInWorkspace::imageOf(const JSON& description) {
  if (!description.is_object()) return std::nullopt;
  if (auto png = stringField(description, "png")) return pngImage(*png);
  auto color = stringField(description, "color");
  if (!color) return std::nullopt;
  auto side = [&](const char* key) {
    const JSON value = description.value(key, JSON(128));
    return value.is_number_integer() && value.get<int64_t>() > 0 && value.get<int64_t>() <= 4096
               ? static_cast<int>(value.get<int64_t>())
               : 0;
  };
  return drawnImage(*color, side("width"), side("height"));
}

std::optional<Image> StandInWorkspace::applicationIcon(int32_t pid) const {
  const auto section = mac_.sharedSection(kSection);
  auto running = section->find("running");
  if (running == section->end() || !running->is_array()) return std::nullopt;
  for (const JSON& entry : *running) {
    if (entryPID(entry) != pid || boolField(entry, "terminated").value_or(false)) continue;
    if (entry.contains("icon")) return imageOf(entry["icon"]);
    if (auto url = stringField(entry, "bundleURL")) return fileIcon(pathOfFileURL(*url));
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Image> StandInWorkspace::fileIcon(const std::string& path) const {
  const JSON icons = mac_.section(kSection).value("icons", JSON::object());
  if (icons.is_object() && icons.contains(path))
    if (auto image = imageOf(icons[path])) return image;
  return imageOf(genericIcon());
}

}  // namespace zidaz
