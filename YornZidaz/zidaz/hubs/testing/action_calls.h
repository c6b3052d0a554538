#pragma once

// Actions as a verified request hands them to the agent, for the hub tests that
// drive the agent on the manual dispatcher.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/encoding.h"
#include "base/json.h"
#include "http/http_message.h"
#include "http/testing/test_client.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <optional>

namespace zidaz::testing {

// The reply to POST "/v1/action", after `settle` seconds when the action waits that long (and not before).
inline std::optional<HTTPResponse> settledAction(Zidaz& agent, ManualDispatcher& dispatcher, const JSON& body,
                                                 double settle = 0) {
  std::optional<HTTPResponse> answer;
  HTTPRequest request{"POST", "/v1/action", {}, body.dump()};
  agent.handleAuthenticated(request, "/v1/action", {}, [&](HTTPResponse response) { answer = std::move(response); });
  dispatcher.runUntilIdle();
  if (settle > 0) {
    EXPECT_FALSE(answer) << "replied before its settling delay";
    dispatcher.advance(settle - 0.01);
    EXPECT_FALSE(answer) << "replied before its settling delay";
    dispatcher.advance(0.01);
  }
  return answer;
}

// The reply's body as JSON; null without a reply.
inline JSON replyJSON(const std::optional<HTTPResponse>& response) {
  return response ? parseJSON(response->body).value_or(JSON()) : JSON();
}

// One signed request over loopback to the agent's server on `port`, as the device sends it: the
// reply's JSON with "status" added. The socket's events run in real time, settling delays on the
// manual clock, a tenth of a second at a time. Each call needs a nonce of its own.
inline JSON signedLoopbackCall(Zidaz& agent, ManualDispatcher& dispatcher, uint16_t port, const std::string& method,
                               const std::string& path, const std::string& body, const std::string& nonce) {
  const std::string time = std::to_string(static_cast<long long>(dispatcher.clock().now()));
  HTTPRequest request{method, path, {}, body};
  const std::string sign =
      hexString(crypto::hmacSha256(*base64Decode(agent.config().key), RequestVerifier::signedMessage(request, time, nonce)));
  const std::string bytes = method + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nx-yorn-time: " + time + "\r\nx-yorn-nonce: " + nonce + "\r\nx-yorn-sign: " + sign +
                            "\r\n\r\n" + body;
  auto reply = exchange(port, bytes, [&dispatcher](const std::function<bool()>& done) {
    for (int step = 0; step < 100; ++step) {
      if (dispatcher.runUntil(done, 0.05)) return true;
      dispatcher.advance(0.1);
    }
    return false;
  });
  JSON answer = parseJSON(reply.body).value_or(JSON());
  answer["status"] = reply.status;
  return answer;
}

}  // namespace zidaz::testing
