// The MD5 message digest (RFC 1321), the one digest service every library
// uses: the password digest of stream-server logins and HTTP Digest
// authentication both stand on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct Md5Context {
  uint32_t state[4];
  uint64_t length;    // bytes so far
  uint8_t block[64];  // the open block
};

void Md5Init(Md5Context* context);
// Adds bytes; whole blocks are taken straight from the caller's bytes.
void Md5Update(Md5Context* context, const void* data, size_t length);
// Pads, completes the digest and wipes the context (call Md5Init to reuse it).
void Md5Final(Md5Context* context, uint8_t digest[16]);
// 32 lower-case hexadecimal digits and a NUL.
void Md5HexInto(const uint8_t digest[16], char out[33]);
std::string Md5ToHex(const uint8_t digest[16]);

}  // namespace platform
