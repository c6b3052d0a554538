#include "base/crypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zidaz::crypto {
namespace {

using namespace std::string_view_literals;

Bytes unhex(std::string_view text) {
  std::optional<Bytes> bytes = hexData(text);
  EXPECT_TRUE(bytes.has_value()) << "bad hex in a test vector: " << text;
  return bytes.value_or(Bytes());
}

std::string hexOf(const std::optional<Bytes>& bytes) { return bytes ? hexString(*bytes) : "<nullopt>"; }

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(hexString(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexString(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, InPiecesAsWhole) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (size_t split : {size_t{0}, size_t{1}, size_t{28}, text.size()}) {
    Sha256Stream stream;
    stream.update(std::string_view(text).substr(0, split));
    stream.update(std::string_view(text).substr(split));
    EXPECT_EQ(hexString(stream.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << split;
  }
}

struct HmacCase {
  const char* name;
  Bytes key;
  Bytes message;
  std::string_view mac;
};

TEST(HmacSha256, KnownAnswers) {
  const HmacCase cases[] = {
      {"RFC 4231 case 1", Bytes(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 4231 case 6 (key longer than a block)", Bytes(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"empty key and message", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const HmacCase& c : cases) {
    EXPECT_EQ(hexString(hmacSha256(c.key, c.message)), c.mac) << c.name;
    // A kept key signs each message from the start, however often it is used.
    const HmacSha256Key key(c.key);
    EXPECT_EQ(hexString(key.sign("something else first")), hexString(hmacSha256(c.key, "something else first")));
    EXPECT_EQ(hexString(key.sign(c.message)), c.mac) << c.name;
    EXPECT_EQ(hexString(key.sign(c.message)), c.mac) << c.name << ", again";
  }
}

TEST(HmacSha256, AKeptKeySignsOnSeveralThreadsAtOnce) {
  const HmacSha256Key key("Jefe");
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string message = "message of thread " + std::to_string(t);
      const Bytes expected = hmacSha256("Jefe", message);
      for (int i = 0; i < 2000; ++i)
        if (key.sign(message) != expected) ++wrong;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ConstantTimeEquals, ComparesContentAndLength) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "secreT", false},
      {"Secret", "secret", false},
      {"secret", "secret\0"sv, false},
      {"secre", "secret", false},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(Hkdf, KnownAnswers) {
  struct Case {
    const char* name;
    Bytes inputKey;
    Bytes salt;
    Bytes info;
    size_t length;
    std::string_view output;
  };
  const Case cases[] = {
      {"RFC 5869 case 1", Bytes(22, '\x0b'), unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"RFC 5869 case 3 (empty salt and info)", Bytes(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {"body key", unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), "", "yorn-body-v1", 32,
       "0cde9df2a0196d84ec4441a950b013faa090842b61106c9579111b5a80205df8"},
  };
  for (const Case& c : cases) EXPECT_EQ(hexOf(hkdfSha256(c.inputKey, c.salt, c.info, c.length)), c.output) << c.name;
}

TEST(Hkdf, LengthLimits) {
  // RFC 5869 allows at most 255 blocks of output.
  EXPECT_EQ(hkdfSha256("input", "salt", "info", 255 * 32).value_or("").size(), 255u * 32);
  EXPECT_EQ(hkdfSha256("input", "salt", "info", 255 * 32 + 1), std::nullopt);
  EXPECT_EQ(hkdfSha256("input", "salt", "info", 0), std::nullopt);
}

// A sealed body computed independently of this code from the key above.
constexpr std::string_view kBodyKey = "0cde9df2a0196d84ec4441a950b013faa090842b61106c9579111b5a80205df8";
constexpr std::string_view kBodyPlain = R"({"e":[{"dx":5,"dy":0,"t":"move"}],"n":1,"s":"A","ts":1700000000})";
constexpr std::string_view kBodyNonce = "000102030405060708090a0b";
constexpr std::string_view kBodySealed =
    "000102030405060708090a0b68f56c791da247f6873b44b4837235bd01d66a29e634cdbc7487a8aae88a11aefb175ec294b75ef1e8"
    "2aa1ff708f4395750ae894aa3926944429ab066ea13faad2e438a4d22b8c1d93c44c4d7d722629";

class SealKeyTest : public testing::Test {
 protected:
  SealKey key_ = SealKey::make(unhex(kBodyKey)).value();
  Bytes sealed_ = unhex(kBodySealed);
};

TEST_F(SealKeyTest, MatchesKnownBox) {
  EXPECT_EQ(hexOf(key_.seal(kBodyPlain, unhex(kBodyNonce))), kBodySealed);
  EXPECT_EQ(key_.open(sealed_), Bytes(kBodyPlain));
}

TEST_F(SealKeyTest, AnyFlippedByteFailsToOpen) {
  // Nonce, ciphertext and tag are all covered.
  for (size_t i = 0; i < sealed_.size(); ++i) {
    Bytes damaged = sealed_;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_EQ(key_.open(damaged), std::nullopt) << "flipped byte " << i;
  }
}

TEST_F(SealKeyTest, RefusesOtherKeysAndShortBoxes) {
  SealKey other = SealKey::make(Bytes(32, '\x01')).value();
  EXPECT_EQ(other.open(sealed_), std::nullopt);
  EXPECT_EQ(key_.open(""), std::nullopt);
  EXPECT_EQ(key_.open(sealed_.substr(0, SealKey::kNonceSize + SealKey::kTagSize - 1)), std::nullopt);
  EXPECT_EQ(key_.open(Bytes(SealKey::kNonceSize + SealKey::kTagSize, '\0')), std::nullopt);
  // A truncated box loses its tag, so it must fail too.
  EXPECT_EQ(key_.open(sealed_.substr(0, sealed_.size() - 1)), std::nullopt);
}

TEST_F(SealKeyTest, EmptyPlaintextRoundTrips) {
  std::optional<Bytes> box = key_.seal("", unhex(kBodyNonce));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->size(), SealKey::kNonceSize + SealKey::kTagSize);
  EXPECT_EQ(key_.open(*box), Bytes());
  EXPECT_EQ(SealKey::make(Bytes(32, '\x01'))->open(*box), std::nullopt);
}

TEST_F(SealKeyTest, FreshNoncesDiffer) {
  std::optional<Bytes> first = key_.seal(kBodyPlain);
  std::optional<Bytes> second = key_.seal(kBodyPlain);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), kBodyPlain.size() + SealKey::kNonceSize + SealKey::kTagSize);
  EXPECT_NE(first->substr(0, SealKey::kNonceSize), second->substr(0, SealKey::kNonceSize));
  EXPECT_EQ(key_.open(*first), Bytes(kBodyPlain));
  EXPECT_EQ(key_.open(*second), Bytes(kBodyPlain));
}

TEST_F(SealKeyTest, RefusesBadSizes) {
  for (size_t size : {0, 16, 31, 33, 64}) EXPECT_FALSE(SealKey::make(Bytes(size, 'k'))) << size << "-byte key";
  EXPECT_EQ(key_.seal("x", Bytes(11, '\0')), std::nullopt);
  EXPECT_EQ(key_.seal("x", Bytes(13, '\0')), std::nullopt);
}

TEST(RandomBytes, GivesTheSizeAskedForAndDiffers) {
  for (size_t size : {0, 1, 32, 1000}) EXPECT_EQ(randomBytes(size).size(), size);
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

// RFC 7748 section 6.1.
constexpr std::string_view kAlicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519, KnownAnswers) {
  EXPECT_EQ(hexOf(x25519PublicKey(unhex(kAlicePrivate))), kAlicePublic);
  EXPECT_EQ(hexOf(x25519PublicKey(unhex(kBobPrivate))), kBobPublic);
  EXPECT_EQ(hexOf(x25519SharedSecret(unhex(kAlicePrivate), unhex(kBobPublic))), kShared);
  EXPECT_EQ(hexOf(x25519SharedSecret(unhex(kBobPrivate), unhex(kAlicePublic))), kShared);
}

TEST(X25519, GeneratedPairsAgree) {
  std::optional<X25519KeyPair> a = x25519Generate();
  std::optional<X25519KeyPair> b = x25519Generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->privateKey.size(), 32u);
  EXPECT_EQ(x25519PublicKey(a->privateKey), a->publicKey);
  EXPECT_NE(a->publicKey, b->publicKey);
  std::optional<Bytes> ab = x25519SharedSecret(a->privateKey, b->publicKey);
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab, x25519SharedSecret(b->privateKey, a->publicKey));
}

TEST(X25519, RefusesLowOrderPeers) {
  // Points of small order, whose shared secret is all zeros whatever the private key.
  const std::string_view points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (std::string_view point : points)
    EXPECT_EQ(x25519SharedSecret(unhex(kAlicePrivate), unhex(point)), std::nullopt) << point;
}

TEST(X25519, RefusesKeysOfTheWrongSize) {
  Bytes alice = unhex(kAlicePrivate);
  Bytes bob = unhex(kBobPublic);
  EXPECT_EQ(x25519SharedSecret(alice, bob.substr(0, 31)), std::nullopt);
  EXPECT_EQ(x25519SharedSecret(alice, bob + "x"), std::nullopt);
  EXPECT_EQ(x25519SharedSecret(alice, ""), std::nullopt);
  EXPECT_EQ(x25519SharedSecret(alice.substr(0, 31), bob), std::nullopt);
  EXPECT_EQ(x25519PublicKey(alice.substr(0, 31)), std::nullopt);
  EXPECT_EQ(x25519PublicKey(""), std::nullopt);
}

}  // namespace
}  // namespace zidaz::crypto
