#pragma once

// Pairing over the network: the device sends its X25519 public key, the user
// compares the six-digit code on both screens and approves on the Mac, and the
// device receives the pairing details sealed under a key only the two ends can
// derive. One desk per process; everything here runs on the main queue.

#include "base/dispatch.h"
#include "base/encoding.h"
#include "http/http_message.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class HostNames;
class Panels;
class Application;

// Trims Unicode white space, removes line breaks inside, keeps 40 characters; none for nothing left.
std::optional<std::string> cleanDeviceName(const std::optional<std::string>& name);

// "ddd ddd" from SHA-256 of the label, the device key and the Mac key.
std::string pairingCode(std::string_view deviceKey, std::string_view macKey);

// The key that seals the pairing details: HKDF-SHA256 of the shared secret,
// salted with both public keys. None when the agreement fails.
std::optional<Bytes> pairingSealKey(std::string_view macPrivateKey, std::string_view deviceKey,
                                    std::string_view macPublicKey);

class PairingDesk : public std::enable_shared_from_this<PairingDesk> {
 public:
  enum class Answer { waiting, approved, denied };

  struct Request {
    std::string id;
    std::string device;
    std::string code;
    Bytes iPadKey;
    Bytes macKey;        // the private key made for this request alone
    Bytes macPublicKey;
    double asked = 0;
    Answer answer = Answer::waiting;
  };

  // The setup window as the desk sees it, set by the setup assistant while it shows.
  struct SetupWindow {
    std::function<bool()> isVisible;
    std::function<void()> orderFrontAndMakeKey;
  };

  static constexpr double kRequestLifetime = 120;
  static constexpr double kRefusalWindow = 60;
  static constexpr size_t kRefusalLimit = 3;
  static constexpr const char* kPanelID = "pair-approval";

  static std::shared_ptr<PairingDesk> make(Dispatcher& dispatcher, Panels& panels, Application& application,
                                           HostNames& hostNames);

  HTTPResponse handlePairRequest(std::string_view body);
  HTTPResponse handlePairStatus(const std::string& id);
  void heard(const std::string& deviceName);
  void showApproval();
  void approve();
  void deny();
  void expire(const std::string& id);

  const std::optional<Request>& current() const { return current_; }
  const std::optional<std::string>& pairedDevice() const { return pairedDevice_; }
  bool heardFromDevice() const { return heardFromDevice_; }
  const std::optional<std::string>& connectedDevice() const { return connectedDevice_; }

  // The pairing details; an empty object until the agent provides its own.
  std::function<JSONObject()> pairingDetails = [] { return JSONObject::object(); };

  bool setupIsShowing = false;
  std::optional<SetupWindow> setupWindow;

  // Observers of the published fields (current request, paired, heard and connected device).
  void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

 private:
  PairingDesk(Dispatcher& dispatcher, Panels& panels, Application& application, HostNames& hostNames);
  void changed();
  void orderOutPanel();

  Dispatcher& dispatcher_;
  Panels& panels_;
  Application& application_;
  HostNames& hostNames_;
  std::optional<Request> current_;
  std::optional<std::string> pairedDevice_;
  bool heardFromDevice_ = false;
  std::optional<std::string> connectedDevice_;
  std::vector<double> refusals_;
  bool panelMade_ = false;
  std::vector<std::function<void()>> observers_;
  Timer expiry_{dispatcher_.main()};  // the current request's lifetime
};

}  // namespace zidaz
