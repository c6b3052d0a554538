#include "zidaz/trust/body_key.h"

#include "zidaz/trust/protocol_labels.h"
#include "zidaz/trust/request_verifier.h"

namespace zidaz {

std::optional<crypto::SealKey> bodyKeyFor(std::string_view configKey) {
  auto pairingKey = pairingKeyBytes(configKey);
  if (!pairingKey) return std::nullopt;
  auto derived = crypto::hkdfSha256(*pairingKey, {}, labels::kBodyKeyInfo, 32);
  if (!derived) return std::nullopt;
  return crypto::SealKey::make(*derived);
}

HTTPResponse sealReply(const std::optional<crypto::SealKey>& key, const HTTPResponse& response) {
  if (key)
    if (auto sealed = key->seal(response.body))
      return HTTPResponse{response.status, std::move(*sealed), "application/octet-stream"};
  return HTTPResponse::error(500, "could not seal reply");
}

}  // namespace zidaz
