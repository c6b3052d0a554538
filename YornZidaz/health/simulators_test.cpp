#include "health/simulators.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/standin/standin_path_map.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace zidaz {
namespace {

using test_support::writeText;

// A device id made of one repeated hexadecimal digit.
std::string deviceID(char digit) {
  std::string id(36, digit);
  for (size_t dash : {8, 13, 18, 23}) id[dash] = '-';
  return id;
}

void writeProgram(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  writeText(file, text);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// A Mac whose system folders are a fixture tree, with a stand-in simctl that
// the test writes as a shell script: it notes each call's arguments, then does what the test says.
class SimulatorsTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  std::filesystem::path root = folder.path() / "mac";
  std::filesystem::path tools = folder.path() / "tools";
  ManualClock clock;
  Journal journal{clock};
  StandInMac mac = StandInMac::fromDescription(journal, {{"paths", {{"root", root.string()}}}});
  StandInPathMap paths{mac, tools};
  PosixToolRunner runner;
  Simulators simulators{runner, paths, clock};

  // Developer tools in a folder of the Mac: the tool's place holds an executable file.
  void installDeveloperTools(const std::string& developer = "/Applications/Xcode.app/Contents/Developer") {
    writeProgram(root / developer.substr(1) / "usr/bin/simctl", "#!/bin/sh\n");
  }
  void simctl(const std::string& body) {
    writeProgram(tools / "simctl", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (folder.path() / "calls").string() +
                                       "'\n" + body + "\n");
  }
  // A file the script can print.
  std::string fixture(const std::string& name, const std::string& text) {
    writeText(folder.path() / name, text);
    return "'" + (folder.path() / name).string() + "'";
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::ifstream file(folder.path() / "calls");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  void later(double seconds) { clock.set(clock.now() + seconds); }
};

TEST_F(SimulatorsTest, AMacWithoutDeveloperToolsRunsNothing) {
  simctl("exit 0");
  EXPECT_EQ(simulators.simctlPath(), std::nullopt);
  EXPECT_TRUE(simulators.booted().empty());
  EXPECT_EQ(simulators.eraseAll().error,
            "The simulators could not be listed. Xcode's tools may not be installed on this Mac.");
  EXPECT_EQ(simulators.shutDown(std::nullopt),
            "The simulators could not be shut down. Xcode's tools may not be installed on this Mac.");
  EXPECT_EQ(simulators.unavailableCount(), std::nullopt);
  EXPECT_EQ(simulators.run({"simctl", "delete", "unavailable"}, 120), std::nullopt);
  EXPECT_TRUE(calls().empty());
}

TEST_F(SimulatorsTest, FindsTheToolInTheChosenDeveloperFolderFirstAndCachesTheAnswer) {
  const std::string xcode = "/Applications/Xcode.app/Contents/Developer/usr/bin/simctl";
  const std::string beta = "/Applications/Xcode-beta.app/Contents/Developer/usr/bin/simctl";
  installDeveloperTools();
  EXPECT_EQ(simulators.simctlPath(), xcode);

  installDeveloperTools("/Applications/Xcode-beta.app/Contents/Developer");
  std::filesystem::create_directories(root / "var/db");
  std::filesystem::create_symlink("/Applications/Xcode-beta.app/Contents/Developer", root / "var/db/xcode_select_link");
  later(59);
  EXPECT_EQ(simulators.simctlPath(), xcode);  // the answer is kept for 60 s
  later(2);
  EXPECT_EQ(simulators.simctlPath(), beta);

  // A file that cannot be run is no tool.
  std::filesystem::permissions(root / beta.substr(1), std::filesystem::perms::owner_read);
  later(61);
  EXPECT_EQ(simulators.simctlPath(), xcode);
  std::filesystem::remove(root / xcode.substr(1));
  later(61);
  EXPECT_EQ(simulators.simctlPath(), std::nullopt);
}

TEST_F(SimulatorsTest, ReadsBootedLines) {
  const std::string listing =
      "== Devices ==\n"
      "-- iOS 17.5 --\n"
      "    iPhone 15 (" + deviceID('1') + ") (Booted) \n"
      "    iPad Pro (12.9-inch) (6th generation) (" + deviceID('A') + ") (Booted)\n"
      "    iPhone SE (3rd generation) (" + deviceID('2') + ") (Shutdown) \n"
      "\n"
      "\tApple Watch (" + deviceID('c') + ") (Booted)\t\n"
      "    Broken(Booted)\n"
      "    Odd (id)(Booted)";
  EXPECT_EQ(Simulators::parseBooted(listing), (std::vector<Simulators::Simulator>{
                                                  {"iPhone 15", deviceID('1')},
                                                  {"iPad Pro (12.9-inch) (6th generation)", deviceID('A')},
                                                  {"Apple Watch", deviceID('c')},
                                                  {"Odd", "id"},
                                              }));
}

TEST_F(SimulatorsTest, KeepsTheBootedListFor8SecondsUntilAShutDown) {
  installDeveloperTools();
  simctl("case \"$*\" in \"list devices booted\") cat " +
         fixture("booted", "    iPhone 15 (" + deviceID('1') + ") (Booted) \n") + ";; esac");
  const std::vector<Simulators::Simulator> booted = {{"iPhone 15", deviceID('1')}};
  EXPECT_EQ(simulators.booted(), booted);
  later(5);
  EXPECT_EQ(simulators.booted(), booted);
  EXPECT_EQ(calls().size(), 1u);
  later(4);
  simulators.booted();
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(simulators.shutDown(std::nullopt), std::nullopt);
  EXPECT_EQ(simulators.booted(), booted);
  EXPECT_EQ(calls(), (std::vector<std::string>{"list devices booted", "list devices booted", "shutdown all",
                                               "list devices booted"}));
}

TEST_F(SimulatorsTest, ShutsDownKnownIDsOnly) {
  installDeveloperTools();
  simctl("[ \"$2\" = \"" + deviceID('9') + "\" ] && exit 149; exit 0");
  for (std::string bad : {deviceID('1').substr(1), std::string(36, 'g'), deviceID('1') + "0", std::string()})
    EXPECT_EQ(simulators.shutDown(bad), "That simulator is not known.") << bad;
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(simulators.shutDown(deviceID('A')), std::nullopt);
  EXPECT_EQ(simulators.shutDown(deviceID('9')),
            "The simulators could not be shut down. Xcode's tools may not be installed on this Mac.");
  EXPECT_EQ(calls(), (std::vector<std::string>{"shutdown " + deviceID('A'), "shutdown " + deviceID('9')}));
}

TEST_F(SimulatorsTest, ErasesAvailableShutDownSimulatorsAndCountsThoseThatWorked) {
  installDeveloperTools();
  auto device = [](const std::string& udid, const char* state, JSON available) {
    JSON d = {{"name", "Device"}, {"udid", udid}, {"state", state}};
    if (!available.is_null()) d["isAvailable"] = available;
    return d;
  };
  JSON listing = {{"devices", {
      {"com.apple.CoreSimulator.SimRuntime.iOS-17-5", {
          device(deviceID('1'), "Shutdown", true),
          device(deviceID('2'), "Booted", true),
          device(deviceID('3'), "Shutdown", false),  // its runtime is missing
          device("4444", "Shutdown", true),
          device(deviceID('5'), "Shutdown", JSON()),
          device(deviceID('6'), "Shutdown", "true"),
          device(deviceID('g'), "Shutdown", true)}},
      {"com.apple.CoreSimulator.SimRuntime.watchOS-10-5", {
          device(deviceID('7'), "Shutdown", true),
          device(deviceID('8'), "Shutdown", true)}}}}};
  simctl("case \"$*\" in \"list devices --json\") cat " + fixture("devices.json", listing.dump(2)) +
         ";; \"erase " + deviceID('8') + "\") exit 1;; esac");
  simulators.booted();
  auto erased = simulators.eraseAll();
  EXPECT_EQ(erased.count, 2);
  EXPECT_EQ(erased.error, std::nullopt);
  EXPECT_EQ(calls(), (std::vector<std::string>{"list devices booted", "list devices --json", "erase " + deviceID('1'),
                                               "erase " + deviceID('7'), "erase " + deviceID('8')}));
  simulators.booted();  // erasing forgets the booted list
  EXPECT_EQ(calls().back(), "list devices booted");
}

TEST_F(SimulatorsTest, AListingItCannotReadErasesNothing) {
  installDeveloperTools();
  simctl("cat " + fixture("listing", "") + "; exit 0");
  struct Case {
    const char* listing;
    const char* error;
  };
  const char* kListingFailed = "The simulators could not be listed. Xcode's tools may not be installed on this Mac.";
  const char* kNoneErased = "No simulator could be erased. Shut them down first.";
  const Case cases[] = {
      {"not json", kListingFailed},
      {"[]", kListingFailed},
      {"{}", kListingFailed},
      {R"({"devices": []})", kListingFailed},
      {R"({"devices": {"r": {}}})", kListingFailed},
      {R"({"devices": {"r": [{"udid": "x"}, 1]}})", kListingFailed},
      {R"({"devices": {}})", kNoneErased},
      {R"({"devices": {"r": [{"udid": "11111111-1111-1111-1111-111111111111", "state": "Booted", "isAvailable": true}]}})",
       kNoneErased},
  };
  for (const auto& c : cases) {
    fixture("listing", c.listing);
    auto erased = simulators.eraseAll();
    EXPECT_EQ(erased.count, 0) << c.listing;
    EXPECT_EQ(erased.error, c.error) << c.listing;
  }
}

TEST_F(SimulatorsTest, DrainsALongListingAndStopsTheToolAtItsLimit) {
  installDeveloperTools();
  // More than a megabyte of listing, far beyond what a pipe holds, with one simulator to erase at its end.
  JSON devices = JSON::array();
  for (int i = 0; i < 4000; ++i)
    devices.push_back({{"name", std::string(250, 'n')}, {"udid", deviceID('2')}, {"state", "Booted"}, {"isAvailable", true}});
  devices.push_back({{"name", "Last"}, {"udid", deviceID('1')}, {"state", "Shutdown"}, {"isAvailable", true}});
  std::string listing = JSON{{"devices", {{"runtime", devices}}}}.dump();
  ASSERT_GT(listing.size(), 1'000'000u);
  simctl("case \"$*\" in \"list devices --json\") cat " + fixture("big.json", listing) +
         ";; \"shutdown all\") sleep 10;; \"list devices unavailable\") printf 'bad \\377 byte';; esac");
  EXPECT_EQ(simulators.run({"simctl", "list", "devices", "--json"}, 20)->size(), listing.size());
  EXPECT_EQ(simulators.eraseAll().count, 1);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(simulators.run({"simctl", "shutdown", "all"}, 0.3), std::nullopt);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
  EXPECT_EQ(simulators.run({"simctl", "list", "devices", "unavailable"}, 20), "");  // not UTF-8
}

TEST_F(SimulatorsTest, CountsUnusableSimulators) {
  installDeveloperTools();
  simctl("cat " + fixture("unavailable",
                          "== Devices ==\n"
                          "-- Unavailable: com.apple.CoreSimulator.SimRuntime.iOS-16-0 --\n"
                          "    iPhone 14 (" + deviceID('1') + ") (Shutdown) (unavailable, runtime profile not found)\n"
                          "    iPad (" + deviceID('2') + ") (Shutdown) (unavailable, runtime profile not found)\n"));
  EXPECT_EQ(simulators.unavailableCount(), 2);
  EXPECT_EQ(calls(), std::vector<std::string>{"list devices unavailable"});
}

// The stand-in simctl of the build answers from the description file's "simulators".
class DescribedSimulatorsTest : public ::testing::Test {
 protected:
  // The stand-in tools read the description that the agent's environment names.
  class WithDescription final : public PathMap {
   public:
    WithDescription(const PathMap& paths, std::filesystem::path file) : paths_(paths), file_(std::move(file)) {}
    std::filesystem::path system(std::string_view macPath) const override { return paths_.system(macPath); }
    std::filesystem::path tool(std::string_view macPath) const override { return paths_.tool(macPath); }
    std::vector<std::string> toolEnvironment() const override {
      auto entries = paths_.toolEnvironment();
      entries.push_back("YORNZIDAZ_MAC=" + file_.string());
      return entries;
    }

   private:
    const PathMap& paths_;
    std::filesystem::path file_;
  };

  TemporaryFolder folder;
  std::filesystem::path root = folder.path() / "mac";
  std::filesystem::path description = folder.path() / "mac.json";
  ManualClock clock;
  Journal journal{clock, {.file = folder.path() / "journal.jsonl"}};
  std::optional<StandInMac> mac;
  std::optional<StandInPathMap> standInPaths;
  std::optional<WithDescription> paths;
  PosixToolRunner runner;
  std::optional<Simulators> simulators;

  void SetUp() override {
    JSON devices = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-5",
         {{{"name", "iPhone 15 Pro"}, {"udid", deviceID('1')}, {"state", "Booted"}, {"isAvailable", true}},
          {{"name", "iPad Air"}, {"udid", deviceID('2')}, {"state", "Shutdown"}, {"isAvailable", true}}}},
        {"com.apple.CoreSimulator.SimRuntime.iOS-16-0",
         {{{"name", "iPhone 14"}, {"udid", deviceID('3')}, {"state", "Shutdown"}, {"isAvailable", false},
           {"availabilityError", "runtime profile not found"}}}}};
    writeFileAtomically(description, JSON{{"paths", {{"root", root.string()}}}, {"simulators", {{"devices", devices}}}}.dump());
    writeProgram(root / "Applications/Xcode.app/Contents/Developer/usr/bin/simctl", "#!/bin/sh\n");
    mac.emplace(journal, description);
    standInPaths.emplace(*mac, StandInPathMap::defaultToolsFolder());
    paths.emplace(*standInPaths, description);
    simulators.emplace(runner, *paths, clock);
  }
};

TEST_F(DescribedSimulatorsTest, TheStandInToolPrintsWhatTheRealOnePrints) {
  EXPECT_EQ(simulators->booted(), (std::vector<Simulators::Simulator>{{"iPhone 15 Pro", deviceID('1')}}));
  EXPECT_EQ(simulators->unavailableCount(), 1);
  auto erased = simulators->eraseAll();
  EXPECT_EQ(erased.count, 1);
  EXPECT_EQ(simulators->shutDown(deviceID('1')), std::nullopt);
  EXPECT_EQ(simulators->shutDown(deviceID('2')),  // not booted: the tool refuses
            "The simulators could not be shut down. Xcode's tools may not be installed on this Mac.");
  EXPECT_EQ(simulators->shutDown(std::nullopt), std::nullopt);

  std::vector<JSON> recorded;
  std::ifstream file(folder.path() / "journal.jsonl");
  for (std::string line; std::getline(file, line);) {
    JSON entry = JSON::parse(line);
    EXPECT_EQ(entry["service"], "tools");
    EXPECT_EQ(entry["effect"], "simctl");
    recorded.push_back(entry["details"]["arguments"]);
  }
  EXPECT_EQ(recorded, (std::vector<JSON>{{"list", "devices", "booted"}, {"list", "devices", "unavailable"},
                                         {"list", "devices", "--json"}, {"erase", deviceID('2')},
                                         {"shutdown", deviceID('1')}, {"shutdown", deviceID('2')},
                                         {"shutdown", "all"}}));
}

}  // namespace
}  // namespace zidaz
