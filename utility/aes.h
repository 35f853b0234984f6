// The AES block cipher (128-bit blocks; 128-, 192- and 256-bit keys) in the
// table-driven form: one 32-bit table look-up per state byte and round. The
// tables are computed once, when the first key is set up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct AesContext {
  uint32_t encryptKeys[64] = {};  // 4 * (rounds + 1) words used
  uint32_t decryptKeys[64] = {};  // equivalent inverse cipher's schedule
  int rounds = 0;                 // 10, 12 or 14; 0 while no key is set
  int keyBits = 0;                // as passed to the constructor

  AesContext() = default;
  // Key from the first min(text length, bits / 8) bytes of the text (at most
  // 32), zero-padded. A bit count other than 128, 192 or 256 leaves the
  // context without a key: HasKey() is false and every cipher call refuses.
  AesContext(std::string_view key, int bits);
  ~AesContext();

  bool HasKey() const { return rounds != 0; }

  // In place; false (block untouched) when the context has no key.
  bool EncryptBlock(uint8_t block[16]) const;
  bool DecryptBlock(uint8_t block[16]) const;

  // In place, ceil(length / 16) independent blocks (ECB). The last block is
  // a whole one, so the buffer must hold ceil(length / 16) * 16 bytes:
  // capacity says how many it holds, and a call it cannot satisfy changes
  // nothing and returns false. Length 0 does nothing and returns true.
  bool EncryptEcb(uint8_t* buffer, size_t length, size_t capacity) const;
  bool DecryptEcb(uint8_t* buffer, size_t length, size_t capacity) const;
};

// 0 on success; 1 when bits is not 128, 192 or 256 (the context then has no
// key, whatever it held before).
int AesSetKey(AesContext* context, const uint8_t key[32], int bits);
// The block functions behind the methods (in and out may be the same).
void AesEncryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]);
void AesDecryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]);
