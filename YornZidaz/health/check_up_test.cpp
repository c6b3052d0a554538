#include "health/check_up.h"

#include "platform/standin/standin_counters.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

using SimulatorList = std::vector<CheckUp::Simulator>;

std::vector<std::string> ids(const JSON& findings) {
  std::vector<std::string> out;
  for (const auto& finding : findings) out.push_back(finding["id"]);
  return out;
}

// The finding with that id; null when there is none.
JSON finding(const JSON& findings, const std::string& id) {
  for (const auto& found : findings)
    if (found["id"] == id) return found;
  return JSON();
}

TEST(CheckUpStrain, TheFirstMatchingRuleGrades) {
  struct Case {
    JSON load;
    JSON storage;
    const char* grade;
    const char* note;  // none for "fine"
  };
  const Case cases[] = {
      {JSON::object(), JSON(), "fine", nullptr},
      {{{"pressure", 2}, {"swapTotal", 0}, {"swapUsed", 0}}, JSON(), "strained", "Memory is tight"},
      {{{"pressure", 2}, {"swapTotal", 4e9}, {"swapUsed", 3e9}}, JSON(), "struggling", "Memory is full"},
      {{{"pressure", 2}, {"swapTotal", 4e9}, {"swapUsed", 2.9e9}}, JSON(), "strained", "Memory is tight"},
      {{{"pressure", 1}, {"swapTotal", 4e9}, {"swapUsed", 4e9}}, JSON(), "strained", "Due a restart"},
      {{{"pressure", 4}}, JSON(), "struggling", "Memory is full"},
      {{{"cores", 10}, {"load", 16.0}, {"pressure", 1}}, JSON(), "strained", "Busy"},
      {{{"cores", 10}, {"load", 14.9}}, JSON(), "fine", nullptr},
      {{{"cores", 4}, {"load", 12.0}}, JSON(), "struggling", "Very busy"},
      {{{"cores", 0}, {"load", 1.5}}, JSON(), "strained", "Busy"},  // no division by zero cores
      {{{"load", 3.0}, {"pressure", 2}}, JSON(), "struggling", "Very busy"},  // busy outranks tight memory
      {{{"swapUsed", 3'999'999'999}}, JSON(), "fine", nullptr},
      {JSON::object(), {{"total", 100}, {"free", 7}}, "strained", "Disk nearly full"},
      {JSON::object(), {{"total", 100}, {"free", 9}}, "fine", nullptr},  // 8 % for the grade, 10 % for the finding
      {JSON::object(), {{"total", 100}}, "strained", "Disk nearly full"},  // free counts 0
      {JSON::object(), {{"free", 0}}, "fine", nullptr},
      {JSON::object(), {{"total", 0}, {"free", 0}}, "fine", nullptr},
      {{{"pressure", "high"}, {"load", "many"}}, JSON(), "fine", nullptr},  // values of another type are defaults
  };
  for (const auto& c : cases) {
    auto strain = CheckUp::strain(c.load, c.storage);
    EXPECT_EQ(strain.grade, c.grade) << c.load << " " << c.storage;
    EXPECT_EQ(strain.note, c.note ? std::optional<std::string>(c.note) : std::nullopt) << c.load << " " << c.storage;
  }
}

TEST(CheckUpGigabytes, DecimalGigabytesWithPrintfRounding) {
  const std::pair<double, const char*> cases[] = {
      {0, "0.0 GB"},
      {9.5e9, "9.5 GB"},
      {9.96e9, "10.0 GB"},  // below 10 before rounding
      {1e10, "10 GB"},
      {12.4e9, "12 GB"},
      {12.5e9, "13 GB"},   // whole gigabytes round half away from zero
      {250e6, "0.2 GB"},   // "%.1f" as printf rounds it
      {1.5e12, "1500 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(CheckUp::gigabytes(bytes), text) << bytes;
}

TEST(CheckUpAdvice, EveryFindingInItsOrderWithItsTexts) {
  const JSON load = {{"cores", 10}, {"load", 16.0}, {"pressure", 4}, {"swapUsed", 5e9}, {"uptime", 48 * 3600}};
  const JSON vitals = {{"memory", {{"used", 15e9}, {"total", 16e9}}}, {"storage", {{"total", 1e12}, {"free", 9e10}}}};
  const JSON activity = {
      {"apps", {{{"name", "Mail"}, {"memory", 1e9}}, {{"name", "Google Chrome"}, {"memory", 6.4e9}, {"processes", 31}}}},
      {"background", {{{"name", "mds"}, {"memory", 5e9}}, {{"name", "iPhone and iPad simulators"}, {"simulators", true},
                                                          {"memory", 3.25e9}}}}};
  const SimulatorList booted = {{"iPhone 15", "A1"}, {"iPad Air", "B2"}};

  JSON findings = CheckUp::advice(load, vitals, activity, booted);
  EXPECT_EQ(ids(findings), (std::vector<std::string>{"simulators", "memory", "load", "biggest", "swap", "disk"}));
  EXPECT_EQ(findings[0], JSON::parse(R"({"id": "simulators", "title": "2 simulators are running",
      "detail": "iPhone 15 and iPad Air are using 3.2 GB of memory in the background. Shutting them down loses nothing: the apps stay installed.",
      "fix": "sim.shutdown", "fixLabel": "Shut them all down",
      "items": [{"name": "iPhone 15", "id": "A1"}, {"name": "iPad Air", "id": "B2"}]})"));
  EXPECT_EQ(findings[1], JSON::parse(R"({"id": "memory", "title": "The Mac has run out of memory",
      "detail": "Everything open no longer fits in memory, so the Mac keeps moving it to and from the disk, which is what makes it lag. Close the biggest apps below."})"));
  EXPECT_EQ(findings[2], JSON::parse(R"({"id": "load", "title": "The processor is overloaded",
      "detail": "There is 1.6 times more work queued than the 10 cores can do at once. The apps at the top of the list below are the ones asking for it."})"));
  EXPECT_EQ(findings[3], JSON::parse(R"({"id": "biggest", "title": "Google Chrome is holding 6.4 GB",
      "detail": "That is 40% of the Mac's memory, across 31 processes. Each open tab is one of them; closing tabs, or the browser, gives the memory back."})"));
  EXPECT_EQ(findings[4], JSON::parse(R"({"id": "swap", "title": "5.0 GB of memory is parked on the disk",
      "detail": "The Mac has been on for 2 days. What was pushed out of memory stays on the disk until it is needed again, and fetching it back is slow. Restarting the Mac clears it.",
      "fix": "mac.restart", "fixLabel": "Restart the Mac"})"));
  EXPECT_EQ(findings[5], JSON::parse(R"({"id": "disk", "title": "Only 90 GB of disk is free",
      "detail": "A Mac that is short of memory needs free disk to spill onto, so a full disk makes a slow Mac slower. The disk section below shows what can go."})"));

  EXPECT_EQ(CheckUp::advice(JSON::object(), JSON::object(), JSON::object(), {}), JSON::array());
  EXPECT_EQ(CheckUp::advice(JSON(), JSON(), JSON(), {}), JSON::array());  // not even objects
}

TEST(CheckUpAdvice, OneSimulatorAndTheMemoryItUses) {
  JSON findings = CheckUp::advice(JSON::object(), JSON::object(), JSON::object(), {{"iPhone 15", "A1"}});
  EXPECT_EQ(findings[0]["title"], "A simulator is running");
  EXPECT_EQ(findings[0]["detail"],
            "iPhone 15 is using 0.0 GB of memory in the background. Shutting it down loses nothing: the apps stay "
            "installed.");
  EXPECT_EQ(findings[0]["fixLabel"], "Shut it down");
  EXPECT_EQ(findings[0]["items"], JSON::parse(R"([{"name": "iPhone 15", "id": "A1"}])"));

  // The first background entry marked as the simulators counts, one marked otherwise does not.
  JSON activity = {{"background", {{{"simulators", "yes"}, {"memory", 9e9}}, {{"simulators", true}, {"memory", 1.2e9}},
                                   {{"simulators", true}, {"memory", 7e9}}}}};
  findings = CheckUp::advice(JSON::object(), JSON::object(), activity, {{"iPhone 15", "A1"}});
  EXPECT_NE(findings[0]["detail"].get<std::string>().find(" using 1.2 GB "), std::string::npos);
}

TEST(CheckUpAdvice, BiggestApp) {
  struct Case {
    JSON apps;
    const char* detail;  // none: no "biggest" finding
  };
  const Case cases[] = {
      {{{{"name", "Xcode"}, {"memory", 3e9}, {"processes", 1}}},
       "That is 30% of the Mac's memory, across 1 process. Closing what you no longer need in it, or closing and "
       "reopening it, gives the memory back."},
      {{{{"name", "Xcode"}, {"memory", 2.99e9}}}, nullptr},  // 29.9 %
      {{{{"name", "Xcode"}, {"memory", 4e9}}},  // processes default to 1
       "That is 40% of the Mac's memory, across 1 process. Closing what you no longer need in it, or closing and "
       "reopening it, gives the memory back."},
      {{{{"name", "chrome helper"}, {"memory", 5e9}, {"processes", 2}}},  // the browser test is case-sensitive
       "That is 50% of the Mac's memory, across 2 processes. Closing what you no longer need in it, or closing and "
       "reopening it, gives the memory back."},
      {{{{"name", "Archive Utility"}, {"memory", 5e9}, {"processes", 2}}},  // a plain substring test
       "That is 50% of the Mac's memory, across 2 processes. Each open tab is one of them; closing tabs, or the "
       "browser, gives the memory back."},
      {{{{"name", "First"}, {"memory", 5e9}}, {{"name", "Second"}, {"memory", 5e9}, {"processes", 9}}},  // a tie
       "That is 50% of the Mac's memory, across 1 process. Closing what you no longer need in it, or closing and "
       "reopening it, gives the memory back."},
      {{{{"memory", 8e9}}, {{"name", "Named"}, {"memory", 5e9}}}, nullptr},  // the biggest has no name
      {JSON::array(), nullptr},
  };
  const JSON vitals = {{"memory", {{"total", 1e10}}}};
  for (const auto& c : cases) {
    JSON found = finding(CheckUp::advice(JSON::object(), vitals, {{"apps", c.apps}}, {}), "biggest");
    if (!c.detail) {
      EXPECT_TRUE(found.is_null()) << c.apps;
      continue;
    }
    EXPECT_EQ(found["detail"], c.detail) << c.apps;
  }
  // Without the memory total there is no share to give.
  EXPECT_TRUE(finding(CheckUp::advice(JSON::object(), JSON::object(), {{"apps", {{{"name", "Xcode"}, {"memory", 9e9}}}}},
                                      {}),
                      "biggest")
                  .is_null());
}

TEST(CheckUpAdvice, ThresholdsOfMemorySwapAndDisk) {
  auto titleOf = [](const JSON& load, const JSON& vitals, const std::string& id) {
    JSON found = finding(CheckUp::advice(load, vitals, JSON::object(), {}), id);
    return found.is_null() ? std::string() : found["title"].get<std::string>();
  };
  EXPECT_EQ(titleOf({{"pressure", 1}}, JSON::object(), "memory"), "");
  EXPECT_EQ(titleOf({{"pressure", 2}}, JSON::object(), "memory"), "Memory is tight");
  EXPECT_EQ(titleOf({{"pressure", 4}}, JSON::object(), "memory"), "The Mac has run out of memory");
  EXPECT_EQ(titleOf({{"cores", 10}, {"load", 14.9}}, JSON::object(), "load"), "");

  JSON swap = finding(CheckUp::advice({{"swapUsed", 5e9}, {"uptime", 47 * 3600}}, JSON::object(), JSON::object(), {}),
                      "swap");
  EXPECT_EQ(swap["detail"],
            "What was pushed out of memory stays on the disk until it is needed again, and fetching it back is slow. "
            "Restarting the Mac clears it.");
  EXPECT_EQ(titleOf({{"swapUsed", 3.9e9}}, JSON::object(), "swap"), "");

  EXPECT_EQ(titleOf(JSON::object(), {{"storage", {{"total", 1e11}, {"free", 9e9}}}}, "disk"), "Only 9.0 GB of disk is free");
  EXPECT_EQ(titleOf(JSON::object(), {{"storage", {{"total", 1e11}, {"free", 1e10}}}}, "disk"), "");
  EXPECT_EQ(titleOf(JSON::object(), JSON::object(), "disk"), "");  // no storage, no disk rule
  EXPECT_EQ(titleOf(JSON::object(), {{"storage", {{"total", 1e11}}}}, "disk"), "Only 0.0 GB of disk is free");
}

TEST(CheckUpSystemLoad, FromTheCounters) {
  ManualClock clock(1'700'000'000.75);
  Journal journal(clock);
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"counters",
                 {{"cores", 10},
                  {"load", {1.25, 1, 1}},
                  {"swap", {{"total", 4'000'000'000}, {"available", 1'000'000'000}, {"used", 3'000'000'000}}},
                  {"pressure", 2},
                  {"bootTime", {{"seconds", 1'700'000'000 - 90'000}, {"microseconds", 999'999}}}}}});
  StandInSystemCounters counters(mac, nullptr);
  CheckUp checkUp(counters, clock);
  EXPECT_EQ(checkUp.systemLoad(), JSON::parse(R"({"cores": 10, "load": 1.3, "swapUsed": 3000000000,
      "swapTotal": 4000000000, "pressure": 2, "uptime": 90000})"));

  mac.change([](JSON& model) { model["counters"] = {{"bootTime", {{"seconds", 1'800'000'000}}}}; });
  EXPECT_EQ(checkUp.systemLoad(), JSON::parse(R"({"cores": 1, "uptime": 0})"));  // a boot time ahead counts 0
  mac.change([](JSON& model) { model["counters"] = {{"bootTime", {{"seconds", 0}}}}; });
  EXPECT_EQ(checkUp.systemLoad(), JSON::parse(R"({"cores": 1})"));
}

}  // namespace
}  // namespace zidaz
