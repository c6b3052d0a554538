// The self-update's HTTPS client (platform/posix/curl_http_client) against the loopback HTTPS server.

#include "platform/posix/curl_http_client.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "http/testing/https_test_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zidaz {
namespace {

using Kind = HTTPClientFailure::Kind;

testing::ServedReply route(const testing::ServedRequest& request, const std::string& base) {
  if (request.target == "/doc") return {.body = "{\"version\":\"1.1.0\"}"};
  if (request.target == "/moved") return {.status = 302, .headers = {{"Location", base + "/doc"}}};
  if (request.target == "/to-http") return {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/doc"}}};
  if (request.target == "/big") return {.streamBytes = 10'000'000};
  if (request.target == "/endless") return {.streamBytes = 1'000'000'000, .announceLength = false};
  return {.status = 404, .body = "none"};
}

class HTTPClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<testing::HTTPSTestServer> server = std::make_unique<testing::HTTPSTestServer>(
      [this](const testing::ServedRequest& request) { return route(request, server->base()); });
  CurlHTTPClient client{server->certificate()};
};

TEST_F(HTTPClientTest, FetchesWithItsHeadersAndFollowsHTTPSRedirects) {
  HTTPClientResult result = client.fetch({.url = server->base() + "/moved",
                                          .headers = {{"Accept", "application/json"}, {"User-Agent", "Vantrel Zidaz/1.0"}}});
  ASSERT_TRUE(result.response) << result.failure.description;
  EXPECT_EQ(result.response->status, 200);
  EXPECT_EQ(result.response->body, "{\"version\":\"1.1.0\"}");
  EXPECT_EQ(result.response->finalURL, server->base() + "/doc");
  EXPECT_FALSE(result.response->exceededLimit);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.at("user-agent"), "Vantrel Zidaz/1.0");
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    EXPECT_EQ(request.headers.count("cookie"), 0u);
  }

  HTTPClientResult missing = client.fetch({.url = server->base() + "/nothing"});
  ASSERT_TRUE(missing.response);
  EXPECT_EQ(missing.response->status, 404);
}

TEST_F(HTTPClientTest, HTTPSOnlyAndOnlyTheTestsAuthority) {
  // A redirect to plain http is refused, and so is a plain http request.
  HTTPClientResult hop = client.fetch({.url = server->base() + "/to-http"});
  EXPECT_FALSE(hop.response);
  EXPECT_EQ(hop.failure.kind, Kind::insecureRedirect);
  HTTPClientResult plain = client.fetch({.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/doc"});
  EXPECT_FALSE(plain.response);
  EXPECT_EQ(plain.failure.kind, Kind::network);
  EXPECT_EQ(server->requests().size(), 1u) << "neither http address was asked";
  // The agent's own client knows the system's authorities only, so the test server is not trusted.
  CurlHTTPClient agents;
  HTTPClientResult untrusted = agents.fetch({.url = server->base() + "/doc"});
  EXPECT_FALSE(untrusted.response);
  EXPECT_EQ(untrusted.failure.description, "A secure connection to the server could not be made.");
}

TEST_F(HTTPClientTest, TheBodyLimitStopsTheTransfer) {
  // Announced beyond the limit: stopped before the body; exactly at it: read whole.
  HTTPClientResult announced = client.fetch({.url = server->base() + "/big", .maxBytes = 9'999'999});
  ASSERT_TRUE(announced.response);
  EXPECT_TRUE(announced.response->exceededLimit);
  EXPECT_EQ(announced.response->status, 200);
  HTTPClientResult exact = client.fetch({.url = server->base() + "/big", .maxBytes = 10'000'000});
  ASSERT_TRUE(exact.response);
  EXPECT_FALSE(exact.response->exceededLimit);
  EXPECT_EQ(exact.response->bodyBytes, 10'000'000);
  // A body without a length that never ends stops once it passes the limit.
  HTTPClientResult endless = client.fetch({.url = server->base() + "/endless", .maxBytes = 1 << 20});
  ASSERT_TRUE(endless.response);
  EXPECT_TRUE(endless.response->exceededLimit);
  EXPECT_LE(endless.response->bodyBytes, 1 << 20);
  EXPECT_LT(server->streamedBytes(), 10'000'000 + 200'000'000);
}

TEST_F(HTTPClientTest, ABodyFileIsNewAndPrivate) {
  TemporaryFolder folder;
  const auto file = folder.path() / "download";
  HTTPClientResult result = client.fetch({.url = server->base() + "/doc", .bodyFile = file});
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->body, "");
  EXPECT_EQ(result.response->bodyBytes, 19);
  EXPECT_EQ(readFile(file), "{\"version\":\"1.1.0\"}");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Something already at the path is never written over.
  HTTPClientResult again = client.fetch({.url = server->base() + "/doc", .bodyFile = file});
  EXPECT_FALSE(again.response);
}

}  // namespace
}  // namespace zidaz
