#include "platform/posix/posix_host_names.h"

#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

namespace zidaz {
namespace {

using test_support::writeText;

std::string systemHostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

TEST(PrettyHostName, ReadsTheKeyFromMachineInfo) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=Annas-Laptop\n", "Annas-Laptop"},
      {"PRETTY_HOSTNAME=\"Anna's MacBook Pro\"\n", "Anna's MacBook Pro"},
      {"PRETTY_HOSTNAME='Say \"hi\"'\n", "Say \"hi\""},
      {"PRETTY_HOSTNAME=\"back\\\\slash \\\"q\\\"\"", "back\\slash \"q\""},
      {"# PRETTY_HOSTNAME=Commented\nCHASSIS=laptop\nPRETTY_HOSTNAME=Second line", "Second line"},
      {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Last\n", "Last"},
      {"  PRETTY_HOSTNAME=Indented  \r\n", "Indented"},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"CHASSIS=laptop\nICON_NAME=computer\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prettyHostName(c.text), c.expected);
  }
}

TEST(PosixHostNames, ComputerNameIsThePrettyNameElseTheHostName) {
  TemporaryFolder folder;
  auto info = folder.path() / "machine-info";
  PosixHostNames names(info);
  EXPECT_EQ(names.computerName(), systemHostName()) << "without a machine-info file";
  writeText(info, "PRETTY_HOSTNAME=\"Build Box\"\n");
  EXPECT_EQ(names.computerName(), "Build Box");
  writeText(info, "PRETTY_HOSTNAME=\n");
  EXPECT_EQ(names.computerName(), systemHostName()) << "with an empty pretty name";
}

TEST(PosixHostNames, LocalHostNameIsTheHostNameUpToItsFirstDot) {
  std::string host = systemHostName();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(PosixHostNames().localHostName(), host.substr(0, host.find('.')));
}

}  // namespace
}  // namespace zidaz
