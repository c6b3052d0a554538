#pragma once

// The paired device for hub tests over loopback: it starts the agent on an
// ephemeral port and sends requests signed with the agent's pairing key, as
// the device does, while the manual dispatcher drives the agent.

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "http/testing/test_client.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <string>

namespace zidaz::testing {

class SignedClient {
 public:
  // Starts the agent's listeners (the agent must not have started yet), or, without `startAgent`,
  // speaks to an agent that was started on an ephemeral port.
  SignedClient(Zidaz& agent, ManualDispatcher& dispatcher, bool startAgent = true) : agent_(agent), dispatcher_(dispatcher) {
    if (startAgent) {
      agent_.config().port = 0;
      agent_.start();
    }
    EXPECT_TRUE(dispatcher_.runUntil([this] { return agent_.server() && agent_.server()->localPort() != 0; }));
    port_ = agent_.server() ? agent_.server()->localPort() : 0;
  }
  ~SignedClient() {
    if (agent_.server()) agent_.server()->stop();
  }
  SignedClient(const SignedClient&) = delete;
  SignedClient& operator=(const SignedClient&) = delete;

  // The reply's JSON with its HTTP status under "status".
  JSON get(const std::string& path) { return send("GET", path, ""); }
  JSON action(const JSON& body) { return send("POST", "/v1/action", body.dump()); }

 private:
  JSON send(const std::string& method, const std::string& path, const std::string& body) {
    const std::string time = std::to_string(static_cast<long long>(dispatcher_.clock().now()));
    const std::string nonce = "signed-client-" + std::to_string(nonces_++);
    HTTPRequest request{method, path, {}, body};
    const std::string sign = hexString(crypto::hmacSha256(*base64Decode(agent_.config().key),
                                                          RequestVerifier::signedMessage(request, time, nonce)));
    const std::string bytes = method + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nx-yorn-time: " + time + "\r\nx-yorn-nonce: " + nonce + "\r\nx-yorn-sign: " + sign +
                              "\r\n\r\n" + body;
    auto reply = exchange(port_, bytes, [this](const std::function<bool()>& done) { return dispatcher_.runUntil(done); });
    JSON answer = parseJSON(reply.body).value_or(JSON::object());
    answer["status"] = reply.status;
    return answer;
  }

  Zidaz& agent_;
  ManualDispatcher& dispatcher_;
  uint16_t port_ = 0;
  int nonces_ = 0;
};

}  // namespace zidaz::testing
