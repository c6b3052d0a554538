#include "zidaz/request_intake.h"

#include "base/log.h"
#include "http/url_query.h"
#include "zidaz/trust/body_key.h"

namespace zidaz {

TrustKeys::TrustKeys(const Clock& clock, std::string_view configKey)
    : verifier(clock, pairingKeyBytes(configKey)), bodyKey(bodyKeyFor(configKey)) {}

RequestIntake::RequestIntake(Snapshot snapshot, std::shared_ptr<TrustKeys> keys, Queue& main, Owners owners)
    : snapshot_(std::move(snapshot)), keys_(std::move(keys)), main_(main), owners_(std::move(owners)) {}

void RequestIntake::handle(HTTPRequest request, Reply reply) const {
  const std::string route(routeOf(request.path));
  const std::string& method = request.method;

  if (method == "GET" && route == "/v1/ping") {
    reply(snapshot_.ping);
    return;
  }

  if (method == "POST" && route == "/v1/hook/permission") {
    const std::string* token = request.header("x-yorn-hook");
    const std::optional<std::string>& expected = snapshot_.hookToken;
    bool fromThisMac = request.isLocal && expected && !expected->empty() && token &&
                       crypto::constantTimeEquals(*token, *expected);
    if (!fromThisMac) {
      reply(HTTPResponse::error(401, "hook requests come from this Mac only"));
      return;
    }
    // The hook reply is never sealed.
    main_.async([hook = owners_.hook, body = std::move(request.body), reply] { hook(body, reply); });
    return;
  }

  if (method == "POST" && route == "/v1/pair/request") {
    logLine("pairing request, " + std::to_string(request.body.size()) + " bytes");
    main_.async([pair = owners_.pairRequest, body = std::move(request.body), reply] { reply(pair(body)); });
    return;
  }

  if (method == "GET" && route == "/v1/pair/status") {
    auto query = parseQuery(request.path);
    std::string id = query.count("id") ? query["id"] : std::string();
    main_.async([status = owners_.pairStatus, id, reply] { reply(status(id)); });
    return;
  }

  // The verifier's replay table is guarded by its own lock.
  if (!keys_->verifier.verify(request)) {
    reply(HTTPResponse::error(401, "not paired with this Mac"));
    return;
  }

  Reply answer = reply;
  const std::string* encrypted = request.header("x-yorn-enc");
  if (encrypted && *encrypted == "1") {
    if (!request.body.empty()) {
      auto plain = keys_->bodyKey ? keys_->bodyKey->open(request.body) : std::nullopt;
      if (!plain) {
        reply(HTTPResponse::error(400, "could not open request"));
        return;
      }
      request.body = std::move(*plain);
    }
    // Every reply to a sealed request is sealed, whatever its status.
    answer = [keys = keys_, reply](HTTPResponse response) { reply(sealReply(keys->bodyKey, response)); };
  }

  auto query = parseQuery(request.path);
  main_.async([verified = owners_.verified, request = std::move(request), route, query, answer] {
    verified(request, route, query, answer);
  });
}

}  // namespace zidaz
