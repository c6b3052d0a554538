#include "controls/media_permission.h"

#include "platform/testing/test_mac.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

constexpr char kMusic[] = "com.apple.Music";
constexpr char kTV[] = "com.apple.TV";
constexpr char kKeynoteID[] = "com.apple.iWork.Keynote";

// Music runs; TV and Keynote are installed but have quit (TV takes its time to finish launching);
// Spotify, QuickTime and PowerPoint are not installed.
JSON mediaMac() {
  return JSON::parse(R"({
    "workspace": {"running": [
      {"pid": 20, "name": "Music", "bundle": "com.apple.Music", "bundleURL": "file:///System/Applications/Music.app/"},
      {"pid": 21, "name": "TV", "bundle": "com.apple.TV", "bundleURL": "file:///System/Applications/TV.app/",
       "terminated": true, "launched": false},
      {"pid": 22, "name": "Pages", "bundle": "com.apple.iWork.Pages", "bundleURL": "file:///Applications/Pages.app/"},
      {"pid": 23, "name": "Keynote", "bundle": "com.apple.iWork.Keynote",
       "bundleURL": "file:///Applications/Keynote.app/", "terminated": true}]},
    "appleEvents": {"consent": {"com.apple.Music": "granted"},
                    "onAsk": {"com.apple.TV": "refused", "com.apple.iWork.Keynote": "granted"}}})");
}

TEST(MediaPermission, TheInstalledPlayersComeBeforeTheSlideAppsInListOrder) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, mediaMac());
  EXPECT_EQ(installedMediaApps(mac.workspace), (std::vector<std::string>{kMusic, kTV, kKeynoteID}));
  testing::TestMac empty(dispatcher);
  EXPECT_TRUE(installedMediaApps(empty.workspace).empty());
}

TEST(MediaPermission, AskingOpensWhatDoesNotRunHiddenAsksEachAndQuitsWhatItOpened) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, mediaMac());
  const double start = dispatcher.clock().monotonic();
  askMediaPermission(mac.platform, dispatcher);

  // TV never finishes launching: the wait gives up after its 10 s, on the clock; Keynote is ready at once.
  const double waited = dispatcher.clock().monotonic() - start;
  EXPECT_GE(waited, kMediaLaunchWait);
  EXPECT_LE(waited, kMediaLaunchWait + 2 * kMediaLaunchPoll);

  std::vector<JSON> workspace;
  for (const auto& entry : mac.journal.entries("workspace")) workspace.push_back({{entry.effect, entry.details}});
  const JSON hidden = {{"activates", false}, {"hides", true}, {"addsToRecents", false}};
  auto opened = [&](const char* url) {
    JSON details = hidden;
    details["url"] = url;
    return JSON{{"openApplication", details}};
  };
  EXPECT_EQ(workspace, (std::vector<JSON>{opened("file:///System/Applications/TV.app/"),
                                          {{"terminate", {{"pid", 21}, {"accepted", true}}}},
                                          opened("file:///Applications/Keynote.app/"),
                                          {{"terminate", {{"pid", 23}, {"accepted", true}}}}}))
      << "Music was running: it is neither opened nor quit";

  std::vector<JSON> asked;
  for (const auto& entry : mac.journal.entries("appleEvents"))
    if (entry.effect == "askConsent") asked.push_back(entry.details);
  EXPECT_EQ(asked, (std::vector<JSON>{{{"target", kMusic}, {"answer", 0}},
                                      {{"target", kTV}, {"answer", -1743}},
                                      {{"target", kKeynoteID}, {"answer", 0}}}));

  EXPECT_EQ(mac.defaults.value(kMediaAllowedKey), JSON::array({kMusic, kKeynoteID}));
  EXPECT_EQ(mac.defaults.value(kMediaAskedKey), JSON::array({kMusic, kTV, kKeynoteID}));
  EXPECT_EQ(mac.defaults.value(kMediaAnsweredKey), JSON(true));
  EXPECT_TRUE(mediaPermissionDone(mac.platform));
}

TEST(MediaPermission, DoneNeedsTheAnswerAYesAndEveryInstalledAppAsked) {
  struct Case {
    const char* name;
    JSON answered, allowed, asked;  // null: not stored
    bool done;
  };
  const JSON all = JSON::array({kMusic, kTV, kKeynoteID});
  const JSON players = JSON::array({kMusic, kTV, "com.spotify.client", "com.apple.QuickTimePlayerX"});
  const Case cases[] = {
      {"all asked, one yes", true, JSON::array({kTV}), all, true},
      {"not answered", nullptr, JSON::array({kTV}), all, false},
      {"answered false", false, JSON::array({kTV}), all, false},
      {"answered as a number", 1, JSON::array({kTV}), all, false},
      {"no yes", true, JSON::array(), all, false},
      {"allowed missing", true, nullptr, all, false},
      {"Keynote installed later", true, JSON::array({kMusic}), JSON::array({kMusic, kTV}), false},
      {"no asked list: the four players count, Keynote does not", true, JSON::array({kMusic}), nullptr, false},
      {"the four players asked, Keynote too", true, JSON::array({kMusic}), players, false},
  };
  for (const Case& c : cases) {
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, mediaMac());
    if (!c.answered.is_null()) mac.defaults.set(kMediaAnsweredKey, c.answered);
    if (!c.allowed.is_null()) mac.defaults.set(kMediaAllowedKey, c.allowed);
    if (!c.asked.is_null()) mac.defaults.set(kMediaAskedKey, c.asked);
    EXPECT_EQ(mediaPermissionDone(mac.platform), c.done) << c.name;
  }

  // Without Keynote, the players alone count as asked when no list was stored.
  ManualDispatcher dispatcher;
  JSON playersOnly = mediaMac();
  playersOnly["workspace"]["running"].erase(3);
  testing::TestMac mac(dispatcher, playersOnly);
  mac.defaults.set(kMediaAnsweredKey, true);
  mac.defaults.set(kMediaAllowedKey, JSON::array({kMusic}));
  EXPECT_TRUE(mediaPermissionDone(mac.platform));
}

}  // namespace
}  // namespace zidaz
