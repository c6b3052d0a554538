#include "base/crypto.h"

#include "base/log.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zidaz::crypto {

namespace {

// Frees an OpenSSL object through its own free function.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using CipherPointer = std::unique_ptr<EVP_CIPHER, Freer<EVP_CIPHER_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX_free>>;
using DigestPointer = std::unique_ptr<EVP_MD, Freer<EVP_MD_free>>;
using MacPointer = std::unique_ptr<EVP_MAC, Freer<EVP_MAC_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, Freer<EVP_MAC_CTX_free>>;
using KdfPointer = std::unique_ptr<EVP_KDF, Freer<EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX_free>>;
using KeyPointer = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;

constexpr size_t kSha256Size = 32;
constexpr size_t kSealKeySize = 32;
constexpr size_t kX25519KeySize = 32;
// OpenSSL takes int lengths; longer inputs go through in pieces of this size.
constexpr size_t kPiece = size_t{1} << 30;

// Functions that return bare bytes have no way to report a failure, and
// returning short or empty bytes would be worse than stopping: an empty MAC
// could match an empty one from a peer. Such failures only come from an
// OpenSSL that is broken or out of memory, so the process stops.
[[noreturn]] void fatal(std::string_view what) {
  logLine(std::string("fatal: ") + std::string(what));
  std::abort();
}

// The algorithms are fetched once per process. A fetched algorithm is
// immutable and reference-counted, so every thread may use it at once.
const EVP_MD* sha256Digest() {
  static const DigestPointer digest(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return digest.get();
}

EVP_MAC* hmacAlgorithm() {
  static const MacPointer mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}

EVP_KDF* hkdfAlgorithm() {
  static const KdfPointer kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  return kdf.get();
}

EVP_CIPHER* chachaPolyCipher() {
  static const CipherPointer cipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
  return cipher.get();
}

// OSSL_PARAM takes non-const pointers for input it only reads. Empty inputs get
// a valid pointer so that no provider ever sees a null one.
void* paramData(std::string_view bytes) {
  static const char kEmpty[1] = {0};
  return const_cast<char*>(bytes.empty() ? kEmpty : bytes.data());
}

unsigned char* bytePointer(Bytes& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

const unsigned char* bytePointer(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Runs `in` through the cipher into `out`, which has room for in.size() bytes
// (ChaCha20 is a stream cipher, so output and input have the same length).
bool cipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, std::string_view in, bool encrypt) {
  while (!in.empty()) {
    std::string_view piece = in.substr(0, kPiece);
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(context, out, &written, bytePointer(piece), static_cast<int>(piece.size()))
                     : EVP_DecryptUpdate(context, out, &written, bytePointer(piece), static_cast<int>(piece.size()));
    if (ok != 1 || static_cast<size_t>(written) != piece.size()) return false;
    out += written;
    in.remove_prefix(piece.size());
  }
  return true;
}

KeyPointer x25519PrivateKey(std::string_view privateKey) {
  if (privateKey.size() != kX25519KeySize) return nullptr;
  return KeyPointer(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, bytePointer(privateKey),
                                                    privateKey.size()));
}

}  // namespace

Bytes randomBytes(size_t count) {
  Bytes bytes(count, '\0');
  for (size_t done = 0; done < count;) {
    size_t piece = std::min(count - done, kPiece);
    if (RAND_bytes(bytePointer(bytes) + done, static_cast<int>(piece)) != 1)
      fatal("the system's random generator failed");
    done += piece;
  }
  return bytes;
}

Bytes sha256(std::string_view data) {
  Bytes digest(kSha256Size, '\0');
  unsigned int size = 0;
  const EVP_MD* md = sha256Digest();
  if (md == nullptr || EVP_Digest(data.data(), data.size(), bytePointer(digest), &size, md, nullptr) != 1 ||
      size != kSha256Size)
    fatal("SHA-256 failed");
  return digest;
}

struct Sha256Stream::Context {
  std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> digest{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  const EVP_MD* md = sha256Digest();
  if (!context_->digest || md == nullptr || EVP_DigestInit_ex(context_->digest.get(), md, nullptr) != 1)
    fatal("SHA-256 failed");
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view piece) {
  if (EVP_DigestUpdate(context_->digest.get(), piece.data(), piece.size()) != 1) fatal("SHA-256 failed");
}

Bytes Sha256Stream::finish() {
  Bytes digest(kSha256Size, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->digest.get(), bytePointer(digest), &size) != 1 || size != kSha256Size)
    fatal("SHA-256 failed");
  return digest;
}

Bytes hmacSha256(std::string_view key, std::string_view message) {
  EVP_MAC* mac = hmacAlgorithm();
  MacContext context(mac ? EVP_MAC_CTX_new(mac) : nullptr);
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                         OSSL_PARAM_construct_end()};
  Bytes result(kSha256Size, '\0');
  size_t size = 0;
  // The key pointer is never null, even for an empty key: EVP_MAC_init takes a
  // null key to mean "keep the previous key", and there is none.
  if (!context ||
      EVP_MAC_init(context.get(), static_cast<const unsigned char*>(paramData(key)), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), bytePointer(message), message.size()) != 1 ||
      EVP_MAC_final(context.get(), bytePointer(result), &size, result.size()) != 1 || size != kSha256Size)
    fatal("HMAC-SHA256 failed");
  return result;
}

struct HmacSha256Key::Keyed {
  std::mutex lock;  // guards context, held for one signature
  MacContext context;
};

HmacSha256Key::HmacSha256Key(std::string_view key) : keyed_(std::make_shared<Keyed>()) {
  EVP_MAC* mac = hmacAlgorithm();
  keyed_->context.reset(mac ? EVP_MAC_CTX_new(mac) : nullptr);
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                         OSSL_PARAM_construct_end()};
  // As in hmacSha256, the key pointer is never null, even for an empty key.
  if (!keyed_->context || EVP_MAC_init(keyed_->context.get(), static_cast<const unsigned char*>(paramData(key)),
                                       key.size(), params) != 1)
    fatal("HMAC-SHA256 failed");
}

Bytes HmacSha256Key::sign(std::string_view message) const {
  Bytes result(kSha256Size, '\0');
  size_t size = 0;
  std::lock_guard guard(keyed_->lock);
  EVP_MAC_CTX* context = keyed_->context.get();
  // A null key restarts the context with the key it was given.
  if (EVP_MAC_init(context, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(context, bytePointer(message), message.size()) != 1 ||
      EVP_MAC_final(context, bytePointer(result), &size, result.size()) != 1 || size != kSha256Size)
    fatal("HMAC-SHA256 failed");
  return result;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<Bytes> hkdfSha256(std::string_view inputKey, std::string_view salt, std::string_view info,
                                size_t length) {
  if (length == 0) return std::nullopt;
  EVP_KDF* kdf = hkdfAlgorithm();
  KdfContext context(kdf ? EVP_KDF_CTX_new(kdf) : nullptr);
  if (!context) return std::nullopt;
  // An absent salt is HashLen zero bytes. OpenSSL would key HMAC with the
  // empty salt instead, which gives the same result because HMAC pads its key
  // with zeros, but stating the zeros keeps the derivation plain.
  static const Bytes kZeroSalt(kSha256Size, '\0');
  std::string_view usedSalt = salt.empty() ? std::string_view(kZeroSalt) : salt;
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, paramData(inputKey), inputKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, paramData(usedSalt), usedSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, paramData(info), info.size()),
      OSSL_PARAM_construct_end()};
  Bytes output(length, '\0');
  if (EVP_KDF_derive(context.get(), bytePointer(output), output.size(), params) != 1) return std::nullopt;
  return output;
}

std::optional<SealKey> SealKey::make(std::string_view key) {
  if (key.size() != kSealKeySize) return std::nullopt;
  return SealKey(Bytes(key));
}

std::optional<Bytes> SealKey::seal(std::string_view plain) const { return seal(plain, randomBytes(kNonceSize)); }

std::optional<Bytes> SealKey::seal(std::string_view plain, std::string_view nonce) const {
  if (nonce.size() != kNonceSize) return std::nullopt;
  EVP_CIPHER* cipher = chachaPolyCipher();
  CipherContext context(cipher ? EVP_CIPHER_CTX_new() : nullptr);
  if (!context ||
      EVP_EncryptInit_ex2(context.get(), cipher, bytePointer(key_), bytePointer(nonce), nullptr) != 1)
    return std::nullopt;

  Bytes combined(kNonceSize + plain.size() + kTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), combined.begin());
  unsigned char* body = bytePointer(combined) + kNonceSize;
  int finalSize = 0;
  if (!cipherUpdate(context.get(), body, plain, true) ||
      EVP_EncryptFinal_ex(context.get(), body + plain.size(), &finalSize) != 1 || finalSize != 0)
    return std::nullopt;

  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, body + plain.size(), kTagSize),
      OSSL_PARAM_construct_end()};
  if (EVP_CIPHER_CTX_get_params(context.get(), params) != 1) return std::nullopt;
  return combined;
}

std::optional<Bytes> SealKey::open(std::string_view combined) const {
  if (combined.size() < kNonceSize + kTagSize) return std::nullopt;
  std::string_view nonce = combined.substr(0, kNonceSize);
  std::string_view sealed = combined.substr(kNonceSize, combined.size() - kNonceSize - kTagSize);
  Bytes tag(combined.substr(combined.size() - kTagSize));

  EVP_CIPHER* cipher = chachaPolyCipher();
  CipherContext context(cipher ? EVP_CIPHER_CTX_new() : nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), tag.size()),
      OSSL_PARAM_construct_end()};
  if (!context ||
      EVP_DecryptInit_ex2(context.get(), cipher, bytePointer(key_), bytePointer(nonce), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_params(context.get(), params) != 1)
    return std::nullopt;

  Bytes plain(sealed.size(), '\0');
  int finalSize = 0;
  // The final step checks the tag; until it succeeds the output is not to be trusted.
  if (!cipherUpdate(context.get(), bytePointer(plain), sealed, false) ||
      EVP_DecryptFinal_ex(context.get(), bytePointer(plain) + plain.size(), &finalSize) != 1 || finalSize != 0)
    return std::nullopt;
  return plain;
}

std::optional<X25519KeyPair> x25519Generate() {
  KeyPointer key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!key) return std::nullopt;
  X25519KeyPair pair{Bytes(kX25519KeySize, '\0'), Bytes(kX25519KeySize, '\0')};
  size_t privateSize = pair.privateKey.size();
  size_t publicSize = pair.publicKey.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), bytePointer(pair.privateKey), &privateSize) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), bytePointer(pair.publicKey), &publicSize) != 1 ||
      privateSize != kX25519KeySize || publicSize != kX25519KeySize)
    return std::nullopt;
  return pair;
}

std::optional<Bytes> x25519PublicKey(std::string_view privateKey) {
  KeyPointer key = x25519PrivateKey(privateKey);
  if (!key) return std::nullopt;
  Bytes publicKey(kX25519KeySize, '\0');
  size_t size = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), bytePointer(publicKey), &size) != 1 || size != kX25519KeySize)
    return std::nullopt;
  return publicKey;
}

std::optional<Bytes> x25519SharedSecret(std::string_view privateKey, std::string_view peerPublicKey) {
  if (peerPublicKey.size() != kX25519KeySize) return std::nullopt;
  KeyPointer key = x25519PrivateKey(privateKey);
  KeyPointer peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, bytePointer(peerPublicKey),
                                                 peerPublicKey.size()));
  if (!key || !peer) return std::nullopt;
  KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  Bytes secret(kX25519KeySize, '\0');
  size_t size = secret.size();
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 1) != 1 ||
      EVP_PKEY_derive(context.get(), bytePointer(secret), &size) != 1 || size != kX25519KeySize)
    return std::nullopt;
  // OpenSSL already refuses a low-order peer point; the check stays here so
  // that an all-zero secret can never be used as a key whatever the library does.
  static const Bytes kZeros(kX25519KeySize, '\0');
  if (constantTimeEquals(secret, kZeros)) return std::nullopt;
  return secret;
}

}  // namespace zidaz::crypto
