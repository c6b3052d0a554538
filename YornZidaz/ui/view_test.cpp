#include "ui/look.h"
#include "ui/qr_image.h"
#include "ui/view.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(ViewTest, JSONKeepsTextsAndButtonsWhereToolsReadThem) {
  View window = windowLook(vstack(12, {text("Hello").styled({.style = TextStyle::title2}),
                                       button("Pair", {.kind = LookButton::Kind::main}, "approve", "return")})
                               .padding(28));
  JSON json = window.toJSON();
  std::string dump = json.dump();
  // Outermost last: the foreground of the window look wraps its wallpaper background.
  EXPECT_EQ(json["view"], "foreground");
  EXPECT_EQ(json["children"][0]["view"], "background");
  EXPECT_EQ(json["children"][0]["children"][1]["view"], "wallpaper");
  const JSON& stack = json["children"][0]["children"][0]["children"][0];
  ASSERT_EQ(stack["view"], "vstack");
  EXPECT_EQ(stack["children"][0]["text"], "Hello");
  EXPECT_EQ(stack["children"][0]["font"]["size"], 17);
  const JSON& pair = stack["children"][1];
  EXPECT_EQ(pair["title"], "Pair");
  EXPECT_EQ(pair["key"], "return");
  EXPECT_EQ(pair["action"], "approve");
  EXPECT_EQ(pair["look"], "main");
}

TEST(ViewTest, QRNodesNeverCarryTheirText) {
  const std::string secret = "zaduzore://pair?key=c2VjcmV0IGtleQ%3D%3D";
  View node = qrView(qrImage(secret));
  std::string dump = node.toJSON().dump();
  EXPECT_EQ(dump.find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(node.toJSON()["modules"], qrImage(secret)->modules);
}

TEST(ViewTest, TextStylesAtThePlatformsSizes) {
  struct Case {
    TextStyle style;
    double size;
    FontWeight weight;
  };
  for (const Case& c : {Case{TextStyle::body, 13, FontWeight::regular}, Case{TextStyle::callout, 12, FontWeight::regular},
                        Case{TextStyle::caption, 10, FontWeight::regular}, Case{TextStyle::headline, 13, FontWeight::bold},
                        Case{TextStyle::title2, 17, FontWeight::regular}, Case{TextStyle::title3, 15, FontWeight::regular}}) {
    Font font{.style = c.style};
    EXPECT_EQ(font.pointSize(), c.size);
    EXPECT_EQ(font.resolvedWeight(), c.weight);
  }
  EXPECT_EQ((Font{.style = TextStyle::body, .size = 46}).pointSize(), 46);
}

TEST(ViewTest, LookButtonMeasures) {
  LookButton regular{.kind = LookButton::Kind::main};
  LookButton small{.kind = LookButton::Kind::normal, .small = true};
  EXPECT_EQ(regular.minimumHeight(), 36);
  EXPECT_EQ(regular.horizontalPadding(), 18);
  EXPECT_EQ(regular.cornerRadius(), 12);
  EXPECT_EQ(regular.labelFont().pointSize(), 13);
  EXPECT_EQ(small.minimumHeight(), 28);
  EXPECT_EQ(small.horizontalPadding(), 12);
  EXPECT_EQ(small.cornerRadius(), 9);
  EXPECT_EQ(small.labelFont().style, TextStyle::callout);
  EXPECT_EQ(small.labelFont().resolvedWeight(), FontWeight::semibold);
  EXPECT_EQ((LookButton{.enabled = false}).opacity(), 0.45);
  EXPECT_EQ(regular.opacity(true), 0.85);
  EXPECT_EQ(regular.scale(true), 0.97);
}

}  // namespace
}  // namespace zidaz
