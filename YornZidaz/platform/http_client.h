#pragma once

// The HTTPS client of the self-update: one GET at a time per call, each on a
// fresh connection with nothing kept between requests (no cookies, cache or
// credentials), the system's trust store, https only (a redirect to any other
// scheme is refused), and a limit on the body after which the transfer stops.
//
// Threading: fetch() blocks its caller until the transfer ends; it may run on
// any thread, several at once. It is never called on main.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zidaz {

struct HTTPClientRequest {
  std::string url;
  // Sent as given, after the client's own ("User-Agent" among them when given here).
  std::vector<std::pair<std::string, std::string>> headers;
  // No data for this long ends the request (the connection included).
  double idleSeconds = 60;
  // A body of more bytes than this is stopped once it passes the limit (also when it announces more).
  int64_t maxBytes = 1 << 20;
  // The body goes into this new file (made 0600, refused when something exists there) instead of memory.
  std::optional<std::filesystem::path> bodyFile;
};

struct HTTPClientResponse {
  long status = 0;
  // The URL that answered, after any redirects.
  std::string finalURL;
  // The body, unless it went into the request's file.
  std::string body;
  int64_t bodyBytes = 0;
  // The body passed maxBytes: what arrived was kept up to the limit and the transfer stopped.
  bool exceededLimit = false;
};

struct HTTPClientFailure {
  enum class Kind {
    // No connection, a refused certificate, a time-out, a broken transfer, a file that could not be written.
    network,
    // A redirect to a scheme other than https.
    insecureRedirect,
  };
  Kind kind = Kind::network;
  // A sentence for the user.
  std::string description;
};

struct HTTPClientResult {
  std::optional<HTTPClientResponse> response;
  HTTPClientFailure failure;  // when there is no response
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual HTTPClientResult fetch(const HTTPClientRequest& request) = 0;
};

}  // namespace zidaz
