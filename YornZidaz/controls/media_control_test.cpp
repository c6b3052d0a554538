#include "controls/media_control.h"

#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zidaz {
namespace {

struct MediaFixture {
  ManualDispatcher dispatcher;
  testing::TestMac mac;
  MediaFixture(JSON running, JSON processes, JSON windows = JSON::array())
      : mac(dispatcher, {{"workspace", {{"running", std::move(running)}}},
                         {"audio", {{"processes", std::move(processes)}}},
                         {"windowServer", {{"windows", std::move(windows)}}},
                         {"accessibility", {{"trusted", true}}}}) {}
};

// The test runs as the agent; its parent process stands for an app whose child plays.
TEST(NowPlaying, AnAppAndItsChildAreListedOnceAndTheAgentNever) {
  const int own = static_cast<int>(::getpid()), parent = static_cast<int>(::getppid());
  MediaFixture fixture(
      JSON::array({{{"pid", parent}, {"name", "Shell"}}, {{"pid", own}, {"name", "Agent"}},
                   {{"pid", 7}, {"name", "Helper"}, {"policy", "accessory"}}}),
      JSON::array({{{"id", 1}, {"pid", own}, {"playing", true}},  // the child: charged to its app
                   {{"id", 2}, {"pid", parent}, {"playing", true}},
                   {{"id", 3}, {"pid", 1}, {"playing", true}},  // launchd: no regular app above it
                   {{"id", 4}, {"pid", parent}, {"playing", false}}}));
  EXPECT_EQ(nowPlaying(fixture.mac.platform), JSON::parse(R"([{"pid": )" + std::to_string(parent) + R"(, "name": "Shell"}])"));
}

TEST(NowPlaying, TitlesLoseTheirMarkersAndTheAppName) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"both passes", "Lecture 3 - YouTube - Audio playing - Google Chrome", "Lecture 3 - YouTube"},
      {"en and em dashes", "Talk \u2013 Audio playing \u2014 Google", "Talk"},
      {"first word", "Song - Google", "Song"},
      {"equal to the name", "Google Chrome", std::nullopt},
      {"only markers", " - Audio playing", std::nullopt},
      {"long", std::string(100, 'a'), std::string(90, 'a') + "\u2026"},
      {"untouched", "Lecture - Part 2", "Lecture - Part 2"},
  };
  for (const Case& c : cases) {
    MediaFixture fixture(JSON::array({{{"pid", 40}, {"name", "Google Chrome"}, {"bundle", "com.google.Chrome"}}}),
                         JSON::array({{{"id", 1}, {"pid", 40}, {"playing", true}}}),
                         JSON::array({{{"pid", 40}, {"title", c.title}}}));
    JSON playing = nowPlaying(fixture.mac.platform);
    ASSERT_EQ(playing.size(), 1u) << c.name;
    if (c.shown) EXPECT_EQ(playing[0].value("title", JSON()), *c.shown) << c.name;
    else EXPECT_FALSE(playing[0].contains("title")) << c.name;
  }
}

TEST(NowPlaying, BrowsersByBundlePrefix) {
  RunningApplication app;
  for (const auto& [id, browser] : std::vector<std::pair<std::string, bool>>{
           {"com.apple.Safari", true}, {"com.google.Chrome.canary", true}, {"com.google.Chromex", false},
           {"com.apple.Music", false}}) {
    app.bundleID = id;
    EXPECT_EQ(isBrowser(app), browser) << id;
  }
}

}  // namespace
}  // namespace zidaz
