// MMX building blocks of the deringing forms: quadrant statistics, the fixed
// and weighted quadrant filters, the brick-pattern activities.
#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/lanes.h"

namespace filters {

using namespace lanes;

// Each row of eight splits into a left and a right half, output index 0 and 1. Over 16 samples 16Q
// - S*S is 256 times the variance, so the activity is the variance rounded down: eight samples of
// 0 and eight of 255 give (8323200 - 4161600) >> 8 = 16256, the largest possible.
void MMX_QuadrantStatistics(const uint8_t* block, int32_t activities[2], int32_t sums[2]) {
  const __m64 ones = _mm_set1_pi16(1);
  __m64 sl = Zero(), sr = Zero(), ql = Zero(), qr = Zero();
  for (int r = 0; r < 4; ++r) {
    const __m64 row = Load8(block + 10 * r);
    const __m64 left = WidenLo(row), right = WidenHi(row);
    sl = _mm_add_pi32(sl, _mm_madd_pi16(left, ones));
    sr = _mm_add_pi32(sr, _mm_madd_pi16(right, ones));
    ql = _mm_add_pi32(ql, _mm_madd_pi16(left, left));
    qr = _mm_add_pi32(qr, _mm_madd_pi16(right, right));
  }
  const int32_t s[2] = {SumLanes(sl), SumLanes(sr)}, q[2] = {SumLanes(ql), SumLanes(qr)};
  _mm_empty();
  for (int k = 0; k < 2; ++k) {
    sums[k] = s[k];
    activities[k] = (16 * q[k] - s[k] * s[k]) >> 8;
  }
}

namespace {

// The neighbourhood of four samples of a row (stride 10): centre values,
// edge-neighbour sums, diagonal-neighbour sums.
struct Neighbourhood4 {
  __m64 c, e, d;
};
// Reads one sample beyond the four on every side, so p needs that border; each sum is at most 4 *
// 255 = 1020 and fits a 16-bit lane.
Neighbourhood4 Around(const uint8_t* p) {
  const __m64 a0 = Widen4(p - 11), a1 = Widen4(p - 10), a2 = Widen4(p - 9);
  const __m64 m0 = Widen4(p - 1), m1 = Widen4(p), m2 = Widen4(p + 1);
  const __m64 b0 = Widen4(p + 9), b1 = Widen4(p + 10), b2 = Widen4(p + 11);
  return {m1, _mm_add_pi16(_mm_add_pi16(a1, b1), _mm_add_pi16(m0, m2)),
          _mm_add_pi16(_mm_add_pi16(a0, a2), _mm_add_pi16(b0, b2))};
}

// The new bytes where the mask byte is 0, the old ones elsewhere.
void StoreUnmasked(uint8_t* block, const uint8_t* mask, __m64 values) {
  const __m64 smooth = _mm_cmpeq_pi8(Load4(mask), Zero());
  Store4(block, _mm_or_si64(_mm_and_si64(smooth, values), _mm_andnot_si64(smooth, Load4(block))));
}

}  // namespace

// Neighbours are read from copy and results go to block, so a filtered sample does not feed the
// next one.
void MMX_FilterQuadrantFixed(const uint8_t* copy, uint8_t* block, const uint8_t* mask, int activity, int limit) {
  if (activity >= limit) return;
  // Below half the limit the 3x3 kernel (1 2 1, 2 4 2, 1 2 1) / 16 applies, from there up to the
  // limit the cross with centre weight 4 / 8. With limit 20, activity 9 takes the first and 10 the
  // second.
  const bool full = 2 * activity < limit;
  for (int r = 0; r < 4; ++r) {
    const Neighbourhood4 n = Around(copy + 10 * r);
    __m64 v;
    if (full)
      v = _mm_srai_pi16(_mm_add_pi16(_mm_add_pi16(n.d, _mm_slli_pi16(n.e, 1)),
                                     _mm_add_pi16(_mm_slli_pi16(n.c, 2), _mm_set1_pi16(8))),
                        4);
    else
      v = _mm_srai_pi16(_mm_add_pi16(n.e, _mm_add_pi16(_mm_slli_pi16(n.c, 2), _mm_set1_pi16(4))), 3);
    StoreUnmasked(block + 10 * r, mask + 10 * r, _mm_packs_pu16(v, Zero()));
  }
  _mm_empty();
}

void MMX_FilterQuadrantWeighted(const uint8_t* copy, uint8_t* block, const uint8_t* mask,
                                const SmoothingWeights* weights) {
  for (int r = 0; r < 4; ++r) {
    const Neighbourhood4 n = Around(copy + 10 * r);
    StoreUnmasked(block + 10 * r, mask + 10 * r, Weighted4(n.c, n.e, n.d, *weights));
  }
  _mm_empty();
}

void MMX_BrickActivity(const uint8_t* block, int16_t* wide, int32_t activities[4]) {
  for (int k = 0; k < 100; k += 4) {
    const __m64 w = Widen4(block + k);
    std::memcpy(wide + k, &w, 8);
  }
  const __m64 ones = _mm_set1_pi16(1);
  int32_t s[4], q[4];
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const uint8_t* first = block + (quadrant < 2 ? 0 : 40) + ((quadrant & 1) ? 4 : 0);
    __m64 sum = Zero(), squares = Zero();
    for (int k = 0; k < 6; ++k) {
      // Odd rows start two samples further right, so six rows of four spread over a 6x6 area;
      // upper and lower quadrants share rows 4 and 5.
      const __m64 group = Widen4(first + 10 * k + ((k & 1) ? 2 : 0));
      sum = _mm_add_pi32(sum, _mm_madd_pi16(group, ones));
      squares = _mm_add_pi32(squares, _mm_madd_pi16(group, group));
    }
    s[quadrant] = SumLanes(sum);
    q[quadrant] = SumLanes(squares);
  }
  _mm_empty();
  for (int k = 0; k < 4; ++k) {
    // Over 24 samples 24Q - S*S is 576 times the variance; the shift and the loss of an eighth
    // scale that to about 0.98 of it. Twelve samples of 0 and twelve of 255 give 18288 - 2286 =
    // 16002.
    const int32_t m = (24 * q[k] - s[k] * s[k]) >> 9;
    activities[k] = m - (m >> 3);
  }
}

}  // namespace filters
