#pragma once

// The one agent object: it owns the configuration, the HTTP server and the
// per-process state that requests share, and its request intake decides which
// requests are answered at once, which go to their owners on the main queue and
// which must prove themselves first.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "claude/prompt_center.h"
#include "platform/network_watch.h"
#include "platform/platform.h"
#include "http/http_server.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz_config.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zidaz {

class Activity;
class ClaudeSessions;
class HealthHistory;
class HealthServices;
class NotificationCenter;
class PairingDesk;
class Simulators;

// The components the agent reaches; a missing one leaves its routes, actions and report keys out.
struct ZidazComponents {
  NotificationCenter* notifications = nullptr;
  HealthServices* health = nullptr;
  HealthHistory* history = nullptr;
  // Running apps and background processes: "process.stop".
  Activity* activity = nullptr;
  // Xcode's simulators: "sim.erase", "sim.prune", "sim.shutdown".
  Simulators* simulators = nullptr;
  // The Claude Code sessions: report key "sessions", GET "/v1/session", the sessions of GET "/v1/prompts".
  ClaudeSessions* sessions = nullptr;
};

class Zidaz : public std::enable_shared_from_this<Zidaz> {
 public:
  using Query = std::map<std::string, std::string>;

  // Builds the agent: loads or creates the configuration and keys the verifier. Nothing listens yet.
  using Components = ZidazComponents;

  static std::shared_ptr<Zidaz> make(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk,
                                     Components components = {});

  Zidaz(const Zidaz&) = delete;
  Zidaz& operator=(const Zidaz&) = delete;

  // Makes and starts the listeners (main thread).
  void start();

  // The request intake, on the HTTP queue.
  void handleRequest(HTTPRequest request, HTTPServer::Reply reply);
  // Verified requests, on the main queue.
  void handleAuthenticated(const HTTPRequest& request, const std::string& route, const Query& query,
                           const HTTPServer::Reply& reply);

  // POST "/v1/action": reads the body, checks the arguments, runs the action and replies once, from main.
  void handleAction(const Bytes& body, const HTTPServer::Reply& reply);
  // {"ok": true, "state": the state report}.
  void replyWithState(const HTTPServer::Reply& reply);
  // 400 with the error text when there is one, else the state reply.
  void replyErrorOrState(const std::optional<std::string>& error, const HTTPServer::Reply& reply);

  // The state report (main queue).
  JSONObject stateReport();

  // The reply sealed with the body key; 500 "could not seal reply", plain, when that fails.
  HTTPResponse sealReply(const HTTPResponse& response) const;
  // The key of sealed bodies, made from the pairing key on first use; none with an unusable key.
  const std::optional<crypto::SealKey>& bodyKey();

  // The details a newly paired device receives.
  JSONObject pairingDetails() const;
  // "zaduzore://pair?port=…&key=…&name=…&id=…[&host=…][&ip=…]".
  std::string pairingLink() const;
  // A new pairing key, saved; every device forgotten; the application relaunches.
  // When the new key cannot be saved, nothing changes and an error text is returned.
  std::optional<std::string> resetPairing();

  // Status-line callback, set by the application before start().
  std::function<void(const std::string&)> onStatus;

  ZidazConfig& config() { return config_; }
  const ZidazConfig& config() const { return config_; }
  const std::shared_ptr<HTTPServer>& server() const { return server_; }
  Queue& background() { return *background_; }
  // The held Claude Code permission prompts.
  PromptCenter& prompts() { return *prompts_; }
  Platform& platform() { return platform_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  Components& components() { return components_; }
  const std::map<std::string, double>& devices() const { return devices_; }

  // The announced Bonjour name and host, read across threads.
  std::string announcedName() const;
  std::optional<std::string> announcedHost() const;

  // Every restart goes through here; a restart already pending swallows the trigger (main thread).
  void scheduleRestart(double seconds);
  bool restartPending() const { return restartPending_; }
  // Starts the path monitor and the wake observer; once per launch, right after the first start() (main thread).
  void watchNetwork();
  // The IPv4 address the last start announced in the TXT record "ip" (main thread).
  const std::optional<std::string>& announcedAddress() const { return announcedAddress_; }

 private:
  Zidaz(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk, Components components);
  void refreshTip(const JSON& vitals);

  void restart();
  void listenerStateChanged(ListenerState state, const std::string& error, uint16_t port);
  void providePairingDetails();
  HTTPResponse pingReply() const;
  std::string macName() const;
  std::optional<std::string> localHost() const;

  Platform& platform_;
  Dispatcher& dispatcher_;
  PairingDesk& desk_;
  ZidazConfig config_;
  std::unique_ptr<RequestVerifier> verifier_;
  std::shared_ptr<HTTPServer> server_;
  std::shared_ptr<PromptCenter> prompts_;  // shared so that its expiry timers can hold it weakly
  std::unique_ptr<Queue> background_;
  std::unique_ptr<Queue> global_;  // the global user-initiated queue
  std::once_flag bodyKeyOnce_;
  std::optional<crypto::SealKey> bodyKey_;
  std::map<std::string, double> devices_;
  Components components_;
  std::optional<JSON> tip_;
  double tipAt_ = -std::numeric_limits<double>::infinity();
  bool tipBusy_ = false;
  bool restartPending_ = false;

  // The server lost its registration: restart unless it is back within 5 s (HTTP queue).
  void recheckAnnouncement(const std::weak_ptr<HTTPServer>& server);
  void networkPathChanged(const NetworkPath& path);
  void didWake();

  std::unique_ptr<NetworkPathMonitor> network_;
  std::unique_ptr<Observation> wakeObservation_;
  std::optional<std::string> announcedAddress_;
  bool networkWasDown_ = false;

  mutable std::mutex announcedLock_;  // guards the two fields below, read by "/v1/ping" on the HTTP queue
  std::string announcedName_ = "Mac";
  std::optional<std::string> announcedHost_;
};

}  // namespace zidaz
