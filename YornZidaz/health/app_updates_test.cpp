#include "health/app_updates.h"

#include "health/testing/fixture_apps.h"
#include "http/testing/https_test_server.h"
#include "platform/application.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {
namespace {

using testing::FixtureApp;
using testing::HTTPSTestServer;
using testing::ServedReply;
using testing::ServedRequest;

std::string feedOf(const std::string& items) {
  return R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)" +
         items + "</channel></rss>";
}

std::string itemOf(const std::string& build, const std::string& shown = "") {
  return "<item><sparkle:version>" + build + "</sparkle:version>" +
         (shown.empty() ? "" : "<sparkle:shortVersionString>" + shown + "</sparkle:shortVersionString>") + "</item>";
}

// A name as it may stand in a bundle identifier and a URL path: letters and digits, the rest as "-" and hex.
std::string slug(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    else out += "-" + std::to_string(c);
  }
  return out;
}

std::string lookupOf(const JSON& results) { return JSON{{"resultCount", results.size()}, {"results", results}}.dump(); }

// The value of one query item of a request target.
std::string queryItem(const std::string& target, const std::string& name) {
  const size_t start = target.find(name + "=");
  if (start == std::string::npos) return {};
  const size_t from = start + name.size() + 1;
  return target.substr(from, target.find('&', from) - from);
}

// Serves "/feeds/<app>" and "/lookup?bundleId=<id>" from the answers the test sets.
struct UpdatesServer {
  // Sets the answer for a feed path or a bundle identifier.
  void answer(const std::string& key, ServedReply reply) {
    std::lock_guard guard(lock);
    answers[key] = std::move(reply);
  }

  std::mutex lock;  // the server's threads read the answers while the test adds more
  std::map<std::string, ServedReply> answers;
  HTTPSTestServer server{[this](const ServedRequest& request) {
    const std::string key =
        request.target.starts_with("/lookup?") ? queryItem(request.target, "bundleId") : request.target;
    std::lock_guard guard(lock);
    auto it = answers.find(key);
    return it == answers.end() ? ServedReply{.status = 404, .body = "no such thing"} : it->second;
  }};

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.target);
    return out;
  }
};

class AppUpdatesTest : public ::testing::Test {
 protected:
  AsioDispatcher dispatcher{1};
  UpdatesServer served;
  std::unique_ptr<testing::TestMac> mac;
  std::filesystem::path root;
  std::unique_ptr<AppUpdates> updates;

  void makeMac(const std::string& locale = "en_US", AppUpdates::Limits limits = {}) {
    updates.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, JSON::object());
    root = mac->home.path() / "mac";
    mac->mac.change([&](JSON& model) {
      model["systemVersion"] = "14.5";
      model["locale"] = locale;
      model["paths"] = {{"root", root.string()}};
    });
    updates = std::make_unique<AppUpdates>(
        mac->platform, dispatcher,
        AppUpdates::Options{.lookupBase = served.server.base(), .trustedCertificates = served.server.certificate(),
                            .limits = limits});
  }

  std::filesystem::path systemApps() { return root / "Applications"; }
  std::filesystem::path userApps() { return mac->home.path() / "Applications"; }

  // An app with a feed on the server.
  void feedApp(const std::filesystem::path& folder, const std::string& name, const std::string& build,
               ServedReply answer, const std::string& shortVersion = "1.0") {
    testing::writeApp(folder, {name,
                               {{"CFBundleIdentifier", "com.example." + slug(name)},
                                {"CFBundleShortVersionString", shortVersion},
                                {"CFBundleVersion", build},
                                {"SUFeedURL", served.server.base() + "/feeds/" + slug(name)}}});
    served.answer("/feeds/" + slug(name), std::move(answer));
  }

  // An App Store app whose lookup answers `answer`.
  void storeApp(const std::string& name, const std::string& version, ServedReply answer) {
    testing::writeApp(systemApps(), {name,
                                     {{"CFBundleIdentifier", "com.example." + slug(name)},
                                      {"CFBundleShortVersionString", version}},
                                     true});
    served.answer("com.example." + slug(name), std::move(answer));
  }

  JSON scanned() {
    updates->scan();
    return updates->status(false);
  }
};

JSON update(const std::string& name, const std::string& has, const std::string& latest, bool store) {
  return {{"bundle", "com.example." + slug(name)}, {"name", name}, {"has", has}, {"latest", latest}, {"store", store}};
}

TEST_F(AppUpdatesTest, FeedsAndLookupsDecideWhatIsListed) {
  makeMac();
  const std::string secret = served.server.base() + "/secret";
  // Feeds: name, installed build, the feed's answer.
  feedApp(systemApps(), "Numbers Nine", "1.9", {.body = feedOf(itemOf("1.10", "1.10"))});
  feedApp(systemApps(), "Same", "1.9", {.body = feedOf(itemOf("1.9"))});
  feedApp(systemApps(), "Patch", "2.0", {.body = feedOf(itemOf("2.0.1", "2.0.1"))});
  feedApp(systemApps(), "Channels", "5", {.body = feedOf("<item><sparkle:version>9</sparkle:version><sparkle:channel>beta</sparkle:channel></item>" + itemOf("6", "6.0"))});
  feedApp(systemApps(), "Delta", "5", {.body = feedOf(std::string(R"(<item><enclosure sparkle:version="9" sparkle:deltaFrom="5"/></item>)") + R"(<item><enclosure sparkle:os="windows" sparkle:version="8"/></item>)")});
  feedApp(systemApps(), "Too New", "5", {.body = feedOf("<item><sparkle:version>9</sparkle:version><sparkle:minimumSystemVersion>15.0</sparkle:minimumSystemVersion></item>")});
  feedApp(userApps(), "No Shown", "5", {.body = feedOf(itemOf("77"))});
  feedApp(userApps(), "Broken", "1", {.body = "<rss><channel>" + itemOf("3", "3.0") + "<item><sparkle:version>99</oops>"});
  feedApp(userApps(), "Entity", "1",
          {.body = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY secret SYSTEM \"" + secret +
                   "\">]><rss><channel><item><sparkle:version>2&secret;</sparkle:version></item></channel></rss>"});
  feedApp(userApps(), "Missing", "1", {.status = 404});
  feedApp(userApps(), "Not A Feed", "1", {.body = "{\"version\": \"9\"}"});
  // Lookups.
  storeApp("Store Newer", "1.2", {.body = lookupOf(JSON::array({{{"version", "1.10"}, {"trackId", 4242}}}))});
  storeApp("Store Same", "1.2", {.body = lookupOf(JSON::array({{{"version", "1.2"}, {"trackId", 1}}}))});
  storeApp("Store Empty", "1.2", {.body = lookupOf(JSON::array())});
  storeApp("Store Too New", "1.2",
           {.body = lookupOf(JSON::array({{{"version", "2.0"}, {"trackId", 7}, {"minimumOsVersion", "15.1"}}}))});
  storeApp("Store No Id", "1.2", {.body = lookupOf(JSON::array({{{"version", "2.0"}}}))});
  storeApp("Store Garbage", "1.2", {.body = "<html>"});
  // Counted as skipped without asking: a feed over http, and no source at all.
  testing::writeApp(systemApps(), {"Plain", {{"CFBundleIdentifier", "com.example.Plain"},
                                             {"SUFeedURL", "http://127.0.0.1:" + std::to_string(served.server.port()) + "/feeds/Plain"}}});
  testing::writeApp(systemApps(), {"Sourceless", {{"CFBundleIdentifier", "com.example.Sourceless"}}});
  testing::writeApp(systemApps(), {"Malformed", {{"CFBundleIdentifier", "com.example.Malformed"},
                                                 {"SUFeedURL", served.server.base() + "/feeds/with space"}}});
  // Not counted at all.
  testing::writeApp(systemApps(), {"Mac Own", {{"CFBundleIdentifier", "com.apple.Safari"}, {"SUFeedURL", served.server.base() + "/feeds/x"}}});
  testing::writeApp(systemApps(), {"Agent", {{"CFBundleIdentifier", kAgentBundleIdentifier}, {"SUFeedURL", served.server.base() + "/feeds/x"}}});
  testing::writeApp(systemApps(), {"No Identifier", {{"SUFeedURL", served.server.base() + "/feeds/x"}}});
  std::filesystem::create_directories(systemApps() / "Unreadable.app");
  std::filesystem::create_directories(systemApps() / "Not An App");

  const JSON status = scanned();
  EXPECT_EQ(status["checking"], false);
  EXPECT_EQ(status["updates"],
            JSON::array({update("Broken", "1.0", "3.0", false), update("Channels", "1.0", "6.0", false),
                         update("Entity", "1.0", "2", false), update("No Shown", "1.0", "77", false),
                         update("Numbers Nine", "1.0", "1.10", false), update("Patch", "1.0", "2.0.1", false),
                         update("Store Newer", "1.2", "1.10", true)}));
  // Checked: the seven feeds with a best entry (Same among them) and the three well-formed lookups.
  EXPECT_EQ(status["checked"], 7 + 3) << status.dump();
  // Skipped: Delta, Too New, 404, Not A Feed, three bad lookups, Plain, Sourceless and Malformed.
  EXPECT_EQ(status["skipped"], 10) << status.dump();

  const auto targets = served.targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/secret"), 0) << "an external entity was fetched";
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/feeds/Plain"), 0);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/feeds/x"), 0);
  EXPECT_EQ(targets.size(), 17u);  // the eleven feeds with an https URL and the six lookups, nothing more
  EXPECT_EQ(served.server.accepted(), 17);  // and no connection for the plain feed either
  for (const auto& request : served.server.requests()) EXPECT_EQ(request.headers.at("user-agent"), "Vantrel Zidaz");

  // The store link is built from the trackId and opened as a link; an app opens as itself.
  EXPECT_EQ(updates->open("com.example.Store-32Newer"), std::nullopt);
  EXPECT_EQ(updates->open("com.example.Patch"), std::nullopt);
  auto effects = mac->journal.entries("workspace");
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0].effect, "openURL");
  EXPECT_EQ(effects[0].details["url"], "macappstore://apps.apple.com/app/id4242");
  EXPECT_EQ(effects[1].effect, "openApplication");
  EXPECT_EQ(effects[1].details, (JSON{{"path", (systemApps() / "Patch.app").string()}, {"opened", true}}));
}

TEST_F(AppUpdatesTest, TheLookupAsksInTheMacsStoreCountry) {
  const std::pair<const char*, const char*> cases[] = {{"de_CH", "CH"}, {"fr", "US"}, {"", "US"}, {"ja-JP", "JP"}};
  for (const auto& [locale, country] : cases) {
    makeMac(locale);
    storeApp("Store", "1.0", {.body = lookupOf(JSON::array())});
    scanned();
    const auto targets = served.targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), std::string("/lookup?bundleId=com.example.Store&entity=macSoftware&country=") + country)
        << locale;
  }
}

TEST_F(AppUpdatesTest, SlowAndOversizedAnswersCountAsSkipped) {
  makeMac("en_US", {.requestSeconds = 0.3, .resourceSeconds = 5, .waitSeconds = 10});
  feedApp(systemApps(), "Stalls", "1", {.stall = true});
  feedApp(systemApps(), "Huge", "1", {.streamBytes = 50'000'000, .announceLength = false});
  feedApp(systemApps(), "Fine", "1", {.body = feedOf(itemOf("2"))});
  const JSON status = scanned();
  EXPECT_EQ(status["checked"], 1);
  EXPECT_EQ(status["skipped"], 2);
  EXPECT_LT(served.server.streamedBytes(), 25'000'000);
}

TEST_F(AppUpdatesTest, AnswersAfterTheWaitAreLeftOutOfTheScan) {
  makeMac("en_US", {.requestSeconds = 10, .resourceSeconds = 10, .waitSeconds = 0.3});
  feedApp(systemApps(), "Late", "1", {.body = feedOf(itemOf("2")), .delaySeconds = 3});
  feedApp(systemApps(), "Prompt", "1", {.body = feedOf(itemOf("2"))});
  SystemClock clock;
  const double started = clock.monotonic();
  const JSON status = scanned();
  EXPECT_LT(clock.monotonic() - started, 2.5);
  EXPECT_EQ(status["checked"], 1);
  EXPECT_EQ(status["skipped"], 0);
  EXPECT_EQ(status["updates"], JSON::array({update("Prompt", "1.0", "2", false)}));
}

TEST_F(AppUpdatesTest, NamesSortByTheMacsLocaleWithoutRegardToCase) {
  makeMac("sv_SE");
  for (const char* name : {"zeta", "Ärlig", "Alpha", "beta", "Zebra"})
    feedApp(systemApps(), name, "1", {.body = feedOf(itemOf("2"))});
  std::vector<std::string> names;
  const JSON status = scanned();
  for (const JSON& item : status["updates"]) names.push_back(item["name"]);
  // Swedish sorts Ä after Z.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Zebra", "zeta", "Ärlig"}));
}

TEST_F(AppUpdatesTest, OpenSaysWhenItCannot) {
  makeMac();
  storeApp("Store", "1.0", {.body = lookupOf(JSON::array({{{"version", "2"}, {"trackId", 9}}}))});
  feedApp(systemApps(), "Gone", "1", {.body = feedOf(itemOf("2"))});
  scanned();
  EXPECT_EQ(updates->open("com.example.Nothing"), "That update is no longer on the list. Check again.");
  mac->mac.change([](JSON& model) { model["workspace"]["refuse"] = JSON::array({"macappstore"}); });
  EXPECT_EQ(updates->open("com.example.Store"), "Store could not be opened.");
  std::filesystem::remove_all(systemApps() / "Gone.app");
  EXPECT_EQ(updates->open("com.example.Gone"), "Gone could not be opened.");
}

// The status on the manual dispatcher: the scan runs only when the test lets the queues run.
TEST(AppUpdatesStatus, StartsOneScanWhenForcedOrStale) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, {{"paths", {{"root", "/nonexistent-root"}}}});
  UpdatesServer served;
  AppUpdates updates(mac.platform, dispatcher, {.lookupBase = served.server.base()});
  const JSON idle = {{"checking", false}, {"checked", 0}, {"skipped", 0}, {"updates", JSON::array()}};
  JSON first = updates.status(false);
  EXPECT_EQ(first["checking"], true);  // never scanned: stale
  // A forced status while checking starts nothing more.
  EXPECT_EQ(updates.status(true)["checking"], true);
  dispatcher.runUntilIdle();
  EXPECT_EQ(updates.status(false), idle);
  dispatcher.advance(AppUpdates::kFreshSeconds);
  EXPECT_EQ(updates.status(false), idle);  // exactly as old as allowed: still fresh
  dispatcher.advance(1);
  EXPECT_EQ(updates.status(false)["checking"], true);
  dispatcher.runUntilIdle();
  EXPECT_EQ(updates.status(true)["checking"], true);
  dispatcher.runUntilIdle();
  EXPECT_EQ(updates.status(false), idle);
}

}  // namespace
}  // namespace zidaz
