#include "app/update_check.h"

#include "app/testing/fake_presenter.h"
#include "app/testing/update_fixture.h"
#include "app/update_window.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

constexpr double kHour = 3600;

// The check on an update Mac (version 1.0.0, feed on the loopback server) with the manual clock; the
// server answers the version document with `document`.
class UpdateCheckTest : public ::testing::Test {
 protected:
  explicit UpdateCheckTest(JSON applicationChanges = JSON::object()) : changes(std::move(applicationChanges)) {}

  JSON releaseDocument(const std::string& version = "1.1.0") const {
    return {{"version", version},
            {"url", server.base() + "/download/Z.dmg"},
            {"sha256", std::string(64, 'a')},
            {"size", 10},
            {"notes", "New."}};
  }
  void serve(std::string body) {
    std::lock_guard guard(lock);
    document = std::move(body);
  }
  size_t documentRequests() const { return server.requests().size(); }
  // Runs the main queue and the work queue until what is due has finished.
  void advance(double seconds) {
    dispatcher.advance(seconds);
    dispatcher.runUntilIdle();
  }

  JSON changes;
  ManualDispatcher dispatcher;
  testing::SigningAuthority authority;
  std::mutex lock;
  std::string document;
  testing::HTTPSTestServer server{[this](const testing::ServedRequest&) {
    std::lock_guard guard(lock);
    return testing::ServedReply{.body = document, .headers = {{"Content-Type", "application/json"}}};
  }};
  testing::UpdateMac mac{dispatcher, server, authority, "1.0.0", changes};
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("yorn.zidaz.work");
  UpdateInstaller installer{mac.platform, {.temporaryFolder = mac.temp.path()}};
  UpdateModel model{mac.platform, dispatcher, *work, installer};
  testing::FakePresenter presenter;
  UpdateWindow window{mac.platform, presenter, model};
  UpdateCheck check{mac.platform, dispatcher, *work, window};
  std::vector<std::optional<Updates::Release>> changesSeen;
};

TEST_F(UpdateCheckTest, TheFirstAutomaticCheckComesAfterAMinuteThenEveryFourHoursOncePerDay) {
  serve(releaseDocument("1.0.0").dump());
  check.startAutomaticChecks();
  check.startAutomaticChecks();
  advance(59);
  EXPECT_EQ(documentRequests(), 0u);
  advance(1);
  ASSERT_EQ(documentRequests(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.target, "/download/version.json");
  EXPECT_EQ(request.headers.at("accept"), "application/json");
  EXPECT_EQ(request.headers.at("user-agent"), "Vantrel Zidaz/1.0.0");
  const double first = dispatcher.clock().now();
  EXPECT_EQ(mac.defaults.date("updates.lastCheck"), first);
  EXPECT_FALSE(presenter.isOpen("update")) << "an automatic check that finds nothing is silent";
  // Ticks at 4 h to 20 h fall within 23 h of that check; the one at 24 h does not.
  advance(20 * kHour - 60);
  EXPECT_EQ(documentRequests(), 1u);
  advance(4 * kHour);
  EXPECT_EQ(documentRequests(), 2u);
}

TEST_F(UpdateCheckTest, TheLastCheckRuleAndTheSwitch) {
  // A last check in the future (the clock was set back) waits until 23 h after it.
  mac.defaults.setDate("updates.lastCheck", dispatcher.clock().now() + 10 * kHour);
  serve(releaseDocument("1.0.0").dump());
  check.startAutomaticChecks();
  advance(32 * kHour);
  EXPECT_EQ(documentRequests(), 0u);
  advance(4 * kHour);
  EXPECT_EQ(documentRequests(), 1u);
  // Off: the ticks return early; "Check for Updates Automatically" stores the negation.
  check.toggleAutoUpdates();
  EXPECT_EQ(mac.defaults.boolean("updates.automatic"), false);
  EXPECT_FALSE(check.isAutomatic());
  advance(48 * kHour);
  EXPECT_EQ(documentRequests(), 1u);
  // A value that is not a Bool counts as on; a last check that is not a date as the distant past.
  mac.defaults.set("updates.automatic", "no");
  mac.defaults.set("updates.lastCheck", dispatcher.clock().now());
  advance(4 * kHour);
  EXPECT_EQ(documentRequests(), 2u);
}

TEST_F(UpdateCheckTest, AutomaticFindsOpenTheWindowUnlessSkippedManualOnesAlways) {
  check.onPendingChange = [this](const std::optional<Updates::Release>& release) { changesSeen.push_back(release); };
  serve(releaseDocument().dump());
  mac.defaults.set("updates.skipped", "1.1.0");
  check.startAutomaticChecks();
  advance(60);
  ASSERT_TRUE(check.pending());
  EXPECT_EQ(check.pending()->version, "1.1.0");
  EXPECT_FALSE(presenter.isOpen("update")) << "a skipped version opens no window by itself";
  // A manual check shows it ready all the same; the same release again tells the observer nothing.
  check.checkForUpdates();
  EXPECT_EQ(model.state(), UpdateState::checking());
  EXPECT_TRUE(presenter.isOpen("update"));
  dispatcher.runUntilIdle();
  EXPECT_EQ(model.state(), UpdateState::ready(*check.pending()));
  EXPECT_EQ(changesSeen.size(), 1u);
  // Not skipped: the automatic check brings the window forward by itself.
  window.close();
  mac.defaults.remove("updates.skipped");
  mac.defaults.remove("updates.lastCheck");
  advance(4 * kHour);
  EXPECT_TRUE(presenter.isOpen("update"));
  // The menu's update item shows the pending release.
  window.close();
  check.showUpdate();
  EXPECT_EQ(model.state(), UpdateState::ready(*check.pending()));
  // A later check that finds nothing newer clears it.
  serve(releaseDocument("1.0.0").dump());
  check.checkForUpdates();
  dispatcher.runUntilIdle();
  EXPECT_EQ(model.state(), UpdateState::upToDate());
  EXPECT_EQ(check.pending(), std::nullopt);
  EXPECT_EQ(changesSeen.size(), 2u);
  EXPECT_EQ(changesSeen.back(), std::nullopt);
}

TEST_F(UpdateCheckTest, UnusableDocumentsAndANewerMacOS) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"a list", JSON::array({releaseDocument()}).dump()},
      {"not JSON", "{\"version\":"},
      {"empty", ""},
      {"on another host", releaseDocument().dump().replace(releaseDocument().dump().find("127.0.0.1"), 9, "localhost")},
      {"over a mebibyte", releaseDocument().dump().insert(1, "\"pad\":\"" + std::string(1 << 20, 'x') + "\",")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.body);
    // Automatic: silent. Manual: the failed state without a release, so only "Close".
    check.fetch(*check.feedURL(), [this](std::optional<Updates::Release> release) { check.finishCheck(release, false); });
    dispatcher.runUntilIdle();
    EXPECT_FALSE(presenter.isOpen("update"));
    check.checkForUpdates();
    dispatcher.runUntilIdle();
    EXPECT_EQ(model.state(), UpdateState::failed(UpdateCheck::kCouldNotReach, std::nullopt));
    EXPECT_EQ(presenter.buttonTitles("update"), (std::vector<std::string>{"Close"}));
    window.close();
  }
  // A release for a macOS beyond this one's: pending stays absent, a manual check says so.
  JSON newer = releaseDocument();
  newer["minimumSystem"] = "99.0";
  serve(newer.dump());
  check.checkForUpdates();
  dispatcher.runUntilIdle();
  ASSERT_EQ(model.state().kind, UpdateState::Kind::needsNewerMac);
  EXPECT_EQ(model.state().release->minimumSystem, "99.0");
  EXPECT_EQ(check.pending(), std::nullopt);
}

class UpdateCheckWithoutFeedTest : public UpdateCheckTest {
 protected:
  UpdateCheckWithoutFeedTest() : UpdateCheckTest({{"info", {{"VantrelUpdateURL", "http://127.0.0.1/feed"}}}}) {}
};

TEST_F(UpdateCheckWithoutFeedTest, NothingHappens) {
  serve(releaseDocument().dump());
  check.startAutomaticChecks();
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
  check.checkForUpdates();
  advance(48 * kHour);
  EXPECT_EQ(documentRequests(), 0u);
  EXPECT_FALSE(presenter.isOpen("update"));
}

}  // namespace
}  // namespace zidaz
