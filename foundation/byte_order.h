// Little-endian fields at any byte address, assembled byte by byte.
#pragma once

#include <cstdint>

// Reads and writes 16- and 32-bit little-endian fields one byte at a time, so neither the host's
// byte order nor the alignment of the address matters. Bytes 78 56 34 12 read as 0x12345678.
// Nothing here checks bounds; the caller provides the 2 or 4 bytes touched.
inline uint32_t ReadLE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint16_t ReadLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  // Both bytes promote to int before the shift, so the high byte is not lost and the cast back to
  // 16 bits drops nothing.
  return uint16_t(b[0] | b[1] << 8);
}
inline void WriteLE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}
inline void WriteLE16(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
// Length prefixes: return the number of bytes used so callers can advance.
inline int ReadLengthLE32(const void* p, uint32_t* out) {
  *out = ReadLE32(p);
  return 4;
}
inline int WriteLengthLE32(void* p, uint32_t v) {
  WriteLE32(p, v);
  return 4;
}
inline void Copy2Bytes(void* dst, const void* src) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  d[0] = s[0];
  d[1] = s[1];
}
inline void Copy4Bytes(void* dst, const void* src) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  d[3] = s[3];
}
