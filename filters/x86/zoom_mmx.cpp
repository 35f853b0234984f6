// MMX zoom forms: the 4-tap 2x forms (one- and two-dimensional) and the 6-tap
// 3/2 vertical forms. Eight samples of a line a step in 16-bit lanes; the
// two-dimensional form keeps its vertical sums in ZoomScratchWide and forms
// the horizontal sums in 32 bits. All give the plain forms' bytes: the
// two-dimensional form rounds as UpsampleBlock2x does (its vertical sums
// start at 8, which is the plain form's 128 after the horizontal taps).
#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/zoom_lanes.h"
#include "filters/zoom.h"

namespace filters {

using namespace lanes;

ProcessorFormScratch FormScratch;

namespace {

// The 4-tap results of one row, from s0..s9 at `s`: half one (from s1..s4)
// and half two (from s5..s8), each as eight bytes, ClipTable[(sum + 8) >> 4].
void FourTapRow(const uint8_t* s, uint8_t* first, uint8_t* second) {
  const __m64 eight = _mm_set1_pi16(8);
  {
    const __m64 a = Widen4(s), b = Widen4(s + 1), c = Widen4(s + 2), d = Widen4(s + 3);
    const __m64 odd = _mm_add_pi16(_mm_sub_pi16(_mm_add_pi16(Times(a, 3), Times(b, 15)), Times(c, 3)), d);
    const __m64 even = _mm_add_pi16(_mm_sub_pi16(Times(b, 16), Times(a, 3)), Times(c, 3));
    const __m64 lo = _mm_srai_pi16(_mm_add_pi16(_mm_unpacklo_pi16(odd, even), eight), 4);
    const __m64 hi = _mm_srai_pi16(_mm_add_pi16(_mm_unpackhi_pi16(odd, even), eight), 4);
    Store8(first, _mm_packs_pu16(lo, hi));
  }
  {
    const __m64 p = Widen4(s + 3), q = Widen4(s + 4), r = Widen4(s + 5), t = Widen4(s + 6);
    const __m64 odd = _mm_sub_pi16(_mm_add_pi16(Times(q, 3), Times(r, 16)), Times(t, 3));
    const __m64 even = _mm_add_pi16(_mm_sub_pi16(_mm_add_pi16(p, Times(r, 15)), Times(q, 3)), Times(t, 3));
    const __m64 lo = _mm_srai_pi16(_mm_add_pi16(_mm_unpacklo_pi16(odd, even), eight), 4);
    const __m64 hi = _mm_srai_pi16(_mm_add_pi16(_mm_unpackhi_pi16(odd, even), eight), 4);
    Store8(second, _mm_packs_pu16(lo, hi));
  }
}

const PaddedTaps<16>& FourTap12() {
  static const PaddedTaps<16> taps(kFourTapTaps);
  return taps;
}

// Results of the 3/2 taps down columns 1..8.
void ThreeHalvesColumns(const uint8_t* src, uint8_t* out12[12]) {
  const BlockRows rows = LoadRows(src, 1);
  const __m64 round = _mm_set1_pi16(32);
  for (int j = 0; j < 12; ++j) {
    const __m64 lo = _mm_srai_pi16(TapSum(rows.lo, kThreeHalvesTaps[j], 10, round), 6);
    const __m64 hi = _mm_srai_pi16(TapSum(rows.hi, kThreeHalvesTaps[j], 10, round), 6);
    Store8(out12[j], _mm_packs_pu16(lo, hi));
  }
}

}  // namespace

void MMX_UpsampleBlockH2x(const uint8_t* src, uint8_t* left, uint8_t* right) {
  for (int row = 0; row < 10; ++row) FourTapRow(src + 10 * row, left + 10 * row + 1, right + 10 * row + 1);
  _mm_empty();
}

void MMX_UpsampleBlockV2x(const uint8_t* src, uint8_t* upper, uint8_t* lower) {
  const __m64 eight = _mm_set1_pi16(8);
  for (int base = 0; base <= 2; base += 2) {
    const BlockRows rows = LoadRows(src, base);
    for (int j = 0; j < 16; ++j) {
      const __m64 lo = _mm_srai_pi16(TapSum(rows.lo, kFourTapTaps[j], 10, eight), 4);
      const __m64 hi = _mm_srai_pi16(TapSum(rows.hi, kFourTapTaps[j], 10, eight), 4);
      Store8((j < 8 ? upper : lower) + 10 * (1 + j % 8) + base, _mm_packs_pu16(lo, hi));
    }
  }
  _mm_empty();
}

void MMX_UpsampleBlock2x(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                         uint8_t* bottomRight) {
  // Vertical sums of columns 0..9 (the rounding term 8 folded in).
  const __m64 eight = _mm_set1_pi16(8);
  for (int base = 0; base <= 2; base += 2) {
    const BlockRows rows = LoadRows(src, base);
    for (int j = 0; j < 16; ++j) {
      Store8(&ZoomScratchWide[j][base], TapSum(rows.lo, kFourTapTaps[j], 10, eight));
      Store8(&ZoomScratchWide[j][base + 4], TapSum(rows.hi, kFourTapTaps[j], 10, eight));
    }
  }
  for (auto& row : ZoomScratchWide) row[10] = row[11] = 0;
  const PaddedTaps<16>& taps = FourTap12();
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const int32_t sum = Dot12(ZoomScratchWide[i], taps.row[j]) >> 8;
      outputs[(i / 8) * 2 + j / 8][10 * (1 + i % 8) + 1 + j % 8] = Clamp255(sum);
    }
  _mm_empty();
}

void MMX_UpsampleBlockV3Halves(const uint8_t* src, uint8_t* first, uint8_t* second) {
  uint8_t* out[12];
  for (int j = 0; j < 12; ++j) out[j] = j < 8 ? first + 10 * (1 + j) + 1 : second + 10 * (j - 7) + 1;
  ThreeHalvesColumns(src, out);
  _mm_empty();
}

void MMX_UpsamplePairV3Halves(const uint8_t* upper, const uint8_t* lower, uint8_t* first, uint8_t* second,
                              uint8_t* third) {
  uint8_t* out[12];
  for (int j = 0; j < 12; ++j) out[j] = j < 8 ? first + 10 * (1 + j) + 1 : second + 10 * (j - 7) + 1;
  ThreeHalvesColumns(upper, out);
  for (int j = 0; j < 12; ++j) out[j] = j < 4 ? second + 10 * (5 + j) + 1 : third + 10 * (j - 3) + 1;
  ThreeHalvesColumns(lower, out);
  _mm_empty();
}

}  // namespace filters
