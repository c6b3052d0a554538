// The request reader, fed the bytes of one connection in pieces. The first byte
// of the input chooses how the rest is split (0: byte by byte; otherwise pieces
// of random length from a generator it seeds); the rest is what the peer sends.
//
// The reader's rules are the agent's own lenient ones, and this target holds it
// to them, worked out here independently of the reader:
// - the head ends at the first CR LF CR LF; a head that is not UTF-8, or whose
//   request line has fewer than two words, is malformed;
// - "content-length" (the last line of that name, any case) is a decimal
//   integer with an optional sign, anything else counting as 0; below 0 or above
//   262,144 is malformed;
// - the request is complete once that many bytes follow the head, and its body
//   is exactly those bytes;
// and, whatever the bytes: the answer does not depend on how they were split,
// the same bytes in one piece give the same answer and the same request, and an
// answer of complete or malformed stays.

#include "base/text.h"
#include "fuzz_check.h"
#include "http/http_message.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zidaz::HTTPRequest;
using zidaz::HTTPRequestReader;
using Status = HTTPRequestReader::Status;

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A sign, then one or more digits, fitting 64 bits; anything else is 0.
long long contentLength(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  unsigned long long magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (9'223'372'036'854'775'808ull - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative && magnitude > 9'223'372'036'854'775'807ull) return 0;
  return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

struct Expected {
  Status status = Status::incomplete;
  std::string method;
  std::string path;
  std::string body;
};

Expected expectedAnswer(std::string_view bytes) {
  Expected expected;
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return expected;
  std::string_view head = bytes.substr(0, end);
  expected.status = Status::malformed;
  if (!zidaz::isValidUTF8(head)) return expected;

  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    size_t next = head.find("\r\n", at);
    lines.push_back(head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 2;
  }
  std::vector<std::string_view> words;
  for (size_t at = 0; at <= lines[0].size();) {
    size_t space = lines[0].find(' ', at);
    if (space == std::string_view::npos) space = lines[0].size();
    if (space > at) words.push_back(lines[0].substr(at, space - at));
    at = space + 1;
  }
  if (words.size() < 2) return expected;

  long long length = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon != std::string_view::npos && lowercased(lines[i].substr(0, colon)) == "content-length")
      length = contentLength(trimmedBlanks(lines[i].substr(colon + 1)));
  }
  if (length < 0 || length > static_cast<long long>(zidaz::kMaxRequestBytes)) return expected;
  if (bytes.size() - (end + 4) < static_cast<size_t>(length)) {
    expected.status = Status::incomplete;
    return expected;
  }
  expected.status = Status::complete;
  expected.method = std::string(words[0]);
  expected.path = std::string(words[1]);
  expected.body = std::string(bytes.substr(end + 4, static_cast<size_t>(length)));
  return expected;
}

// The pieces a peer's bytes may arrive in.
std::vector<std::string_view> pieces(std::string_view bytes, uint8_t mode) {
  std::vector<std::string_view> out;
  if (mode == 0) {
    for (size_t i = 0; i < bytes.size(); ++i) out.push_back(bytes.substr(i, 1));
    return out;
  }
  std::minstd_rand random(mode * 2654435761u + static_cast<uint32_t>(bytes.size()));
  const size_t longest = size_t{1} << (mode % 12 + 1);
  while (!bytes.empty()) {
    size_t size = std::min(bytes.size(), static_cast<size_t>(random() % longest) + 1);
    // Now and then an empty read, as a zero-byte append must change nothing.
    if (random() % 16 == 0) out.push_back(bytes.substr(0, 0));
    out.push_back(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  return out;
}

void checkRequest(const HTTPRequest& request, const Expected& expected) {
  FUZZ_CHECK(request.method == expected.method);
  FUZZ_CHECK(request.path == expected.path);
  FUZZ_CHECK(request.body == expected.body);
  FUZZ_CHECK(!request.isLocal);
  for (const auto& [name, value] : request.headers) {
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    FUZZ_CHECK(trimmedBlanks(value) == value);
  }
  const std::string* length = request.header("content-length");
  FUZZ_CHECK(static_cast<long long>(request.body.size()) == (length ? contentLength(*length) : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const Expected expected = expectedAnswer(bytes);

  HTTPRequestReader reader;
  Status status = Status::incomplete;
  size_t fed = 0;
  for (std::string_view piece : pieces(bytes, mode)) {
    Status now = reader.append(piece);
    fed += piece.size();
    if (status != Status::incomplete) FUZZ_CHECK(now == status);
    if (now == Status::incomplete) FUZZ_CHECK(reader.bufferedBytes() == fed);
    status = now;
  }
  FUZZ_CHECK(status == expected.status);

  auto whole = HTTPRequest::parse(bytes);
  switch (status) {
    case Status::incomplete: FUZZ_CHECK(std::holds_alternative<HTTPRequest::Incomplete>(whole)); break;
    case Status::malformed: FUZZ_CHECK(std::holds_alternative<HTTPRequest::Malformed>(whole)); break;
    case Status::complete: {
      FUZZ_CHECK(std::holds_alternative<HTTPRequest>(whole));
      HTTPRequest request = reader.take();
      checkRequest(request, expected);
      const HTTPRequest& onePiece = std::get<HTTPRequest>(whole);
      FUZZ_CHECK(onePiece.headers == request.headers);
      checkRequest(onePiece, expected);
      break;
    }
  }
  return 0;
}
