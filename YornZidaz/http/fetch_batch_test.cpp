#include "http/fetch_batch.h"

#include "http/testing/https_test_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zidaz {
namespace {

using testing::HTTPSTestServer;
using testing::ServedReply;
using testing::ServedRequest;

struct FetchBatchTest : ::testing::Test {
  SystemClock clock;

  FetchSettings trusting(const HTTPSTestServer& server) {
    FetchSettings settings;
    settings.trustedCertificates = server.certificate();
    return settings;
  }

  // Fetches one URL to the end (or 10 s) and gives what the completion received; `ran` tells whether it ran.
  std::optional<FetchResponse> fetch(const FetchSettings& settings, const std::string& url, bool* ran = nullptr) {
    std::optional<FetchResponse> got;
    bool completed = false;
    FetchBatch batch(clock, settings);
    batch.add(url, [&](std::optional<FetchResponse> response) {
      completed = true;
      got = std::move(response);
    });
    EXPECT_TRUE(batch.run(clock.monotonic() + 10));
    EXPECT_TRUE(completed);
    if (ran) *ran = completed;
    return got;
  }
};

TEST_F(FetchBatchTest, AnswersWithStatusAndBodyAndNamesItself) {
  HTTPSTestServer server([](const ServedRequest& request) {
    if (request.target == "/missing") return ServedReply{.status = 404, .body = "gone"};
    return ServedReply{.body = "hello " + request.target};
  });
  auto found = fetch(trusting(server), server.base() + "/feed.xml?x=1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(found->body, "hello /feed.xml?x=1");
  auto missing = fetch(trusting(server), server.base() + "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers["user-agent"], "Vantrel Zidaz");
  EXPECT_FALSE(requests[0].headers.contains("cookie"));
}

TEST_F(FetchBatchTest, TrustsOnlyTheCertificatesItIsGiven) {
  HTTPSTestServer server([](const ServedRequest&) { return ServedReply{.body = "secret"}; });
  // The system's authorities do not know the test's certificate.
  EXPECT_FALSE(fetch(FetchSettings{}, server.base() + "/"));
  HTTPSTestServer other([](const ServedRequest&) { return ServedReply{.body = "other"}; });
  EXPECT_FALSE(fetch(trusting(other), server.base() + "/"));
  EXPECT_TRUE(fetch(trusting(server), server.base() + "/"));
}

TEST_F(FetchBatchTest, SpeaksHTTPSOnlyAlsoAfterARedirect) {
  HTTPSTestServer server([&](const ServedRequest& request) {
    if (request.target == "/to-http")
      return ServedReply{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/feed"}}};
    if (request.target == "/to-https") return ServedReply{.status = 301, .headers = {{"Location", "/final"}}};
    return ServedReply{.body = "final"};
  });
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/plain";
  EXPECT_FALSE(fetch(trusting(server), plain));
  EXPECT_EQ(server.accepted(), 0);  // refused before any connection
  EXPECT_FALSE(fetch(trusting(server), server.base() + "/to-http"));
  auto followed = fetch(trusting(server), server.base() + "/to-https");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "final");
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/to-http", "/to-https", "/final"}));

  EXPECT_TRUE(FetchBatch::isHTTPS("https://example.com/feed.xml"));
  EXPECT_TRUE(FetchBatch::isHTTPS("HTTPS://example.com/"));
  for (const char* refused : {"http://example.com/feed.xml", "file:///etc/passwd", "example.com/feed", "", "https//x"})
    EXPECT_FALSE(FetchBatch::isHTTPS(refused)) << refused;
}

TEST_F(FetchBatchTest, AbandonsABodyAsSoonAsItReachesTheLimit) {
  constexpr int64_t kHuge = 50'000'000;
  struct Case {
    const char* name;
    ServedReply reply;
    bool fetched;
  };
  const Case cases[] = {
      {"announced 50 MB", {.streamBytes = kHuge}, false},
      {"50 MB without a length", {.streamBytes = kHuge, .announceLength = false}, false},
      {"exactly the limit", {.streamBytes = 5'000'000}, false},
      {"one byte under it", {.streamBytes = 4'999'999, .announceLength = false}, true},
  };
  for (const Case& c : cases) {
    HTTPSTestServer server([&](const ServedRequest&) { return c.reply; });
    auto got = fetch(trusting(server), server.base() + "/big");
    EXPECT_EQ(got.has_value(), c.fetched) << c.name;
    if (got) {
      EXPECT_EQ(static_cast<int64_t>(got->body.size()), c.reply.streamBytes) << c.name;
    }
    // The client hung up long before the server could send it all.
    if (c.reply.streamBytes == kHuge) {
      EXPECT_LT(server.streamedBytes(), kHuge / 2) << c.name;
    }
  }
}

TEST_F(FetchBatchTest, AStalledServerRunsIntoTheIdleAndTotalLimits) {
  HTTPSTestServer server([](const ServedRequest& request) {
    if (request.target == "/slow") return ServedReply{.body = "late", .delaySeconds = 0.1};
    return ServedReply{.stall = true};
  });
  FetchSettings settings = trusting(server);
  settings.idleSeconds = 0.3;
  const double started = clock.monotonic();
  EXPECT_FALSE(fetch(settings, server.base() + "/stall"));
  EXPECT_GE(clock.monotonic() - started, 0.3);
  EXPECT_TRUE(fetch(settings, server.base() + "/slow"));

  settings.idleSeconds = 10;
  settings.totalSeconds = 0.3;
  EXPECT_FALSE(fetch(settings, server.base() + "/stall"));
}

TEST_F(FetchBatchTest, RequestsProceedTogetherAndUnfinishedOnesAreDroppedUncompleted) {
  HTTPSTestServer server([](const ServedRequest& request) {
    if (request.target == "/stall") return ServedReply{.stall = true};
    return ServedReply{.body = request.target, .delaySeconds = 0.3};
  });
  std::vector<std::string> answered;
  {
    FetchBatch batch(clock, trusting(server));
    for (int index = 0; index < 20; ++index)
      batch.add(server.base() + "/" + std::to_string(index), [&](std::optional<FetchResponse> response) {
        answered.push_back(response ? response->body : "failed");
      });
    batch.add(server.base() + "/stall", [&](std::optional<FetchResponse>) { answered.push_back("stall"); });
    const double started = clock.monotonic();
    // Twenty answers of 0.3 s each arrive in far less than their sum.
    EXPECT_FALSE(batch.run(started + 1));
    EXPECT_EQ(batch.pending(), 1u);
  }
  EXPECT_EQ(answered.size(), 20u);
  EXPECT_EQ(std::count(answered.begin(), answered.end(), "stall"), 0);
  EXPECT_EQ(std::count(answered.begin(), answered.end(), "failed"), 0);
}

}  // namespace
}  // namespace zidaz
