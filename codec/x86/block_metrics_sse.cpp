// SSE utility routines without a slot: an aligned byte fill and a row copy
// through the SSE registers. Nothing calls or installs them.
#include <xmmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"

// Byte stores until dst is 16-byte aligned, 16-byte stores of the value,
// then the remaining bytes.
void FillBytesAlignedSse(void* dst, int value, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t v = uint8_t(value);
  while (count > 0 && (reinterpret_cast<uintptr_t>(d) & 15) != 0) {
    *d++ = v;
    --count;
  }
  uint8_t pattern[16];
  std::memset(pattern, v, sizeof pattern);
  const __m128 fill = _mm_loadu_ps(reinterpret_cast<const float*>(pattern));
  for (; count >= 16; count -= 16, d += 16) _mm_store_ps(reinterpret_cast<float*>(d), fill);
  while (count-- > 0) *d++ = v;
}

// 8 rows of 16 bytes between 16-byte aligned packed blocks.
void CopyRows16x8Sse(uint8_t* dst128, const uint8_t* src128) {
  __m128 r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_load_ps(reinterpret_cast<const float*>(src128 + 16 * i));
  for (int i = 0; i < 8; ++i) _mm_store_ps(reinterpret_cast<float*>(dst128 + 16 * i), r[i]);
}
