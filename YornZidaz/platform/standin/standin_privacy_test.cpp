#include "platform/standin/standin_privacy.h"

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "platform/standin/standin_controls.h"
#include "platform/standin/standin_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace zidaz {
namespace {

TEST(StandInPrivacy, RefusesListedFoldersAndWhatLiesBelowThemOnly) {
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"privacy", {{"refused", {"Desktop", "Music/Locked/", "/etc", 7}}}}});
  StandInPrivacy privacy(mac, journal, "/Users/ann");
  const std::pair<const char*, bool> cases[] = {
      {"/Users/ann/Desktop", true},
      {"/Users/ann/Desktop/", true},
      {"/Users/ann/Desktop/a/b", true},
      {"/Users/ann/Desktop2", false},
      {"/Users/ann/Music", false},
      {"/Users/ann/Music/Locked", true},
      {"/Users/ann/Music/Locked/song", true},
      {"/Users/ann/Music/Lockedout", false},
      {"/Users/ann", false},
      {"/etc", false},  // absolute entries name nothing under the home folder
      {"/Desktop", false},
  };
  for (const auto& [path, refused] : cases) EXPECT_EQ(privacy.refusesRead(path), refused) << path;
  EXPECT_TRUE(journal.entries("privacy").empty()) << "a silent check asks nobody";

  EXPECT_FALSE(privacy.askToRead("/Users/ann/Desktop"));
  EXPECT_TRUE(privacy.askToRead("/Users/ann/Documents"));
  auto asks = journal.entries("privacy");
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].effect, "ask");
  EXPECT_EQ(asks[0].details, (JSON{{"folder", "Desktop"}, {"refused", true}}));
  EXPECT_EQ(asks[1].details, (JSON{{"folder", "Documents"}, {"refused", false}}));

  StandInMac open = StandInMac::fromDescription(journal, JSON::object());
  EXPECT_FALSE(StandInPrivacy(open, journal, "/Users/ann").refusesRead("/Users/ann/Desktop"));
}

TEST(StandInAppleEvents, AskIsRecordedAndAnsweredFromConsentOrThePromptsAnswer) {
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(
      journal, JSON::parse(R"({"appleEvents": {
        "consent": {"com.apple.finder": "granted", "com.apple.Music": "refused", "com.apple.TV": "asks"},
        "onAsk": {"com.apple.Music": "granted", "com.apple.TV": "granted", "com.spotify.client": "refused"}}})"));
  StandInAppleEvents events(mac, journal);
  EXPECT_EQ(events.askToAutomate("com.apple.finder", "****", "****"), AppleEvents::kPermitted);
  EXPECT_EQ(events.askToAutomate("com.apple.Music", "****", "****"), AppleEvents::kNotPermitted)
      << "a refusal already given is not asked again";
  EXPECT_EQ(events.askToAutomate("com.apple.TV", "****", "****"), AppleEvents::kPermitted);
  EXPECT_EQ(events.askToAutomate("com.spotify.client", "****", "****"), AppleEvents::kNotPermitted);
  EXPECT_EQ(events.askToAutomate("com.other", "aevt", "rest"), AppleEvents::kWouldAskUser);
  // The prompt's answers stand: the probe that never asks now gives them.
  EXPECT_EQ(events.permissionToAutomate("com.apple.TV", "****", "****"), AppleEvents::kPermitted);
  EXPECT_EQ(events.permissionToAutomate("com.spotify.client", "****", "****"), AppleEvents::kNotPermitted);
  auto asks = journal.entries("appleEvents");
  ASSERT_EQ(asks.size(), 5u);
  EXPECT_EQ(asks[0].effect, "askConsent");
  EXPECT_EQ(asks[0].details, (JSON{{"target", "com.apple.finder"}, {"answer", 0}}));
  EXPECT_EQ(asks[2].details, (JSON{{"target", "com.apple.TV"}, {"answer", 0}}));
  EXPECT_EQ(asks[4].details, (JSON{{"target", "com.other"}, {"answer", -1744}}));
}

TEST(StandInWorkspace, PackagesAreDirectoriesWithAPackageExtension) {
  ManualClock clock;
  Journal journal(clock);
  TemporaryFolder folder;
  const auto& root = folder.path();
  for (const char* name : {"Safari.app", "Notes.RTFD", "plain", "Thing.pkgx", "x.app/Contents"})
    std::filesystem::create_directories(root / name);
  std::filesystem::create_directory_symlink(root / "Safari.app", root / "Link.app");
  std::ofstream(root / "file.app") << "not a folder";

  StandInMac builtIn = StandInMac::fromDescription(journal, JSON::object());
  StandInWorkspace standard(builtIn, journal);
  const std::pair<const char*, bool> cases[] = {
      {"Safari.app", true}, {"Notes.RTFD", true}, {"plain", false},    {"Thing.pkgx", false},
      {"file.app", false},  {"Link.app", false},  {"missing.app", false}, {"x.app/Contents", false},
  };
  for (const auto& [name, package] : cases) EXPECT_EQ(standard.isPackage(root / name), package) << name;

  StandInMac listed = StandInMac::fromDescription(journal, {{"workspace", {{"packageExtensions", {"PKGX"}}}}});
  StandInWorkspace own(listed, journal);
  EXPECT_TRUE(own.isPackage(root / "Thing.pkgx"));
  EXPECT_FALSE(own.isPackage(root / "Safari.app")) << "the description's list replaces the built-in one";
}

}  // namespace
}  // namespace zidaz

namespace zidaz {
namespace {

TEST(StandInPrivacy, TheAudioCaptureRequestIsAnsweredByTheDescriptionOrLater) {
  ManualClock clock;
  struct Case {
    const char* name;
    JSON section;
    bool requested;              // the request was made (the framework is there)
    std::optional<bool> answer;  // the description's answer, on a thread of its own
  } cases[] = {
      {"granted by the description", {{"audioCapture", "undetermined"}, {"onAudioCaptureRequest", "granted"}}, true, true},
      {"denied by the description", {{"audioCapture", "undetermined"}, {"onAudioCaptureRequest", "denied"}}, true, false},
      {"no answer until given", {{"audioCapture", "undetermined"}}, true, std::nullopt},
      {"no framework", {{"audioCapture", "missing"}, {"onAudioCaptureRequest", "granted"}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Journal journal(clock, {.keepEntries = true});
    StandInMac mac = StandInMac::fromDescription(journal, {{"privacy", c.section}});
    StandInPrivacy privacy(mac, journal, "/Users/ann");
    std::promise<bool> answered;
    auto future = answered.get_future();
    EXPECT_EQ(privacy.requestAudioCapture([&](bool granted) { answered.set_value(granted); }), c.requested) << c.name;
    EXPECT_EQ(journal.entries("privacy").size(), c.requested ? 1u : 0u) << c.name;
    if (!c.requested) {
      EXPECT_FALSE(privacy.answerAudioCaptureRequest(true)) << c.name;
      continue;
    }
    EXPECT_EQ(journal.entries("privacy")[0].details, (JSON{{"service", "kTCCServiceAudioCapture"}})) << c.name;
    if (c.answer) {
      EXPECT_EQ(future.get(), *c.answer) << c.name;
      EXPECT_EQ(privacy.audioCaptureAccess(), *c.answer ? Privacy::kGranted : Privacy::kDenied) << c.name;
      continue;
    }
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.name;
    EXPECT_TRUE(privacy.answerAudioCaptureRequest(false)) << c.name;
    EXPECT_FALSE(future.get()) << c.name;
    EXPECT_EQ(privacy.audioCaptureAccess(), Privacy::kDenied) << c.name;
    EXPECT_FALSE(privacy.answerAudioCaptureRequest(true)) << "answered once: " << c.name;
  }
}

}  // namespace
}  // namespace zidaz
