#include "zidaz/trust/pairing_desk.h"

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/application.h"
#include "platform/host_names.h"
#include "platform/panels.h"
#include "zidaz/trust/pairing_views.h"
#include "zidaz/trust/protocol_labels.h"

#include <cstdio>

namespace zidaz {

std::optional<std::string> cleanDeviceName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string trimmed = trimUnicodeWhitespace(*name);
  if (trimmed.empty()) return std::nullopt;
  // Line breaks go: U+000A to U+000D, U+0085, U+2028 and U+2029 (a CR LF pair goes as one).
  std::string kept;
  kept.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c >= 0x0A && c <= 0x0D) continue;
    if (c == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) == 0x85) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(trimmed[i + 2]) == 0xA8 || static_cast<unsigned char>(trimmed[i + 2]) == 0xA9)) {
      i += 2;
      continue;
    }
    kept.push_back(trimmed[i]);
  }
  return characterPrefix(kept, 40);
}

std::string pairingCode(std::string_view deviceKey, std::string_view macKey) {
  Bytes input;
  input.append(labels::kComparisonCode).append(deviceKey).append(macKey);
  Bytes digest = crypto::sha256(input);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(digest[static_cast<size_t>(i)]);
  char text[8];
  unsigned number = value % 1'000'000u;
  std::snprintf(text, sizeof text, "%03u %03u", number / 1000, number % 1000);
  return text;
}

std::optional<Bytes> pairingSealKey(std::string_view macPrivateKey, std::string_view deviceKey,
                                    std::string_view macPublicKey) {
  auto shared = crypto::x25519SharedSecret(macPrivateKey, deviceKey);
  if (!shared) return std::nullopt;
  Bytes salt;
  salt.append(deviceKey).append(macPublicKey);
  return crypto::hkdfSha256(*shared, salt, labels::kPairingDetailsInfo, 32);
}

std::shared_ptr<PairingDesk> PairingDesk::make(Dispatcher& dispatcher, Panels& panels, Application& application,
                                               HostNames& hostNames) {
  return std::shared_ptr<PairingDesk>(new PairingDesk(dispatcher, panels, application, hostNames));
}

PairingDesk::PairingDesk(Dispatcher& dispatcher, Panels& panels, Application& application, HostNames& hostNames)
    : dispatcher_(dispatcher), panels_(panels), application_(application), hostNames_(hostNames) {}

void PairingDesk::changed() {
  if (panelMade_) panels_.update(kPanelID, pairApprovalView(*this).toJSON());
  for (const auto& observer : observers_) observer();
}

void PairingDesk::orderOutPanel() {
  if (panelMade_) panels_.orderOut(kPanelID);
}

HTTPResponse PairingDesk::handlePairRequest(std::string_view body) {
  const double now = dispatcher_.clock().now();
  std::erase_if(refusals_, [now](double at) { return now - at >= kRefusalWindow; });
  if (refusals_.size() >= kRefusalLimit)
    return HTTPResponse::error(429, "This Mac turned down several requests just now. Try again in a minute.");

  auto unreadable = [] {
    logLine("pairing request could not be read");
    return HTTPResponse::error(400, "That pairing request could not be read.");
  };
  auto json = parseJSON(body);
  if (!json || !json->is_object()) return unreadable();
  auto keyText = stringField(*json, "key");
  auto deviceKey = keyText ? base64Decode(*keyText) : std::nullopt;
  if (!deviceKey || deviceKey->size() != 32) return unreadable();
  auto macPair = crypto::x25519Generate();
  if (!macPair) return unreadable();
  // A key X25519 cannot use (a low-order point) would give a request that can
  // never be sealed; refuse it here.
  if (!crypto::x25519SharedSecret(macPair->privateKey, *deviceKey)) return unreadable();

  logLine("pairing request accepted, waiting for Pair");
  std::string device = cleanDeviceName(stringField(*json, "device")).value_or("An iPad/iPhone");

  Request request;
  request.id = makeUUID();
  request.device = device;
  request.code = pairingCode(*deviceKey, macPair->publicKey);
  request.iPadKey = *deviceKey;
  request.macKey = macPair->privateKey;
  request.macPublicKey = macPair->publicKey;
  request.asked = now;
  request.answer = Answer::waiting;
  current_ = request;
  changed();
  showApproval();

  // A new request's lifetime replaces the old one's. It runs on the monotonic
  // clock, so that a clock set meanwhile does not cut it short.
  expiry_.start(kRequestLifetime, [this, id = request.id] { expire(id); });

  return HTTPResponse::json(200, {{"ok", true},
                                  {"id", request.id},
                                  {"key", base64Encode(request.macPublicKey)},
                                  {"name", hostNames_.computerName().value_or("Mac")}});
}

HTTPResponse PairingDesk::handlePairStatus(const std::string& id) {
  if (!current_ || current_->id != id) {
    logLine("pairing status asked for an unknown request");
    return HTTPResponse::json(200, {{"ok", true}, {"state", "expired"}});
  }
  switch (current_->answer) {
    case Answer::waiting:
      return HTTPResponse::json(200, {{"ok", true}, {"state", "waiting"}});
    case Answer::denied:
      current_.reset();
      changed();
      return HTTPResponse::json(200, {{"ok", true}, {"state", "denied"}});
    case Answer::approved: {
      auto key = pairingSealKey(current_->macKey, current_->iPadKey, current_->macPublicKey);
      auto sealKey = key ? crypto::SealKey::make(*key) : std::nullopt;
      auto details = writeJSON(pairingDetails());
      auto sealed = sealKey && details ? sealKey->seal(*details) : std::nullopt;
      if (!sealed) return HTTPResponse::error(500, "The pairing details could not be sealed.");
      current_.reset();
      changed();
      return HTTPResponse::json(200, {{"ok", true}, {"state", "approved"}, {"sealed", base64Encode(*sealed)}});
    }
  }
  return HTTPResponse::error(500, "The pairing details could not be sealed.");
}

void PairingDesk::heard(const std::string& deviceName) {
  bool didChange = false;
  if (pairedDevice_ && !heardFromDevice_) {
    heardFromDevice_ = true;
    didChange = true;
  }
  // An equal value is not written again, so observers are not woken.
  if (connectedDevice_ != deviceName) {
    connectedDevice_ = deviceName;
    didChange = true;
  }
  if (didChange) changed();
}

void PairingDesk::showApproval() {
  application_.activate();
  if (setupIsShowing && setupWindow && setupWindow->isVisible && setupWindow->isVisible()) {
    setupWindow->orderFrontAndMakeKey();
    return;
  }
  std::optional<Rect> frame;
  if (auto screen = panels_.mainScreenVisibleFrame()) {
    // Centred across, with its centre 80 points above the centre of the screen.
    constexpr double kWidth = 400, kHeight = 330;
    frame = Rect{screen->x + (screen->width - kWidth) / 2, screen->y + screen->height / 2 + 80 - kHeight / 2, kWidth,
                 kHeight};
  }
  std::weak_ptr<PairingDesk> weak = weak_from_this();
  panels_.show(kPanelID, kPairPanelTitle, pairApprovalView(*this).toJSON(), frame, [weak](const std::string& key) {
    auto self = weak.lock();
    if (!self) return;
    if (key == "return") self->approve();
    else if (key == "escape") self->deny();
  });
  panelMade_ = true;
  panels_.playSound("Glass");
}

void PairingDesk::approve() {
  if (!current_ || current_->answer != Answer::waiting) return;
  current_->answer = Answer::approved;
  pairedDevice_ = current_->device;
  heardFromDevice_ = false;
  orderOutPanel();
  changed();
}

void PairingDesk::deny() {
  if (!current_ || current_->answer != Answer::waiting) return;
  current_->answer = Answer::denied;
  refusals_.push_back(dispatcher_.clock().now());
  orderOutPanel();
  changed();
}

void PairingDesk::expire(const std::string& id) {
  if (!current_ || current_->id != id || current_->answer != Answer::waiting) return;
  current_.reset();
  orderOutPanel();
  changed();
}

}  // namespace zidaz
