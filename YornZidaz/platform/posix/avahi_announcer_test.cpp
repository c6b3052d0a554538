#include "platform/posix/avahi_announcer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zidaz {
namespace {

bool systemBusRuns() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::error_code ignored;
  return (address && *address) || std::filesystem::exists("/run/dbus/system_bus_socket", ignored) ||
         std::filesystem::exists("/var/run/dbus/system_bus_socket", ignored);
}

const ServiceRecord kRecord{"Vantrel test", "_drumel._tcp", "", 48787, {{"v", "1"}, {"id", "TEST"}}};

class AvahiAnnouncerTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::vector<std::string> lines;
  std::vector<std::string> events;
  AvahiAnnouncer announcer{[this](std::string_view line) { lines.emplace_back(line); }};

  Announcer::Events recording() {
    return {.added = [this](const std::string& endpoint) { events.push_back("added " + endpoint); },
            .removed = [this] { events.push_back("removed"); }};
  }
};

TEST_F(AvahiAnnouncerTest, WithoutADaemonSaysSoOnceAndStaysSilent) {
  if (systemBusRuns()) GTEST_SKIP() << "a system bus runs here, so an Avahi daemon may answer";
  auto first = announcer.announce(kRecord, dispatcher.main(), recording());
  auto second = announcer.announce(kRecord, dispatcher.main(), recording());
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  first->cancel();
  first->cancel();
  second.reset();
  dispatcher.runUntilIdle();
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("no Bonjour announcement: the Avahi daemon does not answer", 0), 0u) << lines[0];
}

// Runs only where an Avahi daemon answers; it registers on the local network for a moment.
TEST_F(AvahiAnnouncerTest, WithADaemonRegistersAndWithdraws) {
  if (!systemBusRuns()) GTEST_SKIP() << "no system bus here";
  auto announcement = announcer.announce(kRecord, dispatcher.main(), recording());
  if (!lines.empty()) GTEST_SKIP() << lines[0];
  // The daemon answers on its own thread; this waits for its answer, not for a timer.
  ASSERT_TRUE(dispatcher.runUntil([this] { return !events.empty() || !lines.empty(); }, 10)) << "no answer";
  ASSERT_TRUE(lines.empty()) << lines[0];
  EXPECT_EQ(events[0].rfind("added Vantrel test", 0), 0u) << events[0];
  announcement->cancel();
  dispatcher.runUntilIdle();
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace zidaz
