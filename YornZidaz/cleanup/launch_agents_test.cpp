#include "cleanup/deep_clean.h"

#include "base/temporary_folder.h"
#include "platform/testing/described_mac.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace zidaz {
namespace {

namespace fs = std::filesystem;

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}
std::string key(const std::string& name, const std::string& value) {
  return "<key>" + name + "</key>" + value;
}
std::string text(const std::string& value) { return "<string>" + value + "</string>"; }

class LaunchAgentsTest : public ::testing::Test {
 protected:
  TemporaryFolder root;
  ManualDispatcher dispatcher;
  std::optional<testing::DescribedMac> mac;
  std::unique_ptr<DeepClean> engine;
  std::string home;
  const std::string uid = std::to_string(::getuid());

  void make(const JSON& launchd) {
    mac.emplace(dispatcher, JSON{{"paths", {{"root", root.path().string()}}}, {"launchd", launchd}});
    home = mac->mac.home.path().string();
    engine = std::make_unique<DeepClean>(mac->platform, dispatcher, nullptr);
  }
  void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    test_support::writeText(file, content);
  }
  JSON scannedAgents() {
    engine->state(true);
    dispatcher.runUntilIdle();
    return engine->state(false)["agents"];
  }
  static const JSON* agent(const JSON& agents, const std::string& label, bool yours) {
    for (const auto& record : agents)
      if (record["label"] == label && record["yours"] == yours) return &record;
    return nullptr;
  }
};

TEST_F(LaunchAgentsTest, TheThreeFoldersAreListedWithWhatLaunchdSaysSortedYoursFirst) {
  make({{"jobs", JSON::array({{{"label", "com.me.sync"}, {"pid", 321}, {"status", 0}},
                              {{"label", "com.x.helper"}, {"pid", 5}},
                              {{"label", "com.me.idle"}, {"status", 78}},
                              {{"label", "com.vendor.agent"}}})},
        {"disabled", JSON::array({"com.me.off"})}});
  const fs::path mine = fs::path(home) / "Library/LaunchAgents";
  const fs::path agents = root.path() / "Library/LaunchAgents";
  const fs::path daemons = root.path() / "Library/LaunchDaemons";
  write(mine / "com.me.sync.plist",
        plist(key("Label", text("com.me.sync")) + key("ProgramArguments", "<array>" + text(home + "/bin/sync") + text("-q") + "</array>") +
              key("RunAtLoad", "<true/>")));
  write(mine / "nolabel.plist", plist(key("Program", text("/usr/bin/thing")) + key("KeepAlive", "<false/>")));
  write(mine / "com.x.plist", plist(key("Label", text("com.x"))));
  write(mine / "com.me.off.plist", plist(key("Label", text("com.me.off")) + key("RunAtLoad", "<true/>")));
  write(mine / "com.me.idle.plist", plist(key("Label", text("com.me.idle"))));
  write(mine / "notes.txt", plist(key("Label", text("not.an.agent"))));
  write(agents / "com.vendor.agent.plist",
        plist(key("Label", text("com.vendor.agent")) +
              key("Program", text("/Applications/Sample.app/Contents/MacOS/Sample")) +
              key("StartInterval", "<integer>3600</integer>") + key("KeepAlive", "<true/>")));
  write(root.path() / "Applications/Sample.app/Contents/MacOS/Sample", "#!/bin/sh\n");
  write(root.path() / "Applications/Sample.app/Contents/Info.plist",
        plist(key("CFBundleIdentifier", text("com.vendor.sample"))));
  write(daemons / "com.me.sync.plist", plist(key("Label", text("com.me.sync"))));
  write(daemons / "broken.plist", "bplist00 not xml");

  JSON listed = scannedAgents();
  std::vector<std::string> order;
  for (const auto& record : listed) order.push_back(record["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"com.me.idle", "com.me.off", "com.me.sync", "com.x", "nolabel", "Sample",
                                             "broken", "com.me.sync"}));

  const JSON* sync = agent(listed, "com.me.sync", true);
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(*sync, (JSON{{"label", "com.me.sync"}, {"when", "When you log in"}, {"program", "~/bin/sync"},
                         {"name", "com.me.sync"}, {"path", (mine / "com.me.sync.plist").string()}, {"yours", true},
                         {"system", false}, {"running", true}, {"gone", true}, {"bundle", ""}, {"on", true}}));
  const JSON* vendor = agent(listed, "com.vendor.agent", false);
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(*vendor, (JSON{{"label", "com.vendor.agent"}, {"when", "On a schedule"},
                           {"program", "/Applications/Sample.app/Contents/MacOS/Sample"}, {"name", "Sample"},
                           {"path", "/Library/LaunchAgents/com.vendor.agent.plist"}, {"yours", false},
                           {"system", true}, {"running", false}, {"gone", false}, {"bundle", "com.vendor.sample"},
                           {"on", true}}));

  const struct {
    const char* label;
    bool yours;
    const char* when;
    bool running;
    bool on;
  } rows[] = {
      {"nolabel", true, "Always running", false, false},  // KeepAlive false still keeps it alive
      {"com.x", true, "When needed", false, false},        // only "com.x.helper" is loaded
      {"com.me.off", true, "When you log in", false, false},
      {"com.me.idle", true, "When needed", false, true},    // loaded, not running
      {"com.me.sync", false, "When needed", true, true},  // launchd knows the job by its label alone
      {"broken", false, "When needed", false, true},
  };
  for (const auto& row : rows) {
    const JSON* record = agent(listed, row.label, row.yours);
    ASSERT_NE(record, nullptr) << row.label;
    EXPECT_EQ((*record)["when"], row.when) << row.label;
    EXPECT_EQ((*record)["running"], row.running) << row.label;
    EXPECT_EQ((*record)["on"], row.on) << row.label;
  }
  EXPECT_EQ(agent(listed, "nolabel", true)->at("gone"), true);
  EXPECT_EQ(agent(listed, "not.an.agent", true), nullptr);
  EXPECT_EQ(mac->toolCalls("launchctl"),
            (std::vector<std::vector<std::string>>{{"list"}, {"print-disabled", "gui/" + uid}}));
}

TEST_F(LaunchAgentsTest, OnlyTheUsersOwnAgentsAreSwitchedAndTheRecordShowsTheNewState) {
  make({{"jobs", JSON::array({{{"label", "com.me.sync"}, {"pid", 321}}})}});
  const fs::path mine = fs::path(home) / "Library/LaunchAgents/com.me.sync.plist";
  write(mine, plist(key("Label", text("com.me.sync"))));
  write(root.path() / "Library/LaunchAgents/com.vendor.agent.plist", plist(key("Label", text("com.vendor.agent"))));
  write(root.path() / "Library/LaunchDaemons/com.me.sync.plist", plist(key("Label", text("com.me.sync"))));
  scannedAgents();
  const std::size_t listings = mac->toolCalls("launchctl").size();

  for (const char* label : {"com.vendor.agent", "com.nobody"})
    EXPECT_EQ(engine->setZidaz(label, false), "That item is not one Vantrel can switch.") << label;
  EXPECT_EQ(mac->toolCalls("launchctl").size(), listings) << "a refusal runs nothing";

  EXPECT_EQ(engine->setZidaz("com.me.sync", false), std::nullopt);
  JSON agents = engine->state(false)["agents"];
  EXPECT_EQ(agent(agents, "com.me.sync", true)->at("on"), false);
  EXPECT_EQ(agent(agents, "com.me.sync", true)->at("running"), true) << "running is not changed";
  EXPECT_EQ(agent(agents, "com.me.sync", false)->at("on"), true);

  EXPECT_EQ(engine->setZidaz("com.me.sync", true), std::nullopt);
  EXPECT_EQ(engine->state(false)["agents"][0]["on"], true);
  auto calls = mac->toolCalls("launchctl");
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(listings));
  const std::string target = "gui/" + uid + "/com.me.sync";
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"bootout", target},
                                                          {"disable", target},
                                                          {"enable", target},
                                                          {"bootstrap", "gui/" + uid, mine.string()}}));
}

TEST(LaunchAgentsOrderTest, YoursFirstThenByNameWithMissingFieldsAsNotYoursAndEmpty) {
  const JSON a{{"yours", true}, {"name", "b"}}, b{{"yours", true}, {"name", "a"}}, c{{"yours", false}, {"name", "a"}},
      d{{"name", "0"}}, e{{"yours", "yes"}};
  EXPECT_TRUE(DeepClean::launchZidazOrder(b, a));
  EXPECT_FALSE(DeepClean::launchZidazOrder(a, b));
  EXPECT_TRUE(DeepClean::launchZidazOrder(a, c));
  EXPECT_FALSE(DeepClean::launchZidazOrder(c, a));
  EXPECT_TRUE(DeepClean::launchZidazOrder(e, d)) << "a missing name is empty; a yours that is no Boolean is not yours";
  EXPECT_FALSE(DeepClean::launchZidazOrder(d, e));
}

}  // namespace
}  // namespace zidaz
