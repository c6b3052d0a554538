#pragma once

// The request intake, the HTTP queue's half of the agent: it answers
// "/v1/ping" at once, sends the hook and pairing routes to their owners on the
// main queue, refuses every other request without a valid signature, opens
// sealed bodies, arranges for sealed replies and hands verified requests to
// main. It reads only what it was given when it was made, so nothing of the
// configuration is read on the HTTP queue while main changes it.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "http/http_server.h"
#include "zidaz/trust/request_verifier.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zidaz {

// The verifier and the body key: made once per process from the pairing key
// and shared by every listener, so the replay table survives a restart.
struct TrustKeys {
  TrustKeys(const Clock& clock, std::string_view configKey);
  RequestVerifier verifier;
  std::optional<crypto::SealKey> bodyKey;
};

class RequestIntake {
 public:
  using Reply = HTTPServer::Reply;
  using Query = std::map<std::string, std::string>;

  // What the intake reads of the configuration and the announcement, fixed when it is made.
  struct Snapshot {
    std::optional<std::string> hookToken;
    HTTPResponse ping;
  };

  // Where requests go; each runs on the main queue.
  struct Owners {
    std::function<void(Bytes body, const Reply&)> hook;
    std::function<HTTPResponse(std::string_view body)> pairRequest;
    std::function<HTTPResponse(const std::string& id)> pairStatus;
    std::function<void(const HTTPRequest&, const std::string& route, const Query&, const Reply&)> verified;
  };

  RequestIntake(Snapshot snapshot, std::shared_ptr<TrustKeys> keys, Queue& main, Owners owners);

  // One request from the server (HTTP queue); the reply function is called exactly once.
  void handle(HTTPRequest request, Reply reply) const;

 private:
  const Snapshot snapshot_;
  const std::shared_ptr<TrustKeys> keys_;
  Queue& main_;
  const Owners owners_;
};

}  // namespace zidaz
