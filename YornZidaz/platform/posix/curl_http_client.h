#pragma once

#include "platform/http_client.h"

#include <optional>
#include <string>

namespace zidaz {

// HTTPClient on libcurl: a new easy handle for every request, so no cookie,
// connection, session ticket or credential outlives it; the system's CA store;
// https for the request and every redirect; the idle limit through libcurl's
// low-speed check. The agent builds it without an extra authority: only a test
// that builds its own client can add one (its loopback server's CA, in PEM),
// trusted beside the system's.
class CurlHTTPClient final : public HTTPClient {
 public:
  CurlHTTPClient() = default;
  explicit CurlHTTPClient(std::string extraAuthorityPEM) : extraAuthority_(std::move(extraAuthorityPEM)) {}

  HTTPClientResult fetch(const HTTPClientRequest& request) override;

 private:
  std::optional<std::string> extraAuthority_;
};

}  // namespace zidaz
