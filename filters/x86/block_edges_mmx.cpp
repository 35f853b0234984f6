// MMX block-edge forms: the eight lines crossing an edge at once (columns for
// the top and bottom edges, rows gathered into lanes for the left and right
// edges), line pairs in adjacent 16-bit lanes.
#include <algorithm>

#include "filters/block_edges.h"
#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/lanes.h"

namespace filters {

using namespace lanes;

namespace {

// Each 16-bit lane with its pair partner (lanes 0-1, 2-3 swapped).
inline __m64 Partner(__m64 v) { return _mm_or_si64(_mm_slli_pi32(v, 16), _mm_srli_pi32(v, 16)); }

// Four lines: where the pair's product of second differences lies in
// 0..1023, (d + 4 inner1) >> 2, else inner1.
inline __m64 Smooth4(__m64 outer, __m64 inner1, __m64 inner2) {
  const __m64 d = _mm_sub_pi16(_mm_add_pi16(outer, inner2), _mm_slli_pi16(inner1, 1));
  const __m64 p = Partner(d);
  const __m64 high = _mm_mulhi_pi16(d, p), low = _mm_mullo_pi16(d, p);
  const __m64 inRange = _mm_and_si64(_mm_cmpeq_pi16(high, Zero()),
                                     _mm_cmpeq_pi16(_mm_and_si64(low, _mm_set1_pi16(int16_t(0xFC00))), Zero()));
  const __m64 smoothed = _mm_srai_pi16(_mm_add_pi16(d, _mm_slli_pi16(inner1, 2)), 2);
  return _mm_or_si64(_mm_and_si64(inRange, smoothed), _mm_andnot_si64(inRange, inner1));
}

// Eight lines given as bytes: the new edge samples.
inline __m64 Smooth8(__m64 outer, __m64 inner1, __m64 inner2) {
  return _mm_packs_pu16(Smooth4(WidenLo(outer), WidenLo(inner1), WidenLo(inner2)),
                        Smooth4(WidenHi(outer), WidenHi(inner1), WidenHi(inner2)));
}

void SmoothTopBottom(uint8_t* b) {
  Store8(b + 11, Smooth8(Load8(b + 1), Load8(b + 11), Load8(b + 21)));
  Store8(b + 81, Smooth8(Load8(b + 91), Load8(b + 81), Load8(b + 71)));
}

// Column `c` of rows 1..8 as eight bytes, and back.
inline __m64 Gather(const uint8_t* b, int c) {
  uint8_t v[8];
  for (int r = 0; r < 8; ++r) v[r] = b[10 * (r + 1) + c];
  return Load8(v);
}
inline void Scatter(uint8_t* b, int c, __m64 column) {
  uint8_t v[8];
  Store8(v, column);
  for (int r = 0; r < 8; ++r) b[10 * (r + 1) + c] = v[r];
}

void SmoothLeftRight(uint8_t* b) {
  Scatter(b, 1, Smooth8(Gather(b, 0), Gather(b, 1), Gather(b, 2)));
  Scatter(b, 8, Smooth8(Gather(b, 9), Gather(b, 8), Gather(b, 7)));
}

// The linear law on four lines: D = 4d saturated to a signed byte, cleared
// in both lines of a pair whose signs differ; the three samples gain D >> 3,
// D >> 4, D >> 5.
struct Corrections {
  __m64 c1, c2, c3;
};
inline Corrections Linear4(__m64 d) {
  const __m64 bytes = _mm_packs_pi16(_mm_slli_pi16(d, 2), Zero());  // saturates
  __m64 big = _mm_srai_pi16(_mm_unpacklo_pi8(bytes, bytes), 8);     // back to 16-bit lanes
  const __m64 sign = _mm_srai_pi16(big, 15);
  big = _mm_andnot_si64(_mm_xor_si64(sign, Partner(sign)), big);
  const __m64 c1 = _mm_srai_pi16(big, 3), c2 = _mm_srai_pi16(c1, 1);
  return {c1, c2, _mm_srai_pi16(c2, 1)};
}

void CorrectTopBottomLinear(uint8_t* b) {
  for (int edge = 0; edge < 2; ++edge) {
    const int step = edge == 0 ? 10 : -10;
    uint8_t* const outer = b + (edge == 0 ? 1 : 91);
    const __m64 o = Load8(outer), e = Load8(outer + step), s = Load8(outer + 2 * step), t = Load8(outer + 3 * step);
    const auto half = [&](__m64 (*w)(__m64)) {
      const __m64 d = _mm_sub_pi16(_mm_add_pi16(w(o), w(s)), _mm_slli_pi16(w(e), 1));
      return Linear4(d);
    };
    const Corrections lo = half(&WidenLo), hi = half(&WidenHi);
    Store8(outer + step, _mm_packs_pu16(_mm_add_pi16(WidenLo(e), lo.c1), _mm_add_pi16(WidenHi(e), hi.c1)));
    Store8(outer + 2 * step, _mm_packs_pu16(_mm_add_pi16(WidenLo(s), lo.c2), _mm_add_pi16(WidenHi(s), hi.c2)));
    Store8(outer + 3 * step, _mm_packs_pu16(_mm_add_pi16(WidenLo(t), lo.c3), _mm_add_pi16(WidenHi(t), hi.c3)));
  }
}

// The table rows as 8-byte vectors over columns 1..8: T0, T1, T2 next to the
// left edge, T2, T1, T0 next to the right edge.
struct TableRows {
  alignas(8) uint8_t left[31][8], right[31][8];
  TableRows() {
    for (int m = 0; m <= 30; ++m)
      for (int k = 0; k < 8; ++k) {
        left[m][k] = k < 3 ? EdgeCorrectionTable[k][m] : 0;
        right[m][k] = k >= 5 ? EdgeCorrectionTable[7 - k][m] : 0;
      }
  }
};

void CorrectLeftRightTable(uint8_t* b) {
  static const TableRows rows;
  for (int edge = 0; edge < 2; ++edge)
    for (int r = 1; r <= 7; r += 2) {
      int d[2];
      for (int k = 0; k < 2; ++k) {
        const uint8_t* row = b + 10 * (r + k);
        d[k] = edge == 0 ? row[0] + row[2] - 2 * row[1] : row[9] + row[7] - 2 * row[8];
      }
      if (d[0] * d[1] <= 0) continue;
      for (int k = 0; k < 2; ++k) {
        const int m = std::min(std::abs(d[k]), 30);
        uint8_t* samples = b + 10 * (r + k) + 1;
        const __m64 step = Load8(edge == 0 ? rows.left[m] : rows.right[m]);
        Store8(samples, d[k] > 0 ? _mm_adds_pu8(Load8(samples), step) : _mm_subs_pu8(Load8(samples), step));
      }
    }
}

}  // namespace

void MMX_SmoothBlockEdges(uint8_t* block) {
  SmoothTopBottom(block);
  SmoothLeftRight(block);
  _mm_empty();
}

void MMX_SmoothBlockEdgesVertical(uint8_t* block) {
  SmoothTopBottom(block);
  _mm_empty();
}

void MMX_CorrectBlockEdges(uint8_t* block) {
  CorrectTopBottomLinear(block);
  CorrectLeftRightTable(block);
  _mm_empty();
}

void MMX_CorrectBlockEdgesVertical(uint8_t* block) {
  CorrectTopBottomLinear(block);
  _mm_empty();
}

}  // namespace filters
