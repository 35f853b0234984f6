/*
 * Compares the MD5 code with published digests and with OpenSSL, and fixes the form of its hex
 * text. A digest object takes its data through Update, is closed by Finalize and only then gives
 * its digest; the random test checks this order along with the values.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <sstream>
#include <string>

#include "foundation/md5.h"

namespace {

// Gives lower-case hex, the form HexDigest returns, so the two compare as plain strings.
std::string OpenSslMd5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

// RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, hex] : suite) {
    EXPECT_EQ(Md5Hex(text), hex) << text;
    EXPECT_TRUE(IsMd5Hex(Md5Hex(text)));
  }
}

// Random texts of lengths around the 56- and 64-byte padding boundaries, fed
// in random pieces, against OpenSSL.
TEST(Md5, PiecewiseUpdatesMatchOpenSsl) {
  std::mt19937 rng(77);
  // Padding adds one byte and an 8-byte length: 55 bytes still fit one 64-byte block, 56 need a
  // second. 119 and 120 repeat this a block later.
  for (int len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4097}) {
    std::string data(len, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    Md5 md5;
    size_t pos = 0;
    while (pos < data.size()) {
      // A piece may be empty, as rng() % 70 can be 0; the loop then simply draws again. At length
      // 0 Update is not called before Finalize.
      size_t piece = std::min<size_t>(data.size() - pos, rng() % 70);
      md5.Update(data.data() + pos, piece);
      pos += piece;
    }
    EXPECT_EQ(md5.HexDigest(), "");  // not finalised yet
    md5.Finalize();
    std::string once = md5.HexDigest();
    EXPECT_EQ(once, OpenSslMd5Hex(data)) << "length " << len;
    md5.Update("more", 4);  // ignored once finalised
    md5.Finalize();
    EXPECT_EQ(md5.HexDigest(), once);
    std::ostringstream os;
    os << md5;
    EXPECT_EQ(os.str(), once);
  }
}

TEST(Md5, IsMd5HexAcceptsOnly32LowerCaseHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(IsMd5Hex(good));
  EXPECT_FALSE(IsMd5Hex("0123456789Abcdef0123456789abcdef"));
  EXPECT_FALSE(IsMd5Hex(good.substr(1)));
  EXPECT_FALSE(IsMd5Hex(good + "0"));
  EXPECT_FALSE(IsMd5Hex(""));
  // The length is right; only the g in sixteenth place is out of range.
  EXPECT_FALSE(IsMd5Hex("0123456789abcdeg0123456789abcdef"));
}

}  // namespace
