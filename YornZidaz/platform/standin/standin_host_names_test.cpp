#include "platform/standin/standin_host_names.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class FixedHostNames final : public HostNames {
 public:
  std::optional<std::string> computerName() const override { return "This Machine"; }
  std::optional<std::string> localHostName() const override { return "this-machine"; }
};

TEST(StandInHostNames, TakesTheDescribedNamesElseThisMachines) {
  struct Case {
    const char* name;
    JSON description;
    std::optional<std::string> computerName;
    std::optional<std::string> localHostName;
  };
  const Case cases[] = {
      {"no section", JSON::object(), "This Machine", "this-machine"},
      {"keys absent", {{"hostNames", JSON::object()}}, "This Machine", "this-machine"},
      {"names given",
       {{"hostNames", {{"computerName", "Anna's MacBook Pro"}, {"localHostName", "Annas-MacBook-Pro"}}}},
       "Anna's MacBook Pro", "Annas-MacBook-Pro"},
      {"null means none", {{"hostNames", {{"computerName", nullptr}, {"localHostName", nullptr}}}}, std::nullopt,
       std::nullopt},
      {"one of each", {{"hostNames", {{"computerName", "Studio"}, {"localHostName", nullptr}}}}, "Studio",
       std::nullopt},
      {"another type is not a name", {{"hostNames", {{"computerName", 7}}}}, "This Machine", "this-machine"},
  };
  ManualClock clock;
  Journal journal(clock);
  FixedHostNames real;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInMac mac = StandInMac::fromDescription(journal, c.description);
    StandInHostNames names(mac, &real);
    EXPECT_EQ(names.computerName(), c.computerName);
    EXPECT_EQ(names.localHostName(), c.localHostName);
    // Without this machine behind it, a name the description leaves out is none.
    StandInHostNames alone(mac, nullptr);
    EXPECT_EQ(alone.computerName(), c.computerName == "This Machine" ? std::nullopt : c.computerName);
    EXPECT_EQ(alone.localHostName(), c.localHostName == "this-machine" ? std::nullopt : c.localHostName);
  }
}

TEST(StandInHostNames, FollowsTheModelAsItChanges) {
  ManualClock clock;
  Journal journal(clock);
  FixedHostNames real;
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInHostNames names(mac, &real);
  mac.change([](JSON& model) { model["hostNames"]["computerName"] = "Renamed"; });
  EXPECT_EQ(names.computerName(), "Renamed");
}

}  // namespace
}  // namespace zidaz
