// The stand-in Mac's install tools: one program under the names codesign,
// hdiutil and ditto. Each records its call in the journal (tool_journal.h) and
// then really does its work on this machine's files, inside the folders it is
// given; the formats are the stand-in's own:
//
// - A disk image is a POSIX tar archive (ustar) of a folder's contents.
//   "hdiutil create -srcfolder <folder> <image>" writes one; "hdiutil attach
//   <image> ... -mountpoint <folder>" extracts it into that existing folder,
//   taking only files, folders and symbolic links and refusing the whole image
//   for an absolute name, a ".." component, a name below a link or a repeated
//   name; the mount's top folder is then write-protected (a real mount is
//   read-only). "hdiutil detach <folder> -force" empties it again.
// - "ditto <source> <target>" copies a tree keeping modes and links.
// - A signature is Contents/_CodeSignature/CodeResources, a JSON manifest
//   {"identifier", "entries": [{"path", "type" (file, folder, link), "mode",
//   "sha256" or "target"}]} of every entry of the bundle (nested bundles
//   included, the signature folder left out), and
//   Contents/_CodeSignature/CodeSignature, a detached CMS signature (DER) over
//   the manifest's bytes carrying the signer's certificate chain.
//   "codesign --sign <PEM of key and chain> [--identifier <id>] <bundle>"
//   signs; "codesign --display --verbose=2 <bundle>" prints Identifier= and
//   TeamIdentifier= (the signer's subject OU) on standard error;
//   "codesign --verify --strict --deep -R=<requirement> <bundle>" reads the
//   trusted anchors (PEM) on standard input and succeeds only when the chain
//   ends at one of them with code-signing usage, the tree matches the manifest
//   exactly with no link leading out of the bundle, and the identifier and the
//   signer's OU are those of the requirement, which must read
//   anchor apple generic and identifier "<id>" and certificate leaf[subject.OU] = "<team>".
//   Exit statuses as codesign's: 1 bad or missing code, 2 bad arguments (a
//   requirement that does not read), 3 a requirement not met.

#include "base/property_list.h"
#include "platform/standin/tools/tool_journal.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- shared ----

std::optional<std::string> readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeAll(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// ---- codesign ----

constexpr const char* kSignatureFolder = "Contents/_CodeSignature";

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
struct BIOFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BIOPtr = std::unique_ptr<BIO, BIOFree>;
using CMSPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
struct CertsFree {
  void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
using CertsPtr = std::unique_ptr<STACK_OF(X509), CertsFree>;

BIOPtr memory(const std::string& bytes) { return BIOPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))); }

std::vector<X509Ptr> readCertificates(const std::string& pem) {
  std::vector<X509Ptr> certs;
  BIOPtr bio = memory(pem);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  return certs;
}

std::string hex(const unsigned char* bytes, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof(two), "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::optional<std::string> fileDigest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

// Whether a link's target, taken from the folder that holds the link, stays inside the bundle.
bool staysInside(const fs::path& relativeLink, const fs::path& target) {
  if (target.is_absolute()) return false;
  fs::path resolved = (relativeLink.parent_path() / target).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

// Every entry of the bundle but the signature folder, sorted by path; none when the tree cannot be read.
std::optional<json> manifestOf(const fs::path& bundle, const std::string& identifier, std::string& problem) {
  std::vector<json> entries;
  std::error_code error;
  fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
  if (error) {
    problem = "the bundle cannot be read";
    return std::nullopt;
  }
  for (auto it = fs::begin(walk); it != fs::end(walk); it.increment(error)) {
    if (error) {
      problem = "the bundle cannot be read";
      return std::nullopt;
    }
    const fs::path relative = it->path().lexically_relative(bundle);
    if (relative == kSignatureFolder) {
      it.disable_recursion_pending();
      continue;
    }
    json entry = {{"path", relative.generic_string()}, {"mode", modeOf(it->path())}};
    if (it->is_symlink()) {
      fs::path target = fs::read_symlink(it->path(), error);
      if (error) {
        problem = "a link cannot be read";
        return std::nullopt;
      }
      if (!staysInside(relative, target)) {
        problem = "a link leads out of the bundle: " + relative.generic_string();
        return std::nullopt;
      }
      entry["type"] = "link";
      entry["target"] = target.generic_string();
    } else if (it->is_directory()) {
      entry["type"] = "folder";
    } else if (it->is_regular_file()) {
      auto digest = fileDigest(it->path());
      if (!digest) {
        problem = "a file cannot be read: " + relative.generic_string();
        return std::nullopt;
      }
      entry["type"] = "file";
      entry["sha256"] = *digest;
    } else {
      problem = "the bundle holds something other than files, folders and links: " + relative.generic_string();
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const json& a, const json& b) { return a["path"].get<std::string>() < b["path"].get<std::string>(); });
  return json{{"identifier", identifier}, {"entries", entries}};
}

std::string subjectField(X509* cert, int nid) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* text = nullptr;
  const int length = ASN1_STRING_to_UTF8(&text, value);
  if (length < 0) return "";
  std::string out(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  OPENSSL_free(text);
  return out;
}

struct Signature {
  std::string manifestBytes;
  CMSPtr cms;
};

// The bundle's stored manifest and signature; a sentence in `problem` when there are none.
std::optional<Signature> readSignature(const fs::path& bundle, std::string& problem) {
  auto manifest = readAll(bundle / kSignatureFolder / "CodeResources");
  auto der = readAll(bundle / kSignatureFolder / "CodeSignature");
  if (!manifest || !der) {
    problem = "code object is not signed at all";
    return std::nullopt;
  }
  BIOPtr bio = memory(*der);
  CMSPtr cms(d2i_CMS_bio(bio.get(), nullptr));
  if (!cms) {
    problem = "the signature cannot be read";
    return std::nullopt;
  }
  return Signature{std::move(*manifest), std::move(cms)};
}

// The certificate that made the (first) signer info, among those the signature carries.
X509* signerOf(CMS_ContentInfo* cms, STACK_OF(X509) * certs) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  if (!infos || sk_CMS_SignerInfo_num(infos) != 1 || !certs) return nullptr;
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, 0);
  for (int i = 0; i < sk_X509_num(certs); ++i)
    if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(certs, i)) == 0) return sk_X509_value(certs, i);
  return nullptr;
}

// A bundle that is not there, or not a folder, is no code at all.
std::optional<int> unreadableBundle(const fs::path& bundle) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(bundle, error))) return fail(1, bundle.string() + ": No such file or directory");
  if (!fs::is_directory(bundle, error))
    return fail(1, bundle.string() + ": bundle format unrecognized, invalid, or unsuitable");
  return std::nullopt;
}

std::string bundleIdentifier(const fs::path& bundle) {
  if (auto plist = zidaz::readPropertyList(bundle / "Contents/Info.plist"); plist && plist->is_object()) {
    auto it = plist->find("CFBundleIdentifier");
    if (it != plist->end() && it->is_string()) return it->get<std::string>();
  }
  return bundle.stem().string();
}

int sign(const std::string& identityFile, std::optional<std::string> identifier, const fs::path& bundle) {
  if (auto refused = unreadableBundle(bundle)) return *refused;
  auto pem = readAll(identityFile);
  if (!pem) return fail(1, identityFile + ": no identity found");
  BIOPtr keyBIO = memory(*pem);
  KeyPtr key(PEM_read_bio_PrivateKey(keyBIO.get(), nullptr, nullptr, nullptr));
  std::vector<X509Ptr> chain = readCertificates(*pem);
  if (!key || chain.empty()) return fail(1, identityFile + ": no identity found");
  std::string problem;
  auto manifest = manifestOf(bundle, identifier.value_or(bundleIdentifier(bundle)), problem);
  if (!manifest) return fail(1, bundle.string() + ": " + problem);
  const std::string bytes = manifest->dump();
  CertsPtr extra(sk_X509_new_null());
  for (size_t i = 1; i < chain.size(); ++i) {
    X509_up_ref(chain[i].get());
    sk_X509_push(extra.get(), chain[i].get());
  }
  BIOPtr content = memory(bytes);
  CMSPtr cms(CMS_sign(chain[0].get(), key.get(), extra.get(), content.get(), CMS_DETACHED | CMS_BINARY));
  if (!cms) return fail(1, bundle.string() + ": the signature could not be made");
  BIOPtr out(BIO_new(BIO_s_mem()));
  i2d_CMS_bio(out.get(), cms.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  std::error_code error;
  fs::create_directories(bundle / kSignatureFolder, error);
  if (error || !writeAll(bundle / kSignatureFolder / "CodeResources", bytes) ||
      !writeAll(bundle / kSignatureFolder / "CodeSignature", std::string(data, static_cast<size_t>(length))))
    return fail(1, bundle.string() + ": the signature could not be written");
  std::fprintf(stderr, "%s: signed app bundle with Generic [%s]\n", bundle.c_str(),
               (*manifest)["identifier"].get<std::string>().c_str());
  return 0;
}

int display(const fs::path& bundle) {
  if (auto refused = unreadableBundle(bundle)) return *refused;
  std::string problem;
  auto signature = readSignature(bundle, problem);
  if (!signature) return fail(1, bundle.string() + ": " + problem);
  json manifest = json::parse(signature->manifestBytes, nullptr, false);
  CertsPtr certs(CMS_get1_certs(signature->cms.get()));
  X509* leaf = signerOf(signature->cms.get(), certs.get());
  const std::string identifier = manifest.is_object() && manifest.value("identifier", json()).is_string()
                                     ? manifest["identifier"].get<std::string>()
                                     : std::string();
  std::string out = "Executable=" + (bundle / "Contents/MacOS").string() + "\nIdentifier=" + identifier +
                    "\nFormat=app bundle\n";
  if (leaf) out += "Authority=" + subjectField(leaf, NID_commonName) + "\n";
  const std::string team = leaf ? subjectField(leaf, NID_organizationalUnitName) : std::string();
  out += "TeamIdentifier=" + (team.empty() ? std::string("not set") : team) + "\n";
  std::fputs(out.c_str(), stderr);
  return 0;
}

int verify(const std::string& requirement, const fs::path& bundle) {
  static const std::regex kRequirement(
      R"re(anchor apple generic and identifier "([^"]*)" and certificate leaf\[subject\.OU\] = "([^"]*)")re");
  std::smatch parts;
  if (!std::regex_match(requirement, parts, kRequirement))
    return fail(2, "codesign: couldn't parse requirement: " + requirement);
  const std::string wantedIdentifier = parts[1], wantedTeam = parts[2];
  if (auto refused = unreadableBundle(bundle)) return *refused;

  std::string problem;
  auto signature = readSignature(bundle, problem);
  if (!signature) return fail(1, bundle.string() + ": " + problem);
  // The signature over the manifest, then the signer's chain up to an anchor of this Mac.
  BIOPtr content = memory(signature->manifestBytes);
  if (CMS_verify(signature->cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return fail(1, bundle.string() + ": invalid signature (code or signature have been modified)");
  CertsPtr certs(CMS_get1_certs(signature->cms.get()));
  X509* leaf = signerOf(signature->cms.get(), certs.get());
  if (!leaf) return fail(1, bundle.string() + ": the signer's certificate is missing");
  std::string anchorsText((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::vector<X509Ptr> anchors = readCertificates(anchorsText);
  StorePtr store(X509_STORE_new());
  for (auto& anchor : anchors) X509_STORE_add_cert(store.get(), anchor.get());
  StoreContextPtr context(X509_STORE_CTX_new());
  if (anchors.empty() || !X509_STORE_CTX_init(context.get(), store.get(), leaf, certs.get()) ||
      X509_verify_cert(context.get()) != 1)
    return fail(1, bundle.string() + ": the signature does not chain to a trusted authority");
  if (!(X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN))
    return fail(1, bundle.string() + ": the signing certificate is not for code signing");

  // The tree as it is now against the signed manifest: nothing missing, changed or added.
  json signedManifest = json::parse(signature->manifestBytes, nullptr, false);
  if (!signedManifest.is_object() || !signedManifest.value("identifier", json()).is_string())
    return fail(1, bundle.string() + ": the signature's manifest cannot be read");
  auto current = manifestOf(bundle, signedManifest["identifier"].get<std::string>(), problem);
  if (!current) return fail(1, bundle.string() + ": " + problem);
  if (*current != signedManifest) return fail(1, bundle.string() + ": a sealed resource is missing, altered or added");

  if (signedManifest["identifier"] != wantedIdentifier || subjectField(leaf, NID_organizationalUnitName) != wantedTeam)
    return fail(3, bundle.string() + ": test-requirement: code failed to satisfy specified code requirement(s)");
  std::fprintf(stderr, "%s: valid on disk\n%s: satisfies its Designated Requirement\n", bundle.c_str(), bundle.c_str());
  return 0;
}

int codesign(const std::vector<std::string>& arguments) {
  std::optional<std::string> identity, identifier, requirement;
  bool verifying = false, displaying = false;
  std::vector<std::string> paths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--sign" || a == "-s") {
      if (++i == arguments.size()) return fail(2, "codesign: option --sign needs an identity");
      identity = arguments[i];
    } else if (a == "--identifier" || a == "-i") {
      if (++i == arguments.size()) return fail(2, "codesign: option --identifier needs a value");
      identifier = arguments[i];
    } else if (a.starts_with("-R=")) {
      requirement = a.substr(3);
    } else if (a == "--verify" || a == "-v") {
      verifying = true;
    } else if (a == "--display" || a == "-d") {
      displaying = true;
    } else if (a == "--strict" || a == "--deep" || a.starts_with("--verbose") || a == "--force" || a == "-f") {
    } else if (a.starts_with("-")) {
      return fail(2, "codesign: unrecognized option " + a);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 1) return fail(2, "Usage: codesign -s identity [-i identifier] path | -v -R=requirement path | -d path");
  if (identity) return sign(*identity, identifier, paths[0]);
  if (verifying) return verify(requirement.value_or(""), paths[0]);
  if (displaying) return display(paths[0]);
  return fail(2, "codesign: no operation given");
}

// ---- hdiutil: a tar image ----

struct TarHeader {
  char name[100], mode[8], uid[8], gid[8], size[12], mtime[12], checksum[8], type, link[100], magic[6], version[2],
      uname[32], gname[32], devmajor[8], devminor[8], prefix[155], pad[12];
};
static_assert(sizeof(TarHeader) == 512);

// width - 1 octal digits, zero-padded, then a NUL (a value too large keeps its low digits; create() never
// writes one: sizes and modes fit their fields).
void octal(char* field, size_t width, unsigned long long value) {
  field[width - 1] = '\0';
  for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
}

unsigned long long readOctal(const char* field, size_t width, bool& ok) {
  unsigned long long value = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (~0ULL >> 3)) {
      ok = false;
      return 0;
    }
    value = value * 8 + static_cast<unsigned>(field[i] - '0');
    any = true;
  }
  if (!any) ok = false;
  return value;
}

unsigned checksumOf(const TarHeader& header) {
  TarHeader copy = header;
  std::memset(copy.checksum, ' ', sizeof(copy.checksum));
  unsigned sum = 0;
  for (unsigned char c : std::string_view(reinterpret_cast<const char*>(&copy), sizeof(copy))) sum += c;
  return sum;
}

std::string field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

int create(const fs::path& folder, const fs::path& image) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return fail(1, "hdiutil: create failed - No such file or directory");
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    entries.push_back(it->path());
  if (error) return fail(1, "hdiutil: create failed - " + error.message());
  std::sort(entries.begin(), entries.end());
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  if (!out) return fail(1, "hdiutil: create failed - Permission denied");
  for (const fs::path& path : entries) {
    TarHeader header{};
    std::string name = path.lexically_relative(folder).generic_string();
    const fs::file_status status = fs::symlink_status(path, error);
    std::string body;
    if (fs::is_symlink(status)) {
      header.type = '2';
      const std::string target = fs::read_symlink(path, error).string();
      if (target.size() > sizeof(header.link)) return fail(1, "hdiutil: create failed - link too long: " + name);
      std::memcpy(header.link, target.data(), target.size());
    } else if (fs::is_directory(status)) {
      header.type = '5';
      name += "/";
    } else if (fs::is_regular_file(status)) {
      header.type = '0';
      auto bytes = readAll(path);
      if (!bytes) return fail(1, "hdiutil: create failed - cannot read " + name);
      body = std::move(*bytes);
    } else {
      continue;
    }
    if (name.size() > sizeof(header.name)) {
      const size_t cut = name.rfind('/', name.size() - 2);
      if (cut == std::string::npos || cut > sizeof(header.prefix) || name.size() - cut - 1 > sizeof(header.name))
        return fail(1, "hdiutil: create failed - name too long: " + name);
      std::memcpy(header.prefix, name.data(), cut);
      name = name.substr(cut + 1);
    }
    if (body.size() >= (1ULL << 33)) return fail(1, "hdiutil: create failed - file too large: " + name);
    std::memcpy(header.name, name.data(), name.size());
    octal(header.mode, sizeof(header.mode), modeOf(path));
    octal(header.uid, sizeof(header.uid), 0);
    octal(header.gid, sizeof(header.gid), 0);
    octal(header.size, sizeof(header.size), body.size());
    octal(header.mtime, sizeof(header.mtime), 0);
    std::memcpy(header.magic, "ustar", 6);
    std::memcpy(header.version, "00", 2);
    octal(header.checksum, 7, checksumOf(header));
    out.write(reinterpret_cast<const char*>(&header), sizeof(header));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    const std::string padding((512 - body.size() % 512) % 512, '\0');
    out.write(padding.data(), static_cast<std::streamsize>(padding.size()));
  }
  const std::string end(1024, '\0');
  out.write(end.data(), static_cast<std::streamsize>(end.size()));
  if (!out) return fail(1, "hdiutil: create failed - write error");
  std::printf("created: %s\n", image.c_str());
  return 0;
}

void emptyMount(const fs::path& folder) {
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::directory_iterator(folder, ignored); !ignored && it != fs::directory_iterator(); it.increment(ignored))
    fs::remove_all(it->path(), ignored);
}

// A name the image may hold: relative, without "." or ".." components, not empty.
bool acceptableName(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  for (const auto& part : name)
    if (part == ".." || part == "." || part.empty()) return false;
  return true;
}

std::optional<std::string> extract(const std::string& image, const fs::path& mount) {
  std::set<fs::path> seen, links;
  size_t offset = 0;
  while (true) {
    if (offset + 512 > image.size()) return "the image ends early";
    TarHeader header;
    std::memcpy(&header, image.data() + offset, 512);
    offset += 512;
    if (std::all_of(reinterpret_cast<const char*>(&header), reinterpret_cast<const char*>(&header) + 512,
                    [](char c) { return c == 0; }))
      return std::nullopt;
    bool ok = true;
    const unsigned long long size = readOctal(header.size, sizeof(header.size), ok);
    const unsigned long long mode = readOctal(header.mode, sizeof(header.mode), ok) & 0777;
    const unsigned long long stored = readOctal(header.checksum, sizeof(header.checksum), ok);
    if (!ok || stored != checksumOf(header) || std::memcmp(header.magic, "ustar", 5) != 0)
      return "image not recognized";
    if (size > image.size() - offset) return "the image ends early";
    std::string nameText = field(header.name, sizeof(header.name));
    if (header.prefix[0]) nameText = field(header.prefix, sizeof(header.prefix)) + "/" + nameText;
    while (nameText.size() > 1 && nameText.back() == '/') nameText.pop_back();
    const fs::path name = fs::path(nameText);
    if (!acceptableName(name)) return "a name leads outside the image: " + nameText;
    for (fs::path up = name.parent_path(); !up.empty(); up = up.parent_path())
      if (links.count(up)) return "a name lies below a link: " + nameText;
    if (!seen.insert(name).second) return "a name is repeated: " + nameText;
    const fs::path target = mount / name;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return error.message();
    switch (header.type) {
      case '0':
      case '\0': {
        if (!writeAll(target, image.substr(offset, size))) return "cannot write " + nameText;
        fs::permissions(target, static_cast<fs::perms>(mode), error);
        break;
      }
      case '5':
        fs::create_directory(target, error);
        if (!error) fs::permissions(target, static_cast<fs::perms>(mode | 0700), error);
        break;
      case '2':
        fs::create_symlink(field(header.link, sizeof(header.link)), target, error);
        links.insert(name);
        break;
      default:
        return "the image holds something other than files, folders and links: " + nameText;
    }
    if (error) return error.message();
    offset += (size + 511) / 512 * 512;
  }
}

int attach(const fs::path& image, const fs::path& mount) {
  std::error_code error;
  auto bytes = readAll(image);
  if (!bytes) return fail(1, "hdiutil: attach failed - No such file or directory");
  if (!fs::is_directory(mount, error)) return fail(1, "hdiutil: attach failed - mount point does not exist");
  if (auto problem = extract(*bytes, mount)) {
    emptyMount(mount);
    return fail(1, "hdiutil: attach failed - " + *problem);
  }
  // Read-only: nothing can be added at the top of the mount.
  fs::permissions(mount, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  error);
  std::printf("/dev/disk4          \tGUID_partition_scheme\t\n/dev/disk4s1        \tApple_HFS\t%s\n", mount.c_str());
  return 0;
}

int hdiutil(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return fail(1, "Usage: hdiutil <verb> <options>");
  const std::string& verb = arguments[0];
  std::vector<std::string> positional;
  std::optional<std::string> source, mount;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if ((a == "-srcfolder" || a == "-mountpoint" || a == "-volname" || a == "-format") && i + 1 < arguments.size()) {
      if (a == "-srcfolder") source = arguments[i + 1];
      if (a == "-mountpoint") mount = arguments[i + 1];
      ++i;
    } else if (!a.starts_with("-")) {
      positional.push_back(a);
    }
  }
  if (verb == "create" && source && positional.size() == 1) return create(*source, positional[0]);
  if (verb == "attach" && mount && positional.size() == 1) return attach(positional[0], *mount);
  if (verb == "detach" && positional.size() == 1) {
    std::error_code error;
    if (!fs::is_directory(positional[0], error)) return fail(1, "hdiutil: detach failed - No such file or directory");
    emptyMount(positional[0]);
    std::printf("\"%s\" ejected.\n", positional[0].c_str());
    return 0;
  }
  return fail(1, "hdiutil: " + verb + ": unknown verb or missing arguments");
}

// ---- ditto ----

int ditto(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return fail(1, "usage: ditto source destination");
  const fs::path source = arguments[0], target = arguments[1];
  std::error_code error;
  const fs::file_status top = fs::symlink_status(source, error);
  if (!fs::exists(top)) return fail(1, "ditto: " + source.string() + ": No such file or directory");
  if (!fs::is_directory(top)) {
    fs::copy(source, target, fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, error);
    return error ? fail(1, "ditto: " + error.message()) : 0;
  }
  // Folders are made writable while they fill and get their own modes last, deepest first.
  std::vector<std::pair<fs::path, unsigned>> folders{{target, modeOf(source)}};
  fs::create_directories(target, error);
  if (error) return fail(1, "ditto: " + target.string() + ": " + error.message());
  for (auto it = fs::recursive_directory_iterator(source, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path to = target / it->path().lexically_relative(source);
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), to, error);
    } else if (fs::is_directory(status)) {
      fs::create_directory(to, error);
      folders.emplace_back(to, modeOf(it->path()));
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, error);
      if (!error) fs::permissions(to, static_cast<fs::perms>(modeOf(it->path())), error);
    }
    if (error) return fail(1, "ditto: " + to.string() + ": " + error.message());
  }
  if (error) return fail(1, "ditto: " + error.message());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    fs::permissions(it->first, static_cast<fs::perms>(it->second), error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = fs::path(argv[0]).filename().string();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  zidaz::standin_tools::record(name, arguments);
  if (name == "codesign") return codesign(arguments);
  if (name == "hdiutil") return hdiutil(arguments);
  if (name == "ditto") return ditto(arguments);
  return fail(1, name + ": not a stand-in install tool");
}
