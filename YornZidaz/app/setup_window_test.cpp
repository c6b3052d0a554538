#include "app/setup_window.h"

#include "app/testing/setup_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

using Step = SetupView::Step;
using testing::SetupMac;

struct Window : SetupMac {
  explicit Window(JSON accessibility = {{"trusted", false}}) : SetupMac(JSON{{"accessibility", accessibility}}) {}
  SetupWindow window{context(), [] { return std::string("zaduzore://pair?key=secret"); }};
  std::vector<JSON> panels() const {
    std::vector<JSON> out;
    for (const auto& entry : mac.journal.entries("panels")) out.push_back({{entry.effect, entry.details}});
    return out;
  }
};

const JSON kPresent = {{"present", {{"id", "setup"}, {"width", 640}, {"height", 600}}}};
const JSON kFront = {{"front", {{"id", "setup"}}}};
JSON closeEffect(bool notified) { return {{"close", {{"id", "setup"}, {"notified", notified}}}}; }

TEST(SetupWindowTest, PresentShowsInFrontWithTheRegularPolicy) {
  Window w;
  w.window.present();
  EXPECT_EQ(w.panels(), (std::vector<JSON>{kPresent, kFront}));
  EXPECT_EQ(w.mac.effects("application"), (std::vector<std::string>{"setRegularPolicy", "activate"}));
  ASSERT_TRUE(w.window.view());
  EXPECT_EQ(w.window.view()->step(), Step::welcome);
  EXPECT_EQ(w.mac.defaults.string("setup.step"), "welcome");
  EXPECT_TRUE(w.desk->setupWindow && w.desk->setupWindow->isVisible());
  // The user's presses reach the view; the content follows it.
  ASSERT_TRUE(w.mac.panels.pressWindow("setup", "return"));
  EXPECT_EQ(w.window.view()->step(), Step::getApp);
  EXPECT_NE(w.mac.panels.windowContent("setup")->dump().find("I Have the App"), std::string::npos);
}

TEST(SetupWindowTest, ShowWhileOpenReplacesTheWindowWithoutItsCloser) {
  Window w;
  w.window.show(Step::control, true);
  SetupView* first = w.window.view();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->cameBack());
  first->perform("control.allow");
  EXPECT_EQ(w.dispatcher.pendingTimers(), 1u) << "the checks poll";
  w.window.show(Step::restart, false);
  EXPECT_EQ(w.panels(), (std::vector<JSON>{kPresent, kFront, closeEffect(false), kPresent, kFront}));
  EXPECT_EQ(w.window.view()->step(), Step::restart);
  EXPECT_FALSE(w.window.view()->askedControl()) << "fresh state";
  EXPECT_FALSE(w.window.view()->cameBack());
  EXPECT_EQ(w.mac.defaults.string("setup.step"), "restart");
  const auto effects = w.mac.effects("application");
  EXPECT_EQ(std::count(effects.begin(), effects.end(), "setAccessoryPolicy"), 0) << "the Dock icon stays";
  EXPECT_EQ(w.dispatcher.pendingTimers(), 1u) << "the old checks stopped";
}

TEST(SetupWindowTest, TheUsersCloseAndComingBackToTheSameWindow) {
  Window w;
  w.window.show(Step::input, false);
  w.window.view()->perform("next");
  ASSERT_TRUE(w.mac.panels.pressWindow("setup", StandInPanels::kClose));
  EXPECT_FALSE(w.window.isVisible());
  EXPECT_FALSE(w.mac.defaults.value("setup.step"));
  EXPECT_FALSE(w.desk->setupIsShowing);
  EXPECT_EQ(w.mac.effects("application").back(), "setAccessoryPolicy");
  // The checks keep polling after the window closed.
  EXPECT_EQ(w.dispatcher.pendingTimers(), 1u);
  // The menu's present shows the same window at the step the user left.
  w.window.present();
  EXPECT_EQ(w.window.view()->step(), Step::cleanup);
  const auto effects = w.panels();
  EXPECT_EQ(effects.back(), kFront);
  EXPECT_EQ(std::count(effects.begin(), effects.end(), kPresent), 1);
  // Closed again, frontOrResume opens afresh at "setup.step", which the close removed: welcome.
  w.mac.panels.pressWindow("setup", StandInPanels::kClose);
  w.window.frontOrResume();
  EXPECT_EQ(w.window.view()->step(), Step::welcome);
  EXPECT_TRUE(w.window.isVisible());
}

TEST(SetupWindowTest, FinishMarksTheSetupDoneAndCloses) {
  Window w;
  w.window.show(Step::done, false);
  ASSERT_TRUE(w.mac.panels.pressWindow("setup", "return"));
  EXPECT_EQ(w.mac.defaults.boolean("setup.done"), true);
  EXPECT_FALSE(w.mac.defaults.value("setup.step"));
  EXPECT_FALSE(w.desk->setupIsShowing);
  EXPECT_FALSE(w.window.isVisible());
  EXPECT_EQ(w.panels().back(), closeEffect(true));
  EXPECT_EQ(w.mac.effects("application").back(), "setAccessoryPolicy");
}

TEST(SetupWindowTest, APairingRequestShowsOnThePairPage) {
  Window w;
  w.window.show(Step::pair, false);
  EXPECT_TRUE(w.desk->setupIsShowing);
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  auto reply = w.desk->handlePairRequest(JSON{{"key", key}, {"device", "Mira’s iPad"}}.dump());
  ASSERT_EQ(reply.status, 200);
  EXPECT_FALSE(w.mac.panels.isVisible(PairingDesk::kPanelID)) << "no approval panel";
  EXPECT_EQ(w.panels().back(), kFront) << "the window comes forward";
  const std::string page = w.mac.panels.windowContent("setup")->dump();
  EXPECT_NE(page.find(w.desk->current()->code), std::string::npos) << "the code block on the page";
  ASSERT_TRUE(w.mac.panels.pressWindow("setup", "return"));
  EXPECT_EQ(w.desk->current()->answer, PairingDesk::Answer::approved);
  EXPECT_EQ(w.window.view()->forwardButton().label, "Skip for Now");
  w.desk->heard("Mira’s iPad");
  EXPECT_NE(w.mac.panels.windowContent("setup")->dump().find("Paired with Mira’s iPad"), std::string::npos);
  EXPECT_EQ(w.window.view()->forwardButton().label, "Continue");
}

TEST(SetupWindowTest, TheViewComesForwardWhenTrustArrives) {
  Window w(JSON{{"trusted", false}, {"onPrompt", "grant"}});
  w.window.show(Step::control, false);
  w.window.view()->perform("control.allow");  // the stand-in grants at once, seen at the next refresh
  const size_t before = w.panels().size();
  w.dispatcher.advance(1.0);
  EXPECT_TRUE(w.window.view()->checks().control);
  ASSERT_EQ(w.panels().size(), before + 1);
  EXPECT_EQ(w.panels().back(), kFront);
}

}  // namespace
}  // namespace zidaz
