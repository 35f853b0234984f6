// The MD5 message digest (RFC 1321) that Digest authentication needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct Md5Context {
  uint32_t state[4];
  uint64_t length;     // bytes so far
  uint8_t block[64];   // the open block
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t length);
// Pads, completes the digest and wipes the context.
void Md5Final(Md5Context* context, uint8_t digest[16]);
// 32 lower-case hexadecimal digits.
std::string Md5ToHex(const uint8_t digest[16]);
// The hex digest of the texts joined with ':' between them, into out (32
// digits and a NUL); nothing of the texts stays behind in memory.
void Md5HexOfJoined(std::initializer_list<std::string_view> parts, char out[33]);
