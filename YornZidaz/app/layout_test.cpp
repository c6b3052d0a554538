#include "app/layout.h"

#include "app/pairing_view.h"
#include "platform/testing/test_mac.h"
#include "ui/look.h"
#include "zidaz/trust/pairing_views.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

// Every text keeps, when laid out again at its frame's width, the lines it was measured with.
void expectTextsKeepTheirLines(const LaidOut& node) {
  if (node.view->kind == View::Kind::text) {
    Size drawn = TextEngine::size(node.text);
    EXPECT_EQ(drawn.height, node.frame.height) << node.view->text;
    EXPECT_LE(drawn.width, node.frame.width) << node.view->text;
  }
  for (const auto& child : node.children) expectTextsKeepTheirLines(child);
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (engine.loadedFonts() < TextEngine::fontFiles().size()) GTEST_SKIP() << "fonts-inter or fonts-dejavu-core missing";
  }
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  TextEngine engine;
};

TEST_F(LayoutTest, PairingCodeViewCardAndCodeSitWhereTheLookPutsThem) {
  PairingView pairing("https://vantrel.example/pair", mac.pasteboard);
  View window = pairing.body().frame(420, 600);
  LaidOut laidOut = layOut(window, {420, 600}, engine);
  const LaidOut* card = laidOut.withTag("card");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->frame.width, 384);
  EXPECT_EQ(card->frame.x, 18);
  // The window's height grows to what it is offered; the card sits in its middle.
  EXPECT_NEAR(card->frame.midY(), 300, 0.5);
  EXPECT_GT(card->frame.height, 260 + 2 * 14 + 2 * 28);
  const LaidOut* qr = laidOut.withTag("qr");
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->frame.width, 260);
  EXPECT_EQ(qr->frame.height, 260);
  EXPECT_EQ(qr->frame.x, 80);
  // The explanation wraps inside the card's padding, lines centred.
  const LaidOut* explanation = laidOut.find([](const View& v) { return v.text.rfind("Easiest:", 0) == 0; });
  ASSERT_TRUE(explanation);
  EXPECT_LE(explanation->frame.width, 384 - 56);
  EXPECT_GT(explanation->frame.height, 3 * 12);
  EXPECT_NEAR(explanation->frame.midX(), 210, 0.5);
  expectTextsKeepTheirLines(laidOut);
  // The wallpaper covers the whole window.
  const LaidOut* paper = laidOut.find([](const View& v) { return v.kind == View::Kind::wallpaper; });
  ASSERT_TRUE(paper);
  EXPECT_EQ(paper->frame, (Frame{0, 0, 420, 600}));
}

TEST_F(LayoutTest, ApprovalBlockIsFourHundredPointsWide) {
  View window = windowLook(cardBackground(pairCodeBlock("Mira\u2019s iPad", "418 205").padding(28).frame(400, std::nullopt), 26)
                               .tagged("card")
                               .padding(18))
                    .frame(436, 400);
  LaidOut laidOut = layOut(window, {436, 400}, engine);
  const LaidOut* card = laidOut.withTag("card");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->frame.width, 400);
  EXPECT_EQ(card->frame.x, 18);
  // The code's row is stretched to the block's width inside the padding.
  const LaidOut* code = laidOut.withTag("code");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->frame.width, 400 - 56);
  const LaidOut* digits = laidOut.withText("418 205");
  ASSERT_TRUE(digits);
  EXPECT_GE(code->frame.height, digits->frame.height + 20);
  // The code, with its letter spacing, stays on one line.
  EXPECT_LT(digits->frame.height, 46 * 1.5);
  expectTextsKeepTheirLines(laidOut);
  // The two buttons side by side, 12 apart, "Pair" on the right.
  const LaidOut* deny = laidOut.withText("Don\u2019t Pair");
  const LaidOut* pair = laidOut.withText("Pair");
  ASSERT_TRUE(deny && pair);
  EXPECT_NEAR(pair->frame.x - deny->frame.maxX(), 12, 0.01);
  EXPECT_EQ(pair->frame.y, deny->frame.y);
}

TEST_F(LayoutTest, LookButtonSizes) {
  struct Case {
    LookButton look;
    double height, padding;
  };
  for (const Case& c : {Case{{.kind = LookButton::Kind::main}, 36, 18},
                        Case{{.kind = LookButton::Kind::normal, .small = true}, 28, 12},
                        Case{{.kind = LookButton::Kind::quiet}, 36, 18}}) {
    View row = hstack(0, {button("Copy pairing link", c.look, "copy")});
    LaidOut laidOut = layOut(row, {300, 100}, engine);
    const LaidOut* node = laidOut.withText("Copy pairing link");
    ASSERT_TRUE(node);
    EXPECT_GE(node->frame.height, c.height);
    EXPECT_LT(node->frame.height, c.height + 1);
    Size title = TextEngine::size(node->text);
    EXPECT_NEAR(node->frame.width, title.width + 2 * c.padding, 0.01);
  }
}

TEST_F(LayoutTest, TextWrapsAtTheOfferedWidthAndStacksAddTheirSpacing) {
  const std::string words = "The iPad/iPhone can then control this Mac: volume, brightness, windows and anything else you allow.";
  View column = vstack(10, {text(words).styled({.style = TextStyle::caption}), text("x")}).frame(120, std::nullopt);
  LaidOut laidOut = layOut(column, {300, 400}, engine);
  const LaidOut* paragraph = laidOut.withText(words);
  const LaidOut* after = laidOut.withText("x");
  ASSERT_TRUE(paragraph && after);
  EXPECT_LE(paragraph->frame.width, 120);
  EXPECT_GT(paragraph->frame.height, 3 * 10);
  EXPECT_NEAR(after->frame.y, paragraph->frame.maxY() + 10, 0.01);
  // A spacer takes what the row leaves.
  View line = hstack(0, {text("a"), spacer(), text("b")}).frameFilling(true, false);
  LaidOut row = layOut(line, {300, 50}, engine);
  EXPECT_NEAR(row.withText("b")->frame.maxX(), 300, 0.01);
  EXPECT_EQ(row.withText("a")->frame.x, 0);
}

}  // namespace
}  // namespace zidaz
