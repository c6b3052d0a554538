#pragma once

// A loopback HTTPS server for tests and benchmarks of the HTTP client: one
// request per connection, each connection on a thread of its own (so slow
// answers overlap), answered by the test's handler. Its certificate is made
// when the server is, for 127.0.0.1 and localhost; only a client that trusts
// `certificate()` accepts it. The server records every request and how many
// body bytes each streamed answer got out, so a test can see that a client
// stopped reading.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zidaz::testing {

struct ServedRequest {
  std::string method;
  std::string target;                          // the path with its query, as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

struct ServedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  double delaySeconds = 0;  // before the head is sent
  bool stall = false;       // never answers (until the server stops)
  // When above 0: a body of this many bytes in place of `body`, sent in pieces.
  int64_t streamBytes = 0;
  bool announceLength = true;  // a Content-Length for the streamed body
};

// A self-signed certificate and its key, in PEM.
struct TestCertificate {
  std::string certificate;
  std::string key;

  static TestCertificate make() {
    auto check = [](bool ok, const char* what) {
      if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
    };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      check(extension != nullptr, "extension");
      X509_add_ext(cert.get(), extension, -1);
      X509_EXTENSION_free(extension);
    }
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");
    auto pem = [](auto write) {
      std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
      write(bio.get());
      char* data = nullptr;
      long length = BIO_get_mem_data(bio.get(), &data);
      return std::string(data, static_cast<size_t>(length));
    };
    return {pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); }),
            pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); })};
  }
};

class HTTPSTestServer {
 public:
  using Handler = std::function<ServedReply(const ServedRequest&)>;

  explicit HTTPSTestServer(Handler handler) : handler_(std::move(handler)), identity_(TestCertificate::make()) {
    // A client that hangs up mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    context_.reset(SSL_CTX_new(TLS_server_method()));
    if (!context_) throw std::runtime_error("TLS context");
    std::unique_ptr<BIO, decltype(&BIO_free)> certBIO(
        BIO_new_mem_buf(identity_.certificate.data(), static_cast<int>(identity_.certificate.size())), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBIO(
        BIO_new_mem_buf(identity_.key.data(), static_cast<int>(identity_.key.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBIO.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBIO.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (SSL_CTX_use_certificate(context_.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(context_.get(), key.get()) != 1)
      throw std::runtime_error("TLS identity");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 1024) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  HTTPSTestServer(const HTTPSTestServer&) = delete;
  HTTPSTestServer& operator=(const HTTPSTestServer&) = delete;

  ~HTTPSTestServer() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
      std::lock_guard guard(lock_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
  }

  uint16_t port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& certificate() const { return identity_.certificate; }

  std::vector<ServedRequest> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // Connections accepted so far, answered or not.
  int accepted() const { return accepted_.load(); }
  // Body bytes of streamed answers that the client took in, over every connection.
  int64_t streamedBytes() const { return streamed_.load(); }

 private:
  struct SSLFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  void acceptLoop() {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard guard(lock_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      ++accepted_;
      open_.insert(fd);
      connections_.emplace_back([this, fd] {
        serve(fd);
        std::lock_guard inner(lock_);
        open_.erase(fd);
        ::close(fd);
      });
    }
  }

  // Waits up to `seconds` (forever when negative) or until the server stops; true when it stops.
  bool waitOrStop(double seconds) {
    std::unique_lock guard(lock_);
    if (seconds < 0) {
      wake_.wait(guard, [this] { return stopping_; });
      return true;
    }
    return wake_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return stopping_; });
  }

  void serve(int fd) {
    std::unique_ptr<SSL, SSLFree> ssl(SSL_new(context_.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int got = SSL_read(ssl.get(), buffer, sizeof(buffer));
      if (got <= 0) return;
      head.append(buffer, static_cast<size_t>(got));
    }
    ServedRequest request = parse(head.substr(0, head.find("\r\n\r\n")));
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    const ServedReply reply = handler_(request);
    if (reply.stall) {
      waitOrStop(-1);
      return;
    }
    if (reply.delaySeconds > 0 && waitOrStop(reply.delaySeconds)) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    const int64_t bodyBytes = reply.streamBytes > 0 ? reply.streamBytes : static_cast<int64_t>(reply.body.size());
    if (reply.streamBytes == 0 || reply.announceLength) out += "Content-Length: " + std::to_string(bodyBytes) + "\r\n";
    out += "\r\n";
    if (reply.streamBytes == 0) out += reply.body;
    if (!writeAll(ssl.get(), out)) return;
    const std::string piece(64 * 1024, 'x');
    for (int64_t left = reply.streamBytes; left > 0;) {
      const std::string_view part(piece.data(), static_cast<size_t>(std::min<int64_t>(left, piece.size())));
      if (!writeAll(ssl.get(), part)) return;
      streamed_ += static_cast<int64_t>(part.size());
      left -= static_cast<int64_t>(part.size());
      std::lock_guard guard(lock_);
      if (stopping_) return;
    }
    SSL_shutdown(ssl.get());
  }

  static bool writeAll(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      const int wrote = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (wrote <= 0) return false;
      data.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
  }

  static ServedRequest parse(const std::string& head) {
    ServedRequest request;
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t space = first.find(' ');
    request.method = first.substr(0, space);
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      const size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
    }
    return request;
  }

  Handler handler_;
  TestCertificate identity_;
  std::unique_ptr<SSL_CTX, SSLFree> context_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  std::vector<ServedRequest> requests_;
  std::atomic<int64_t> streamed_{0};
  std::atomic<int> accepted_{0};
};

}  // namespace zidaz::testing
