// SSE2 byte copy (KernelTable slot 65; also called directly by the video
// output for packed rows).
#include <emmintrin.h>

#include <cstring>

#include "picture/x86/picture_forms.h"

// With either address off a 16-byte boundary, the library copy; otherwise
// count & ~63 bytes in blocks of 64 (four aligned 16-byte loads and stores),
// then the remaining bytes one by one.
void CopyBytesSse2(void* dst, const void* src, uint32_t count) {
  if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 15) != 0) {
    if (count) std::memcpy(dst, src, count);
    return;
  }
  auto* d = static_cast<__m128i*>(dst);
  auto* s = static_cast<const __m128i*>(src);
  const uint32_t blocks = count >> 6;
  for (uint32_t i = 0; i < blocks; ++i, d += 4, s += 4) {
    const __m128i a = _mm_load_si128(s), b = _mm_load_si128(s + 1), c = _mm_load_si128(s + 2),
                  e = _mm_load_si128(s + 3);
    _mm_store_si128(d, a);
    _mm_store_si128(d + 1, b);
    _mm_store_si128(d + 2, c);
    _mm_store_si128(d + 3, e);
  }
  uint8_t* db = reinterpret_cast<uint8_t*>(d);
  const uint8_t* sb = reinterpret_cast<const uint8_t*>(s);
  for (uint32_t i = 0; i < (count & 63); ++i) db[i] = sb[i];
}
