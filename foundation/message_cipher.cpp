/*
 * Carries a text as base64 of RC6 blocks, under a key made from a key text and a time in seconds.
 * Encrypting pads, expands the key, enciphers and encodes. Decrypting goes the other way and
 * accepts a key only if the first block then reads as the start of an XML declaration. The one
 * piece of mutable state shared between calls is the clock pointer.
 */
#include "foundation/message_cipher.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/test_hooks.h"

namespace {
constexpr uint32_t kP32 = 0xB7E15163u;
constexpr uint32_t kQ32 = 0x9E3779B9u;
const char kDeclarationStart[] = "<?xml version=\"1.0\" encoding";

inline uint32_t Rotl(uint32_t x, uint32_t n) {
  // Callers pass whole words as counts, of which the low five bits matter. Zero is handled apart
  // because shifting a 32-bit value by 32 is undefined.
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}
inline uint32_t Rotr(uint32_t x, uint32_t n) {
  n &= 31;
  return n ? (x >> n) | (x << (32 - n)) : x;
}
inline uint32_t Load32(const uint8_t* p) {
  // Assembled byte by byte, so the result is little-endian on every host and p needs no alignment.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
int64_t (*g_clock)() = nullptr;
uint32_t NowSeconds() {
  int64_t now = g_clock ? g_clock() : static_cast<int64_t>(std::time(nullptr));
  return static_cast<uint32_t>(now);
}
}  // namespace

void Rc6ExpandKey(const uint32_t words[4], Rc6Key* key) {
  uint32_t l[4] = {words[0], words[1], words[2], words[3]};
  uint32_t* s = key->s;
  s[0] = kP32;
  for (int i = 1; i < kRc6RoundKeys; ++i) s[i] = s[i - 1] + kQ32;
  uint32_t a = 0, b = 0;
  int i = 0, j = 0;
  // 132 steps pass three times over the 44 round keys and 33 times over the four key words; a and
  // b carry each result into the next step.
  for (int k = 0; k < 3 * kRc6RoundKeys; ++k) {
    a = s[i] = Rotl(s[i] + a + b, 3);
    b = l[j] = Rotl(l[j] + a + b, a + b);
    i = (i + 1) % kRc6RoundKeys;
    j = (j + 1) % 4;
  }
}

void BuildMessageKey(const char* keyText, uint32_t time, Rc6Key* key) {
  uint32_t words[4] = {0, 0, 0, 0};
  size_t length = keyText ? std::strlen(keyText) : 0;
  for (size_t i = 0; i < 16 && i < length; ++i) {
    // The peer widens each byte as a signed char: a byte of 0x80 or above
    // also sets every higher bit of its word. Keys must match bit for bit.
    int32_t widened = static_cast<int8_t>(keyText[i]);
    // The bytes 0x41 0x80 give the word 0xFFFF8041.
    words[i / 4] |= static_cast<uint32_t>(widened) << (8 * (i % 4));
  }
  // The sum wraps at 32 bits. Words the key text does not reach hold just the time, as do all four
  // for a null or empty text.
  for (uint32_t& w : words) w += time;
  Rc6ExpandKey(words, key);
}

void Rc6EncryptBlocks(uint8_t* blocks, size_t count, const Rc6Key& key) {
  const uint32_t* s = key.s;
  for (size_t n = 0; n < count; ++n) {
    uint8_t* p = blocks + 16 * n;
    uint32_t a = Load32(p), b = Load32(p + 4), c = Load32(p + 8), d = Load32(p + 12);
    b += s[0];
    d += s[1];
    for (int i = 1; i <= kRc6Rounds; ++i) {
      // Products wrap modulo 2^32, which the cipher relies on.
      uint32_t t = Rotl(b * (2 * b + 1), 5);
      uint32_t u = Rotl(d * (2 * d + 1), 5);
      a = Rotl(a ^ t, u) + s[2 * i];
      c = Rotl(c ^ u, t) + s[2 * i + 1];
      // The registers move one place, so the next round changes the pair that this one only read.
      uint32_t x = a;
      a = b;
      b = c;
      c = d;
      d = x;
    }
    // The rounds used s[2] to s[41]; the last two keys, s[42] and s[43], go in here.
    a += s[2 * kRc6Rounds + 2];
    c += s[2 * kRc6Rounds + 3];
    Store32(p, a);
    Store32(p + 4, b);
    Store32(p + 8, c);
    Store32(p + 12, d);
  }
}

void Rc6DecryptBlocks(uint8_t* blocks, size_t count, const Rc6Key& key) {
  const uint32_t* s = key.s;
  for (size_t n = 0; n < count; ++n) {
    uint8_t* p = blocks + 16 * n;
    uint32_t a = Load32(p), b = Load32(p + 4), c = Load32(p + 8), d = Load32(p + 12);
    c -= s[2 * kRc6Rounds + 3];
    a -= s[2 * kRc6Rounds + 2];
    for (int i = kRc6Rounds; i >= 1; --i) {
      // The register move is undone first. Then b and d hold what the enciphering round read, so u
      // and t come out the same and can be removed.
      uint32_t x = d;
      d = c;
      c = b;
      b = a;
      a = x;
      uint32_t u = Rotl(d * (2 * d + 1), 5);
      uint32_t t = Rotl(b * (2 * b + 1), 5);
      c = Rotr(c - s[2 * i + 1], t) ^ u;
      a = Rotr(a - s[2 * i], u) ^ t;
    }
    d -= s[1];
    b -= s[0];
    Store32(p, a);
    Store32(p + 4, b);
    Store32(p + 8, c);
    Store32(p + 12, d);
  }
}

std::string EncryptWithKeyText(const std::string& text, const char* keyText, uint32_t time) {
  // 17 bytes take two blocks, 16 take one, and an empty text takes none. The padding does not
  // record the text's length.
  size_t blocks = (text.size() + 15) / 16;
  std::string out(blocks * 16, '\0');
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  Rc6Key key;
  BuildMessageKey(keyText, time, &key);
  Rc6EncryptBlocks(reinterpret_cast<uint8_t*>(out.data()), blocks, key);
  return out;
}

void DecryptWithKeyText(uint8_t* blocks, size_t count, const char* keyText, uint32_t time) {
  Rc6Key key;
  BuildMessageKey(keyText, time, &key);
  Rc6DecryptBlocks(blocks, count, key);
}

// Only the first 16 characters of the constant are compared, up to and including the 1 of the
// version.
bool IsDeclarationBlock(const uint8_t* block) { return std::memcmp(block, kDeclarationStart, 16) == 0; }

std::string EncryptMessage(const std::string& text, const char* keyText, const int64_t* time) {
  uint32_t t = time ? static_cast<uint32_t>(*time) : NowSeconds();
  std::string blocks = EncryptWithKeyText(text, keyText, t);
  return Base64Encode(blocks.data(), blocks.size());
}

std::string DecryptMessage(const char* base64Text, const char* keyText, const int64_t* time) {
  int length = 0;
  std::vector<unsigned char> payload = Base64DecodeBytes(base64Text, &length);
  if (length < 16) return std::string();
  std::vector<uint32_t> candidates;
  if (time) {
    candidates.push_back(static_cast<uint32_t>(*time));
  } else {
    uint32_t now = NowSeconds();
    // Thirty candidates, the latest time first. A negative d wraps in the cast, and the unsigned
    // sum still comes out as now minus that many seconds.
    for (int d = 2; d >= -27; --d) candidates.push_back(now + static_cast<uint32_t>(d));
  }
  for (uint32_t t : candidates) {
    Rc6Key key;
    BuildMessageKey(keyText, t, &key);
    uint8_t first[16];
    // The trial runs on a copy, so a key that fails leaves the payload intact for the next one.
    std::memcpy(first, payload.data(), 16);
    Rc6DecryptBlocks(first, 1, key);
    if (!IsDeclarationBlock(first)) continue;
    // Whole blocks are deciphered; a trailing partial block stays as received.
    Rc6DecryptBlocks(payload.data(), static_cast<size_t>(length) / 16, key);
    return std::string(reinterpret_cast<const char*>(payload.data()), static_cast<size_t>(length));
  }
  // Also reached with a given time, when its key does not produce the declaration.
  return std::string();
}

// Null brings back the system clock. The pointer is a plain variable, so set it while no other
// thread reads the time here.
void SetCipherClockForTest(int64_t (*clock)()) { g_clock = clock; }
