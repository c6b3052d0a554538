// The three hub tables against docs/protocol.md, so that neither can change without the other.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"
#include "zidaz/hubs/state_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zidaz {
namespace {

// The table rows ("| …") of one "## " section of the protocol document.
std::vector<std::string> sectionRows(const std::string& heading) {
  std::ifstream file(std::string(ZIDAZ_DOCS_DIR) + "/protocol.md");
  EXPECT_TRUE(file) << "docs/protocol.md cannot be read";
  std::vector<std::string> rows;
  std::string line;
  bool inside = false;
  while (std::getline(file, line)) {
    if (line.rfind("## ", 0) == 0) inside = line == "## " + heading;
    else if (inside && line.rfind("| ", 0) == 0) rows.push_back(line);
  }
  EXPECT_FALSE(rows.empty()) << "no table under ## " << heading;
  return rows;
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream stream(row.substr(1));
  std::string cell;
  while (std::getline(stream, cell, '|')) {
    auto first = cell.find_first_not_of(' ');
    auto last = cell.find_last_not_of(' ');
    out.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
  }
  return out;
}

// The quoted texts at the start of a cell: "a", "b" gives a and b.
std::vector<std::string> quotedTexts(const std::string& cell) {
  static const std::regex kQuoted(R"re(^"([^"]+)"(, )?)re");
  std::vector<std::string> out;
  std::smatch match;
  std::string rest = cell;
  while (std::regex_search(rest, match, kQuoted)) {
    out.push_back(match[1]);
    rest = match.suffix();
  }
  return out;
}

TEST(HubTables, RoutesMatchTheProtocolDocument) {
  std::set<std::string> documented, documentedLive;
  for (const std::string& row : sectionRows("Authenticated routes")) {
    auto columns = cells(row);
    static const std::regex kRoute(R"re(^(GET|POST) "(/v1/[^"]*)"$)re");
    std::smatch match;
    if (!std::regex_match(columns.front(), match, kRoute)) continue;
    std::string route = match[1].str() + " " + match[2].str();
    documented.insert(route);
    if (columns.back() == "yes") documentedLive.insert(route);
  }
  std::set<std::string> tabled, live;
  for (const Route& row : routeTable()) {
    std::string route = std::string(row.method) + " " + row.path;
    EXPECT_TRUE(tabled.insert(route).second) << route << " has two rows";
    if (row.needs != Component::unbuilt) live.insert(route);
    if (row.needs != Component::unbuilt) {
      EXPECT_TRUE(row.onMain || row.onWork) << route << " is live without an answer";
    }
  }
  EXPECT_EQ(tabled, documented);
  EXPECT_EQ(live, documentedLive);
}

TEST(HubTables, ActionsMatchTheProtocolDocument) {
  std::set<std::string> documented;
  for (const std::string& row : sectionRows("Actions")) {
    auto columns = cells(row);
    if (columns.back().rfind("yes", 0) != 0) continue;
    for (const std::string& id : quotedTexts(columns.front())) documented.insert(id);
  }
  std::set<std::string> tabled;
  for (const ActionRow& row : actionTable()) {
    EXPECT_TRUE(tabled.insert(row.id).second) << row.id << " has two rows";
    EXPECT_NE(row.needs, Component::unbuilt) << row.id << ": an action is in the table once it is built";
  }
  EXPECT_EQ(tabled, documented);
}

TEST(HubTables, ReportKeysMatchTheProtocolDocument) {
  std::set<std::string> documented;
  for (const std::string& row : sectionRows("The state report"))
    for (const std::string& key : quotedTexts(cells(row).front())) documented.insert(key);
  std::set<std::string> tabled;
  for (const ReportKey& row : reportTable()) {
    std::stringstream keys(row.key);
    for (std::string key; keys >> key;) EXPECT_TRUE(tabled.insert(key).second) << key << " twice";
    EXPECT_TRUE((row.value == nullptr) != (row.values == nullptr)) << row.key << " needs exactly one writer";
  }
  EXPECT_EQ(tabled, documented);
}

}  // namespace
}  // namespace zidaz
