/*
 * Pins down two text encodings: Base64 in both directions, and a form that turns each byte into
 * two letters from A to P. Fixed vectors cover short inputs and the places where decoding stops.
 * Seeded random buffers are encoded, compared with OpenSSL's output and decoded again.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "foundation/encodings.h"

namespace {

struct Base64Vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
const Base64Vector kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsEncodeAndDecode) {
  for (const auto& v : kRfc4648) {
    std::string plain(v.plain);
    EXPECT_EQ(Base64Encode(plain.data(), plain.size()), v.encoded) << v.plain;
    EXPECT_EQ(Base64Decode(v.encoded), plain) << v.encoded;
    int n = -1;
    auto bytes = Base64DecodeBytes(v.encoded, &n);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + n), plain);
    // The buffer must have room for one byte more than the encoded text, so n, not the buffer,
    // tells how many bytes were decoded.
    EXPECT_GE(bytes.capacity(), std::string(v.encoded).size() + 1);
  }
}

TEST(Base64, DecodingStopsAtPaddingBlankOrLineBreak) {
  EXPECT_EQ(Base64Decode("Zm9v YmFy"), "foo");
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foo");
  EXPECT_EQ(Base64Decode("Zg==Zm9v"), "f");
  EXPECT_EQ(Base64Decode("Zm9vY"), "foo");  // one stray character adds no byte
  EXPECT_EQ(Base64Decode(nullptr), "");
  EXPECT_TRUE(IsBase64Char('+'));
  EXPECT_TRUE(IsBase64Char('/'));
  EXPECT_FALSE(IsBase64Char('='));
  EXPECT_FALSE(IsBase64Char('-'));
}

// Random binary buffers of every length up to 200, against OpenSSL.
TEST(Base64, MatchesOpenSslOnRandomBytes) {
  std::mt19937 rng(1234);
  for (int len = 0; len < 200; ++len) {
    std::string bytes(len, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::string ours = Base64Encode(bytes.data(), bytes.size());
    // EVP_EncodeBlock ends its text with a NUL that it leaves out of n, hence the extra byte here
    // and the resize below.
    std::string ref(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), len);
    ref.resize(n);
    ASSERT_EQ(ours, ref) << "length " << len;
    ASSERT_EQ(Base64Decode(ours.c_str()), bytes) << "length " << len;
  }
}

TEST(NibbleLetters, LowNibbleFirstAsUnsignedBytes) {
  // Low nibble 15 gives P, then high nibble 1 gives B.
  EXPECT_EQ(EncodeNibbleLetters("\x1F"), "PB");
  EXPECT_EQ(EncodeNibbleLetters("\xA5"), "FK");
  EXPECT_EQ(EncodeNibbleLetters("\xFF"), "PP");
  EXPECT_EQ(EncodeNibbleLetters("<"), "MD");
  // The explicit length keeps the leading NUL as data.
  EXPECT_EQ(EncodeNibbleLetters(std::string("\0\x80", 2)), "AAAI");
  EXPECT_EQ(EncodeNibbleLetters(""), "");
}

}  // namespace
