#pragma once

// Sealed bodies: the body key made from the pairing key, and the replies to
// sealed requests sealed with it.

#include "base/crypto.h"
#include "http/http_message.h"

#include <optional>
#include <string_view>

namespace zidaz {

// HKDF-SHA256 of the pairing key with the label "yorn-body-v1"; none when the
// configured key is unusable.
std::optional<crypto::SealKey> bodyKeyFor(std::string_view configKey);

// The reply sealed with the body key, status kept; 500 "could not seal reply",
// plain, when there is no key or sealing fails.
HTTPResponse sealReply(const std::optional<crypto::SealKey>& key, const HTTPResponse& response);

}  // namespace zidaz
