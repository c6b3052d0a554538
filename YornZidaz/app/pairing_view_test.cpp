#include "app/pairing_view.h"

#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

bool hasQR(const JSON& view) {
  if (view.value("image", "") == "qr") return true;
  for (const auto& child : view.value("children", JSON::array()))
    if (hasQR(child)) return true;
  return false;
}

std::vector<std::string> titles(const JSON& view) {
  std::vector<std::string> found;
  if (view.value("view", "") == "button") found.push_back(view["title"]);
  for (const auto& child : view.value("children", JSON::array())) {
    auto inner = titles(child);
    found.insert(found.end(), inner.begin(), inner.end());
  }
  return found;
}

TEST(PairingViewTest, CopyTwicePutsTheLinkConcealedAndTheJournalNeverHoldsIt) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  const std::string link = "zaduzore://pair?port=8787&key=c2VjcmV0LWtleS0xMjM0NTY3ODkw&name=Studio";
  PairingView view(link, mac.pasteboard);
  EXPECT_EQ(titles(view.body().toJSON()), std::vector<std::string>{"Copy pairing link"});
  EXPECT_TRUE(hasQR(view.body().toJSON()));
  EXPECT_EQ(view.body().toJSON().dump().find("c2VjcmV0"), std::string::npos);

  for (int press = 0; press < 2; ++press) {
    ASSERT_TRUE(view.perform(PairingView::kCopyAction));
    EXPECT_EQ(mac.pasteboard.string(), link);
    EXPECT_TRUE(mac.pasteboard.concealed());
    EXPECT_EQ(titles(view.body().toJSON()), std::vector<std::string>{"Copied"});
  }
  EXPECT_FALSE(view.perform("approve"));
  EXPECT_EQ(mac.effects("pasteboard"),
            (std::vector<std::string>{"clearContents", "setString", "clearContents", "setString"}));
  for (const auto& entry : mac.journal.entries("pasteboard")) {
    EXPECT_EQ(entry.details.dump().find("c2VjcmV0"), std::string::npos);
    if (entry.effect == "setString") {
      EXPECT_EQ(entry.details["characters"], link.size());
      EXPECT_EQ(entry.details["concealed"], true);
    }
  }
}

TEST(PairingViewTest, ALinkTooLongForACodeShowsTheRestWithoutOne) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  PairingView view("https://vantrel.example/pair?" + std::string(3000, 'k'), mac.pasteboard);
  JSON json = view.body().toJSON();
  EXPECT_FALSE(hasQR(json));
  EXPECT_EQ(titles(json), std::vector<std::string>{"Copy pairing link"});
  EXPECT_NE(json.dump().find("Scan with your iPad/iPhone\u2019s camera"), std::string::npos);
}

}  // namespace
}  // namespace zidaz
