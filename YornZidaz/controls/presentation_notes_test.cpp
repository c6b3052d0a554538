#include "controls/presentation_notes.h"

#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

constexpr char kKeynote[] = "com.apple.iWork.Keynote";
constexpr char kPowerPoint[] = "com.microsoft.Powerpoint";

JSON slideMac(JSON running, JSON consent, JSON presentations) {
  return {{"workspace", {{"running", std::move(running)}}},
          {"appleEvents", {{"consent", std::move(consent)}, {"presentations", std::move(presentations)}}},
          {"accessibility", {{"trusted", true}}}};
}

const JSON kBoth = JSON::parse(R"([
  {"pid": 60, "name": "Keynote", "bundle": "com.apple.iWork.Keynote"},
  {"pid": 61, "name": "Microsoft PowerPoint", "bundle": "com.microsoft.Powerpoint", "active": true}])");

TEST(PresentationNotes, TheSlideAppsAnswerParsesIntoTheDeckOrAProblem) {
  const JSON granted = {{kKeynote, "granted"}, {kPowerPoint, "granted"}};
  JSON keynoteFront = kBoth;
  keynoteFront[0]["active"] = true;
  keynoteFront[1]["active"] = false;
  const std::string sep(1, '\x1e');
  struct Case {
    const char* name;
    JSON mac;
    JSON expected;  // keys that must hold in the reply
    const std::string* script;
    bool asksForSetup = false;
  };
  const Case cases[] = {
      {"Keynote in front, six fields",
       slideMac(keynoteFront, granted,
                {{kKeynote, {{"answer", "1" + sep + "4" + sep + "12" + sep + " Say hello\n" + sep + " Thanks " + sep}}}}),
       {{"app", "Keynote"}, {"deck", true}, {"playing", true}, {"slide", 4}, {"count", 12}, {"notes", "Say hello"},
        {"nextTitle", "Thanks"}, {"nextNotes", ""}, {"running", {"Keynote", "PowerPoint"}}, {"front", "Keynote"},
        {"googleSlides", false}},
       &keynoteNotesScript()},
      {"PowerPoint in front is read", slideMac(kBoth, granted, {{kPowerPoint, {{"slide", 2}, {"count", 3}}}}),
       {{"app", "PowerPoint"}, {"deck", true}, {"playing", false}, {"slide", 2}, {"count", 3}},
       &powerPointNotesScript()},
      {"five fields", slideMac(keynoteFront, granted, {{kKeynote, {{"answer", "1" + sep + "4" + sep + "12" + sep + "a" + sep + "b"}}}}),
       {{"deck", false}, {"problem", "Open a presentation in Keynote to see its notes here."}}, &keynoteNotesScript()},
      {"a slide that is no number",
       slideMac(keynoteFront, granted, {{kKeynote, {{"slide", "four"}, {"count", 12}}}}),
       {{"deck", false}, {"problem", "Open a presentation in Keynote to see its notes here."}}, &keynoteNotesScript()},
      {"no document", slideMac(keynoteFront, granted, {{kKeynote, nullptr}}), {{"deck", false}}, &keynoteNotesScript()},
      {"consent not asked yet", slideMac(keynoteFront, JSON::object(), JSON::object()),
       {{"app", "Keynote"},
        {"problem", "Reading notes from Keynote needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step."}},
       nullptr, true},
      {"refused", slideMac(keynoteFront, {{kKeynote, "refused"}}, JSON::object()),
       {{"problem", "Vantrel Zidaz may not read Keynote. Allow it in System Settings \u203a Privacy & Security \u203a Automation."}},
       nullptr},
      {"no slide app", slideMac(JSON::array(), granted, JSON::object()),
       {{"app", nullptr}, {"running", JSON::array()}, {"front", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, c.mac);
    int setupShown = 0;
    AccessibleBrowsers browsers(dispatcher);
    JSON reply = presentationNotes(mac.platform, browsers, [&] { ++setupShown; });
    EXPECT_EQ(reply["ok"], true);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(reply.value(key, JSON("absent")), value) << key;
    if (c.expected.contains("problem")) {
      EXPECT_FALSE(reply.contains("slide"));
    }
    EXPECT_EQ(setupShown, c.asksForSetup ? 1 : 0);
    auto scripts = mac.journal.entries("appleEvents");
    std::erase_if(scripts, [](const auto& entry) { return entry.effect != "runScript"; });
    ASSERT_EQ(scripts.size(), c.script ? 1u : 0u);
    if (c.script) {
      EXPECT_EQ(scripts[0].details["source"], *c.script);
    }
  }
}

// A static text, and an element of classes with children.
JSON text(const std::string& value) { return {{"role", "AXStaticText"}, {"value", value}}; }
JSON part(const char* cls, JSON children, JSON extra = JSON::object()) {
  JSON element = {{"role", "AXGroup"}, {"classes", JSON::array({cls})}, {"children", std::move(children)}};
  element.update(extra);
  return element;
}

// A presenter view: the header with its static texts, the notes, and the next slide's preview.
JSON presenterView(const std::string& header, JSON next) {
  return JSON::array({
      part(kHeaderClass, JSON::array({text("Slide "), text(header)})),
      part(kNotesClass, JSON::array({text("  Welcome everyone  "), {{"role", "AXGroup"}, {"children", JSON::array({text("Agenda"), text("   ")})}}})),
      part(kNextClass, std::move(next), {{"description", "Next slide"}}),
  });
}

// Chrome with one Google Slides presenter window, focused, and one unrelated window.
JSON slidesMac(JSON children, bool trusted = true, JSON extraRunning = JSON::array()) {
  JSON running = JSON::array({{{"pid", 70}, {"name", "Google Chrome"}, {"bundle", "com.google.Chrome"}, {"active", true}}});
  for (JSON& app : extraRunning) running.push_back(app);
  return {{"workspace", {{"running", running}}},
          {"accessibility", {{"trusted", trusted}}},
          {"appleEvents", {{"consent", {{kKeynote, "granted"}}}, {"presentations", {{kKeynote, {{"slide", 1}, {"count", 2}}}}}}},
          {"windowServer", {{"windows", JSON::array({
              {{"pid", 70}, {"title", "Presenter view - Quarterly - Google Slides - Google Chrome"}, {"children", std::move(children)}},
              {{"pid", 70}, {"title", "Inbox - Google Chrome"}}})}}}};
}

TEST(PresentationNotes, GoogleSlidesPresenterViewIsReadFromTheBrowsersTree) {
  const std::string longTitle(200, 't');
  struct Case {
    const char* name;
    JSON children;
    JSON expected;  // keys that must hold in the reply
  };
  const Case cases[] = {
      {"the header's numbers, notes and next title",
       presenterView("3 of 12", JSON::array({text("Next slide"), text("Next"), text("Roadmap"), text("2025")})),
       {{"app", "Google Slides"}, {"deck", true}, {"playing", true}, {"slide", 3}, {"count", 12},
        {"notes", "Welcome everyone  \nAgenda"}, {"nextTitle", "Roadmap 2025"}, {"nextNotes", ""},
        {"googleSlides", true}, {"front", "Google Chrome"}}},
      {"a next title cut to 120 characters",
       presenterView("1 of 2", JSON::array({text("Next"), text(longTitle)})),
       {{"nextTitle", std::string(120, 't')}}},
      {"a header without two numbers",
       presenterView("\u00BD of twelve", JSON::array()),
       {{"app", "Google Slides"}, {"deck", true}, {"playing", true},
        {"problem", "Vantrel Zidaz could not read Google Slides' Presenter view. Back and Next still work."}}},
      {"a repeated header prunes its copy",
       [] {
         JSON view = presenterView("2 of 9", JSON::array());
         view.push_back(part(kHeaderClass, JSON::array({text("7 of 8")})));
         return view;
       }(),
       {{"slide", 2}, {"count", 9}}},
      {"the header's own text comes before the texts below it",
       JSON::array({part(kHeaderClass, JSON::array({text("9 of 10")}), {{"title", "Slide 5 of 6"}})}),
       {{"slide", 5}, {"count", 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, slidesMac(c.children));
    AccessibleBrowsers browsers(dispatcher);
    JSON reply = presentationNotes(mac.platform, browsers, nullptr);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(reply.value(key, JSON("absent")), value) << key;
    if (c.expected.contains("problem")) {
      EXPECT_FALSE(reply.contains("slide"));
    }
  }
}

TEST(PresentationNotes, TheWalkStopsAtItsDepthAndElementBounds) {
  // The header below `levels` plain groups: it is found up to depth 79.
  auto nested = [](int levels) {
    JSON element = part(kHeaderClass, JSON::array({text("4 of 5")}));
    for (int level = 0; level < levels; ++level)
      element = {{"role", "AXGroup"}, {"children", JSON::array({element})}};
    return element;
  };
  // The header after `count` elements of the walk (the window is the first).
  auto after = [](int count) {
    JSON filler = JSON::array();
    for (int index = 0; index < count - 1; ++index) filler.push_back({{"role", "AXGroup"}});
    filler.push_back(part(kHeaderClass, JSON::array({text("4 of 5")})));
    return filler;
  };
  struct Case {
    const char* name;
    JSON children;
    bool found;
  };
  const Case cases[] = {
      {"at depth 79", JSON::array({nested(78)}), true},
      {"at depth 80", JSON::array({nested(79)}), false},
      {"the 7,999th element", after(7998), true},
      {"the 8,000th element", after(7999), false},
  };
  for (const Case& c : cases) {
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, slidesMac(c.children));
    AccessibleBrowsers browsers(dispatcher);
    auto part = googleSlidesNotes(mac.platform, browsers);
    EXPECT_EQ(part.has_value(), c.found) << c.name;
    if (part) {
      EXPECT_EQ((*part)["slide"], 4) << c.name;
    }
  }
}

TEST(PresentationNotes, TheFirstReadSwitchesTheBrowsersTreeOnAndWaitsOnce) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, slidesMac(presenterView("3 of 12", JSON::array())));
  AccessibleBrowsers browsers(dispatcher);
  const double start = dispatcher.clock().monotonic();
  ASSERT_TRUE(googleSlidesNotes(mac.platform, browsers));
  EXPECT_DOUBLE_EQ(dispatcher.clock().monotonic() - start, kAccessibilitySwitchOnPause);
  std::vector<JSON> sets;
  for (const auto& entry : mac.journal.entries("accessibility"))
    sets.push_back({entry.details["pid"], entry.details["attribute"], entry.details["value"]});
  EXPECT_EQ(sets, (std::vector<JSON>{{70, "AXManualAccessibility", true}, {70, "AXEnhancedUserInterface", true}}))
      << "on the app's element";

  ASSERT_TRUE(googleSlidesNotes(mac.platform, browsers));
  EXPECT_DOUBLE_EQ(dispatcher.clock().monotonic() - start, kAccessibilitySwitchOnPause) << "no pause the second time";
  EXPECT_EQ(mac.journal.entries("accessibility").size(), 2u);
}

TEST(PresentationNotes, WhatStandsBeforeGoogleSlides) {
  const JSON keynote = JSON::array({{{"pid", 60}, {"name", "Keynote"}, {"bundle", kKeynote}}});
  {
    // Keynote runs in the background: the presenter view wins, and "running" names Keynote.
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, slidesMac(presenterView("3 of 12", JSON::array()), true, keynote));
    AccessibleBrowsers browsers(dispatcher);
    JSON reply = presentationNotes(mac.platform, browsers, nullptr);
    EXPECT_EQ(reply["app"], "Google Slides");
    EXPECT_EQ(reply["running"], JSON::array({"Keynote"}));
  }
  {
    // Keynote in front: it is read, and the browser is not touched.
    JSON front = keynote;
    front[0]["active"] = true;
    ManualDispatcher dispatcher;
    JSON description = slidesMac(presenterView("3 of 12", JSON::array()), true, front);
    description["workspace"]["running"][0]["active"] = false;
    testing::TestMac mac(dispatcher, description);
    AccessibleBrowsers browsers(dispatcher);
    JSON reply = presentationNotes(mac.platform, browsers, nullptr);
    EXPECT_EQ(reply["app"], "Keynote");
    EXPECT_EQ(reply["count"], 2);
    EXPECT_TRUE(mac.journal.entries("accessibility").empty());
  }
  {
    // A window whose title names Google only as Google Chrome, and a browser not in the list, are passed over.
    for (const auto& [bundle, title] : {std::pair{"com.google.Chrome", "Presenter view - Google Chrome"},
                                        std::pair{"org.mozilla.firefox", "Presenter view - Google Slides"}}) {
      ManualDispatcher dispatcher;
      JSON description = slidesMac(presenterView("3 of 12", JSON::array()));
      description["workspace"]["running"][0]["bundle"] = bundle;
      description["windowServer"]["windows"][0]["title"] = title;
      testing::TestMac mac(dispatcher, description);
      AccessibleBrowsers browsers(dispatcher);
      EXPECT_FALSE(googleSlidesNotes(mac.platform, browsers)) << bundle << ": " << title;
      EXPECT_TRUE(mac.journal.entries("accessibility").empty()) << bundle;
    }
  }
  {
    // Without trust no tree is read.
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, slidesMac(presenterView("3 of 12", JSON::array()), false));
    AccessibleBrowsers browsers(dispatcher);
    JSON reply = presentationNotes(mac.platform, browsers, nullptr);
    EXPECT_EQ(reply["app"], nullptr);
    EXPECT_EQ(reply["googleSlides"], false);
  }
}

TEST(PresentationNotes, TheScriptsCarryTheirFragments) {
  for (const char* fragment :
       {"set sep to character id 30\ntell application id \"com.apple.iWork.Keynote\"", "exists front document",
        "slide number of s", "count of (slides of d whose skipped is false)", "presenter notes of s as text",
        "item (n + 1) of (slides of d whose skipped is false)", "object text of default title item of ns as text",
        "return pl & sep & (n as text) & sep & (c as text) & sep & nt & sep & tt & sep & nx"})
    EXPECT_NE(keynoteNotesScript().find(fragment), std::string::npos) << fragment;
  for (const char* fragment :
       {"tell application id \"com.microsoft.Powerpoint\"", "(count of presentations) is 0",
        "(count of slide show windows) > 0", "slide of slide show view of slide show window 1",
        "presentation of slide show window 1", "slide of view of active window", "active presentation",
        "slide index of s", "count of slides of p",
        "content of text range of text frame of place holder 2 of notes page of s", "slide (n + 1) of p",
        "content of text range of text frame of place holder 1 of ns"})
    EXPECT_NE(powerPointNotesScript().find(fragment), std::string::npos) << fragment;
}

}  // namespace
}  // namespace zidaz
