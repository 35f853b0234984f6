// The denoiser's processor-specific steps, shared by its MMX and MMXEXT
// forms: all 64 coefficients scaled by their gains (32-bit products) with the
// DC put back, and the row normaliser on 16-bit accumulators with one
// multiply-add per pair of pixels. Each form passes its own inverse DCT.
#pragma once

#include <mmintrin.h>

#include "codec/kernel_slots.h"
#include "filters/denoise_dct.h"
#include "filters/x86/lanes.h"

namespace filters::lanes {
namespace {

inline void ShrinkAndInvert(int16_t* block, const int16_t* offsets, int t, void (*inverseInPlace)(int16_t*)) {
  alignas(16) int16_t coefficients[64], gains[64];
  TransformAt<kSlotForwardDct>()(block, coefficients);
  const int16_t* g = DenoiseGainTable();
  for (int k = 0; k < 64; ++k) gains[k] = g[offsets[k] + t];
  const int16_t dc = coefficients[0];
  const __m64 one = _mm_set1_pi32(1);
  for (int k = 0; k < 64; k += 4) {
    const __m64 c = Load8(coefficients + k), gain = Load8(gains + k);
    const __m64 low = _mm_mullo_pi16(gain, c), high = _mm_mulhi_pi16(gain, c);
    const __m64 p0 = _mm_srai_pi32(_mm_add_pi32(_mm_srai_pi32(_mm_unpacklo_pi16(low, high), 13), one), 1);
    const __m64 p1 = _mm_srai_pi32(_mm_add_pi32(_mm_srai_pi32(_mm_unpackhi_pi16(low, high), 13), one), 1);
    Store8(coefficients + k, _mm_packs_pi32(p0, p1));
  }
  coefficients[0] = dc;
  inverseInPlace(coefficients);
  std::memcpy(block, coefficients, sizeof coefficients);
  _mm_empty();
}

// out[j] = clamp((scale (bias + 2 acc[j])) >> 16) as one multiply-add of
// (acc, 1) by (2 scale, bias scale), 8 pixels a step; the scalar rest (and
// any scale the multiply-add cannot hold) as the plain normaliser.
// prefetch, when given, is asked for the accumulator a few steps ahead.
inline void NormaliseRow(const int16_t* acc, uint8_t* out, int width, int scale, int bias,
                         void (*prefetch)(const int16_t*)) {
  const int64_t constant = int64_t(bias) * scale;
  int j = 0;
  if (scale >= 0 && 2 * scale <= 32767 && constant >= -32768 && constant <= 32767) {
    const __m64 weights = _mm_set_pi16(int16_t(constant), int16_t(2 * scale), int16_t(constant), int16_t(2 * scale));
    const __m64 one = _mm_set1_pi16(1);
    for (; j + 8 <= width - 1; j += 8) {
      if (prefetch != nullptr) prefetch(acc + j + 64);
      const __m64 a = Load8(acc + j), b = Load8(acc + j + 4);
      const __m64 s0 = _mm_srai_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(a, one), weights), 16);
      const __m64 s1 = _mm_srai_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(a, one), weights), 16);
      const __m64 s2 = _mm_srai_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(b, one), weights), 16);
      const __m64 s3 = _mm_srai_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(b, one), weights), 16);
      Store8(out + j, _mm_packs_pu16(_mm_packs_pi32(s0, s1), _mm_packs_pi32(s2, s3)));
    }
    _mm_empty();
  }
  for (; j < width - 1; ++j) out[j] = Clamp255((int64_t(scale) * (bias + 2 * acc[j])) >> 16);
}

}  // namespace
}  // namespace filters::lanes
