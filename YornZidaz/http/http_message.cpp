#include "http/http_message.h"

#include "base/digits.h"

#include "base/text.h"

#include <charconv>
#include <cstring>

namespace zidaz {

const std::string* HTTPRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

HTTPRequest::ParseResult HTTPRequest::parse(std::string_view bytes) {
  HTTPRequestReader reader;
  switch (reader.append(bytes)) {
    case HTTPRequestReader::Status::incomplete: return Incomplete{};
    case HTTPRequestReader::Status::malformed: return Malformed{};
    case HTTPRequestReader::Status::complete: break;
  }
  return reader.take();
}

HTTPResponse HTTPResponse::json(int status, const JSONObject& object) {
  auto text = writeJSON(object);
  return HTTPResponse{status, text ? std::move(*text) : std::string("{}"), "application/json"};
}

HTTPResponse HTTPResponse::error(int status, std::string_view message) {
  return json(status, JSONObject{{"ok", false}, {"error", message}});
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Server Error";
    default: return "OK";
  }
}

std::string HTTPResponse::serialize() const {
  std::string out;
  out.reserve(160 + body.size());
  out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reasonPhrase(status)).append("\r\n");
  out.append("Content-Type: ").append(contentType).append("\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Cache-Control: no-store\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
}

namespace {

std::string lowercasedASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

HTTPRequestReader::Status HTTPRequestReader::append(std::string_view bytes) {
  if (status_ != Status::incomplete) return status_;
  buffer_.append(bytes);
  if (!headRead_) {
    // Resume the search three bytes back, in case the terminator straddles two reads.
    size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    size_t end = std::string_view(buffer_).find("\r\n\r\n", from);
    if (end == std::string_view::npos) {
      scanned_ = buffer_.size();
      return status_;
    }
    bodyStart_ = end + 4;
    headRead_ = true;
    status_ = parseHead();
    if (status_ == Status::malformed) return status_;
    buffer_.reserve(bodyStart_ + bodyLength_);
  }
  if (buffer_.size() - bodyStart_ < bodyLength_) return status_;
  buffer_.resize(bodyStart_ + bodyLength_);
  buffer_.erase(0, bodyStart_);
  request_.body = std::move(buffer_);
  buffer_.clear();
  status_ = Status::complete;
  return status_;
}

HTTPRequestReader::Status HTTPRequestReader::parseHead() {
  std::string_view head(buffer_.data(), bodyStart_ - 4);
  if (!isValidUTF8(head)) return Status::malformed;

  bool first = true;
  while (true) {
    size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    if (first) {
      // The request line: words separated by spaces, empty pieces dropped.
      std::string_view words[2];
      size_t count = 0;
      size_t at = 0;
      while (at < line.size() && count < 2) {
        size_t space = line.find(' ', at);
        std::string_view word = line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
        if (!word.empty()) words[count++] = word;
        if (space == std::string_view::npos) break;
        at = space + 1;
      }
      if (count < 2) return Status::malformed;
      request_.method = std::string(words[0]);
      request_.path = std::string(words[1]);
      first = false;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      request_.headers[lowercasedASCII(line.substr(0, colon))] = std::string(trimBlanks(line.substr(colon + 1)));
    }
    if (lineEnd == std::string_view::npos) break;
    head.remove_prefix(lineEnd + 2);
  }

  long long length = 0;
  if (const std::string* value = request_.header("content-length"))
    length = parseInteger<long long>(*value).value_or(0);
  if (length < 0 || length > static_cast<long long>(kMaxRequestBytes)) return Status::malformed;
  bodyLength_ = static_cast<size_t>(length);
  return Status::incomplete;
}

}  // namespace zidaz
