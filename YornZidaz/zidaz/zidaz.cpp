#include "zidaz/zidaz.h"

#include "base/log.h"
#include "base/text.h"
#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"
#include "claude/claude_sessions.h"
#include "platform/application.h"
#include "platform/host_names.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/mac_identity.h"
#include "zidaz/trust/pairing_desk.h"
#include "http/url_query.h"

namespace zidaz {

std::shared_ptr<Zidaz> Zidaz::make(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk,
                                   Components components) {
  std::shared_ptr<Zidaz> agent(new Zidaz(platform, dispatcher, desk, components));
  // The intake reaches the agent weakly, which needs the agent's owner to exist first.
  agent->intake_ = agent->makeIntake();
  return agent;
}

Zidaz::Zidaz(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk, Components components)
    : platform_(platform),
      dispatcher_(dispatcher),
      desk_(desk),
      store_(platform.supportFolder()),
      keys_(std::make_shared<TrustKeys>(dispatcher.clock(), store_.config().key)),
      prompts_(PromptCenter::make(dispatcher, ClaudeHook(platform.home, platform.supportFolder()))),
      background_(dispatcher.makeConcurrentQueue("yorn.zidaz.work")),
      global_(dispatcher.makeConcurrentQueue("global.user-initiated")),
      components_(components),
      restartTimer_(dispatcher.main()),
      startTimer_(dispatcher.main()),
      recheckTimer_(dispatcher.main()),
      browsers_(dispatcher),
      hub_{.dispatcher = dispatcher,
           .main = dispatcher.main(),
           .work = *background_,
           .global = *global_,
           .platform = platform,
           .config = store_,
           .prompts = *prompts_,
           .components = components_,
           .tip = tip_,
           .browsers = browsers_,
           .isAnnounced = [this] { return server_ && server_->isAnnounced(); },
           .retain = [this]() -> std::shared_ptr<const void> { return shared_from_this(); },
           .inputPort = [this]() -> std::optional<uint16_t> {
             if (!inputChannel_) return std::nullopt;
             return inputChannel_->localPort();
           },
           .inputPackets = [this] { return inputPackets(); }} {
  // A held prompt shows the name of its session from Claude Code's session registry.
  if (ClaudeSessions* sessions = components_.sessions)
    prompts_->setSessionNames([sessions](const std::string& id) { return sessions->sessionName(id); });
}

Zidaz::~Zidaz() {
  if (inputChannel_) inputChannel_->stop();
}

std::string Zidaz::macName() const { return platform_.hostNames.computerName().value_or("Mac"); }

std::optional<std::string> Zidaz::localHost() const {
  auto name = platform_.hostNames.localHostName();
  if (!name) return std::nullopt;
  return *name + ".local";
}

std::shared_ptr<RequestIntake> Zidaz::makeIntake() {
  std::weak_ptr<Zidaz> weak = weak_from_this();
  RequestIntake::Owners owners{
      .hook =
          [weak](Bytes body, const HTTPServer::Reply& reply) {
            if (auto self = weak.lock()) self->prompts_->handleHookRequest(body, reply);
          },
      .pairRequest =
          [weak](std::string_view body) {
            auto self = weak.lock();
            return self ? self->desk_.handlePairRequest(body) : HTTPResponse::error(503, "the agent is stopping");
          },
      .pairStatus =
          [weak](const std::string& id) {
            auto self = weak.lock();
            return self ? self->desk_.handlePairStatus(id) : HTTPResponse::error(503, "the agent is stopping");
          },
      .verified =
          [weak](const HTTPRequest& request, const std::string& route, const Query& query,
                 const HTTPServer::Reply& reply) {
            if (auto self = weak.lock()) self->handleAuthenticated(request, route, query, reply);
          },
  };
  return std::make_shared<RequestIntake>(RequestIntake::Snapshot{config().hookToken, pingReply()}, keys_,
                                         dispatcher_.main(), std::move(owners));
}

void Zidaz::handleAuthenticated(const HTTPRequest& request, const std::string& route, const Query& query,
                                const HTTPServer::Reply& reply) {
  const double now = dispatcher_.clock().now();
  // Whatever the route, the device counts as seen: first by the prompt centre, so
  // that Claude Code prompts wait for it, then by name.
  prompts_->setLastSeenByDevice(now);
  const std::string* header = request.header("x-yorn-device");
  std::string device = characterPrefix(header ? *header : std::string("An iPad/iPhone"), 60);
  devices_[device] = now;
  desk_.heard(device);
  answerRoute(hub_, request, route, query, reply);
}

void Zidaz::handleAction(const Bytes& body, const HTTPServer::Reply& reply) { zidaz::handleAction(hub_, body, reply); }

JSONObject Zidaz::stateReport() { return zidaz::stateReport(hub_); }

void Zidaz::handleRequest(HTTPRequest request, HTTPServer::Reply reply) { intake_->handle(std::move(request), std::move(reply)); }

void Zidaz::start() {
  const std::string name = macName();
  const std::optional<std::string> host = localHost();
  announcedName_ = name;
  announcedHost_ = host;
  // The intake of this listener: the ping says what this start announces.
  intake_ = makeIntake();
  std::weak_ptr<Zidaz> weak = weak_from_this();
  server_ = HTTPServer::make(dispatcher_, platform_.announcer, config().port,
                             [intake = intake_](HTTPRequest request, HTTPServer::Reply reply) {
                               intake->handle(std::move(request), std::move(reply));
                             });
  startInputChannel();

  announcedAddress_ = localIPv4(platform_.interfaces);
  std::map<std::string, std::string> txt = {
      {"v", "1"}, {"port", std::to_string(config().port)}, {"id", macID(platform_.defaults)}};
  if (host) txt["host"] = *host;
  if (announcedAddress_) txt["ip"] = *announcedAddress_;
  server_->announce(name, "_drumel._tcp", std::move(txt));
  std::weak_ptr<HTTPServer> announcing = server_;
  server_->setOnUnannounced([weak, announcing] {
    if (auto self = weak.lock()) self->recheckAnnouncement(announcing);
  });
  dispatcher_.main().async([weak] {
    if (auto self = weak.lock()) self->providePairingDetails();
  });

  const uint16_t port = config().port;
  server_->start([weak, port](ListenerState state, const std::string& error) {
    if (auto self = weak.lock()) self->listenerStateChanged(state, error, port);
  });
}

void Zidaz::startInputChannel() {
  if (inputChannel_) inputChannel_->stop();
  inputChannel_.reset();
  const std::optional<crypto::SealKey>& key = keys_->bodyKey;
  // The port above the HTTP port in 16 bits: above 65535 lies 0, which would bind a port chosen
  // at random that the report could not name, so there is no channel then.
  const auto port = static_cast<uint16_t>(config().port + 1);
  if (!components_.input || !key || port == 0) return;
  std::weak_ptr<Zidaz> weak = weak_from_this();
  Queue& main = dispatcher_.main();
  // One task per accepted datagram keeps their order on main.
  auto made = InputChannel::make(dispatcher_, port, *key, inputAccepted_, [weak, &main](JSON events) {
    main.async([weak, events = std::move(events)]() mutable {
      if (auto self = weak.lock()) self->components_.input->perform(std::move(events));
    });
  });
  // A socket that cannot be bound leaves the agent without a channel until the next restart.
  if (!made) return;
  inputChannel_ = std::move(made).value();
  inputChannel_->start();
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
  restartTimer_.start(seconds, [this] { restart(); });
}

void Zidaz::restart() {
  restartPending_ = false;
  if (server_) {
    server_->stop();
    server_.reset();
  }
  if (inputChannel_) {
    inputChannel_->stop();
    inputChannel_.reset();
  }
  startTimer_.start(0.5, [this] { start(); });
}

HTTPResponse Zidaz::pingReply() const {
  JSONObject object = {
      {"zidaz", "YornZidaz"},
      {"version", 1},
      {"port", config().port},
      {"id", macID(platform_.defaults)},
      {"name", announcedName_},
  };
  if (announcedHost_) object["host"] = *announcedHost_;
  return HTTPResponse::json(200, object);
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
      {"key", config().key}, {"port", config().port}, {"name", macName()}, {"id", macID(platform_.defaults)}};
  if (auto host = localHost()) details["host"] = *host;
  if (auto ip = localIPv4(platform_.interfaces)) details["ip"] = *ip;
  return details;
}

std::string Zidaz::pairingLink() const {
  std::vector<std::pair<std::string, std::string>> items = {
      {"port", std::to_string(config().port)}, {"key", config().key}, {"name", macName()}, {"id", macID(platform_.defaults)}};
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

Result<void> Zidaz::resetPairing() {
  // A key that was not saved would be lost at the relaunch, so nothing goes on without it.
  if (!store_.resetKey()) return Failure("The new pairing key could not be saved, so every device stays paired.");
  devices_.clear();
  platform_.application.relaunch(platform_.application.bundlePath());
  platform_.application.terminate();
  return Result<void>::success();
}

}  // namespace zidaz
