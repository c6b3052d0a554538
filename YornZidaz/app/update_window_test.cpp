#include "app/update_window.h"

#include "app/panel_windows.h"
#include "app/testing/fake_presenter.h"
#include "app/testing/update_fixture.h"
#include "base/property_list.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using Kind = LookButton::Kind;

Updates::Release sample(std::string notes = "Faster pairing.") {
  return {.version = "1.1.0",
          .download = "https://updates.vantrel.invalid/Z.dmg",
          .sha256 = std::string(64, '0'),
          .size = 1,
          .minimumSystem = "15.0",
          .notes = std::move(notes)};
}

std::vector<std::string> textsOf(const View& view) {
  std::vector<std::string> out;
  if (view.kind == View::Kind::text) out.push_back(view.text);
  for (const auto& child : view.children)
    for (auto& text : textsOf(child)) out.push_back(std::move(text));
  return out;
}

std::vector<std::string> buttonsOf(const View& view) {
  std::vector<std::string> out;
  if (view.kind == View::Kind::button) out.push_back(view.text + "|" + view.action + "|" + view.key);
  for (const auto& child : view.children)
    for (auto& button : buttonsOf(child)) out.push_back(std::move(button));
  return out;
}

TEST(UpdateViewTest, TextsAndButtonsOfEachState) {
  struct Case {
    const char* name;
    UpdateState state;
    std::string current;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
  };
  const std::string stay = "Installing takes a few seconds; your pairing, settings and permissions stay.";
  const Case cases[] = {
      {"ready",
       UpdateState::ready(sample()),
       "1.0.0",
       {"Vantrel Zidaz 1.1.0 is ready", "You have version 1.0.0. " + stay, "Faster pairing."},
       {"Later|later|escape", "Install and Reopen|install|return", "Skip This Version|skip|"}},
      {"ready without notes or version",
       UpdateState::ready(sample("")),
       "",
       {"Vantrel Zidaz 1.1.0 is ready", stay},
       {"Later|later|escape", "Install and Reopen|install|return", "Skip This Version|skip|"}},
      {"installing",
       UpdateState::installing(sample()),
       "1.0.0",
       {"Installing 1.1.0",
        "Downloading from Vantrel\u2019s website and checking its signature. Vantrel Zidaz reopens by itself."},
       {}},
      {"needs a newer macOS",
       UpdateState::needsNewerMac(sample()),
       "1.0.0",
       {"Vantrel Zidaz 1.1.0 needs a newer macOS", "It runs on macOS 15.0 or later. This version keeps working as it is."},
       {"OK|ok|return"}},
      {"failed with a release",
       UpdateState::failed("The download did not match its checksum.", sample()),
       "1.0.0",
       {"Could not update", "The download did not match its checksum."},
       {"Close|close|escape", "Try Again|tryAgain|return"}},
      {"failed without one",
       UpdateState::failed("Could not reach it.", std::nullopt),
       "1.0.0",
       {"Could not update", "Could not reach it."},
       {"Close|close|escape"}},
      {"checking",
       UpdateState::checking(),
       "1.0.0",
       {"Checking for updates", "Asking Vantrel\u2019s website for the newest version."},
       {}},
      {"up to date", UpdateState::upToDate(), "1.0.0", {"Vantrel Zidaz is up to date", "You have version 1.0.0, the newest."},
       {"OK|ok|return"}},
      {"up to date without a version", UpdateState::upToDate(), "", {"Vantrel Zidaz is up to date", "You have the newest version."},
       {"OK|ok|return"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const View page = updateView(c.state, c.current);
    EXPECT_EQ(textsOf(page), c.texts);
    EXPECT_EQ(buttonsOf(page), c.buttons);
  }
  // The looks of the ready buttons: normal, main, and a small quiet skip.
  testing::FakePresenter fake;
  fake.windows["update"].page = updateView(UpdateState::ready(sample()), "1.0.0");
  const auto buttons = fake.buttons("update");
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].look, (LookButton{.kind = Kind::normal}));
  EXPECT_EQ(buttons[1].look, (LookButton{.kind = Kind::main}));
  EXPECT_EQ(buttons[2].look, (LookButton{.kind = Kind::quiet, .small = true}));
}

// The window with its model on an update Mac, against the fake presenter.
class UpdateWindowTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::SigningAuthority authority;
  std::mutex lock;
  std::string image;
  testing::HTTPSTestServer server{[this](const testing::ServedRequest&) {
    std::lock_guard guard(lock);
    return testing::ServedReply{.body = image};
  }};
  testing::UpdateMac mac{dispatcher, server, authority};
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("yorn.zidaz.work");
  UpdateInstaller installer{mac.platform, {.temporaryFolder = mac.temp.path()}};
  UpdateModel model{mac.platform, dispatcher, *work, installer};
  testing::FakePresenter presenter;
  UpdateWindow window{mac.platform, presenter, model};
};

TEST_F(UpdateWindowTest, ShowsReplacesClosesAndReopens) {
  window.show(UpdateState::checking());
  ASSERT_TRUE(presenter.isOpen("update"));
  EXPECT_EQ(presenter.windows["update"].size, (Size{500, 440}));
  EXPECT_EQ(presenter.texts("update")[0], "Checking for updates");
  ASSERT_EQ(mac.journal.entries("application").size(), 1u);
  EXPECT_EQ(mac.journal.entries("application")[0].effect, "activate");
  window.show(UpdateState::upToDate());
  EXPECT_EQ(presenter.texts("update")[0], "Vantrel Zidaz is up to date");
  presenter.press("update", UpdateActions::kOK);
  EXPECT_FALSE(presenter.isOpen("update"));
  EXPECT_EQ(model.state(), UpdateState::upToDate()) << "closing keeps the state";
  window.show(UpdateState::ready(sample()));
  EXPECT_TRUE(presenter.isOpen("update"));
  // Escape ("Later") closes without skipping.
  presenter.press("update", UpdateActions::kLater);
  EXPECT_FALSE(presenter.isOpen("update"));
  EXPECT_EQ(mac.defaults.value("updates.skipped"), std::nullopt);
}

// On the platform's windows: made once at 500 × 440, its content replaced in place, Return and
// Escape pressing the page's keyed buttons, a closed window taking no presses.
TEST_F(UpdateWindowTest, OnThePlatformsWindows) {
  PanelWindows windows(mac.panels);
  UpdateWindow onScreen{mac.platform, windows, model};
  auto panels = [this] {
    std::vector<JSON> out;
    for (const auto& entry : mac.journal.entries("panels")) out.push_back({{entry.effect, entry.details}});
    return out;
  };
  const JSON present = {{"present", {{"id", "update"}, {"width", 500}, {"height", 440}}}};
  const JSON front = {{"front", {{"id", "update"}}}};
  const JSON closed = {{"close", {{"id", "update"}, {"notified", false}}}};
  onScreen.show(UpdateState::checking());
  onScreen.show(UpdateState::upToDate());
  EXPECT_EQ(panels(), (std::vector<JSON>{present, front, front}));
  EXPECT_NE(mac.panels.windowContent("update")->dump().find("Vantrel Zidaz is up to date"), std::string::npos);
  ASSERT_TRUE(mac.panels.pressWindow("update", "return")) << "OK";
  EXPECT_FALSE(mac.panels.isWindowVisible("update"));
  EXPECT_FALSE(mac.panels.pressWindow("update", "return"));
  onScreen.show(UpdateState::ready(sample()));
  EXPECT_TRUE(mac.panels.isWindowVisible("update"));
  ASSERT_TRUE(mac.panels.pressWindow("update", "escape")) << "Later";
  EXPECT_EQ(panels(), (std::vector<JSON>{present, front, front, closed, front, closed}));
  EXPECT_EQ(mac.defaults.value("updates.skipped"), std::nullopt);
  EXPECT_EQ(model.state(), UpdateState::ready(sample()));
}

TEST_F(UpdateWindowTest, SkipStoresTheVersionAndCloses) {
  window.show(UpdateState::ready(sample()));
  presenter.press("update", UpdateActions::kSkip);
  EXPECT_EQ(mac.defaults.string("updates.skipped"), "1.1.0");
  EXPECT_FALSE(presenter.isOpen("update"));
}

TEST_F(UpdateWindowTest, AReleaseWithoutAChecksumIsRefusedAndSoIsTryingAgain) {
  Updates::Release unchecked = sample();
  unchecked.sha256.reset();
  window.show(UpdateState::ready(unchecked));
  presenter.press("update", UpdateActions::kInstall);
  dispatcher.runUntilIdle();
  EXPECT_EQ(model.state(), UpdateState::failed(UpdateModel::kNoCheck, unchecked));
  EXPECT_EQ(presenter.buttonTitles("update"), (std::vector<std::string>{"Close", "Try Again"}));
  presenter.press("update", UpdateActions::kTryAgain);
  dispatcher.runUntilIdle();
  EXPECT_EQ(model.state(), UpdateState::failed(UpdateModel::kNoCheck, unchecked));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateWindowTest, AFailedInstallOffersTryAgainAndASecondInstallStartsNothing) {
  // The running copy is unsigned, so the installer refuses.
  testing::makeBundle(mac.app(), "1.0.0");
  window.show(UpdateState::ready(sample()));
  presenter.press("update", UpdateActions::kInstall);
  EXPECT_EQ(model.state(), UpdateState::installing(sample()));
  // While it runs another install (the menu's item, a manual check's ready state) starts nothing.
  Updates::Release other = sample();
  other.version = "1.2.0";
  model.install(other);
  EXPECT_EQ(model.state(), UpdateState::installing(sample()));
  dispatcher.runUntilIdle();
  EXPECT_EQ(model.state(), UpdateState::failed(UpdateInstaller::kUnsignedCopy, sample()));
  EXPECT_EQ(presenter.texts("update")[1], UpdateInstaller::kUnsignedCopy);
  EXPECT_EQ(mac.toolCalls("codesign").size(), 1u) << "one install ran";
  EXPECT_EQ(mac.terminations, 0);
  // Try Again installs the same release again.
  presenter.press("update", UpdateActions::kTryAgain);
  EXPECT_EQ(model.state(), UpdateState::installing(sample()));
  dispatcher.runUntilIdle();
  EXPECT_EQ(mac.toolCalls("codesign").size(), 2u);
}

TEST_F(UpdateWindowTest, ASuccessfulInstallRelaunchesAndTerminates) {
  testing::makeBundle(mac.app(), "1.0.0");
  const fs::path identity = mac.work.path() / "team1.pem";
  testing::writeFile(identity, authority.identity("TEAM1"));
  ASSERT_TRUE(testing::runStandInTool("codesign", {"--sign", identity.string(), mac.app().string()}));
  const fs::path folder = mac.work.path() / "image";
  testing::makeBundle(folder / "Vantrel Zidaz.app", "1.1.0");
  ASSERT_TRUE(testing::runStandInTool("codesign", {"--sign", identity.string(), (folder / "Vantrel Zidaz.app").string()}));
  const fs::path dmg = mac.work.path() / "Z.dmg";
  ASSERT_TRUE(testing::runStandInTool("hdiutil", {"create", "-srcfolder", folder.string(), dmg.string()}));
  {
    std::lock_guard guard(lock);
    image = *readFile(dmg);
  }
  Updates::Release release{.version = "1.1.0",
                           .download = server.base() + "/download/Z.dmg",
                           .sha256 = UpdateInstaller::hexDigest(crypto::sha256(image)),
                           .size = static_cast<int64_t>(image.size())};
  window.show(UpdateState::ready(release));
  presenter.press("update", UpdateActions::kInstall);
  dispatcher.runUntilIdle();
  EXPECT_EQ((*readPropertyList(mac.app() / "Contents/Info.plist"))["CFBundleShortVersionString"], "1.1.0");
  const auto relaunches = mac.journal.entries("application");
  ASSERT_GE(relaunches.size(), 3u);
  EXPECT_EQ(relaunches[relaunches.size() - 2].effect, "relaunch");
  EXPECT_EQ(relaunches[relaunches.size() - 2].details["bundlePath"], testing::UpdateMac::kApp);
  EXPECT_EQ(relaunches.back().effect, "terminate");
  EXPECT_EQ(mac.terminations, 1);
  // The window stays in its installing state until the process ends.
  EXPECT_EQ(model.state(), UpdateState::installing(release));
}

}  // namespace
}  // namespace zidaz
