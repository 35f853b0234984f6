// MMXEXT forms of the deringing filter, the edge filters and the edge
// smoothing (byte-wise and 16-bit minimum and maximum). Every routine returns
// with the MMX state released.
#define QV_LANES_MMXEXT 1
#include "codec/x86/lanes.h"
#include "codec/x86/deblock_lanes.h"
#include "codec/x86/codec_forms.h"


void DeringBlockMmxExt(const uint8_t* window, int threshold, uint8_t* dst, int pitch) {
  DeringLanes(window, threshold, dst, pitch);
  _mm_empty();
}
void DeringBlockMmxExtCopy(const uint8_t* window, int threshold, uint8_t* dst, int pitch) {
  DeringLanes(window, threshold, dst, pitch);
  _mm_empty();
}

void DeblockVerticalEdgeMmxExt(uint8_t* dst, int pitch, int s, int strongOff, int /*ignored*/, int outerToo) {
  FilterVerticalEdgeByCopy(dst, pitch, s, strongOff, 2, 2, outerToo);
  _mm_empty();
}
void DeblockHorizontalEdgeMmxExt(uint8_t* dst, int pitch, int s, int strongOff, int /*ignored*/, int outerToo) {
  FilterHorizontalEdge(dst, pitch, s, strongOff, 2, 2, outerToo);
  _mm_empty();
}

// The s-below-12 branch and the s-from-12 branch on a scratch block.
void DeblockScratchNormalMmxExt(uint8_t* scratch, int s, int strongOff, int qRow, int pRow, int outerToo) {
  qRow = ClampRow(qRow);
  pRow = ClampRow(pRow);
  s = Strength(s);
  FilterScratch(scratch, s, strongOff == 0 && (qRow == 2 || pRow == 2), kDeblockClampRows[qRow][s],
                kDeblockClampRows[pRow][s], outerToo, EdgeBranch::kNormal);
  _mm_empty();
}
void DeblockScratchStrongMmxExt(uint8_t* scratch, int s, int qRow, int pRow) {
  qRow = ClampRow(qRow);
  pRow = ClampRow(pRow);
  s = Strength(s);
  FilterScratch(scratch, s, false, kDeblockClampRows[qRow][s], kDeblockClampRows[pRow][s], 0, EdgeBranch::kStrong);
  _mm_empty();
}

// 8 rows, samples -4..3 smoothed (reading -5..4): the 8 rows x 8 samples at
// -5..2 transposed in registers (plus samples 3 and 4), smoothed along the
// lanes, and samples -4..3 transposed back.
void SmoothLumaVerticalEdgeMmxExt(uint8_t* p, int pitch) {
  __m64 rows[8], cols[8];
  uint8_t tail[2][8];
  for (int r = 0; r < 8; ++r) {
    std::memcpy(&rows[r], p + r * pitch - 5, 8);
    tail[0][r] = p[r * pitch + 3];
    tail[1][r] = p[r * pitch + 4];
  }
  Transpose8x8Bytes(rows, cols);
  Lanes x[10];
  for (int k = 0; k < 8; ++k) x[k] = Make(_mm_unpacklo_pi8(cols[k], _mm_setzero_si64()), _mm_unpackhi_pi8(cols[k], _mm_setzero_si64()));
  x[8] = LoadBytes(tail[0]);
  x[9] = LoadBytes(tail[1]);
  SmoothLanes(x, 8);
  for (int k = 0; k < 8; ++k) cols[k] = _mm_packs_pu16(x[k + 1].lo, x[k + 1].hi);
  Transpose8x8Bytes(cols, rows);
  for (int r = 0; r < 8; ++r) std::memcpy(p + r * pitch - 4, &rows[r], 8);
  _mm_empty();
}

// 4 rows, samples -3..2 smoothed (reading -4..3).
void SmoothChromaVerticalEdgeMmxExt(uint8_t* p, int pitch) {
  Lanes x[8];
  GatherColumns(p, pitch, 4, -4, 8, x);
  SmoothLanes(x, 6);
  ScatterColumns(p, pitch, 4, -3, 6, x + 1);
  _mm_empty();
}

// 4 columns, rows -3..2 smoothed (reading -4..3).
void SmoothChromaHorizontalEdgeMmxExt(uint8_t* p, int pitch) {
  Lanes x[8];
  for (int k = 0; k < 8; ++k) x[k] = Load4Lanes(p + (k - 4) * pitch);
  SmoothLanes(x, 6);
  for (int k = 1; k < 7; ++k) Store4Lanes(p + (k - 4) * pitch, x[k]);
  _mm_empty();
}

// The rows of 8 samples at src smoothed across the edge between columns 3
// and 4; scratch row c holds the 4 smoothed samples of column c twice. The
// picture is not written.
void SmoothChromaVerticalEdgeToScratchMmxExt(const uint8_t* src, int pitch, uint8_t* scratch) {
  Lanes x[8];
  GatherColumns(src, pitch, 4, 0, 8, x);
  SmoothLanes(x, 6);
  for (int c = 0; c < 8; ++c) {
    uint8_t b[8];
    StoreBytes(b, x[c]);
    std::memcpy(scratch + 8 * c, b, 4);
    std::memcpy(scratch + 8 * c + 4, b, 4);
  }
  _mm_empty();
}
