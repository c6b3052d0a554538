#include "app/install_location.h"

#include "base/file_io.h"
#include "platform/testing/test_mac.h"
#include "platform/tool_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace zidaz {
namespace {

TEST(InstallLocationTest, VerdictByPlace) {
  struct Case {
    const char* path;
    const char* verdict;
  };
  const Case cases[] = {
      {"/Applications/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/Applications/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/Downloads/Vantrel Zidaz.app", "move"},
      {"/Users/ann/Downloads/new/Vantrel Zidaz.app", "move"},
      {"/Users/ann/Desktop/Vantrel Zidaz.app", "move"},
      {"/Volumes/Vantrel Zidaz/Vantrel Zidaz.app", "move"},
      {"/private/var/folders/x/AppTranslocation/1234/d/Vantrel Zidaz.app", "move"},
      // Not an app bundle: a bare executable during development, wherever it lies.
      {"/Users/ann/Downloads/yornzidaz", "fine"},
      {"/Volumes/Vantrel Zidaz/Vantrel Zidaz.app/", "fine"},
      // Only the home folder's own Downloads and Desktop, spelled exactly.
      {"/Users/bob/Downloads/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/downloads/Vantrel Zidaz.app", "fine"},
      {"/Users/annie/Downloads/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/Downloads.app", "fine"},
      {"/volumes/x/Vantrel Zidaz.app", "fine"},
  };
  for (const Case& c : cases) EXPECT_EQ(checkInstallLocation(c.path, "/Users/ann"), c.verdict) << c.path;
}

}  // namespace
}  // namespace zidaz

namespace zidaz {
namespace {

// A Mac whose system folders lie under home/root, with the agent's bundle in the Downloads folder:
// a small app whose executable keeps its mode and whose link stays a link.
class MoveTest : public ::testing::Test {
 protected:
  MoveTest() {
    home = mac.home.path();
    source = home / "Downloads" / kBundleName;
    std::filesystem::create_directories(source / "Contents/MacOS");
    writeFileAtomically(source / "Contents/Info.plist", plist(kAgentBundleIdentifier));
    writeFileAtomically(source / "Contents/MacOS/zidaz", "#!/bin/sh\n");
    std::filesystem::permissions(source / "Contents/MacOS/zidaz", std::filesystem::perms(0755));
    std::filesystem::create_symlink("MacOS/zidaz", source / "Contents/current");
    std::filesystem::create_directories(home / "root/Applications");
    describe({{"paths", {{"root", (home / "root").string()}}},
              {"application", {{"bundlePath", source.string()}}},
              {"workspace", {{"running", JSON::array()}}}});
  }

  static std::string plist(const std::string& identifier) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier +
           "</string></dict></plist>";
  }

  void describe(const JSON& sections) {
    mac.mac.change([&](JSON& model) {
      for (const auto& [name, section] : sections.items()) model[name] = section;
    });
  }

  std::vector<std::string> trashed() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home / ".Trash"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  std::filesystem::path home;
  std::filesystem::path source;
  InstallMover mover{mac.platform, dispatcher.clock(), [this](double seconds) { dispatcher.advance(seconds); }};
};

TEST_F(MoveTest, CopiesIntoApplicationsTrashingWhatIsInTheWayAndKnownEarlierCopies) {
  const auto applications = home / "root/Applications";
  std::filesystem::create_directories(applications / kBundleName);
  writeFileAtomically(applications / kBundleName / "old", "old copy");
  for (const auto& [name, identifier] : {std::pair{"Kelmut Zidaz.app", "com.someone.else"},
                                         std::pair{"Drumel Zidaz.app", kEarlierBundleIdentifier}}) {
    std::filesystem::create_directories(applications / name / "Contents");
    writeFileAtomically(applications / name / "Contents/Info.plist", plist(identifier));
  }

  auto moved = mover.moveToApplications(source.string());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved.value(), "/Applications/Vantrel Zidaz.app");
  const auto target = applications / kBundleName;
  EXPECT_FALSE(std::filesystem::exists(target / "old"));
  EXPECT_EQ(readFile(target / "Contents/MacOS/zidaz"), "#!/bin/sh\n");
  EXPECT_EQ(std::filesystem::status(target / "Contents/MacOS/zidaz").permissions(), std::filesystem::perms(0755));
  EXPECT_TRUE(std::filesystem::is_symlink(target / "Contents/current"));
  EXPECT_TRUE(std::filesystem::exists(source / "Contents/Info.plist")) << "the source stays";
  // Only the earlier product with a known identifier goes; the unrelated app of the same name stays.
  EXPECT_TRUE(std::filesystem::exists(applications / "Kelmut Zidaz.app"));
  EXPECT_FALSE(std::filesystem::exists(applications / "Drumel Zidaz.app"));
  EXPECT_EQ(trashed(), (std::vector<std::string>{"Drumel Zidaz.app", "Vantrel Zidaz.app"}));
}

TEST_F(MoveTest, WithoutAWritableApplicationsFolderTheHomeOneIsMade) {
  std::filesystem::remove_all(home / "root/Applications");
  auto moved = mover.moveToApplications(source.string());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved.value(), (home / "Applications" / kBundleName).string());
  EXPECT_TRUE(std::filesystem::exists(home / "Applications" / kBundleName / "Contents/Info.plist"));
}

TEST_F(MoveTest, OtherCopiesAreAskedToQuitAndOneThatStaysIsLeftAfterFiveSeconds) {
  describe({{"workspace",
             {{"running", JSON::array({{{"pid", 5001}, {"bundle", kAgentBundleIdentifier}, {"onQuit", "quits"}},
                                       {{"pid", 5002}, {"bundle", kEarlierBundleIdentifier}, {"onQuit", "stays"}},
                                       {{"pid", 5003}, {"bundle", "com.apple.Safari"}}})}}}});
  const double start = dispatcher.clock().monotonic();
  ASSERT_TRUE(mover.moveToApplications(source.string()));
  const double waited = dispatcher.clock().monotonic() - start;
  EXPECT_GE(waited, InstallMover::kQuitWaitSeconds);
  EXPECT_LT(waited, InstallMover::kQuitWaitSeconds + 2 * InstallMover::kQuitSliceSeconds);
  std::vector<int64_t> asked;
  for (const auto& entry : mac.journal.entries("workspace"))
    if (entry.effect == "terminate") asked.push_back(entry.details["pid"].get<int64_t>());
  EXPECT_EQ(asked, (std::vector<int64_t>{5001, 5002}));
  const auto copies = runningCopies(mac.workspace, knownBundleIdentifiers(mac.application));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_TRUE(copies[0].terminated);
  EXPECT_FALSE(copies[1].terminated);
}

TEST_F(MoveTest, AFailedCopyLeavesNothingAtTheTarget) {
  ASSERT_EQ(::mkfifo((source / "Contents/zpipe").c_str(), 0600), 0);
  auto moved = mover.moveToApplications(source.string());
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("could not be copied"), std::string::npos) << moved.error();
  EXPECT_FALSE(std::filesystem::exists(home / "root/Applications" / kBundleName));
}

TEST_F(MoveTest, TheOfferMovesRelaunchesAndTerminatesOrTellsWhyOrJustQuits) {
  // An answer of Quit: terminate only.
  EXPECT_FALSE(mover.offerMoveToApplications());
  ASSERT_TRUE(mac.alerts.waiting());
  EXPECT_EQ(mac.alerts.waiting()->buttons, (std::vector<std::string>{"Move to Applications", "Quit"}));
  ASSERT_TRUE(mac.alerts.answer("Quit"));
  EXPECT_EQ(mac.effects("application"), (std::vector<std::string>{"activate", "terminate"}));
  EXPECT_FALSE(std::filesystem::exists(home / "root/Applications" / kBundleName));

  // Moved: the new path relaunches, then this copy terminates.
  EXPECT_FALSE(mover.offerMoveToApplications());
  ASSERT_TRUE(mac.alerts.answer(size_t{0}));
  auto entries = mac.journal.entries("application");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3].effect, "relaunch");
  EXPECT_EQ(entries[3].details["bundlePath"], "/Applications/Vantrel Zidaz.app");
  EXPECT_EQ(entries[4].effect, "terminate");

  // A move that fails: the alert with the reason after an empty line, no relaunch, terminate.
  ASSERT_EQ(::mkfifo((source / "Contents/zpipe").c_str(), 0600), 0);
  EXPECT_FALSE(mover.offerMoveToApplications());
  ASSERT_TRUE(mac.alerts.answer(size_t{0}));
  auto failure = mac.alerts.waiting();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Vantrel Zidaz could not move itself");
  EXPECT_TRUE(failure->informative.starts_with(
      "Drag Vantrel Zidaz into your Applications folder yourself, then open it from there.\n\nThe app could not be "
      "copied"))
      << failure->informative;
  EXPECT_EQ(failure->buttons.size(), 1u);
  EXPECT_EQ(mac.effects("application"),
            (std::vector<std::string>{"activate", "terminate", "activate", "relaunch", "terminate", "activate",
                                      "terminate"}));
  EXPECT_EQ(mac.terminations, 3);
}

TEST_F(MoveTest, AFineCopyGoesOnWithoutAsking) {
  describe({{"application", {{"bundlePath", "/Applications/Vantrel Zidaz.app"}}}});
  EXPECT_TRUE(mover.offerMoveToApplications());
  EXPECT_TRUE(mac.journal.entries("alerts").empty());
  EXPECT_EQ(mac.terminations, 0);
}

TEST(OpenAtLoginTest, RestoreAtLaunch) {
  struct Case {
    const char* name;
    std::optional<bool> decided;
    std::optional<JSON> wanted;
    const char* status;
    const char* statusAfter;
    int registrations;
  };
  const Case cases[] = {
      {"first launch opts in", std::nullopt, std::nullopt, "notRegistered", "enabled", 1},
      {"decided false counts as undecided", false, false, "notRegistered", "enabled", 1},
      {"off stays off", true, false, "notRegistered", "notRegistered", 0},
      {"on and enabled: nothing", true, true, "enabled", "enabled", 0},
      {"a lost registration comes back", true, true, "notRegistered", "enabled", 1},
      {"a wish of the wrong type counts as on", true, JSON("no"), "requiresApproval", "enabled", 1},
  };
  for (const Case& c : cases) {
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, {{"loginItems", {{"status", c.status}}}});
    if (c.decided) mac.defaults.set(kLoginDecidedKey, *c.decided);
    if (c.wanted) mac.defaults.set(kLoginWantedKey, *c.wanted);
    restoreOpenAtLogin(mac.platform);
    EXPECT_EQ(mac.mac.section("loginItems")["status"], c.statusAfter) << c.name;
    EXPECT_EQ(mac.journal.entries("loginItems").size(), static_cast<size_t>(c.registrations)) << c.name;
    if (c.registrations) {
      EXPECT_EQ(mac.defaults.boolean(kLoginDecidedKey), true) << c.name;
      EXPECT_EQ(mac.defaults.boolean(kLoginWantedKey), true) << c.name;
    }
  }
}

TEST(OpenAtLoginTest, TheWishIsStoredEvenWhenRegisteringFails) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, {{"loginItems", {{"status", "enabled"}, {"error", "Not allowed"}}}});
  EXPECT_EQ(setOpenAtLogin(mac.platform, false), "Not allowed");
  EXPECT_EQ(mac.defaults.boolean(kLoginWantedKey), false);
  EXPECT_EQ(mac.defaults.boolean(kLoginDecidedKey), true);
}

// The stand-in tccutil through the real tool runner: its call lands in the journal file before the
// prompt, with this copy's bundle identifier (the built-in one when its Info.plist names none).
TEST(AccessibilityResetTest, ResetsThisCopysEntryThenPrompts) {
  for (const std::optional<std::string>& identifier : {std::optional<std::string>("com.example.copy"),
                                                      std::optional<std::string>()}) {
    ManualDispatcher dispatcher;
    JSON application = JSON::object();
    if (identifier) application["info"] = {{"CFBundleIdentifier", *identifier}};
    testing::TestMac mac(dispatcher, {{"application", application},
                                      {"accessibility", {{"trusted", false}, {"onPrompt", "grant"}}}});
    resetAccessibilityPermission(mac.platform);
    std::vector<JSON> lines;
    auto text = readFile(mac.home.path() / "journal.jsonl");
    ASSERT_TRUE(text);
    for (size_t start = 0; start < text->size();) {
      const size_t end = text->find('\n', start);
      lines.push_back(parseJSON(std::string_view(*text).substr(start, end - start)).value_or(JSON()));
      start = end == std::string::npos ? text->size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << *text;
    EXPECT_EQ(lines[0]["service"], "tools");
    EXPECT_EQ(lines[0]["effect"], "tccutil");
    EXPECT_EQ(lines[0]["details"]["arguments"],
              JSON::array({"reset", "Accessibility", identifier.value_or(kAgentBundleIdentifier)}));
    EXPECT_EQ(lines[1]["service"], "accessibility");
    EXPECT_EQ(lines[1]["effect"], "prompt");
    EXPECT_TRUE(mac.accessibility.isTrusted()) << "the Mac asked again and the user granted";
  }
}

// A tool runner that answers as the test says and keeps what it was asked.
struct AnsweringRunner final : ToolRunner {
  ToolResult answer;
  std::vector<ToolRequest> requests;
  ToolResult run(const ToolRequest& request) override {
    requests.push_back(request);
    return answer;
  }
};

// tccutil is awaited on main, so it runs with a time limit; however it ends, the prompt follows.
TEST(AccessibilityResetTest, ATccutilThatHangsFailsOrIsMissingStillLeadsToThePrompt) {
  const ToolResult endings[] = {{.launched = false}, {.launched = true, .timedOut = true, .signal = 9},
                                {.launched = true, .exitStatus = 1, .errors = "tccutil: No such bundle identifier"}};
  for (const ToolResult& ending : endings) {
    ManualDispatcher dispatcher;
    AnsweringRunner runner;
    runner.answer = ending;
    testing::TestMac mac(dispatcher, {{"accessibility", {{"trusted", false}}}}, testing::Described::inMemory,
                         {.tools = &runner});
    resetAccessibilityPermission(mac.platform);
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].executable, mac.paths.tool("/usr/bin/tccutil"));
    EXPECT_EQ(runner.requests[0].timeLimit, 10);
    EXPECT_EQ(mac.effects("accessibility"), std::vector<std::string>{"prompt"});
  }
}

}  // namespace
}  // namespace zidaz
