// MMX byte fill (KernelTable slot 36).
#include <mmintrin.h>

#include <cstring>

#include "picture/x86/picture_forms.h"

// The byte broadcast into a 64-bit register; one byte when bit 0 of the
// count is set, then two when bit 1 is, then four when bit 2 is, then
// count >> 3 eight-byte stores.
void FillBytesMmx(void* dst, int value, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const __m64 v = _mm_set1_pi8(char(uint8_t(value)));
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  if (count & 1) *d++ = b[0];
  if (count & 2) {
    std::memcpy(d, b, 2);
    d += 2;
  }
  if (count & 4) {
    std::memcpy(d, b, 4);
    d += 4;
  }
  for (uint32_t i = 0; i < (count >> 3); ++i, d += 8) std::memcpy(d, &v, 8);
  _mm_empty();
}
