// MMXEXT zoom forms: the 6-tap 2x two-dimensional forms with SixTapTable
// (vertical sums in 16 bits in ZoomScratchWide, horizontal sums of 32-bit
// products, (sum + 2048) >> 12) and the 6-tap 3/2 horizontal forms
// ((sum + 32) >> 6 along each row), all saturated to 0..255.
#include <xmmintrin.h>

#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/zoom_lanes.h"
#include "filters/zoom.h"

namespace filters {

using namespace lanes;

namespace {

// The sum of the two 32-bit lanes, by swapping them with a word shuffle.
inline int32_t AddLanes(__m64 v) { return _mm_cvtsi64_si32(_mm_add_pi32(v, _mm_shuffle_pi16(v, 0x4E))); }

// Eight taps against eight 16-bit values.
inline int32_t Dot8(const int16_t* line, const int16_t* taps) {
  return AddLanes(_mm_add_pi32(_mm_madd_pi16(Load8(line), Load8(taps)), _mm_madd_pi16(Load8(line + 4), Load8(taps + 4))));
}

void SixTap2x(const uint8_t* src, uint8_t* const outputs[4], const int16_t (*table)[8]) {
  // Vertical sums: the rows of half one's taps start at row 0, half two's at
  // row 2; columns 0..7 and 2..9.
  for (int base = 0; base <= 2; base += 2) {
    const BlockRows rows = LoadRows(src, base);
    for (int j = 0; j < 16; ++j) {
      const int first = j < 8 ? 0 : 2;
      Store8(&ZoomScratchWide[j][base], TapSum(rows.lo + first, table[j], 8, Zero()));
      Store8(&ZoomScratchWide[j][base + 4], TapSum(rows.hi + first, table[j], 8, Zero()));
    }
  }
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const int32_t sum = (Dot8(&ZoomScratchWide[i][j < 8 ? 0 : 2], table[j]) + 2048) >> 12;
      outputs[(i / 8) * 2 + j / 8][10 * (1 + i % 8) + 1 + j % 8] = Clamp255(sum);
    }
  _mm_empty();
}

const PaddedTaps<12>& ThreeHalves12() {
  static const PaddedTaps<12> taps(kThreeHalvesTaps);
  return taps;
}

// The 12 results of the row at s (s0..s9).
void ThreeHalvesRow(const uint8_t* s, uint8_t out[12]) {
  alignas(8) int16_t line[12];
  const __m64 a = Load8(s), b = Load4(s + 6);
  Store8(line, WidenLo(a));
  Store8(line + 4, WidenHi(a));
  Store8(line + 8, _mm_unpacklo_pi8(_mm_srli_si64(b, 16), Zero()));  // s8, s9, then zeros
  const PaddedTaps<12>& taps = ThreeHalves12();
  for (int j = 0; j < 12; ++j) {
    __m64 sum = _mm_madd_pi16(Load8(line), Load8(taps.row[j].w));
    sum = _mm_add_pi32(sum, _mm_madd_pi16(Load8(line + 4), Load8(taps.row[j].w + 4)));
    sum = _mm_add_pi32(sum, _mm_madd_pi16(Load8(line + 8), Load8(taps.row[j].w + 8)));
    out[j] = Clamp255((AddLanes(sum) + 32) >> 6);
  }
}

}  // namespace

void MMXEXT_UpsampleBlock2xSixTap(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                                  uint8_t* bottomRight) {
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  SixTap2x(src, outputs, SixTapTable);
}

void MMXEXT_UpsampleBlock2xSixTapEdge(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                                      uint8_t* bottomRight) {
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  SixTap2x(src, outputs, SixTapEdgeTable);
}

void MMXEXT_UpsampleBlockH3Halves(const uint8_t* src, uint8_t* first, uint8_t* second) {
  for (int row = 0; row < 10; ++row) {
    uint8_t r[12];
    ThreeHalvesRow(src + 10 * row, r);
    std::memcpy(first + 10 * row + 1, r, 8);
    std::memcpy(second + 10 * row + 1, r + 8, 4);
  }
  _mm_empty();
}

void MMXEXT_UpsamplePairH3Halves(const uint8_t* left, const uint8_t* right, uint8_t* first, uint8_t* second,
                                 uint8_t* third) {
  for (int row = 0; row < 10; ++row) {
    uint8_t a[12], b[12];
    ThreeHalvesRow(left + 10 * row, a);
    ThreeHalvesRow(right + 10 * row, b);
    std::memcpy(first + 10 * row + 1, a, 8);
    std::memcpy(second + 10 * row + 1, a + 8, 4);
    std::memcpy(second + 10 * row + 5, b, 4);
    std::memcpy(third + 10 * row + 1, b + 4, 8);
  }
  _mm_empty();
}

}  // namespace filters
