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
    JSON reply = presentationNotes(mac.platform, [&] { ++setupShown; });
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
