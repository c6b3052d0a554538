#include "zidaz/zidaz.h"

#include "base/log.h"
#include "claude/claude_sessions.h"
#include "platform/application.h"
#include "platform/host_names.h"
#include "zidaz/mac_identity.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/protocol_labels.h"
#include "http/url_query.h"

namespace zidaz {

std::shared_ptr<Zidaz> Zidaz::make(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk,
                                   Components components) {
  return std::shared_ptr<Zidaz>(new Zidaz(platform, dispatcher, desk, components));
}

Zidaz::Zidaz(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk, Components components)
    : platform_(platform),
      dispatcher_(dispatcher),
      desk_(desk),
      prompts_(PromptCenter::make(dispatcher, ClaudeHook(platform.home, platform.supportFolder()))),
      background_(dispatcher.makeConcurrentQueue("yorn.zidaz.work")),
      global_(dispatcher.makeConcurrentQueue("global.user-initiated")),
      components_(components) {
  config_ = ZidazConfig::load(platform.supportFolder());
  verifier_ = std::make_unique<RequestVerifier>(dispatcher.clock(), pairingKeyBytes(config_.key));
  // A held prompt shows the name of its session from Claude Code's session registry.
  if (ClaudeSessions* sessions = components_.sessions)
    prompts_->setSessionNames([sessions](const std::string& id) { return sessions->sessionName(id); });
}

std::string Zidaz::announcedName() const {
  std::lock_guard guard(announcedLock_);
  return announcedName_;
}

std::optional<std::string> Zidaz::announcedHost() const {
  std::lock_guard guard(announcedLock_);
  return announcedHost_;
}

std::string Zidaz::macName() const { return platform_.hostNames.computerName().value_or("Mac"); }

std::optional<std::string> Zidaz::localHost() const {
  auto name = platform_.hostNames.localHostName();
  if (!name) return std::nullopt;
  return *name + ".local";
}

const std::optional<crypto::SealKey>& Zidaz::bodyKey() {
  std::call_once(bodyKeyOnce_, [this] {
    auto pairingKey = pairingKeyBytes(config_.key);
    if (!pairingKey) return;
    if (auto derived = crypto::hkdfSha256(*pairingKey, {}, labels::kBodyKeyInfo, 32))
      bodyKey_ = crypto::SealKey::make(*derived);
  });
  return bodyKey_;
}

void Zidaz::start() {
  std::weak_ptr<Zidaz> weak = weak_from_this();
  auto made = HTTPServer::make(dispatcher_, platform_.announcer, config_.port,
                               [weak](HTTPRequest request, HTTPServer::Reply reply) {
                                 if (auto self = weak.lock()) self->handleRequest(std::move(request), std::move(reply));
                               });
  if (auto* error = std::get_if<HTTPServer::Error>(&made)) {
    if (onStatus) onStatus("Could not start: " + error->description);
    scheduleRestart(5);
    return;
  }
  server_ = std::get<std::shared_ptr<HTTPServer>>(std::move(made));
  // The body key is made here, before the server starts, and only read afterwards.
  bodyKey();

  const std::string name = macName();
  const std::optional<std::string> host = localHost();
  announcedAddress_ = localIPv4(platform_.interfaces);
  std::map<std::string, std::string> txt = {
      {"v", "1"}, {"port", std::to_string(config_.port)}, {"id", macID(platform_.defaults)}};
  if (host) txt["host"] = *host;
  if (announcedAddress_) txt["ip"] = *announcedAddress_;
  {
    std::lock_guard guard(announcedLock_);
    announcedName_ = name;
    announcedHost_ = host;
  }
  server_->announce(name, "_drumel._tcp", std::move(txt));
  std::weak_ptr<HTTPServer> announcing = server_;
  server_->setOnUnannounced([weak, announcing] {
    if (auto self = weak.lock()) self->recheckAnnouncement(announcing);
  });
  dispatcher_.main().async([weak] {
    if (auto self = weak.lock()) self->providePairingDetails();
  });

  const uint16_t port = config_.port;
  server_->start([weak, port](ListenerState state, const std::string& error) {
    if (auto self = weak.lock()) self->listenerStateChanged(state, error, port);
  });
}

void Zidaz::listenerStateChanged(ListenerState state, const std::string& error, uint16_t port) {
  std::string text;
  switch (state) {
    case ListenerState::ready: text = "Ready for your iPad/iPhone"; break;
    case ListenerState::waiting: text = "Waiting for the network: " + error; break;
    case ListenerState::failed: text = "Could not listen on port " + std::to_string(port) + ": " + error; break;
    default: return;
  }
  std::weak_ptr<Zidaz> weak = weak_from_this();
  dispatcher_.main().async([weak, text, state] {
    auto self = weak.lock();
    if (!self) return;
    if (self->onStatus) self->onStatus(text);
    if (state != ListenerState::ready) self->scheduleRestart(3);
  });
}

void Zidaz::scheduleRestart(double seconds) {
  if (restartPending_) return;
  restartPending_ = true;
  std::weak_ptr<Zidaz> weak = weak_from_this();
  dispatcher_.main().asyncAfter(seconds, [weak] {
    if (auto self = weak.lock()) self->restart();
  });
}

void Zidaz::restart() {
  restartPending_ = false;
  if (server_) {
    server_->stop();
    server_.reset();
  }
  // The agent is held strongly for the start step.
  dispatcher_.main().asyncAfter(0.5, [self = shared_from_this()] { self->start(); });
}

HTTPResponse Zidaz::pingReply() const {
  JSONObject object = {
      {"zidaz", "YornZidaz"},
      {"version", 1},
      {"port", config_.port},
      {"id", macID(platform_.defaults)},
      {"name", announcedName()},
  };
  if (auto host = announcedHost()) object["host"] = *host;
  return HTTPResponse::json(200, object);
}

HTTPResponse Zidaz::sealReply(const HTTPResponse& response) const {
  if (bodyKey_)
    if (auto sealed = bodyKey_->seal(response.body))
      return HTTPResponse{response.status, std::move(*sealed), "application/octet-stream"};
  return HTTPResponse::error(500, "could not seal reply");
}

void Zidaz::handleRequest(HTTPRequest request, HTTPServer::Reply reply) {
  const std::string route(routeOf(request.path));
  const std::string& method = request.method;
  std::weak_ptr<Zidaz> weak = weak_from_this();

  if (method == "GET" && route == "/v1/ping") {
    reply(pingReply());
    return;
  }

  if (method == "POST" && route == "/v1/hook/permission") {
    const std::string* token = request.header("x-yorn-hook");
    bool fromThisMac = request.isLocal && config_.hookToken && !config_.hookToken->empty() && token &&
                       crypto::constantTimeEquals(*token, *config_.hookToken);
    if (!fromThisMac) {
      reply(HTTPResponse::error(401, "hook requests come from this Mac only"));
      return;
    }
    // The hook reply is never sealed.
    dispatcher_.main().async([weak, body = std::move(request.body), reply] {
      if (auto self = weak.lock()) self->prompts_->handleHookRequest(body, reply);
    });
    return;
  }

  if (method == "POST" && route == "/v1/pair/request") {
    logLine("pairing request, " + std::to_string(request.body.size()) + " bytes");
    dispatcher_.main().async([weak, body = std::move(request.body), reply] {
      if (auto self = weak.lock()) reply(self->desk_.handlePairRequest(body));
    });
    return;
  }

  if (method == "GET" && route == "/v1/pair/status") {
    auto query = parseQuery(request.path);
    std::string id = query.count("id") ? query["id"] : std::string();
    dispatcher_.main().async([weak, id, reply] {
      if (auto self = weak.lock()) reply(self->desk_.handlePairStatus(id));
    });
    return;
  }

  if (!verifier_->verify(request)) {
    reply(HTTPResponse::error(401, "not paired with this Mac"));
    return;
  }

  HTTPServer::Reply answer = reply;
  const std::string* encrypted = request.header("x-yorn-enc");
  if (encrypted && *encrypted == "1") {
    if (!request.body.empty()) {
      auto plain = bodyKey_ ? bodyKey_->open(request.body) : std::nullopt;
      if (!plain) {
        reply(HTTPResponse::error(400, "could not open request"));
        return;
      }
      request.body = std::move(*plain);
    }
    // Every reply to a sealed request is sealed, whatever its status.
    answer = [weak, reply](HTTPResponse response) {
      if (auto self = weak.lock()) reply(self->sealReply(response));
      else reply(std::move(response));
    };
  }

  auto query = parseQuery(request.path);
  dispatcher_.main().async([weak, request = std::move(request), route, query, answer] {
    if (auto self = weak.lock()) self->handleAuthenticated(request, route, query, answer);
  });
}

void Zidaz::providePairingDetails() {
  std::weak_ptr<Zidaz> weak = weak_from_this();
  desk_.pairingDetails = [weak] {
    auto self = weak.lock();
    return self ? self->pairingDetails() : JSONObject::object();
  };
}

JSONObject Zidaz::pairingDetails() const {
  JSONObject details = {
      {"key", config_.key}, {"port", config_.port}, {"name", macName()}, {"id", macID(platform_.defaults)}};
  if (auto host = localHost()) details["host"] = *host;
  if (auto ip = localIPv4(platform_.interfaces)) details["ip"] = *ip;
  return details;
}

std::string Zidaz::pairingLink() const {
  std::vector<std::pair<std::string, std::string>> items = {
      {"port", std::to_string(config_.port)}, {"key", config_.key}, {"name", macName()}, {"id", macID(platform_.defaults)}};
  if (auto host = localHost()) items.emplace_back("host", *host);
  if (auto ip = localIPv4(platform_.interfaces)) items.emplace_back("ip", *ip);
  std::string link = "zaduzore://pair?";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) link.push_back('&');
    link.append(queryEncoded(items[i].first)).push_back('=');
    link.append(queryEncoded(items[i].second));
  }
  return link;
}

std::optional<std::string> Zidaz::resetPairing() {
  ZidazConfig changed = config_;
  changed.key = base64Encode(crypto::randomBytes(32));
  // A key that was not saved would be lost at the relaunch, so nothing goes on without it.
  if (!changed.save(platform_.supportFolder()))
    return "The new pairing key could not be saved, so every device stays paired.";
  // Only the key changes: the HTTP queue reads the port and the hook token meanwhile.
  config_.key = std::move(changed.key);
  devices_.clear();
  platform_.application.relaunch();
  platform_.application.terminate();
  return std::nullopt;
}

}  // namespace zidaz
