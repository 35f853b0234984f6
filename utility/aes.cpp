/*
 * Encrypts and decrypts 16-byte AES blocks with 32-bit look-up tables that fold byte substitution
 * and column mixing into one step. Setting a key builds the shared tables on first use, then
 * expands the key into separate encryption and decryption schedules in the context; the round
 * count is stored last and marks the key as usable. The block functions read the tables and one
 * schedule without checking for a key, so the context's methods test HasKey before calling them.
 */
#include "utility/aes.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// A word holds one state column with its first byte in the top 8 bits. Table t of each set serves
// byte t of a column, which is why it equals table 0 rotated right by 8 * t bits.
struct AesTables {
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  uint32_t roundConstants[10];
  uint32_t encrypt[4][256];  // S-box with MixColumns 2, 1, 1, 3, and its rotations
  uint32_t decrypt[4][256];  // inverse S-box with InvMixColumns 14, 9, 13, 11, and rotations
  uint32_t invMix[4][256];   // InvMixColumns of a single byte, for the decryption keys
};

AesTables tables;
// Two stages, two flags: AesBuildKeyTables multiplies through power and logarithm, which
// AesBuildTables fills, so the first stage must finish before the second starts.
std::once_flag roundTablesBuilt;
std::once_flag keyTablesBuilt;

inline uint32_t RotateRight8(uint32_t w) { return (w >> 8) | (w << 24); }
inline uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}
inline uint8_t Byte(uint32_t w, int i) { return uint8_t(w >> (24 - 8 * i)); }

// GF(2^8) power and logarithm tables with the generator 3, reduction by
// x^8 + x^4 + x^3 + x + 1 (low byte 27).
uint8_t power[256], logarithm[256];

// Adds logarithms modulo 255. Zero has no logarithm, hence the early return. For 2 * 3 the
// logarithms are 25 and 1, and power[26] is 6.
uint8_t Multiply(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return power[(logarithm[a] + logarithm[b]) % 255];
}

void AesBuildTables() {
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    logarithm[x] = uint8_t(i);
    x = uint8_t(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));  // x * 3
  }
  // The inverse below is power[255 - logarithm[v]]; for v = 1 the logarithm is 0, so entry 255 is
  // read and must be 1.
  power[255] = 1;
  uint8_t rc = 1;
  for (uint32_t& c : tables.roundConstants) {
    c = uint32_t(rc) << 24;
    rc = uint8_t((rc << 1) ^ ((rc & 0x80) ? 0x1B : 0));
  }
  for (int v = 0; v < 256; ++v) {
    const uint8_t inverse = v == 0 ? 0 : power[255 - logarithm[v]];
    uint8_t s = inverse;
    // XORs the inverse with its left rotations by 1 to 4 bits. For v = 1 the inverse is 1, the XOR
    // gives 0x1F, and adding 0x63 makes the entry 0x7C.
    for (int k = 1; k <= 4; ++k) s ^= uint8_t((inverse << k) | (inverse >> (8 - k)));
    s ^= 0x63;
    tables.sbox[v] = s;
    tables.inverseSbox[s] = uint8_t(v);
  }
  // This needs its own pass: the loop above fills inverseSbox in the order of the S-box outputs,
  // so inverseSbox[v] may still be unset when that loop reaches v.
  for (int v = 0; v < 256; ++v) {
    const uint8_t s = tables.sbox[v], is = tables.inverseSbox[v];
    uint32_t e = Word(Multiply(s, 2), s, s, Multiply(s, 3));
    uint32_t d = Word(Multiply(is, 14), Multiply(is, 9), Multiply(is, 13), Multiply(is, 11));
    for (int t = 0; t < 4; ++t) {
      tables.encrypt[t][v] = e;
      tables.decrypt[t][v] = d;
      e = RotateRight8(e);
      d = RotateRight8(d);
    }
  }
}

void AesBuildKeyTables() {
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = uint8_t(v);
    uint32_t w = Word(Multiply(b, 14), Multiply(b, 9), Multiply(b, 13), Multiply(b, 11));
    for (int t = 0; t < 4; ++t) {
      tables.invMix[t][v] = w;
      w = RotateRight8(w);
    }
  }
}

uint32_t SubWord(uint32_t w) {
  return Word(tables.sbox[Byte(w, 0)], tables.sbox[Byte(w, 1)], tables.sbox[Byte(w, 2)], tables.sbox[Byte(w, 3)]);
}

uint32_t InvMixColumn(uint32_t w) {
  return tables.invMix[0][Byte(w, 0)] ^ tables.invMix[1][Byte(w, 1)] ^ tables.invMix[2][Byte(w, 2)] ^
         tables.invMix[3][Byte(w, 3)];
}

uint32_t LoadWord(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }
void StoreWord(uint32_t w, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = Byte(w, i);
}

}  // namespace

int AesSetKey(AesContext* context, const uint8_t key[32], int bits) {
  std::call_once(roundTablesBuilt, AesBuildTables);
  int rounds;
  switch (bits) {
    case 128: rounds = 10; break;
    case 192: rounds = 12; break;
    case 256: rounds = 14; break;
    default:
      explicit_bzero(context->encryptKeys, sizeof context->encryptKeys);
      explicit_bzero(context->decryptKeys, sizeof context->decryptKeys);
      context->rounds = 0;
      return 1;
  }
  const int nk = bits / 32;
  const int words = 4 * (rounds + 1);
  uint32_t* ek = context->encryptKeys;
  for (int i = 0; i < nk; ++i) ek[i] = LoadWord(key + 4 * i);
  for (int i = nk; i < words; ++i) {
    uint32_t t = ek[i - 1];
    // With a 128-bit key the last word to take this branch is i = 40, which uses constant 40 / 4 -
    // 1 = 9, the end of the ten-entry array.
    if (i % nk == 0)
      t = SubWord((t << 8) | (t >> 24)) ^ tables.roundConstants[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = SubWord(t);
    ek[i] = ek[i - nk] ^ t;
  }

  std::call_once(keyTablesBuilt, AesBuildKeyTables);
  uint32_t* dk = context->decryptKeys;
  for (int j = 0; j < 4; ++j) {
    dk[j] = ek[4 * rounds + j];
    dk[4 * rounds + j] = ek[j];
  }
  // The inner round keys run backwards and pass through InvMixColumn, because the decrypt tables
  // mix the state before the round key is added. The first and last keys meet no such mixing and
  // are copied unchanged above.
  for (int r = 1; r < rounds; ++r)
    for (int j = 0; j < 4; ++j) dk[4 * r + j] = InvMixColumn(ek[4 * (rounds - r) + j]);
  context->rounds = rounds;
  return 0;
}

void AesEncryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* rk = context->encryptKeys;
  const auto& T = tables.encrypt;
  uint32_t s[4], t[4];
  for (int j = 0; j < 4; ++j) s[j] = LoadWord(in + 4 * j) ^ rk[j];
  for (int r = 1; r < context->rounds; ++r) {
    rk += 4;
    // Taking byte k from column j + k performs the row shift. Results go to t first, since each
    // new column reads all four old ones.
    for (int j = 0; j < 4; ++j)
      t[j] = T[0][Byte(s[j], 0)] ^ T[1][Byte(s[(j + 1) & 3], 1)] ^ T[2][Byte(s[(j + 2) & 3], 2)] ^
             T[3][Byte(s[(j + 3) & 3], 3)] ^ rk[j];
    std::memcpy(s, t, sizeof s);
  }
  rk += 4;
  // The last round has no column mixing, so it uses the plain S-box instead of the combined
  // tables.
  const uint8_t* S = tables.sbox;
  for (int j = 0; j < 4; ++j)
    StoreWord(Word(S[Byte(s[j], 0)], S[Byte(s[(j + 1) & 3], 1)], S[Byte(s[(j + 2) & 3], 2)],
                   S[Byte(s[(j + 3) & 3], 3)]) ^
                  rk[j],
              out + 4 * j);
}

void AesDecryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* rk = context->decryptKeys;
  const auto& T = tables.decrypt;
  uint32_t s[4], t[4];
  for (int j = 0; j < 4; ++j) s[j] = LoadWord(in + 4 * j) ^ rk[j];
  for (int r = 1; r < context->rounds; ++r) {
    rk += 4;
    // The rows shift the opposite way from encryption: byte 1 comes from column j + 3, which is j
    // - 1 modulo 4.
    for (int j = 0; j < 4; ++j)
      t[j] = T[0][Byte(s[j], 0)] ^ T[1][Byte(s[(j + 3) & 3], 1)] ^ T[2][Byte(s[(j + 2) & 3], 2)] ^
             T[3][Byte(s[(j + 1) & 3], 3)] ^ rk[j];
    std::memcpy(s, t, sizeof s);
  }
  rk += 4;
  const uint8_t* S = tables.inverseSbox;
  for (int j = 0; j < 4; ++j)
    StoreWord(Word(S[Byte(s[j], 0)], S[Byte(s[(j + 3) & 3], 1)], S[Byte(s[(j + 2) & 3], 2)],
                   S[Byte(s[(j + 1) & 3], 3)]) ^
                  rk[j],
              out + 4 * j);
}

AesContext::AesContext(std::string_view key, int bits) : keyBits(bits) {
  uint8_t buffer[32] = {};
  // A negative bit count becomes 0 before the cast, which would otherwise turn it into a huge
  // size. A 20-byte text with 256 bits copies 20 bytes and leaves 12 zeros.
  const size_t n = std::min<size_t>({key.size(), size_t(std::max(bits, 0) / 8), sizeof buffer});
  std::memcpy(buffer, key.data(), n);
  AesSetKey(this, buffer, bits);
  // explicit_bzero is used because a plain memset of a buffer about to go out of scope may be
  // optimised away.
  explicit_bzero(buffer, sizeof buffer);
}

AesContext::~AesContext() {
  explicit_bzero(encryptKeys, sizeof encryptKeys);
  explicit_bzero(decryptKeys, sizeof decryptKeys);
}

bool AesContext::EncryptBlock(uint8_t block[16]) const {
  if (!HasKey()) return false;
  uint8_t local[16];
  std::memcpy(local, block, 16);
  AesEncryptBlock(this, local, block);
  return true;
}

bool AesContext::DecryptBlock(uint8_t block[16]) const {
  if (!HasKey()) return false;
  uint8_t local[16];
  std::memcpy(local, block, 16);
  AesDecryptBlock(this, local, block);
  return true;
}

namespace {
template <typename BlockFn>
bool Ecb(const AesContext& c, uint8_t* buffer, size_t length, size_t capacity, BlockFn fn) {
  // Length 0 succeeds even without a key or buffer, so this test comes first. The SIZE_MAX test
  // keeps the rounding below from wrapping.
  if (length == 0) return true;
  if (!c.HasKey() || buffer == nullptr || length > SIZE_MAX - 15) return false;
  // A length of 20 gives 32, so a capacity of 31 is refused. Bytes between length and whole are
  // ciphered as they stand; filling them is up to the caller.
  const size_t whole = (length + 15) / 16 * 16;
  if (capacity < whole) return false;
  for (size_t at = 0; at < whole; at += 16) fn(&c, buffer + at, buffer + at);
  return true;
}
}  // namespace

bool AesContext::EncryptEcb(uint8_t* buffer, size_t length, size_t capacity) const {
  return Ecb(*this, buffer, length, capacity, AesEncryptBlock);
}

bool AesContext::DecryptEcb(uint8_t* buffer, size_t length, size_t capacity) const {
  return Ecb(*this, buffer, length, capacity, AesDecryptBlock);
}
