#include "health/app_updates.h"

#include "base/digits.h"
#include "base/property_list.h"
#include "base/text.h"
#include "health/appcast.h"
#include "http/url_query.h"
#include "platform/application.h"
#include "platform/current_locale.h"
#include "platform/path_map.h"
#include "platform/system_version.h"
#include "platform/workspace.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace zidaz {

struct AppUpdates::App {
  std::string bundle;
  std::string name;
  std::string has;
  std::string build;
  bool fromStore = false;
  std::filesystem::path path;
};

// The scan's own results: only the scan's thread touches them (the batch runs every completion there).
struct AppUpdates::Results {
  std::vector<Update> updates;
  int checked = 0;
  int skipped = 0;
};

namespace {

std::optional<std::string> stringValue(const JSON& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

JSON AppUpdates::Update::json() const {
  return {{"bundle", bundle}, {"name", name}, {"has", has}, {"latest", latest}, {"store", store.has_value()}};
}

AppUpdates::AppUpdates(Platform& platform, Dispatcher& dispatcher) : AppUpdates(platform, dispatcher, Options{}) {}

AppUpdates::AppUpdates(Platform& platform, Dispatcher& dispatcher, Options options)
    : platform_(platform),
      clock_(dispatcher.clock()),
      options_(std::move(options)),
      queue_(dispatcher.makeSerialQueue("yorn.zidaz.updates")) {}

AppUpdates::~AppUpdates() = default;

JSON AppUpdates::status(bool force) {
  std::lock_guard guard(lock_);
  const bool stale = !finished_ || clock_.monotonic() - *finished_ > kFreshSeconds;
  if ((force || stale) && !checking_) {
    checking_ = true;
    queue_->async([this] { scan(); });
  }
  JSON list = JSON::array();
  for (const Update& update : updates_) list.push_back(update.json());
  return {{"checking", checking_}, {"checked", checked_}, {"skipped", skipped_}, {"updates", std::move(list)}};
}

std::optional<std::string> AppUpdates::open(const std::string& bundle) {
  std::optional<Update> found;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(updates_.begin(), updates_.end(), [&](const Update& u) { return u.bundle == bundle; });
    if (it == updates_.end()) return std::string(kNotListed);
    found = *it;
  }
  // Store apps open on their store page; any other opens itself, so that its own updater can act.
  const bool opened = found->store ? platform_.workspace.openURL(*found->store)
                                   : platform_.workspace.openApplication(found->app);
  if (opened) return std::nullopt;
  return found->name + " could not be opened.";
}

bool AppUpdates::isSystemAtLeast(const std::string& version) const {
  return zidaz::isSystemAtLeast(version, platform_.systemVersion.version());
}

std::string AppUpdates::lookupURL(const std::string& bundle, const std::string& country) const {
  return options_.lookupBase + "/lookup?bundleId=" + queryEncoded(bundle) + "&entity=macSoftware&country=" +
         queryEncoded(country);
}

void AppUpdates::scan() {
  Results results;
  FetchBatch batch(clock_, {.idleSeconds = options_.limits.requestSeconds,
                            .totalSeconds = options_.limits.resourceSeconds,
                            .maxBytes = kMaxAnswerBytes,
                            .userAgent = kUserAgent,
                            .trustedCertificates = options_.trustedCertificates});
  std::string country = localeRegion(platform_.locale.identifier());
  if (country.empty()) country = "US";
  // The apps, kept until the batch is done, so each completion can refer to its own.
  std::vector<std::unique_ptr<App>> apps;
  double lastStarted = clock_.monotonic();

  for (const std::filesystem::path& folder : {platform_.paths.system("/Applications"), platform_.home / "Applications"}) {
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      entries.push_back(it->path());
    for (const std::filesystem::path& bundle : entries) {
      if (bundle.extension() != ".app") continue;
      auto info = readPropertyList(bundle / "Contents/Info.plist");
      if (!info || !info->is_object()) continue;
      auto identifier = stringValue(*info, "CFBundleIdentifier");
      // The Mac's own apps update with the system, and the agent updates itself.
      if (!identifier || identifier->starts_with("com.apple.") || *identifier == kAgentBundleIdentifier) continue;
      auto app = std::make_unique<App>();
      app->bundle = *identifier;
      app->has = stringValue(*info, "CFBundleShortVersionString").value_or("");
      app->build = stringValue(*info, "CFBundleVersion").value_or(app->has);
      app->name = bundle.stem().string();
      app->path = bundle;
      app->fromStore = std::filesystem::exists(bundle / "Contents/_MASReceipt/receipt", error);
      std::optional<std::string> url;
      if (app->fromStore) {
        url = lookupURL(app->bundle, country);
      } else if (auto feed = stringValue(*info, "SUFeedURL"); feed && FetchBatch::isHTTPS(*feed)) {
        url = *feed;
      }
      if (!url) {
        ++results.skipped;
        continue;
      }
      const App& asked = *app;
      apps.push_back(std::move(app));
      batch.add(*url, [this, &asked, &results](std::optional<FetchResponse> response) {
        handleResponse(asked, response, results);
      });
      lastStarted = clock_.monotonic();
    }
  }

  // Whatever has not answered by then is dropped with the batch, uncounted.
  batch.run(lastStarted + options_.limits.waitSeconds);

  const NameOrder byName(platform_.locale.identifier());
  std::stable_sort(results.updates.begin(), results.updates.end(),
                   [&byName](const Update& a, const Update& b) { return byName(a.name, b.name); });
  std::lock_guard guard(lock_);
  updates_ = std::move(results.updates);
  checked_ = results.checked;
  skipped_ = results.skipped;
  checking_ = false;
  finished_ = clock_.monotonic();
}

void AppUpdates::handleResponse(const App& app, const std::optional<FetchResponse>& response,
                                Results& results) const {
  if (!response || response->status != 200 || static_cast<int64_t>(response->body.size()) >= kMaxAnswerBytes) {
    ++results.skipped;
    return;
  }
  if (app.fromStore) {
    // {"results": [{"version": text, "trackId": number, "minimumOsVersion"?: text}, ...]}
    auto answer = parseJSON(response->body);
    const JSON* first = nullptr;
    if (answer && answer->is_object()) {
      auto list = answer->find("results");
      if (list != answer->end() && list->is_array() && !list->empty() &&
          std::all_of(list->begin(), list->end(), [](const JSON& item) { return item.is_object(); }))
        first = &list->front();
    }
    auto version = first ? stringValue(*first, "version") : std::nullopt;
    auto trackID = first ? first->find("trackId") : JSON::const_iterator();
    if (!first || !version || trackID == first->end() || !trackID->is_number()) {
      ++results.skipped;
      return;
    }
    ++results.checked;
    if (auto needs = stringValue(*first, "minimumOsVersion"); needs && !isSystemAtLeast(*needs)) return;
    if (compareNumerically(*version, app.has) <= 0) return;
    // The store page names the app by its decimal id.
    const std::string id = trackID->is_number_integer() ? trackID->dump()
                                                        : std::to_string(static_cast<int64_t>(trackID->get<double>()));
    results.updates.push_back({app.bundle, app.name, app.has, *version, kStorePageBase + id, app.path});
    return;
  }
  auto best = Appcast::bestEntry(response->body, platform_.systemVersion.version());
  if (!best) {
    ++results.skipped;
    return;
  }
  ++results.checked;
  if (compareNumerically(best->build, app.build) > 0)
    results.updates.push_back({app.bundle, app.name, app.has, best->version, std::nullopt, app.path});
}

}  // namespace zidaz
