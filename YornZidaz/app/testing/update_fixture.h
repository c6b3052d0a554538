#pragma once

// A Mac for the self-update's tests and benchmark: a loopback HTTPS server that
// serves the version document and the image, a signing authority of the test's
// own with team certificates, a running copy "/Applications/Vantrel Zidaz.app"
// under the path map's root signed by team "TEAM1", and helpers that build,
// sign and pack new app bundles with the stand-in tools.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/temporary_folder.h"
#include "http/testing/https_test_server.h"
#include "platform/posix/curl_http_client.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/standin/standin_path_map.h"
#include "platform/standin/standin_platform.h"
#include "platform/testing/test_mac.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zidaz::testing {

namespace fs = std::filesystem;

// A certificate authority and the code-signing identities it issues, in PEM.
class SigningAuthority {
 public:
  SigningAuthority() : key_(EVP_EC_gen("P-256"), &EVP_PKEY_free), cert_(X509_new(), &X509_free) {
    fill(cert_.get(), key_.get(), "Test Root", "", cert_.get(), key_.get(), "critical,CA:TRUE", "keyCertSign,cRLSign",
         nullptr, 1);
    certificatePEM_ = pem(cert_.get());
  }

  const std::string& certificatePEM() const { return certificatePEM_; }

  // Key, leaf (subject OU = team) and the authority, as the stand-in codesign's --sign reads them.
  std::string identity(const std::string& team, bool codeSigningUsage = true) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> leaf(X509_new(), &X509_free);
    fill(leaf.get(), key.get(), "Developer ID Application: Vantrel", team, cert_.get(), key_.get(), "CA:FALSE",
         "critical,digitalSignature", codeSigningUsage ? "critical,codeSigning" : "critical,emailProtection",
         ++serial_);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length)) + pem(leaf.get()) + certificatePEM_;
  }

 private:
  static std::string pem(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
  }

  static void fill(X509* cert, EVP_PKEY* key, const char* commonName, const std::string& unit, X509* issuer,
                   EVP_PKEY* issuerKey, const char* constraints, const char* usage, const char* extendedUsage,
                   long serial) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    if (!unit.empty())
      X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(unit.c_str()), -1,
                                 -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::vector<std::pair<int, const char*>> extensions{{NID_basic_constraints, constraints}, {NID_key_usage, usage}};
    if (extendedUsage) extensions.emplace_back(NID_ext_key_usage, extendedUsage);
    for (auto [nid, value] : extensions) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      if (!extension) throw std::runtime_error("test certificate extension");
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("test certificate signature");
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::unique_ptr<X509, decltype(&X509_free)> cert_;
  std::string certificatePEM_;
  long serial_ = 1;
};

inline std::string infoPlist(const std::map<std::string, std::string>& values) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : values) out += "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
  return out + "</dict>\n</plist>\n";
}

inline void writeFile(const fs::path& file, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(file, mode);
}

// A bundle of the agent: Info.plist with that version (and identifier), an executable and `payload`
// bytes of resources.
inline void makeBundle(const fs::path& bundle, const std::string& version,
                       const std::string& identifier = "com.vantrel.zidaz", size_t payload = 64) {
  writeFile(bundle / "Contents/Info.plist",
            infoPlist({{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", version}}));
  writeFile(bundle / "Contents/MacOS/Vantrel Zidaz", "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
  std::string bytes(payload, '\0');
  for (size_t i = 0; i < payload; ++i) bytes[i] = static_cast<char>((i * 131 + version.size()) & 0xff);
  writeFile(bundle / "Contents/Resources/payload.bin", bytes);
  fs::create_symlink("payload.bin", bundle / "Contents/Resources/current.bin");
}

// One stand-in install tool run directly, as a test's setup does; true when it exits 0.
inline bool runStandInTool(const std::string& tool, std::vector<std::string> arguments) {
  PosixToolRunner runner;
  return runner.run({.executable = StandInPathMap::defaultToolsFolder() / tool, .arguments = std::move(arguments),
                     .timeLimit = 120})
      .succeeded();
}

// Every entry of a tree with its type, mode and content or target, hashed: equal digests, equal trees.
inline std::string treeDigest(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string line = it->path().lexically_relative(root).generic_string() + "|" +
                       std::to_string(static_cast<unsigned>(fs::symlink_status(it->path()).permissions()));
    if (it->is_symlink())
      line += "|link|" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      line += "|file|" + crypto::sha256(readFile(it->path()).value_or(""));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return crypto::sha256(all);
}

// A tool runner that can stand a hanging program in for one tool.
class SwitchableToolRunner final : public ToolRunner {
 public:
  ToolResult run(const ToolRequest& request) override {
    ToolRequest changed = request;
    {
      std::lock_guard guard(lock_);
      if (hangingTool_ == request.executable.filename().string()) {
        changed.executable = "/bin/sleep";
        changed.arguments = {"30"};
      }
    }
    return runner_.run(changed);
  }
  void hang(std::string tool) {
    std::lock_guard guard(lock_);
    hangingTool_ = std::move(tool);
  }

 private:
  PosixToolRunner runner_{0.1};
  std::mutex lock_;
  std::string hangingTool_;
};

struct UpdateHome {
  TemporaryFolder home;
  TemporaryFolder root;  // the path map's root: the Mac's /Applications lies in it
  TemporaryFolder temp;  // the user's temporary folder
  TemporaryFolder work;  // the test's own files: sources of images, identities
};

// The platform of the update tests: a stand-in Mac whose HTTPS client trusts the test server.
struct UpdateMac : UpdateHome, StandInPlatform {
  static constexpr char kApp[] = "/Applications/Vantrel Zidaz.app";

  UpdateMac(Dispatcher& dispatcher, HTTPSTestServer& server, SigningAuthority& authority,
            const std::string& version = "1.0.0", JSON applicationChanges = JSON::object())
      : StandInPlatform(dispatcher.clock(),
                        {.home = home.path(),
                         .description = describe(root.path(), server, authority, version, applicationChanges),
                         .journal = {.file = home.path() / "journal.jsonl", .keepEntries = true},
                         .onTerminate = [this] { ++terminations; },
                         .takeTime = [&dispatcher](double seconds) { dispatcher.sleep(seconds); }},
                        {.interfaces = &interfaces, .tools = &runner, .http = &client}),
        client(server.certificate()) {}

  static JSON describe(const fs::path& root, HTTPSTestServer& server, SigningAuthority& authority,
                       const std::string& version, const JSON& changes) {
    JSON application = {{"bundlePath", kApp},
                        {"info",
                         {{"CFBundleShortVersionString", version},
                          {"CFBundleIdentifier", "com.vantrel.zidaz"},
                          {"VantrelUpdateURL", server.base() + "/download/version.json"}}}};
    application.merge_patch(changes);
    return {{"paths", {{"root", root.string()}}},
            {"application", application},
            {"codeSigning", {{"anchors", JSON::array({authority.certificatePEM()})}}},
            {"systemVersion", "14.5"}};
  }

  fs::path app() const { return root.path() / "Applications/Vantrel Zidaz.app"; }

  std::vector<std::vector<std::string>> toolCalls(const std::string& tool) const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(readFile(home.path() / "journal.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);) {
      auto entry = parseJSON(line);
      if (entry && entry->value("service", "") == "tools" && entry->value("effect", "") == tool)
        calls.push_back((*entry)["details"]["arguments"].get<std::vector<std::string>>());
    }
    return calls;
  }

  int terminations = 0;
  ListedInterfaces interfaces;
  SwitchableToolRunner runner;
  CurlHTTPClient client;
};

}  // namespace zidaz::testing
