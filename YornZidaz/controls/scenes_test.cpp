// The store of saved layouts: plans, names, screens and places, and scenes.json, on stand-in Macs.

#include "controls/scenes.h"

#include "base/file_io.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <memory>

namespace zidaz {
namespace {

// A built-in display 1 at (0, 0) and an external display 2 to its right; `extra` adds more.
JSON twoDisplays(JSON extra = JSON::array()) {
  JSON list = JSON::parse(R"([
    {"id": 1, "builtin": true, "frame": {"x": 0, "y": 0, "width": 1000, "height": 600}},
    {"id": 2, "frame": {"x": 1000, "y": 0, "width": 2000, "height": 1000}}])");
  for (const JSON& display : extra) list.push_back(display);
  return {{"displays", {{"list", list}}}};
}

class ScenesTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac = std::make_unique<testing::TestMac>(dispatcher, twoDisplays());
  std::unique_ptr<Scenes> scenes = std::make_unique<Scenes>(mac->platform.displays, mac->platform.supportFolder());

  std::filesystem::path file() const { return Scenes::fileURL(mac->platform.supportFolder()); }
  void reload() { scenes = std::make_unique<Scenes>(mac->platform.displays, mac->platform.supportFolder()); }

  static JSON entry(JSON changes = JSON::object()) {
    JSON object = {{"bundle", "com.apple.Safari"}, {"display", 1}};
    object.merge_patch(changes);
    return object;
  }
  Scene only() {
    auto all = scenes->all();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Scene{} : all[0];
  }
};

TEST_F(ScenesTest, PlanEntriesBecomeWindows) {
  struct Case {
    const char* name;
    JSON entry;
    SceneWindow expected;
  };
  const Case cases[] = {
      {"cut at the right edge", entry({{"x", 0.95}, {"width", 0.5}}),
       {"com.apple.Safari", "com.apple.Safari", 1, true, 0.95, 0, 1 - 0.95, 1}},
      {"at least a tenth", entry({{"x", 0.3}, {"width", 0.02}}), {"com.apple.Safari", "com.apple.Safari", 1, true, 0.3, 0, 0.1, 1}},
      {"clamped to 0", entry({{"x", -0.2}, {"y", 1.5}}), {"com.apple.Safari", "com.apple.Safari", 1, true, 0, 1, 1, 0}},
      {"app trimmed and cut", entry({{"app", "  A very long application name that goes on\n"}}),
       {"com.apple.Safari", "A very long application name t", 1, true, 0, 0, 1, 1}},
      {"blank app is the bundle", entry({{"app", " \t"}}), {"com.apple.Safari", "com.apple.Safari", 1, true, 0, 0, 1, 1}},
      {"offline display keeps its flag", entry({{"display", 9}, {"builtin", true}}),
       {"com.apple.Safari", "com.apple.Safari", 9, true, 0, 0, 1, 1}},
      {"online display's own test wins", entry({{"display", 2}, {"builtin", true}}),
       {"com.apple.Safari", "com.apple.Safari", 2, false, 0, 0, 1, 1}},
      {"largest display id", entry({{"display", 4294967295u}}), {"com.apple.Safari", "com.apple.Safari", 4294967295u, false, 0, 0, 1, 1}},
      {"199 characters", entry({{"bundle", std::string(199, 'b')}}), {std::string(199, 'b'), std::string(199, 'b'), 1, true, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scenes = std::make_unique<Scenes>(mac->platform.displays, mac->platform.supportFolder() / c.name);
    ASSERT_EQ(scenes->create(std::nullopt, {c.entry}, std::nullopt), std::nullopt);
    ASSERT_EQ(only().windows.size(), 1u);
    EXPECT_EQ(only().windows[0], c.expected);
  }
}

TEST_F(ScenesTest, UnusablePlansStoreNothing) {
  const JSON skipped[] = {entry({{"display", "1"}}),     entry({{"display", -1}}), entry({{"display", 4294967296u}}),
                          entry({{"display", 1.5}}),     entry({{"bundle", ""}}),  entry({{"bundle", std::string(200, 'b')}}),
                          entry({{"bundle", nullptr}}),  JSON::array({1}),         JSON("text")};
  for (const JSON& bad : skipped) {
    SCOPED_TRACE(bad.dump().substr(0, 60));
    EXPECT_EQ(scenes->create(std::nullopt, {bad}, std::nullopt), "Put at least one app on a screen first.");
  }
  // Only the first 24 entries count, skipped ones included.
  std::vector<JSON> late(24, entry({{"display", "1"}}));
  late.push_back(entry());
  EXPECT_EQ(scenes->create(std::nullopt, late, std::nullopt), "Put at least one app on a screen first.");
  EXPECT_TRUE(scenes->all().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));

  std::vector<JSON> thirty(30, entry());
  EXPECT_EQ(scenes->create(std::nullopt, thirty, std::nullopt), std::nullopt);
  EXPECT_EQ(only().windows.size(), 24u);
}

TEST_F(ScenesTest, NamesOfNewLayouts) {
  auto windowsOf = [](std::vector<const char*> apps) {
    std::vector<JSON> plan;
    for (const char* app : apps) plan.push_back(entry({{"app", app}}));
    return plan;
  };
  const std::vector<JSON> safariMail = windowsOf({"Safari", "Mail", "Safari"});
  ASSERT_EQ(scenes->create(std::nullopt, safariMail, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create(std::nullopt, safariMail, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create("   ", safariMail, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create(std::nullopt, windowsOf({"A", "B", "C", "D"}), std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create(std::string(40, 'n'), safariMail, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create(" Work\n", safariMail, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create("Work", safariMail, std::nullopt), std::nullopt);
  // Names that are 30 characters long get their suffix after the cut.
  ASSERT_EQ(scenes->create(std::string(35, 'n'), safariMail, std::nullopt), std::nullopt);
  std::vector<std::string> names;
  for (const Scene& scene : scenes->all()) names.push_back(scene.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Safari + Mail", "Safari + Mail 2", "Safari + Mail 3", "A + B +2",
                                             std::string(30, 'n'), "Work", "Work 2", std::string(30, 'n') + " 2"}));
}

TEST_F(ScenesTest, LayoutNumberWhenAppsGiveNoName) {
  // A bundle id of white space is its own app name, which trims to nothing: the layout is numbered
  // by how many there are.
  ASSERT_EQ(scenes->create(std::nullopt, {entry({{"bundle", " "}})}, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create("Mine", {entry()}, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create(std::nullopt, {entry({{"bundle", "\t"}})}, std::nullopt), std::nullopt);
  const auto all = scenes->all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Layout 1");
  EXPECT_EQ(all[2].name, "Layout 3");
}

TEST_F(ScenesTest, TwelveLayoutsAndUpdatesByID) {
  for (int n = 0; n < 12; ++n) ASSERT_EQ(scenes->create("L", {entry()}, std::nullopt), std::nullopt);
  EXPECT_EQ(scenes->create("L", {entry()}, std::nullopt), "That is as many layouts as fit. Delete one first.");
  EXPECT_EQ(scenes->create("L", {entry()}, "no such id"), "That is as many layouts as fit. Delete one first.");
  const Scene fifth = scenes->all()[4];
  EXPECT_EQ(scenes->create("  Renamed  ", {entry({{"app", "Mail"}}), entry()}, fifth.id), std::nullopt);
  const Scene updated = scenes->all()[4];
  EXPECT_EQ(updated.id, fifth.id);
  EXPECT_EQ(updated.name, "Renamed");
  EXPECT_EQ(updated.windows.size(), 2u);
  EXPECT_EQ(scenes->create(" ", {entry()}, fifth.id), std::nullopt);
  EXPECT_EQ(scenes->all()[4].name, "Renamed") << "a blank name keeps the old one";
  EXPECT_EQ(scenes->all().size(), 12u);
  EXPECT_EQ(fifth.id.size(), 36u);
}

TEST_F(ScenesTest, RenameAndRemove) {
  ASSERT_EQ(scenes->create("One", {entry()}, std::nullopt), std::nullopt);
  ASSERT_EQ(scenes->create("Two", {entry()}, std::nullopt), std::nullopt);
  const auto all = scenes->all();
  EXPECT_FALSE(scenes->rename(all[0].id, "  \n"));
  EXPECT_FALSE(scenes->rename(all[0].id, std::nullopt));
  EXPECT_FALSE(scenes->rename("gone", "Three"));
  EXPECT_TRUE(scenes->rename(all[0].id, "Two")) << "names need not be unique";
  EXPECT_EQ(scenes->all()[0].name, "Two");
  EXPECT_FALSE(scenes->remove("gone"));
  EXPECT_TRUE(scenes->remove(all[0].id));
  reload();
  ASSERT_EQ(scenes->all().size(), 1u);
  EXPECT_EQ(scenes->all()[0].id, all[1].id);
}

TEST_F(ScenesTest, TargetDisplays) {
  auto& displays = mac->platform.displays;
  const std::vector<DisplayID> both{1, 2}, externalOnly{2}, none{};
  EXPECT_EQ(Scenes::targetDisplay(displays, 2, true, both), 2u) << "an online id wins over its flag";
  EXPECT_EQ(Scenes::targetDisplay(displays, 7, true, both), 1u);
  EXPECT_EQ(Scenes::targetDisplay(displays, 7, false, both), 2u);
  EXPECT_EQ(Scenes::targetDisplay(displays, 7, true, externalOnly), displays.mainDisplay()) << "no built-in one online";
  EXPECT_EQ(Scenes::targetDisplay(displays, 7, false, none), displays.mainDisplay());
}

TEST_F(ScenesTest, ScreenNamesAndPlaces) {
  struct Case {
    const char* name;
    JSON displays;
    std::vector<std::pair<std::string, std::string>> places;
  };
  const JSON one = JSON::parse(R"({"displays": {"list": [{"id": 1, "builtin": true, "frame": {"width": 1000, "height": 600}}]}})");
  const JSON stacked = JSON::parse(R"({"displays": {"list": [
      {"id": 1, "builtin": true, "frame": {"x": 0, "y": 0, "width": 1000, "height": 600}},
      {"id": 2, "frame": {"x": -200, "y": -1000, "width": 2000, "height": 1000}}]}})");
  const JSON three = twoDisplays(JSON::parse(R"([{"id": 3, "frame": {"x": -800, "y": 0, "width": 800, "height": 600}}])"));
  const Case cases[] = {
      {"one display", one, {{"", "Safari (2 windows), Mail (left half), Notes (fills it), Maps, com.apple.Safari (right half)"}}},
      {"side by side", twoDisplays(), {{"Left screen", "Safari (2 windows), Mail (left half), Maps, com.apple.Safari (right half)"},
                                       {"Right screen", "Notes (fills it)"}}},
      {"stacked", stacked, {{"Top screen", "Notes (fills it)"},
                            {"Bottom screen", "Safari (2 windows), Mail (left half), Maps, com.apple.Safari (right half)"}}},
      {"three", three, {{"MacBook screen", "Safari (2 windows), Mail (left half), Maps, com.apple.Safari (right half)"},
                        {"Screen 3 from the left", "Notes (fills it)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mac = std::make_unique<testing::TestMac>(dispatcher, c.displays);
    scenes = std::make_unique<Scenes>(mac->platform.displays, mac->platform.supportFolder());
    // Display 9 is gone: its window goes to the first built-in display, as it was built in.
    const std::vector<JSON> plan{
        entry({{"app", "Safari"}}),
        entry({{"app", "Mail"}, {"width", 0.5}, {"height", 0.8}}),
        entry({{"app", "Notes"}, {"display", 2}, {"width", 0.9}, {"height", 0.8}, {"builtin", false}}),
        entry({{"app", "Maps"}, {"x", 0.2}, {"width", 0.5}}),
        entry({{"app", "Safari"}, {"display", 9}, {"builtin", true}}),
        entry({{"x", 0.5}, {"width", 0.5}}),
    };
    ASSERT_EQ(scenes->create("Mixed", plan, std::nullopt), std::nullopt);
    const JSON list = scenes->list();
    ASSERT_EQ(list.size(), 1u);
    std::vector<std::pair<std::string, std::string>> places;
    for (const JSON& place : list[0]["places"]) places.emplace_back(place["screen"], place["text"]);
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(list[0]["apps"], JSON::parse(R"(["Safari", "Mail", "Notes", "Maps", "com.apple.Safari"])"));
    EXPECT_EQ(list[0]["windows"], 6);
    EXPECT_EQ(list[0]["boxes"][4]["display"], 1) << "the gone display is shown where it would go";
  }
  // Right half, and the three-display names of the external ones from the left.
  mac = std::make_unique<testing::TestMac>(dispatcher, three);
  EXPECT_EQ(Scenes::screenName(mac->platform.displays, 3, {1, 2, 3}), "Screen 1 from the left");
  EXPECT_EQ(Scenes::screenName(mac->platform.displays, 7, {1, 2, 3}), "Screen 1 from the left");
  EXPECT_EQ(Scenes::screenName(mac->platform.displays, 1, {1, 2}), "Left screen") << "two displays never say MacBook";
}

TEST_F(ScenesTest, TheListFollowsChangesOfTheLayoutsAndTheDisplays) {
  ASSERT_EQ(scenes->create("One", {entry({{"app", "Mail"}, {"display", 2}})}, std::nullopt), std::nullopt);
  EXPECT_EQ(scenes->list()[0]["places"][0]["screen"], "Right screen");
  ASSERT_TRUE(scenes->rename(scenes->all()[0].id, "Two"));
  EXPECT_EQ(scenes->list()[0]["name"], "Two");
  // The external display moves to the left of the built-in one.
  mac->mac.change([](JSON& model) { model["displays"]["list"][1]["frame"]["x"] = -2000; });
  EXPECT_EQ(scenes->list()[0]["places"][0]["screen"], "Left screen");
  // It is unplugged: the window goes to the main display, the only one left.
  mac->mac.change([](JSON& model) { model["displays"]["list"].erase(1); });
  EXPECT_EQ(scenes->list()[0]["boxes"][0]["display"], 1);
  EXPECT_EQ(scenes->list()[0]["places"][0]["screen"], "");
}

TEST_F(ScenesTest, HalvesAndBoxes) {
  std::vector<JSON> plan{entry({{"app", "Right"}, {"x", 0.45}, {"width", 0.5}}), entry({{"app", "Mid"}, {"x", 0.2}, {"width", 0.5}})};
  for (int n = 0; n < 18; ++n) plan.push_back(entry({{"app", "More"}}));
  ASSERT_EQ(scenes->create("Many", plan, std::nullopt), std::nullopt);
  const JSON summary = scenes->list()[0];
  EXPECT_EQ(summary["windows"], 20);
  EXPECT_EQ(summary["boxes"].size(), 12u);
  EXPECT_EQ(summary["places"][0]["text"], "Right (right half), Mid, More (18 windows)");
  const JSON box = summary["boxes"][0];
  EXPECT_EQ(box, JSON::parse(R"({"app": "Right", "bundle": "com.apple.Safari", "display": 1, "x": 0.45, "y": 0.0,
                                  "width": 0.5, "height": 1.0})"));
  // The plan gives the same objects, for every window; one sent back updates the layout unchanged.
  auto plan20 = scenes->plan(summary["id"]);
  ASSERT_TRUE(plan20);
  EXPECT_EQ(plan20->size(), 20u);
  EXPECT_EQ((*plan20)[0], box);
  const Scene before = only();
  EXPECT_EQ(scenes->create(std::nullopt, plan20->get<std::vector<JSON>>(), before.id), std::nullopt);
  EXPECT_EQ(only(), before);
  EXPECT_EQ(scenes->plan("gone"), std::nullopt);
}

TEST_F(ScenesTest, FileIsPrettySortedAndEscaped) {
  ASSERT_EQ(scenes->create("a/b", {entry({{"app", "Mail"}})}, std::nullopt), std::nullopt);
  auto text = readFile(file());
  ASSERT_TRUE(text);
  const std::string id = only().id;
  EXPECT_EQ(*text, "[\n  {\n    \"id\": \"" + id + "\",\n    \"levels\": [],\n    \"name\": \"a\\/b\",\n"
                   "    \"windows\": [\n      {\n        \"app\": \"Mail\",\n        \"builtin\": true,\n"
                   "        \"bundle\": \"com.apple.Safari\",\n        \"display\": 1,\n        \"height\": 1.0,\n"
                   "        \"width\": 1.0,\n        \"x\": 0.0,\n        \"y\": 0.0\n      }\n    ]\n  }\n]");
  reload();
  EXPECT_EQ(only().name, "a/b");
}

TEST_F(ScenesTest, FileRoundTripsOptionalKeys) {
  std::filesystem::create_directories(file().parent_path());
  const char* stored = R"([
    {"id": "A", "name": "Kept", "windows": [{"bundle": "b", "app": "B", "display": 4294967295, "builtin": false,
      "x": -0.05, "y": 2, "width": 0.5, "height": 0.25}], "levels": [{"display": 1, "builtin": true, "brightness": 40}],
     "extra": "ignored"},
    {"id": "B", "name": "Sound", "windows": [], "volume": 30, "muted": true, "levels": []}])";
  ASSERT_TRUE(writeFileAtomically(file(), stored));
  reload();
  const auto all = scenes->all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].windows[0], (SceneWindow{"b", "B", 4294967295u, false, -0.05, 2, 0.5, 0.25}));
  EXPECT_EQ(all[0].levels, (std::vector<SceneLevel>{{1, true, 40}}));
  EXPECT_EQ(all[0].volume, std::nullopt);
  EXPECT_EQ(all[0].muted, std::nullopt);
  EXPECT_EQ(all[1].volume, 30);
  EXPECT_EQ(all[1].muted, true);
  // A change writes every layout back: no "volume" or "muted" where there was none.
  ASSERT_TRUE(scenes->rename("A", "Kept too"));
  auto written = parseJSON(*readFile(file()));
  ASSERT_TRUE(written);
  EXPECT_FALSE((*written)[0].contains("volume"));
  EXPECT_FALSE((*written)[0].contains("muted"));
  EXPECT_FALSE((*written)[0].contains("extra"));
  EXPECT_EQ((*written)[1]["volume"], 30);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".rejected"));
}

TEST_F(ScenesTest, BadFilesAreKeptAsRejected) {
  const char* good = R"({"id": "A", "name": "N", "windows": [], "levels": []})";
  const std::string bad[] = {
      "not json",
      "{}",
      std::string("[") + good + R"(, {"id": "B", "name": "N", "windows": []}])",  // one layout lacks "levels"
      R"([{"id": "A", "name": "N", "windows": [], "levels": [], "volume": 3.5}])",
      R"([{"id": "A", "name": "N", "windows": [], "levels": [], "muted": 1}])",
      R"([{"id": "A", "name": "N", "windows": [], "levels": [{"display": 1, "builtin": true, "brightness": 4.5}]}])",
      R"([{"id": "A", "name": "N", "windows": [{"bundle": "b", "app": "B", "display": -1, "builtin": false,
           "x": 0, "y": 0, "width": 1, "height": 1}], "levels": []}])",
      R"([{"id": "A", "name": "N", "windows": [{"bundle": "b", "app": "B", "display": 1, "builtin": false,
           "x": "0", "y": 0, "width": 1, "height": 1}], "levels": []}])",
      R"([{"id": 1, "name": "N", "windows": [], "levels": []}])",
  };
  for (const std::string& bytes : bad) {
    SCOPED_TRACE(bytes);
    std::filesystem::remove(file().string() + ".rejected");
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(writeFileAtomically(file(), bytes));
    reload();
    EXPECT_TRUE(scenes->all().empty());
    EXPECT_EQ(readFile(file().string() + ".rejected"), bytes);
  }
  // The next create replaces the file with a good one; the rejected bytes stay beside it.
  ASSERT_EQ(scenes->create("New", {entry()}, std::nullopt), std::nullopt);
  reload();
  EXPECT_EQ(only().name, "New");
  EXPECT_TRUE(std::filesystem::exists(file().string() + ".rejected"));
}

TEST_F(ScenesTest, UnreadableFileIsMovedAside) {
  // A folder where the file should be cannot be read as one.
  std::filesystem::create_directories(file() / "inside");
  reload();
  EXPECT_TRUE(scenes->all().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(std::filesystem::is_directory(file().string() + ".rejected"));
  ASSERT_EQ(scenes->create("New", {entry()}, std::nullopt), std::nullopt);
  reload();
  EXPECT_EQ(only().name, "New");
}

TEST(SceneWindowFrame, IsTheInverseOfTheFractions) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, twoDisplays(JSON::parse(R"([{"id": 5, "frame": {"x": 0, "y": 600, "width": 0, "height": 100}}])")));
  const auto& displays = mac.platform.displays;
  const std::vector<DisplayID> online = displays.onlineDisplays();
  auto frameOf = [&](SceneWindow window) {
    auto frame = window.frame(displays, online);
    return frame ? std::optional(std::array<double, 4>{frame->x, frame->y, frame->width, frame->height}) : std::nullopt;
  };
  using Frame = std::optional<std::array<double, 4>>;
  EXPECT_EQ(frameOf({"b", "B", 2, false, 0.25, 0.5, 0.5, 0.5}), (Frame{{1500, 500, 1000, 500}}));
  EXPECT_EQ(frameOf({"b", "B", 2, false, -0.05, 0, 1, 1}), (Frame{{900, 0, 2000, 1000}}));
  EXPECT_EQ(frameOf({"b", "B", 8, true, 0.5, 0.5, 0.5, 0.5}), (Frame{{500, 300, 500, 300}})) << "gone: the built-in one";
  EXPECT_EQ(frameOf({"b", "B", 5, false, 0, 0, 1, 1}), std::nullopt) << "no area";
  EXPECT_EQ(frameOf({"b", "B", 2, false, std::numeric_limits<double>::infinity(), 0, 1, 1}), std::nullopt);
  EXPECT_EQ(frameOf({"b", "B", 2, false, 0, std::nan(""), 1, 1}), std::nullopt);
}

}  // namespace
}  // namespace zidaz
