// Small MMX helpers shared by the filters' forms: loads and stores of 4 and
// 8 bytes at any address, widening to 16-bit lanes, the weighted 3x3 value.
#pragma once

#include <mmintrin.h>

#include <cstdint>
#include <cstring>

#include "filters/filter_common.h"
#include "picture/x86/simd_memory.h"

namespace filters::lanes {
// Internal linkage: files of different instruction-set levels never share a
// compiled helper.
namespace {

using namespace mmx_memory;
inline __m64 Zero() { return _mm_setzero_si64(); }
// Four bytes as four 16-bit lanes.
inline __m64 Widen4(const uint8_t* p) { return _mm_unpacklo_pi8(Load4(p), Zero()); }
inline __m64 Times(__m64 v, int k) { return _mm_mullo_pi16(v, _mm_set1_pi16(int16_t(k))); }
// The sum of the two 32-bit lanes.
inline int32_t SumLanes(__m64 v) { return _mm_cvtsi64_si32(_mm_add_pi32(v, _mm_srli_si64(v, 32))); }

// (c wc + e we + d wd + 2048) >> 12 of four samples, saturated to 0..255 in
// the low four bytes: c the centre values, e the sums of the edge
// neighbours, d those of the diagonal ones, all 16-bit lanes (weights within
// 16 bits).
inline __m64 Weighted4(__m64 c, __m64 e, __m64 d, const SmoothingWeights& w) {
  const __m64 ce = _mm_set_pi16(int16_t(w.edge), int16_t(w.centre), int16_t(w.edge), int16_t(w.centre));
  const __m64 dr = _mm_set_pi16(2048, int16_t(w.diagonal), 2048, int16_t(w.diagonal));
  const __m64 one = _mm_set1_pi16(1);
  const __m64 lo = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(c, e), ce), _mm_madd_pi16(_mm_unpacklo_pi16(d, one), dr));
  const __m64 hi = _mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(c, e), ce), _mm_madd_pi16(_mm_unpackhi_pi16(d, one), dr));
  const __m64 words = _mm_packs_pi32(_mm_srai_pi32(lo, 12), _mm_srai_pi32(hi, 12));
  return _mm_packs_pu16(words, Zero());
}

}  // namespace
}  // namespace filters::lanes
