#include "foundation/md5.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

Md5::Md5() { Reset(); }

Md5::Md5(const std::string& text) {
  Reset();
  Update(text.data(), text.size());
  Finalize();
}

void Md5::Reset() {
  finalized_ = false;
  std::memset(buffer_, 0, sizeof buffer_);
  count_[0] = count_[1] = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  std::memset(digest_, 0, sizeof digest_);
}

void Md5::Transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(const void* bytes, size_t length) {
  if (finalized_ || length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  size_t index = (count_[0] >> 3) & 63;
  uint64_t bits = (uint64_t(count_[1]) << 32 | count_[0]) + uint64_t(length) * 8;
  count_[0] = uint32_t(bits);
  count_[1] = uint32_t(bits >> 32);
  size_t room = 64 - index;
  size_t i = 0;
  if (length >= room) {
    std::memcpy(buffer_ + index, in, room);
    Transform(buffer_);
    // Whole blocks straight from the caller's bytes.
    for (i = room; i + 64 <= length; i += 64) Transform(in + i);
    index = 0;
  }
  std::memcpy(buffer_ + index, in + i, length - i);
}

void Md5::Finalize() {
  if (finalized_) return;
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = uint8_t(count_[0] >> (8 * i));
    bits[4 + i] = uint8_t(count_[1] >> (8 * i));
  }
  size_t index = (count_[0] >> 3) & 63;
  size_t pad = index < 56 ? 56 - index : 120 - index;
  static const uint8_t kPadding[64] = {0x80};
  Update(kPadding, pad);
  Update(bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest_[4 * i + k] = uint8_t(state_[i] >> (8 * k));
  std::memset(buffer_, 0, sizeof buffer_);
  count_[0] = count_[1] = 0;
  finalized_ = true;
}

std::string Md5::HexDigest() const {
  if (!finalized_) return std::string();
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest_[i]);
  return std::string(hex, 32);
}

std::ostream& operator<<(std::ostream& out, const Md5& md5) { return out << md5.HexDigest(); }

std::string Md5Hex(const std::string& text) { return Md5(text).HexDigest(); }

bool IsMd5Hex(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
