// Shared steps of the zoom forms: a block's rows as 16-bit lanes, the tap
// sums down them, and the dot product of a 16-bit line with a tap row.
#pragma once

#include <mmintrin.h>

#include "filters/x86/lanes.h"

namespace filters::lanes {
namespace {

// Columns base..base+7 of the ten rows of a bordered block, 16-bit.
struct BlockRows {
  __m64 lo[10], hi[10];
};
inline BlockRows LoadRows(const uint8_t* src, int base) {
  BlockRows r;
  for (int i = 0; i < 10; ++i) {
    const __m64 b = Load8(src + 10 * i + base);
    r.lo[i] = WidenLo(b);
    r.hi[i] = WidenHi(b);
  }
  return r;
}
// start + the tap-weighted sum of the ten rows, in 16-bit lanes.
inline __m64 TapSum(const __m64* rows, const int16_t* taps, int count, __m64 start) {
  for (int i = 0; i < count; ++i)
    if (taps[i] != 0) start = _mm_add_pi16(start, _mm_mullo_pi16(rows[i], _mm_set1_pi16(taps[i])));
  return start;
}

// A tap row of ten weights padded to twelve, for three multiply-adds.
struct Taps12 {
  alignas(8) int16_t w[12];
};
inline int32_t Dot12(const int16_t* line12, const Taps12& taps) {
  __m64 sum = _mm_madd_pi16(Load8(line12), Load8(taps.w));
  sum = _mm_add_pi32(sum, _mm_madd_pi16(Load8(line12 + 4), Load8(taps.w + 4)));
  sum = _mm_add_pi32(sum, _mm_madd_pi16(Load8(line12 + 8), Load8(taps.w + 8)));
  return SumLanes(sum);
}
template <int N>
struct PaddedTaps {
  Taps12 row[N];
  explicit PaddedTaps(const int16_t (*taps)[10]) {
    for (int j = 0; j < N; ++j)
      for (int k = 0; k < 12; ++k) row[j].w[k] = k < 10 ? taps[j][k] : 0;
  }
};

}  // namespace
}  // namespace filters::lanes
