#include "http/url_query.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(ParseQuery, Cases) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* text;
    Map expected;
  } cases[] = {
      {"/v1/state", {}},
      {"/v1/state?rescan=1&peek=0", {{"rescan", "1"}, {"peek", "0"}}},
      {"/v1/storage?rescan=1&rescan", {}},                      // an item without a value removes the name
      {"/v1/storage?rescan&rescan=", {{"rescan", ""}}},          // an empty value is still a value
      {"/v1/x?a=1&a=2", {{"a", "2"}}},                          // a later item wins
      {"/v1/spacemap?path=%7E%2FMusic%20Files", {{"path", "~/Music Files"}}},
      {"/v1/x?key=a+b%2Bc", {{"key", "a+b+c"}}},                // "+" stays "+"
      {"/v1/x?a=b=c", {{"a", "b=c"}}},
      {"/v1/x?a=1#frag", {{"a", "1"}}},
      {"/v1/x?id=%C3%A9", {{"id", "\xC3\xA9"}}},
      {"/v1/x?a=1 2", {}},                                      // a space is not allowed in a URL
      {"/v1/x?a=%zz", {}},                                      // broken escape
      {"/v1/x?a=%4", {}},
      {"/v1/x?a=%FF", {}},                                      // escapes that are not UTF-8
      {"/v1/x?a=\xC3\xA9", {}},                                 // raw non-ASCII
      // The seeds of the fuzz target (fuzz/corpus/url_query) that the cases above leave out.
      {"/v1/x?&&=&a=&=b", {{"", "b"}, {"a", ""}}},              // an empty name is a name
      {"/v1/session?id=caf%C3%A9%20%2B+x#frag", {{"id", "caf\xC3\xA9 ++x"}}},
      {"/v1/storage?rescan=1&peek=0&rescan", {{"peek", "0"}}},  // a removal leaves the other names
      {"/v1/x?back=/v1/state?&b=", {{"back", "/v1/state?"}, {"b", ""}}},  // only the first "?" starts the query
  };
  for (const auto& c : cases) EXPECT_EQ(parseQuery(c.text), c.expected) << c.text;
}

TEST(QueryEncoded, EscapesWhatWouldEndAnItemAndParsesBack) {
  const std::string text = "a+b/c=d&e#f%g h?\xC3\xA9~";
  EXPECT_EQ(queryEncoded(text), "a%2Bb/c%3Dd%26e%23f%25g%20h?%C3%A9~");
  EXPECT_EQ(parseQuery("/v1/x?" + queryEncoded(text) + "=" + queryEncoded(text)),
            (std::map<std::string, std::string>{{text, text}}));
}

TEST(RouteOf, CutsAtFirstQuestionMark) {
  EXPECT_EQ(routeOf("/v1/state?x=1?y"), "/v1/state");
  EXPECT_EQ(routeOf("/v1/state"), "/v1/state");
  EXPECT_EQ(routeOf("?a"), "");
}

}  // namespace
}  // namespace zidaz
