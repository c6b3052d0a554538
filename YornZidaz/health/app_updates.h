#pragma once

// Which installed applications have a newer version, and opening the place
// where the user gets it. The bundles of the two Applications folders are
// asked each through its own source: an App Store application (it carries a
// store receipt) through the App Store's lookup service, any other through the
// update feed its Info.plist names. Nothing is ever downloaded or installed.
//
// status() answers at once from the last scan and, when asked or stale, starts
// a scan on the component's serial queue ("yorn.zidaz.updates"); the device
// polls again. A scan starts every request before it waits, waits at most
// Limits::waitSeconds after the last one started, and then drops what is
// still under way, so a late answer never touches a finished scan.
//
// `lock_` guards the stored fields; it is never held while the scan reads
// files or waits on the network. status() and open() run on main.

#include "base/dispatch.h"
#include "base/json.h"
#include "http/fetch_batch.h"
#include "platform/platform.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class AppUpdates {
 public:
  // The App Store's lookup service (its "/lookup" answers by bundle identifier) and its app pages.
  static constexpr char kLookupBase[] = "https://itunes.apple.com";
  static constexpr char kStorePageBase[] = "macappstore://apps.apple.com/app/id";
  // A stored list older than this is stale.
  static constexpr double kFreshSeconds = 3600;
  // An answer of this many bytes or more is never read.
  static constexpr int64_t kMaxAnswerBytes = 5'000'000;
  static constexpr char kUserAgent[] = "Vantrel Zidaz";
  static constexpr char kNotListed[] = "That update is no longer on the list. Check again.";

  struct Limits {
    double requestSeconds = 10;   // no data for this long ends a request
    double resourceSeconds = 20;  // the whole transfer
    double waitSeconds = 30;      // the scan's wait after the last request started
  };

  // The lookup's address, the certificates trusted and the limits are the build's; only tests pass others.
  struct Options {
    std::string lookupBase = kLookupBase;
    std::optional<std::string> trustedCertificates;  // PEM; none trusts the system's
    Limits limits;
  };

  struct Update {
    std::string bundle;                // bundle identifier
    std::string name;                  // the bundle's file name without ".app"
    std::string has;                   // the installed short version
    std::string latest;                // the newer version
    std::optional<std::string> store;  // the App Store page, for App Store applications
    std::filesystem::path app;         // the application bundle

    // {"bundle", "name", "has", "latest", "store": Bool}; the bundle's path is not sent.
    JSON json() const;
  };

  // The build's lookup, the system's certificates and the default limits.
  AppUpdates(Platform& platform, Dispatcher& dispatcher);
  AppUpdates(Platform& platform, Dispatcher& dispatcher, Options options);
  AppUpdates(const AppUpdates&) = delete;
  AppUpdates& operator=(const AppUpdates&) = delete;
  ~AppUpdates();

  // The updates reply {"checking", "checked", "skipped", "updates"}; starts a scan when forced,
  // when none has run or when the last is stale, unless one is under way (a forced scan keeps
  // the old list until the new one replaces it).
  JSON status(bool force);

  // Opens the store page of the listed update with this bundle identifier, else its application;
  // a text when it is not listed or could not be opened.
  std::optional<std::string> open(const std::string& bundle);

  // Whether this Mac runs at least the dotted version (the empty text always holds).
  bool isSystemAtLeast(const std::string& version) const;

  // The scan, on the caller's thread; status() runs it on the queue.
  void scan();

 private:
  struct App;
  struct Results;

  // One answer (none: the request failed) counted into the scan's results.
  void handleResponse(const App& app, const std::optional<FetchResponse>& response, Results& results) const;
  // The lookup's request for one bundle identifier in the Mac's store country.
  std::string lookupURL(const std::string& bundle, const std::string& country) const;

  Platform& platform_;
  const Clock& clock_;
  const Options options_;

  mutable std::mutex lock_;
  std::vector<Update> updates_;
  int checked_ = 0;
  int skipped_ = 0;
  bool checking_ = false;
  std::optional<double> finished_;  // monotonic reading

  // Last, so that it goes first.
  std::unique_ptr<Queue> queue_;
};

}  // namespace zidaz
