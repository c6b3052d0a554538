#include "http/http_message.h"

#include <gtest/gtest.h>

#include <random>

namespace zidaz {
namespace {

enum class Outcome { incomplete, malformed, complete };

struct ParseCase {
  const char* name;
  std::string bytes;
  Outcome outcome;
  std::string method = {};
  std::string path = {};
  std::string body = {};
  std::map<std::string, std::string> someHeaders = {};
};

const std::vector<ParseCase>& parseCases() {
  static const std::vector<ParseCase> cases = {
      {"ping without length has an empty body", "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::complete, "GET",
       "/v1/ping", ""},
      {"two spaces between words", "GET  /v1/ping  HTTP/1.1\r\n\r\n", Outcome::complete, "GET", "/v1/ping", ""},
      {"version is not needed", "post /v1/state?x=1\r\n\r\n", Outcome::complete, "post", "/v1/state?x=1", ""},
      {"one word is malformed", "GET\r\n\r\n", Outcome::malformed},
      {"empty request line is malformed", "\r\n\r\n", Outcome::malformed},
      {"no end of head yet", "GET /v1/ping HTTP/1.1\r\nHost: x\r\n", Outcome::incomplete},
      {"length that is not a number counts as 0", "POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\nxyz",
       Outcome::complete, "POST", "/a", ""},
      {"length with plus sign", "POST /a HTTP/1.1\r\ncontent-length: +3\r\n\r\nxyz", Outcome::complete, "POST", "/a",
       "xyz"},
      // "+-5" is not an integer; the reader once took it for -5 and called the request malformed.
      {"length with two signs counts as 0", "POST /a HTTP/1.1\r\ncontent-length: +-5\r\n\r\nxyz", Outcome::complete,
       "POST", "/a", ""},
      {"overflowing length counts as 0", "POST /a\r\ncontent-length: 99999999999999999999999\r\n\r\n",
       Outcome::complete, "POST", "/a", ""},
      {"negative length is malformed", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Outcome::malformed},
      {"length above the limit is malformed", "POST /a HTTP/1.1\r\nContent-Length: 262145\r\n\r\n",
       Outcome::malformed},
      {"length at the limit waits for the body", "POST /a HTTP/1.1\r\nContent-Length: 262144\r\n\r\nabc",
       Outcome::incomplete},
      {"body waits for all its bytes", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", Outcome::incomplete},
      {"bytes after the body are ignored", "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", Outcome::complete,
       "POST", "/a", "abc"},
      {"names are lower-cased, values trimmed", "GET /a\r\nX-Yorn-Time: \t 12 \t\r\nX-Other:v\r\n\r\n",
       Outcome::complete, "GET", "/a", "", {{"x-yorn-time", "12"}, {"x-other", "v"}}},
      {"a later header replaces an earlier one", "GET /a\r\nx-a: 1\r\nX-A: 2\r\n\r\n", Outcome::complete, "GET", "/a",
       "", {{"x-a", "2"}}},
      {"a space before the colon stays in the name", "POST /a\r\nContent-Length : 3\r\n\r\nabc", Outcome::complete,
       "POST", "/a", "", {{"content-length ", "3"}}},
      {"a line without a colon is skipped", "GET /a\r\nnonsense\r\nx: y\r\n\r\n", Outcome::complete, "GET", "/a", "",
       {{"x", "y"}}},
      {"a head that is not UTF-8 is malformed", "GET /\xff\xfe HTTP/1.1\r\n\r\n", Outcome::malformed},
      {"a body need not be UTF-8", std::string("POST /a\r\ncontent-length: 2\r\n\r\n\xff\x00", 32), Outcome::complete, "POST", "/a",
       std::string("\xff\x00", 2)},
  };
  return cases;
}

Outcome outcomeOf(HTTPRequestReader::Status status) {
  switch (status) {
    case HTTPRequestReader::Status::incomplete: return Outcome::incomplete;
    case HTTPRequestReader::Status::malformed: return Outcome::malformed;
    case HTTPRequestReader::Status::complete: return Outcome::complete;
  }
  return Outcome::incomplete;
}

void expectCase(const ParseCase& c, HTTPRequestReader::Status status, HTTPRequestReader& reader) {
  ASSERT_EQ(outcomeOf(status), c.outcome) << c.name;
  if (c.outcome != Outcome::complete) return;
  HTTPRequest request = reader.take();
  EXPECT_EQ(request.method, c.method) << c.name;
  EXPECT_EQ(request.path, c.path) << c.name;
  EXPECT_EQ(request.body, c.body) << c.name;
  EXPECT_FALSE(request.isLocal);
  for (const auto& [name, value] : c.someHeaders) {
    ASSERT_TRUE(request.header(name)) << c.name << ": " << name;
    EXPECT_EQ(*request.header(name), value) << c.name;
  }
  if (c.someHeaders.count("content-length ")) {
    EXPECT_FALSE(request.header("content-length"));
  }
}

TEST(HTTPRequestParse, WholeBuffer) {
  for (const auto& c : parseCases()) {
    HTTPRequestReader reader;
    expectCase(c, reader.append(c.bytes), reader);
  }
}

// The reader must give the same answer however the bytes are split across reads.
TEST(HTTPRequestParse, AnyChunkSplit) {
  std::mt19937 random(7);
  for (const auto& c : parseCases()) {
    for (int round = 0; round < 20; ++round) {
      HTTPRequestReader reader;
      auto status = HTTPRequestReader::Status::incomplete;
      size_t at = 0;
      while (at < c.bytes.size() && status == HTTPRequestReader::Status::incomplete) {
        size_t size = round == 0 ? 1 : std::uniform_int_distribution<size_t>(1, 9)(random);
        status = reader.append(std::string_view(c.bytes).substr(at, size));
        at += size;
      }
      expectCase(c, status, reader);
    }
  }
}

TEST(HTTPRequestParse, StaticParseMatchesReader) {
  EXPECT_TRUE(std::holds_alternative<HTTPRequest::Incomplete>(HTTPRequest::parse("GET /")));
  EXPECT_TRUE(std::holds_alternative<HTTPRequest::Malformed>(HTTPRequest::parse("GET\r\n\r\n")));
  auto result = HTTPRequest::parse("GET /v1/ping\r\n\r\n");
  ASSERT_TRUE(std::holds_alternative<HTTPRequest>(result));
  EXPECT_EQ(std::get<HTTPRequest>(result).path, "/v1/ping");
}

TEST(HTTPRequestParse, LargeBodyInSmallPieces) {
  std::string body(200'000, 'x');
  std::string bytes = "POST /v1/action HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + body;
  HTTPRequestReader reader;
  auto status = HTTPRequestReader::Status::incomplete;
  for (size_t at = 0; at < bytes.size(); at += 7) status = reader.append(std::string_view(bytes).substr(at, 7));
  ASSERT_EQ(status, HTTPRequestReader::Status::complete);
  EXPECT_EQ(reader.take().body, body);
}

TEST(HTTPResponse, SerializeStatusLineAndHeaders) {
  struct Case {
    int status;
    const char* line;
  } cases[] = {{200, "HTTP/1.1 200 OK\r\n"},          {400, "HTTP/1.1 400 Bad Request\r\n"},
               {401, "HTTP/1.1 401 Unauthorized\r\n"}, {403, "HTTP/1.1 403 Forbidden\r\n"},
               {404, "HTTP/1.1 404 Not Found\r\n"},    {429, "HTTP/1.1 429 Too Many Requests\r\n"},
               {500, "HTTP/1.1 500 Server Error\r\n"}, {202, "HTTP/1.1 202 OK\r\n"}};
  for (const auto& c : cases) {
    HTTPResponse response{c.status, "abc", "text/plain"};
    EXPECT_EQ(response.serialize(), std::string(c.line) +
                                        "Content-Type: text/plain\r\nContent-Length: 3\r\n"
                                        "Cache-Control: no-store\r\nConnection: close\r\n\r\nabc");
  }
}

TEST(HTTPResponse, JSONBodies) {
  auto error = HTTPResponse::error(400, "bad request");
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(error.contentType, "application/json");
  EXPECT_EQ(error.body, R"({"error":"bad request","ok":false})");

  auto nested = HTTPResponse::json(200, {{"z", {{"b", 1}, {"a", "x/y"}}}, {"a", true}});
  EXPECT_EQ(nested.body, R"({"a":true,"z":{"a":"x/y","b":1}})");

  auto broken = HTTPResponse::json(404, {{"text", std::string("\xff")}});
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(broken.body, "{}");
}

}  // namespace
}  // namespace zidaz
