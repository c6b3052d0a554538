#include "zidaz/trust/request_verifier.h"

#include "base/crypto.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

const Bytes kKey = *base64Decode("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
constexpr double kNow = 1'700'000'000;

HTTPRequest signedRequest(std::string method, std::string path, std::string body, std::string time,
                          std::string nonce) {
  HTTPRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = std::move(body);
  request.headers["x-yorn-time"] = time;
  request.headers["x-yorn-nonce"] = nonce;
  request.headers["x-yorn-sign"] =
      hexString(crypto::hmacSha256(kKey, RequestVerifier::signedMessage(request, time, nonce)));
  return request;
}

class RequestVerifierTest : public ::testing::Test {
 protected:
  ManualClock clock{kNow};
  RequestVerifier verifier{clock, kKey};
};

TEST_F(RequestVerifierTest, KnownAnswer) {
  HTTPRequest request;
  request.method = "GET";
  request.path = "/v1/state";
  request.headers = {{"x-yorn-time", "1700000000"},
                     {"x-yorn-nonce", "abcdefgh"},
                     {"x-yorn-sign", "3455eb5e44607a60d707d61171c9127245164a13fe9f5580a2dbae7e2fb0c74a"}};
  EXPECT_TRUE(verifier.verify(request));
}

TEST_F(RequestVerifierTest, TimeNonceAndSignatureRules) {
  struct Case {
    const char* name;
    std::function<void(HTTPRequest&)> change;
    bool passes;
  };
  auto resign = [](HTTPRequest& r) {
    r = signedRequest(r.method, r.path, r.body, r.headers["x-yorn-time"], r.headers["x-yorn-nonce"]);
  };
  auto time = [resign](std::string t) {
    return [resign, t](HTTPRequest& r) { r.headers["x-yorn-time"] = t; resign(r); };
  };
  auto nonce = [resign](std::string n) {
    return [resign, n](HTTPRequest& r) { r.headers["x-yorn-nonce"] = n; resign(r); };
  };
  const Case cases[] = {
      {"as signed", [](HTTPRequest&) {}, true},
      {"119.5 s behind", time("1699999880.5"), true},
      {"119.5 s ahead", time("1700000119.5"), true},
      {"exactly 120 s ahead", time("1700000120"), false},
      {"exactly 120 s behind", time("1699999880"), false},
      {"time not a number", time("soon"), false},
      {"time infinite", time("inf"), false},
      {"time not a number value", time("nan"), false},
      {"time with trailing text", time("1700000000s"), false},
      {"no time", [](HTTPRequest& r) { r.headers.erase("x-yorn-time"); }, false},
      {"nonce of 7", nonce("1234567"), false},
      {"nonce of 8", nonce("12345678"), true},
      {"nonce of 64", nonce(std::string(64, 'n')), true},
      {"nonce of 65", nonce(std::string(65, 'n')), false},
      {"nonce of 8 two-byte characters", nonce("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), true},
      {"no nonce", [](HTTPRequest& r) { r.headers.erase("x-yorn-nonce"); }, false},
      {"capital hex", [](HTTPRequest& r) {
         for (char& c : r.headers["x-yorn-sign"]) c = static_cast<char>(std::toupper(c));
       }, true},
      {"odd number of digits", [](HTTPRequest& r) { r.headers["x-yorn-sign"].pop_back(); }, false},
      {"signature too short", [](HTTPRequest& r) { r.headers["x-yorn-sign"].resize(62); }, false},
      {"no signature", [](HTTPRequest& r) { r.headers.erase("x-yorn-sign"); }, false},
      {"method case changed", [](HTTPRequest& r) { r.method = "post"; }, false},
      {"query changed", [](HTTPRequest& r) { r.path = "/v1/state?rescan=2"; }, false},
      {"body changed", [](HTTPRequest& r) { r.body[0] = 'X'; }, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    RequestVerifier fresh(clock, kKey);
    HTTPRequest request = signedRequest("POST", "/v1/state?rescan=1", "{\"id\":\"x\"}", "1700000000",
                                        "test-nonce-" + std::to_string(round++));
    c.change(request);
    EXPECT_EQ(fresh.verify(request), c.passes) << c.name;
  }
}

TEST_F(RequestVerifierTest, ReplayWithinTheWindowFailsAndIsForgottenAfter) {
  EXPECT_TRUE(verifier.verify(signedRequest("GET", "/v1/state", "", "1700000000", "same-nonce")));
  clock.set(kNow + 299);
  EXPECT_FALSE(verifier.verify(signedRequest("GET", "/v1/state", "", "1700000299", "same-nonce")));
  clock.set(kNow + 300);
  EXPECT_TRUE(verifier.verify(signedRequest("GET", "/v1/state", "", "1700000300", "same-nonce")));
}

TEST_F(RequestVerifierTest, ForgedRequestsDoNotReachTheReplayTable) {
  HTTPRequest forged = signedRequest("GET", "/v1/state", "", "1700000000", "victim-nonce");
  forged.headers["x-yorn-sign"] = std::string(64, '0');
  EXPECT_FALSE(verifier.verify(forged));
  EXPECT_TRUE(verifier.verify(signedRequest("GET", "/v1/state", "", "1700000000", "victim-nonce")));
}

TEST(PairingKeyBytes, UnusableKeysRefuseEverything) {
  ManualClock clock{kNow};
  for (const char* key : {"not base64!", "", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"}) {
    RequestVerifier verifier(clock, pairingKeyBytes(key));
    EXPECT_FALSE(verifier.verify(signedRequest("GET", "/v1/state", "", "1700000000", "abcdefgh"))) << key;
  }
  EXPECT_EQ(pairingKeyBytes("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")->size(), 32u);
}

}  // namespace
}  // namespace zidaz
