// AES against the example vectors of FIPS-197 (Appendix C, and the key
// expansion of Appendix A.1) and against OpenSSL on random keys and blocks.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "utility/aes.h"

namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

AesContext Context(const std::vector<uint8_t>& key) {
  AesContext c;
  uint8_t buffer[32] = {};
  std::memcpy(buffer, key.data(), key.size());
  EXPECT_EQ(AesSetKey(&c, buffer, int(key.size() * 8)), 0);
  return c;
}

// OpenSSL's ECB over whole blocks.
std::vector<uint8_t> OpenSslEcb(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in, bool encrypt) {
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + tail));
  return out;
}

TEST(Aes, Fips197AppendixCVectorsAllKeyLengths) {
  const auto plain = Hex("00112233445566778899aabbccddeeff");
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const AesContext context = Context(Hex(c.key));
    std::vector<uint8_t> block = plain;
    ASSERT_TRUE(context.EncryptBlock(block.data()));
    EXPECT_EQ(block, Hex(c.cipher));
    ASSERT_TRUE(context.DecryptBlock(block.data()));
    EXPECT_EQ(block, plain);
    // The block functions, out of place.
    uint8_t out[16];
    AesEncryptBlock(&context, plain.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Hex(c.cipher));
    AesDecryptBlock(&context, Hex(c.cipher).data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain);
  }
}

TEST(Aes, KeyExpansionOfAppendixA1) {
  const AesContext c = Context(Hex("2b7e151628aed2a6abf7158809cf4f3c"));
  const uint32_t expected[44] = {
      0x2b7e1516, 0x28aed2a6, 0xabf71588, 0x09cf4f3c, 0xa0fafe17, 0x88542cb1, 0x23a33939, 0x2a6c7605, 0xf2c295f2,
      0x7a96b943, 0x5935807a, 0x7359f67f, 0x3d80477d, 0x4716fe3e, 0x1e237e44, 0x6d7a883b, 0xef44a541, 0xa8525b7f,
      0xb671253b, 0xdb0bad00, 0xd4d1c6f8, 0x7c839d87, 0xcaf2b8bc, 0x11f915bc, 0x6d88a37a, 0x110b3efd, 0xdbf98641,
      0xca0093fd, 0x4e54f70e, 0x5f5fc9f3, 0x84a64fb2, 0x4ea6dc4f, 0xead27321, 0xb58dbad2, 0x312bf560, 0x7f8d292f,
      0xac7766f3, 0x19fadc21, 0x28d12941, 0x575c006e, 0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6};
  EXPECT_EQ(c.rounds, 10);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(c.encryptKeys[i], expected[i]) << "word " << i;
  // The decryption schedule starts with the last round key and ends with the first.
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(c.decryptKeys[j], expected[40 + j]);
    EXPECT_EQ(c.decryptKeys[40 + j], expected[j]);
  }
}

TEST(Aes, AgreesWithOpenSslOnRandomKeysAndBuffers) {
  std::mt19937 rng(97);
  for (int bits : {128, 192, 256}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> key(size_t(bits / 8)), plain(16 * (1 + rng() % 8));
      for (auto& b : key) b = uint8_t(rng());
      for (auto& b : plain) b = uint8_t(rng());
      const AesContext c = Context(key);
      std::vector<uint8_t> buffer = plain;
      ASSERT_TRUE(c.EncryptEcb(buffer.data(), buffer.size(), buffer.size()));
      ASSERT_EQ(buffer, OpenSslEcb(key, plain, true)) << bits << "-bit key, trial " << trial;
      ASSERT_TRUE(c.DecryptEcb(buffer.data(), buffer.size(), buffer.size()));
      ASSERT_EQ(buffer, plain);
      // OpenSSL's ciphertext deciphers to the plain text here too.
      std::vector<uint8_t> theirs = OpenSslEcb(key, plain, true);
      ASSERT_TRUE(c.DecryptEcb(theirs.data(), theirs.size(), theirs.size()));
      ASSERT_EQ(theirs, plain);
    }
  }
}

TEST(Aes, KeyTextIsZeroPaddedOrCut) {
  const std::vector<uint8_t> plain(16, 0x5a);
  const struct {
    std::string text;
    int bits;
    std::string key;  // the key bytes it stands for
  } cases[] = {
      {"secret", 128, std::string("secret") + std::string(10, '\0')},
      {"0123456789abcdefXYZ", 128, "0123456789abcdef"},
      {"short", 256, std::string("short") + std::string(27, '\0')},
      {std::string(40, 'k'), 256, std::string(32, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AesContext context(c.text, c.bits);
    EXPECT_EQ(context.keyBits, c.bits);
    std::vector<uint8_t> block = plain;
    ASSERT_TRUE(context.EncryptBlock(block.data()));
    EXPECT_EQ(block, OpenSslEcb(std::vector<uint8_t>(c.key.begin(), c.key.end()), plain, true));
  }
}

TEST(Aes, EcbProcessesWholeBlocksWithinTheBuffer) {
  const AesContext c("ecb key", 128);
  std::vector<uint8_t> plain(40);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
  const std::vector<uint8_t> key = {'e', 'c', 'b', ' ', 'k', 'e', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> two = OpenSslEcb(key, std::vector<uint8_t>(plain.begin(), plain.begin() + 32), true);

  // Length 17: two blocks, when the buffer holds them.
  std::vector<uint8_t> buffer = plain;
  ASSERT_TRUE(c.EncryptEcb(buffer.data(), 17, 32));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 32), two);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 32, buffer.end()), std::vector<uint8_t>(plain.begin() + 32, plain.end()));
  // Length 17 in a buffer of exactly 17 bytes: refused, nothing written.
  buffer = plain;
  EXPECT_FALSE(c.EncryptEcb(buffer.data(), 17, 17));
  EXPECT_FALSE(c.DecryptEcb(buffer.data(), 17, 31));
  EXPECT_EQ(buffer, plain);
  // Length 16: one block; length 0: none.
  ASSERT_TRUE(c.EncryptEcb(buffer.data(), 16, 16));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16), std::vector<uint8_t>(two.begin(), two.begin() + 16));
  EXPECT_EQ(buffer[16], plain[16]);
  const std::vector<uint8_t> before = buffer;
  EXPECT_TRUE(c.EncryptEcb(buffer.data(), 0, 0));
  EXPECT_EQ(buffer, before);
}

TEST(Aes, RejectedKeyLengthRefusesToCipher) {
  const AesContext c("some key text", 100);
  EXPECT_FALSE(c.HasKey());
  std::vector<uint8_t> block(32, 0x11);
  const std::vector<uint8_t> before = block;
  EXPECT_FALSE(c.EncryptBlock(block.data()));
  EXPECT_FALSE(c.DecryptBlock(block.data()));
  EXPECT_FALSE(c.EncryptEcb(block.data(), 32, 32));
  EXPECT_FALSE(c.DecryptEcb(block.data(), 32, 32));
  EXPECT_EQ(block, before);

  // A context that had a key loses it when set up again with a bad length.
  AesContext keyed = Context(std::vector<uint8_t>(16, 1));
  const uint8_t key[32] = {};
  EXPECT_EQ(AesSetKey(&keyed, key, 64), 1);
  EXPECT_FALSE(keyed.HasKey());
  EXPECT_FALSE(keyed.EncryptBlock(block.data()));
  EXPECT_EQ(block, before);
}

}  // namespace
