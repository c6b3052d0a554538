#include "zidaz/trust/request_verifier.h"

#include "base/digits.h"

#include "base/crypto.h"
#include "base/text.h"

#include <charconv>
#include <cmath>

namespace zidaz {

std::optional<Bytes> pairingKeyBytes(std::string_view configKey) {
  auto bytes = base64Decode(configKey);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

RequestVerifier::RequestVerifier(const Clock& clock, std::optional<Bytes> key) : clock_(clock) {
  if (key) key_.emplace(*key);
}

Bytes RequestVerifier::signedMessage(const HTTPRequest& request, std::string_view time, std::string_view nonce) {
  Bytes message;
  message.reserve(request.method.size() + request.path.size() + time.size() + nonce.size() + 4 + request.body.size());
  message.append(request.method).push_back('\n');
  message.append(request.path).push_back('\n');
  message.append(time).push_back('\n');
  message.append(nonce).push_back('\n');
  message.append(request.body);
  return message;
}

bool RequestVerifier::verify(const HTTPRequest& request) {
  if (!key_) return false;

  const std::string* time = request.header("x-yorn-time");
  if (!time) return false;
  auto sent = parseFiniteNumber(*time);
  // A window on the clock limits how long a captured request stays usable.
  if (!sent || std::fabs(clock_.now() - *sent) >= kClockWindow) return false;

  const std::string* nonce = request.header("x-yorn-nonce");
  if (!nonce) return false;
  size_t length = characterCount(*nonce);
  if (length < 8 || length > 64) return false;

  const std::string* signHeader = request.header("x-yorn-sign");
  if (!signHeader) return false;
  auto signature = hexData(*signHeader);
  if (!signature) return false;

  Bytes expected = key_->sign(signedMessage(request, *time, *nonce));
  if (!crypto::constantTimeEquals(expected, *signature)) return false;

  // Only requests with a valid signature reach the replay table, so forged
  // requests cannot fill it.
  std::lock_guard guard(lock_);
  const double now = clock_.now();
  while (!order_.empty() && now - order_.front().first >= kReplayWindow) {
    seen_.erase(order_.front().second);
    order_.pop_front();
  }
  if (seen_.count(*nonce)) return false;
  seen_.emplace(*nonce, now);
  order_.emplace_back(now, *nonce);
  return true;
}

}  // namespace zidaz
