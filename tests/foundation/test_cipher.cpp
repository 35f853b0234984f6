#include <cryptopp/rc6.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "foundation/encodings.h"
#include "foundation/message_cipher.h"
#include "foundation/test_hooks.h"

namespace {

std::string FromHex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return out;
}
std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
void KeyFromBytes(const std::string& bytes, Rc6Key* key) {
  uint32_t w[4];
  for (int i = 0; i < 4; ++i)
    w[i] = uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8 | uint8_t(bytes[4 * i + 2]) << 16 |
           uint32_t(uint8_t(bytes[4 * i + 3])) << 24;
  Rc6ExpandKey(w, key);
}
bool SameKey(const Rc6Key& a, const Rc6Key& b) { return std::memcmp(a.s, b.s, sizeof a.s) == 0; }

// Published RC6 vectors for 128-bit keys.
TEST(Rc6, PublishedVectors) {
  struct {
    const char *key, *plain, *cipher;
  } vectors[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000",
       "8fc3a53656b1f778c129df4e9848a41e"},
      {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
       "524e192f4715c6231f51f6367ea43f18"},
  };
  for (const auto& v : vectors) {
    Rc6Key key;
    KeyFromBytes(FromHex(v.key), &key);
    std::string block = FromHex(v.plain);
    uint8_t* p = reinterpret_cast<uint8_t*>(block.data());
    Rc6EncryptBlocks(p, 1, key);
    EXPECT_EQ(ToHex(p, 16), v.cipher);
    Rc6DecryptBlocks(p, 1, key);
    EXPECT_EQ(ToHex(p, 16), v.plain);
  }
}

TEST(Rc6, MatchesCryptoppOnRandomKeysAndBlocks) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    uint8_t keyBytes[16], data[64];
    for (auto& b : keyBytes) b = static_cast<uint8_t>(rng());
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    Rc6Key key;
    KeyFromBytes(std::string(reinterpret_cast<char*>(keyBytes), 16), &key);
    uint8_t ours[64];
    std::memcpy(ours, data, 64);
    Rc6EncryptBlocks(ours, 4, key);
    CryptoPP::RC6::Encryption enc(keyBytes, 16);
    for (int b = 0; b < 4; ++b) {
      uint8_t ref[16];
      enc.ProcessBlock(data + 16 * b, ref);
      ASSERT_EQ(ToHex(ours + 16 * b, 16), ToHex(ref, 16)) << "round " << round << " block " << b;
    }
    Rc6DecryptBlocks(ours, 4, key);
    ASSERT_EQ(std::memcmp(ours, data, 64), 0);
  }
}

TEST(MessageKey, BuiltFromFirst16BytesSignExtendedPlusTime) {
  Rc6Key a, b;
  // Only the first 16 bytes count.
  BuildMessageKey("0123456789abcdefXYZ", 5, &a);
  BuildMessageKey("0123456789abcdef", 5, &b);
  EXPECT_TRUE(SameKey(a, b));
  // An empty key text gives the words T, T, T, T.
  uint32_t t4[4] = {7, 7, 7, 7};
  BuildMessageKey("", 7, &a);
  Rc6ExpandKey(t4, &b);
  EXPECT_TRUE(SameKey(a, b));
  // Plain ASCII packs little-endian; the time is added to every word.
  uint32_t ascii[4] = {0x64636261u + 3, 0x3u, 0x3u, 0x3u};
  BuildMessageKey("abcd", 3, &a);
  Rc6ExpandKey(ascii, &b);
  EXPECT_TRUE(SameKey(a, b));
  // A byte of 0x80 or above sets every higher bit of its word: "a\xC3" is
  // 0x61 | 0xFFFFFFC3 << 8; "\x80" alone is 0xFFFFFF80.
  uint32_t high[4] = {0xFFFFC361u, 0xFFFFFF80u + 1, 1, 1};
  BuildMessageKey("a\xC3\0", 1, &a);  // text ends at the NUL
  uint32_t w1[4] = {0xFFFFC361u + 1, 1, 1, 1};
  Rc6ExpandKey(w1, &b);
  EXPECT_TRUE(SameKey(a, b));
  BuildMessageKey("a\xC3zz\x80", 0, &a);
  high[0] = 0xFFFFC361u;  // 'z' bytes are ORed into bits already set
  high[1] = 0xFFFFFF80u;
  high[2] = high[3] = 0;
  Rc6ExpandKey(high, &b);
  EXPECT_TRUE(SameKey(a, b));
}

TEST(EncryptMessage, PaddingLengthsAndEcbBlocks) {
  int64_t t0 = 0, t1 = 1;
  EXPECT_EQ(EncryptMessage("", "key", &t0), "");
  std::string s16(16, 'x'), s17(17, 'x');
  EXPECT_EQ(EncryptMessage(s16, "key", &t0).size(), 24u);
  EXPECT_EQ(Base64Decode(EncryptMessage(s16, "key", &t0).c_str()).size(), 16u);
  EXPECT_EQ(Base64Decode(EncryptMessage(s17, "key", &t0).c_str()).size(), 32u);
  // Each block on its own: texts equal in their first 16 bytes share the
  // first 21 base64 characters.
  std::string x = EncryptMessage(s16 + "first tail", "key", &t0);
  std::string y = EncryptMessage(s16 + "other tail", "key", &t0);
  EXPECT_EQ(x.substr(0, 21), y.substr(0, 21));
  EXPECT_NE(x, y);
  EXPECT_NE(EncryptMessage(s16, "key", &t0), EncryptMessage(s16, "key", &t1));
  // Only the low 32 bits of the time count.
  int64_t wide = (int64_t(5) << 32) | 1;
  EXPECT_EQ(EncryptMessage(s16, "key", &wide), EncryptMessage(s16, "key", &t1));
}

int64_t FixedNow() { return 1700000000; }

TEST(DecryptMessage, RoundTripsOverTheTimeWindow) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><login data=\"u\" /></body>";
  const char* keyText = "\xE9t\xE9-secret";
  SetCipherClockForTest(FixedNow);
  for (int d = -30; d <= 4; ++d) {
    int64_t t = FixedNow() + d;
    std::string enc = EncryptMessage(text, keyText, &t);
    std::string dec = DecryptMessage(enc.c_str(), keyText, nullptr);
    if (d >= -27 && d <= 2) {
      ASSERT_EQ(dec.size(), (text.size() + 15) / 16 * 16) << d;
      EXPECT_EQ(dec.substr(0, text.size()), text) << d;
      EXPECT_EQ(dec.find_first_not_of('\0', text.size()), std::string::npos);  // padding kept
    } else {
      EXPECT_EQ(dec, "") << d;
    }
    // With the time given, only that time deciphers it.
    EXPECT_EQ(DecryptMessage(enc.c_str(), keyText, &t).substr(0, text.size()), text);
    int64_t other = t + 1;
    EXPECT_EQ(DecryptMessage(enc.c_str(), keyText, &other), "");
  }
  SetCipherClockForTest(nullptr);
  int64_t t = 0;
  EXPECT_EQ(DecryptMessage(EncryptMessage(text, "right", &t).c_str(), "wrong", &t), "");
  EXPECT_EQ(DecryptMessage("c2hvcnQ=", "k", &t), "");  // under one block
  EXPECT_EQ(DecryptMessage("", "k", nullptr), "");
}

}  // namespace
