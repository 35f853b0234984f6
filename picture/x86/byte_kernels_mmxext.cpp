// MMXEXT byte copy (KernelTable slot 65): non-temporal 8-byte stores, so that
// picture data does not displace the caches.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "picture/x86/picture_forms.h"

// count >> 3 eight-byte units with non-temporal stores, then the remaining
// count & 7 bytes one by one; a store fence and the MMX state cleared at the
// end. Source and destination do not overlap.
void CopyBytesMmxExt(void* dst, const void* src, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const uint32_t units = count >> 3;
  for (uint32_t i = 0; i < units; ++i, d += 8, s += 8) {
    __m64 v;
    std::memcpy(&v, s, 8);
    _mm_stream_pi(reinterpret_cast<__m64*>(d), v);
  }
  for (uint32_t i = 0; i < (count & 7); ++i) d[i] = s[i];
  _mm_sfence();
  _mm_empty();
}
