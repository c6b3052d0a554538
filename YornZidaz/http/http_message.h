#pragma once

// One request and one reply of the agent's HTTP API, the lenient reader that
// turns the bytes of a connection into a request, and the reply writer.

#include "base/encoding.h"
#include "base/json.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace zidaz {

struct HTTPRequest {
  std::string method;                          // as sent, no case change
  std::string path;                            // with its query string
  std::map<std::string, std::string> headers;  // names lower-cased, values trimmed
  Bytes body;
  bool isLocal = false;                        // the peer is a loopback address

  const std::string* header(const std::string& name) const;

  struct Incomplete {};
  struct Malformed {};
  using ParseResult = std::variant<Incomplete, Malformed, HTTPRequest>;

  // Parses the bytes received so far.
  static ParseResult parse(std::string_view bytes);
};

struct HTTPResponse {
  int status = 200;
  Bytes body;
  std::string contentType = "application/json";

  // The object as compact JSON with sorted keys; "{}" when it cannot be written.
  static HTTPResponse json(int status, const JSONObject& object);
  // {"error": message, "ok": false}.
  static HTTPResponse error(int status, std::string_view message);

  // The status line, the four header fields and the body, ready for one write.
  std::string serialize() const;
};

// The reason phrase of the status line; statuses outside the table get "OK".
std::string_view reasonPhrase(int status);

// Largest content-length accepted; also the most a connection may send before
// its request is whole.
inline constexpr size_t kMaxRequestBytes = 262'144;
// Largest single read from a connection.
inline constexpr size_t kMaxReadBytes = 65'536;

// Incremental reader: bytes are appended as they arrive and scanned once, so a
// request that trickles in byte by byte costs linear, not quadratic, time.
class HTTPRequestReader {
 public:
  enum class Status { incomplete, malformed, complete };

  Status append(std::string_view bytes);
  size_t bufferedBytes() const { return buffer_.size(); }
  // The request once append() returned complete.
  HTTPRequest take() { return std::move(request_); }

 private:
  Status parseHead();

  std::string buffer_;
  size_t scanned_ = 0;       // bytes already searched for the end of the head
  size_t bodyStart_ = 0;     // offset of the body once the head is read
  size_t bodyLength_ = 0;
  bool headRead_ = false;
  Status status_ = Status::incomplete;
  HTTPRequest request_;
};

}  // namespace zidaz
