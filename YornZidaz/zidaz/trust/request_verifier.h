#pragma once

// Checks the signature of a request made with the pairing key, keeps the time
// window and refuses a nonce it has already accepted.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/encoding.h"
#include "http/http_message.h"

#include <deque>
#include <unordered_map>
#include <utility>
#include <mutex>
#include <optional>
#include <string>

namespace zidaz {

class RequestVerifier {
 public:
  static constexpr double kClockWindow = 120;  // seconds either way
  static constexpr double kReplayWindow = 300;  // seconds a nonce is remembered

  // `key` is the decoded pairing key; none (an unusable key) refuses every request.
  RequestVerifier(const Clock& clock, std::optional<Bytes> key);

  // True when the request is signed with the pairing key, fresh and not a replay;
  // the nonce of an accepted request is recorded.
  bool verify(const HTTPRequest& request);

  // The message the signature covers: method, path, time and nonce, each ending
  // in a line feed, then the body bytes.
  static Bytes signedMessage(const HTTPRequest& request, std::string_view time, std::string_view nonce);

 private:
  const Clock& clock_;
  // Keyed once: the pairing key changes only across a relaunch.
  std::optional<crypto::HmacSha256Key> key_;
  std::mutex lock_;  // guards seen_ and order_
  std::unordered_map<std::string, double> seen_;
  std::deque<std::pair<double, std::string>> order_;  // accepted nonces, oldest first
};

// The pairing key bytes of a config key: strict base64 that decodes to at least one byte.
std::optional<Bytes> pairingKeyBytes(std::string_view configKey);

}  // namespace zidaz
