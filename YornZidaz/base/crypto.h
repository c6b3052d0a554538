#pragma once

// Thin wrappers over OpenSSL 3's EVP interfaces. Algorithm objects are fetched
// once per process; keys are decoded once and kept in the objects that use them.

#include "base/encoding.h"

#include <memory>
#include <optional>
#include <string_view>

namespace zidaz::crypto {

// Bytes from the system's secure random generator.
Bytes randomBytes(size_t count);

Bytes sha256(std::string_view data);

// SHA-256 of data given in pieces, such as a file read in chunks.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view piece);
  // The digest of everything given; the stream is done after it.
  Bytes finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// HMAC-SHA256 under `key`.
Bytes hmacSha256(std::string_view key, std::string_view message);

// HMAC-SHA256 under one key that is used again and again: the keyed context is
// made once and restarted for each message, so neither the digest is looked
// up nor the key hashed again, and nothing is allocated per message. The same
// as hmacSha256(key, message). sign() may be called from several threads; the
// context is theirs one at a time.
class HmacSha256Key {
 public:
  explicit HmacSha256Key(std::string_view key);
  Bytes sign(std::string_view message) const;

 private:
  struct Keyed;
  std::shared_ptr<Keyed> keyed_;
};

// Compares two secrets in time that does not depend on where they differ.
// Texts of different length are unequal (the length itself is not secret).
bool constantTimeEquals(std::string_view a, std::string_view b);

// HKDF-SHA256 (RFC 5869). An empty salt means HashLen zero bytes.
std::optional<Bytes> hkdfSha256(std::string_view inputKey, std::string_view salt, std::string_view info,
                                size_t length);

// ChaCha20-Poly1305 with a 32-byte key in the combined form: 12-byte nonce,
// ciphertext, 16-byte tag; no additional authenticated data.
class SealKey {
 public:
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  // A key of any length but 32 bytes gives std::nullopt.
  static std::optional<SealKey> make(std::string_view key);

  // Seals with a fresh random nonce.
  std::optional<Bytes> seal(std::string_view plain) const;
  // Seals with the given 12-byte nonce (known-answer tests only).
  std::optional<Bytes> seal(std::string_view plain, std::string_view nonce) const;
  // Opens the combined form; a short box, a wrong tag or a wrong key gives std::nullopt.
  std::optional<Bytes> open(std::string_view combined) const;

  const Bytes& bytes() const { return key_; }

 private:
  explicit SealKey(Bytes key) : key_(std::move(key)) {}
  Bytes key_;
};

// X25519 key agreement with raw 32-byte keys.
struct X25519KeyPair {
  Bytes privateKey;
  Bytes publicKey;
};
std::optional<X25519KeyPair> x25519Generate();
std::optional<Bytes> x25519PublicKey(std::string_view privateKey);
// The shared secret; a peer key that is not 32 bytes, or a low-order point whose
// secret would be all zeros, gives std::nullopt.
std::optional<Bytes> x25519SharedSecret(std::string_view privateKey, std::string_view peerPublicKey);

}  // namespace zidaz::crypto
