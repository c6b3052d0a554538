#include "platform/posix/curl_http_client.h"

#include "base/curl.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zidaz {

namespace {

struct Transfer {
  int64_t maxBytes = 0;
  int fd = -1;
  std::string body;
  int64_t bytes = 0;
  bool exceeded = false;
  bool writeFailed = false;

  // Returning less than offered ends the transfer: the body stops here rather than after it arrived whole.
  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer.bytes + static_cast<int64_t>(length) > transfer.maxBytes) {
      transfer.exceeded = true;
      return 0;
    }
    if (transfer.fd >= 0) {
      for (size_t written = 0; written < length;) {
        const ssize_t wrote = ::write(transfer.fd, data + written, length - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
          transfer.writeFailed = true;
          return 0;
        }
        written += static_cast<size_t>(wrote);
      }
    } else {
      transfer.body.append(data, length);
    }
    transfer.bytes += static_cast<int64_t>(length);
    return length;
  }
};

// Adds the test's authority to the store libcurl has just filled with the system's.
CURLcode addAuthority(CURL*, void* context, void* user) {
  const auto& pem = *static_cast<const std::string*>(user);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  return CURLE_OK;
}

std::string describe(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "The request timed out.";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "A server with the specified hostname could not be found.";
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the server.";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return "A secure connection to the server could not be made.";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "The address is not a secure (https) web address.";
    default:
      return "The network connection was lost.";
  }
}

HTTPClientResult failed(HTTPClientFailure::Kind kind, std::string description) {
  return {std::nullopt, {kind, std::move(description)}};
}

}  // namespace

HTTPClientResult CurlHTTPClient::fetch(const HTTPClientRequest& request) {
  using Kind = HTTPClientFailure::Kind;
  const Curl* curl = Curl::get();
  if (!curl) return failed(Kind::network, "The network connection was lost.");
  if (curl->urlPart(request.url, CURLUPART_SCHEME) != "https")
    return failed(Kind::network, describe(CURLE_UNSUPPORTED_PROTOCOL));

  Transfer transfer;
  transfer.maxBytes = request.maxBytes;
  if (request.bodyFile) {
    transfer.fd = ::open(request.bodyFile->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (transfer.fd < 0)
      return failed(Kind::network, "The download could not be saved: " + std::string(std::strerror(errno)) + ".");
  }
  struct CloseFile {
    int& fd;
    ~CloseFile() {
      if (fd >= 0) ::close(fd);
    }
  } closeFile{transfer.fd};

  std::unique_ptr<CURL, decltype(curl->easy_cleanup)> easy(curl->easy_init(), curl->easy_cleanup);
  if (!easy) return failed(Kind::network, "The network connection was lost.");
  CURL* handle = easy.get();
  curl->easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // https for the request and for every hop of a redirect.
  curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Nothing is kept: no cookie engine, no credentials from .netrc, and the handle ends with the request.
  curl->easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl->easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl->easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // A body that announces more than the limit never starts; one that grows past it stops in onBody.
  curl->easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
  const long idle = static_cast<long>(request.idleSeconds < 1 ? 1 : request.idleSeconds);
  curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idle);
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idle);
  curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl->easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  if (extraAuthority_) {
    curl->easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &addAuthority);
    curl->easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &*extraAuthority_);
  }
  std::unique_ptr<curl_slist, decltype(curl->slist_free_all)> headers(nullptr, curl->slist_free_all);
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl->slist_append(headers.get(), line.c_str());
    if (!grown) return failed(Kind::network, "The network connection was lost.");
    headers.release();
    headers.reset(grown);
  }
  curl->easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl->easy_perform(handle);
  const bool exceeded = transfer.exceeded || code == CURLE_FILESIZE_EXCEEDED;
  if (code != CURLE_OK && !exceeded) {
    if (transfer.writeFailed) return failed(Kind::network, "The download could not be saved.");
    // The request itself was https (tested above), so a refused scheme here is a redirect's.
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
      return failed(Kind::insecureRedirect, "The server sent the request on to an address that is not secure.");
    return failed(Kind::network, describe(code));
  }
  HTTPClientResponse response;
  curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  char* finalURL = nullptr;
  if (curl->easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &finalURL) == CURLE_OK && finalURL) response.finalURL = finalURL;
  response.body = std::move(transfer.body);
  response.bodyBytes = transfer.bytes;
  response.exceededLimit = exceeded;
  return {std::move(response), {}};
}

}  // namespace zidaz
