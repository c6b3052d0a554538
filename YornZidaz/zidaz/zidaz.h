#pragma once

// The one agent object: it owns the configuration, the HTTP server, the trust
// keys and the per-process state that requests share. Its request intake
// (RequestIntake, on the HTTP queue) decides which requests are answered at
// once, which go to their owners on the main queue and which must prove
// themselves first; verified requests reach the hubs (zidaz/hubs/) on main.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/result.h"
#include "claude/prompt_center.h"
#include "controls/presentation_notes.h"
#include "http/http_server.h"
#include "platform/network_watch.h"
#include "platform/platform.h"
#include "zidaz/config_store.h"
#include "zidaz/hubs/hub.h"
#include "zidaz/hubs/state_report.h"
#include "zidaz/input/input_channel.h"
#include "zidaz/request_intake.h"
#include "zidaz/zidaz_config.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zidaz {

class PairingDesk;

class Zidaz : public std::enable_shared_from_this<Zidaz> {
 public:
  using Query = RequestIntake::Query;
  using Components = ZidazComponents;

  // Builds the agent: loads or creates the configuration and keys the verifier. Nothing listens yet.
  static std::shared_ptr<Zidaz> make(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk,
                                     Components components = {});

  Zidaz(const Zidaz&) = delete;
  Zidaz& operator=(const Zidaz&) = delete;
  // Closes the input channel, whose socket would otherwise live on with the network queue.
  ~Zidaz();

  // Makes and starts the listeners (main thread).
  void start();

  // The request intake as the server hands requests to it (HTTP queue).
  void handleRequest(HTTPRequest request, HTTPServer::Reply reply);
  // Verified requests, on the main queue: the device counts as seen, then the route table answers.
  void handleAuthenticated(const HTTPRequest& request, const std::string& route, const Query& query,
                           const HTTPServer::Reply& reply);
  // POST "/v1/action" (main queue).
  void handleAction(const Bytes& body, const HTTPServer::Reply& reply);
  // The state report (main queue).
  JSONObject stateReport();

  // The key of sealed bodies, made from the pairing key; none with an unusable key.
  const std::optional<crypto::SealKey>& bodyKey() const { return keys_->bodyKey; }

  // The details a newly paired device receives.
  JSONObject pairingDetails() const;
  // "zaduzore://pair?port=…&key=…&name=…&id=…[&host=…][&ip=…]".
  std::string pairingLink() const;
  // A new pairing key, saved; every device forgotten; the application relaunches.
  // When the new key cannot be saved, nothing changes and the error text says so.
  Result<void> resetPairing();

  // Status-line callback, set by the application before start().
  std::function<void(const std::string&)> onStatus;

  ZidazConfig& config() { return store_.config(); }
  const ZidazConfig& config() const { return store_.config(); }
  const std::shared_ptr<HTTPServer>& server() const { return server_; }
  Queue& background() { return *background_; }
  // The held Claude Code permission prompts.
  PromptCenter& prompts() { return *prompts_; }
  Platform& platform() { return platform_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  const Components& components() const { return components_; }
  const std::map<std::string, double>& devices() const { return devices_; }

  // The Bonjour name and host the last start announced (main thread).
  const std::string& announcedName() const { return announcedName_; }
  const std::optional<std::string>& announcedHost() const { return announcedHost_; }

  // Every restart goes through here; a restart already pending swallows the trigger (main thread).
  void scheduleRestart(double seconds);
  bool restartPending() const { return restartPending_; }
  // Starts the path monitor and the wake observer; once per launch, right after the first start() (main thread).
  void watchNetwork();
  // The IPv4 address the last start announced in the TXT record "ip" (main thread).
  const std::optional<std::string>& announcedAddress() const { return announcedAddress_; }

  // The live input channel, made by each start; none without the input performer, a usable body
  // key or a port for it, or when its socket could not be bound (main thread).
  const std::shared_ptr<InputChannel>& inputChannel() const { return inputChannel_; }
  // The input datagrams accepted since launch, over every channel (any thread).
  uint64_t inputPackets() const { return inputAccepted_->load(std::memory_order_relaxed); }

 private:
  Zidaz(Platform& platform, Dispatcher& dispatcher, PairingDesk& desk, Components components);

  // A new intake with what the next listener announces; the server made next hands its requests to it.
  std::shared_ptr<RequestIntake> makeIntake();
  void restart();
  // Makes and starts the input channel on the port above the HTTP port.
  void startInputChannel();
  void listenerStateChanged(ListenerState state, const std::string& error, uint16_t port);
  void providePairingDetails();
  HTTPResponse pingReply() const;
  std::string macName() const;
  std::optional<std::string> localHost() const;

  // The server lost its registration: restart unless it is back within 5 s (called on the network queue).
  void recheckAnnouncement(const std::weak_ptr<HTTPServer>& server);
  void networkPathChanged(const NetworkPath& path);
  void didWake();

  Platform& platform_;
  Dispatcher& dispatcher_;
  PairingDesk& desk_;
  ConfigStore store_;
  std::shared_ptr<TrustKeys> keys_;
  std::shared_ptr<RequestIntake> intake_;
  std::shared_ptr<HTTPServer> server_;
  std::shared_ptr<InputChannel> inputChannel_;
  // Shared with each channel, which counts on the network queue.
  std::shared_ptr<std::atomic<uint64_t>> inputAccepted_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<PromptCenter> prompts_;
  std::unique_ptr<Queue> background_;
  std::unique_ptr<Queue> global_;  // the global user-initiated queue
  std::map<std::string, double> devices_;
  Components components_;
  // The restart after a trigger, the start that follows it, and the announcement's re-check.
  Timer restartTimer_;
  Timer startTimer_;
  Timer recheckTimer_;
  HealthTip tip_;
  AccessibleBrowsers browsers_;
  Hub hub_;
  bool restartPending_ = false;

  std::unique_ptr<NetworkPathMonitor> network_;
  std::unique_ptr<Observation> wakeObservation_;
  std::optional<std::string> announcedAddress_;
  bool networkWasDown_ = false;
  std::string announcedName_ = "Mac";
  std::optional<std::string> announcedHost_;
};

}  // namespace zidaz
