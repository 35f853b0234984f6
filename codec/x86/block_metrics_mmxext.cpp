// MMXEXT utility routines without a slot: the 4x4 sum of absolute
// differences with the byte SAD instruction, the floor averages and the
// coefficient bias. Nothing calls or installs them. Every routine returns
// with the MMX state released.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {
// (a + b) >> 1: the complement of the rounding average of the complements.
inline __m64 Floor(__m64 a, __m64 b) {
  const __m64 ones = _mm_cmpeq_pi8(a, a);
  return _mm_xor_si64(_mm_avg_pu8(_mm_xor_si64(a, ones), _mm_xor_si64(b, ones)), ones);
}
}  // namespace

int SumAbsDiff4x4MmxExt(const uint8_t* a16, const uint8_t* b16) {
  const int sum = _mm_cvtsi64_si32(_mm_add_pi32(_mm_sad_pu8(Load8(a16), Load8(b16)),
                                                _mm_sad_pu8(Load8(a16 + 8), Load8(b16 + 8))));
  _mm_empty();
  return sum;
}

// (count - 2) / 8 groups: dst[x] = F(F(src[x], src[x + 2]), src[x + 1]).
void RowAverageFloorMmxExt(const uint8_t* src, uint8_t* dst, int count) {
  const int groups = (count - 2) / 8;
  for (int g = 0; g < groups; ++g) {
    const uint8_t* s = src + 8 * g;
    Store8(dst + 8 * g, Floor(Floor(Load8(s), Load8(s + 2)), Load8(s + 1)));
  }
  _mm_empty();
}

// pitch / 8 groups: dst[x] = F(src[x], src[x + pitch]).
void ColumnAverageFloorMmxExt(const uint8_t* src, uint8_t* dst, int pitch) {
  for (int g = 0; g < pitch / 8; ++g) Store8(dst + 8 * g, Floor(Load8(src + 8 * g), Load8(src + 8 * g + pitch)));
  _mm_empty();
}

// pitch / 8 groups: dst[x] = F(F(src[x - pitch], src[x + pitch]), src[x]).
void RowTripleAverageFloorMmxExt(const uint8_t* src, uint8_t* dst, int pitch) {
  for (int g = 0; g < pitch / 8; ++g) {
    const uint8_t* s = src + 8 * g;
    Store8(dst + 8 * g, Floor(Floor(Load8(s - pitch), Load8(s + pitch)), Load8(s)));
  }
  _mm_empty();
}

// clamp(value + 128, 0, 255), kept as 16-bit values.
void BiasCoefficientsMmxExt(int16_t* out, const int16_t* coefficients) {
  const __m64 bias = _mm_set1_pi16(128), lo = _mm_setzero_si64(), hi = _mm_set1_pi16(255);
  for (int i = 0; i < 64; i += 4)
    StoreWords(out + i, _mm_min_pi16(_mm_max_pi16(_mm_adds_pi16(LoadWords(coefficients + i), bias), lo), hi));
  _mm_empty();
}
