// Deblocking and deringing: the three DeblockTable kernels (deringing of a
// bordered block, vertical-edge and horizontal-edge filters), the edge
// smoothing they are paired with, and the per-block decisions that run one
// block row and one block column behind the texture decoder.
#include <algorithm>
#include <cstdlib>

#include "codec/aux_filter_slots.h"
#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/partitions.h"

const uint8_t kDeblockBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
const uint8_t kDeblockTc[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};
const uint8_t kDeblockClampRows[3][16] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 3, 3, 5},
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8},
};
const uint8_t kDeringScale[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

namespace {

inline int ClampRange(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One line across an edge. q points at the first sample after the edge (q0);
// step is the distance between samples along the line. Reads p5..q5.
void FilterLine(uint8_t* q, ptrdiff_t step, int s, bool strongAllowed, int tq, int tp, int outerToo) {
  auto at = [q, step](int i) -> uint8_t& { return q[i * step]; };
  const int beta = kDeblockBeta[s];
  const int q0 = at(0), q1 = at(1), q2 = at(2), q3 = at(3);
  const int p0 = at(-1), p1 = at(-2), p2 = at(-3), p3 = at(-4);
  if (std::abs(q0 - q1) > beta || std::abs(p0 - p1) > beta) return;

  const int n = 11 - (s >> 1);
  const int limit = n < 6 ? n : 6;
  int aq = limit, ap = limit;
  for (int i = 2; i < limit; ++i)
    if (std::abs(q0 - at(i)) > beta) {
      aq = i;
      break;
    }
  for (int i = 2; i < limit; ++i)
    if (std::abs(p0 - at(-1 - i)) > beta) {
      ap = i;
      break;
    }

  auto delta = [&](int c) {
    const int d = ClampRange((4 * (q0 - p0) + 4 - q1 + p1) >> 3, -c, c);
    at(-1) = Clip255(p0 + d);
    at(0) = Clip255(q0 - d);
  };
  // Second-sample corrections, from the samples as they were before the line.
  auto correctP1 = [&]() { at(-2) = Clip255(p1 + ClampRange((p2 - 2 * p1 + p0) >> 1, -tp, tp)); };
  auto correctQ1 = [&]() { at(1) = Clip255(q1 + ClampRange((q2 - 2 * q1 + q0) >> 1, -tq, tq)); };

  if (n < 6) {
    delta((ap + aq + tp + tq) >> 1);
    return;
  }
  if (ap + aq == 12 && strongAllowed) {
    const int d = std::abs(q0 - p0);
    if (1 < d && d < 3 * s) {
      const int np0 = (25 * (p2 + q1) + 26 * (p1 + p0 + q0) + 64) >> 7;
      const int np1 = (25 * (p3 + q0) + 26 * (np0 + p2 + p1) + 64) >> 7;
      const int nq0 = (25 * (p1 + q2) + 26 * (p0 + q1 + q0) + 64) >> 7;
      const int nq1 = (25 * (q3 + p0) + 26 * (nq0 + q2 + q1) + 64) >> 7;
      at(-1) = Clip255(np0);
      at(-2) = Clip255(np1);
      at(0) = Clip255(nq0);
      at(1) = Clip255(nq1);
      if (outerToo) {
        at(-3) = Clip255((25 * np0 + 51 * p2 + 26 * (np1 + p3) + 64) >> 7);
        at(2) = Clip255((25 * nq0 + 51 * q2 + 26 * (nq1 + q3) + 64) >> 7);
      }
    } else {
      delta(((tp + tq) >> 1) + 6);
      correctP1();
      correctQ1();
    }
    return;
  }
  delta((ap + aq + tp + tq) >> 1);
  if (ap == 6) correctP1();
  if (aq == 6) correctQ1();
}

void FilterEdge(uint8_t* p, int pitch, int s, int strongOff, int qRow, int pRow, bool horizontal,
                int outerToo) {
  s = ClampRange(s, 0, 15);
  const int tq = kDeblockClampRows[qRow][s], tp = kDeblockClampRows[pRow][s];
  const bool strongAllowed = strongOff == 0 && (qRow == 2 || pRow == 2);
  const ptrdiff_t step = horizontal ? pitch : 1;
  const ptrdiff_t next = horizontal ? 1 : pitch;
  for (int k = 0; k < 8; ++k) FilterLine(p + k * next, step, s, strongAllowed, tq, tp, outerToo);
}

// (pp + q + 14 p + 7) >> 4 on the last sample before the edge and the mirror
// form on the first after it, from the old values.
void SmoothEdge(uint8_t* q, ptrdiff_t step, ptrdiff_t next) {
  for (int k = 0; k < 8; ++k, q += next) {
    const int pp = q[-2 * step], p = q[-step], q0 = q[0], qq = q[step];
    q[-step] = uint8_t((pp + q0 + 14 * p + 7) >> 4);
    q[0] = uint8_t((qq + p + 14 * q0 + 7) >> 4);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixel kernels.

void DeringBlock(const uint8_t* window, int threshold, uint8_t* dst, int pitch) {
  int mx = 0, mn = 255;
  for (int i = 0; i < 100; ++i) {
    mx = std::max<int>(mx, window[i]);
    mn = std::min<int>(mn, window[i]);
  }
  if (mx - mn < threshold) return;
  const int th = (mx + mn + 1) >> 1;
  const int limit = threshold >> 2;
  // Per window row: the count of samples at or above th among each inner
  // pixel's three horizontal neighbours, and their [1 2 1] sum. A pixel is
  // filtered when the nine counts of its 3 x 3 neighbourhood agree (0 or 9);
  // the vertical [1 2 1] of the row sums is the 3 x 3 kernel
  // corners + 2 x edges + 4 x centre.
  int count[10][8], sum[10][8];
  for (int r = 0; r < 10; ++r) {
    const uint8_t* w = window + 10 * r;
    for (int c = 0; c < 8; ++c) {
      count[r][c] = (w[c] >= th) + (w[c + 1] >= th) + (w[c + 2] >= th);
      sum[r][c] = w[c] + 2 * w[c + 1] + w[c + 2];
    }
  }
  for (int r = 1; r <= 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int above = count[r - 1][c] + count[r][c] + count[r + 1][c];
      if (above != 0 && above != 9) continue;
      const int centre = window[10 * r + c + 1];
      const int f = (sum[r - 1][c] + 2 * sum[r][c] + sum[r + 1][c] + 7) >> 4;
      dst[(r - 1) * pitch + c] = Clip255(ClampRange(f, centre - limit, centre + limit));
    }
}

void DeblockEdge(uint8_t* p, int s, int strongOff, int qRow, int pRow, int force, int horizontal, int pitch,
                 int outerToo) {
  if (qRow == 0 && pRow == 0 && force == 0) return;
  FilterEdge(p, pitch, s, strongOff, ClampRange(qRow, 0, 2), ClampRange(pRow, 0, 2), horizontal == 1, outerToo);
}

// Across columns -1 | 0 of 8 rows at dst.
void DeblockVerticalEdge(uint8_t* dst, int pitch, int s, int strongOff, int /*ignored*/, int luma) {
  FilterEdge(dst, pitch, s, strongOff, 2, 2, false, luma);
}

// Across lines -1 | 0 of 8 columns at dst.
void DeblockHorizontalEdge(uint8_t* dst, int pitch, int s, int strongOff, int /*ignored*/, int luma) {
  FilterEdge(dst, pitch, s, strongOff, 2, 2, true, luma);
}

void SmoothTopEdge(uint8_t* dst, int pitch) { SmoothEdge(dst, pitch, 1); }
void SmoothLeftEdge(uint8_t* dst, int pitch) { SmoothEdge(dst, 1, pitch); }

void DeringBlockInPicture(uint8_t* dst, int pitch, int s, int bx, int vrow, int bw, int bh, int /*plane*/,
                          int /*intra*/) {
  alignas(16) uint8_t window[kDeringWindowBytes];
  KernelAt<kSlotLoadBorderedBlock>()(window, dst, pitch);
  // At the plane's edges the window's outer ring repeats the block's own
  // edge, never pixels of the neighbouring line or of the margins.
  if (bx == 0)
    for (int r = 0; r < 10; ++r) window[10 * r] = window[10 * r + 1];
  if (vrow == 0)
    for (int c = 0; c < 10; ++c) window[c] = window[10 + c];
  if (bx == bw - 1)
    for (int r = 0; r < 10; ++r) window[10 * r + 9] = window[10 * r + 8];
  if (vrow == bh - 1)
    for (int c = 0; c < 10; ++c) window[90 + c] = window[80 + c];
  s = ClampRange(s, 0, 15);
  DeblockAt<kSlotDeringBlock>()(window, kDeringScale[s] >> 1, dst, pitch);
}

// ---------------------------------------------------------------------------
// Per-block decisions.

void DeblockBlock(TextureBlock* record, uint8_t* dst, int bw, int bh, int bx, int by) {
  const TextureBlock& b = *record;
  const bool coded = b.coded || b.flat;
  int s = b.quantIndex;
  if (b.flat) s = std::min(2 * s, 15);
  const int width = 8 * bw;
  int pitch = width;
  int vrow = by;
  int a = by;
  if (coded && b.plane == 0 && b.frameCoded == 0) {
    pitch = 2 * width;
    a = by - 1;
    if ((by & 1) == 0) {
      vrow = bh - 1;
    } else {
      dst -= 7 * width;
      if (by != bh - 1) vrow = by - 1;
    }
  }
  // A field block of the first block row filters its top edge against the
  // plane's margin rows; it has no upper record, which then counts as an
  // uncoded, non-intra block.
  static const TextureBlock kNoBlock = {};
  const TextureBlock* above = by > 0 ? record - bw : &kNoBlock;
  const TextureBlock* left = bx > 0 ? record - 1 : &kNoBlock;
  int sv = s, sh = s;
  if (a > 0) sv = std::max<int>(sv, above->quantIndex);
  if (bx > 0) sh = std::max<int>(sh, left->quantIndex);
  sv = std::min(sv, 15);
  sh = std::min(sh, 15);
  if (sv == 0 && sh == 0) return;
  const int luma = b.plane == 0;
  if (coded) DeringBlockInPicture(dst, pitch, std::max(sv, sh), bx, vrow, bw, bh, b.plane, b.intra);
  if (vrow > 0 && sv > 3 && (coded || above->coded || above->flat)) {
    if (sv > 10 || b.intra || above->intra) SmoothTopEdge(dst, pitch);
    DeblockAt<kSlotDeblockHorizontalEdge>()(dst, pitch, sv, 0, 0, luma);
  }
  if (bx > 0 && sh > 3 && (coded || left->coded || left->flat)) {
    if (sh > 10 || b.intra || left->intra) SmoothLeftEdge(dst, pitch);
    DeblockAt<kSlotDeblockVerticalEdge>()(dst, pitch, sh, 0, 0, luma);
  }
}

namespace {

// The block (x, y) of the plane that holds (bx, by) at record and dst.
// True when block (bx, by) and the blocks above and left of it, against
// which its edges are filtered, all have quantiser index 0: DeblockBlock
// then does nothing (most blocks of an inter picture are uncoded). Checked
// before the call, which costs more than the check.
[[gnu::always_inline]] inline bool NothingToDeblock(const TextureBlock* record, int bw, int bx, int by) {
  return record->quantIndex == 0 && (by == 0 || record[-bw].quantIndex == 0) &&
         (bx == 0 || record[-1].quantIndex == 0);
}

struct BlockAt {
  TextureBlock* record;
  uint8_t* dst;
  int bw;
  int bx, by;
  void Deblock(int x, int y, int bh) const {
    if (NothingToDeblock(record + (y - by) * bw + (x - bx), bw, x, y)) return;
    DeblockBlock(record + (y - by) * bw + (x - bx), dst + ptrdiff_t(y - by) * 8 * (8 * bw) + (x - bx) * 8, bw, bh,
                 x, y);
  }
};

bool RegionAllows(const CodecContext* context, const TextureBlock* record, int bx, int by) {
  const int mbRows = context->height / 16, mbCols = context->width / 16;
  int column, row;
  if (record->plane == 0) {
    column = bx >> 1;
    row = by >> 1;
  } else {
    column = bx;
    row = context->chromaFormat == 0 ? by : by >> 1;
  }
  if (column <= 0 || column >= mbCols - 1) return false;
  if (row < 0 || row >= mbRows) return false;
  const uint8_t* map = context->macroblockMap;
  auto byteAt = [&](int c, int r) -> int {
    if (c < 0 || c >= mbCols || r < 0 || r >= mbRows) return -1;  // no such macroblock
    return map[c * mbRows + r];
  };
  const int v = byteAt(column, row);
  if (v == 3) {
    const int up = byteAt(column, row - 1);
    if (up >= 0 && up != 3) return false;
    if (byteAt(column - 1, row) != 3) return false;
    return true;
  }
  for (int dc = -1; dc <= 1; ++dc)
    for (int dr = -1; dr <= 1; ++dr)
      if ((dc != 0 || dr != 0) && byteAt(column + dc, row + dr) == 3) return false;
  return true;
}

}  // namespace

void RegionDeblockBlock(CodecContext* context, TextureBlock* record, uint8_t* dst, int bw, int bh, int bx,
                        int by) {
  if (NothingToDeblock(record, bw, bx, by) || !RegionAllows(context, record, bx, by)) return;
  DeblockBlock(record, dst, bw, bh, bx, by);
}

void DeblockAfterBlock(TextureBlock* record, uint8_t* dst, int bw, int bh, int bx, int by) {
  const BlockAt at{record, dst, bw, bx, by};
  if (bx > 0 && by > 0) at.Deblock(bx - 1, by - 1, bh);
  if (bx == bw - 1 && by > 0) at.Deblock(bx, by - 1, bh);
  if (by == bh - 1 && bx > 0) at.Deblock(bx - 1, by, bh);
  if (bx == bw - 1 && by == bh - 1) at.Deblock(bx, by, bh);
}

void RegionDeblockAfterBlock(CodecContext* context, TextureBlock* record, uint8_t* dst, int bw, int bh, int bx,
                             int by) {
  if ((by & 1) == 0) return;
  auto deblock = [&](int x, int y) {
    RegionDeblockBlock(context, record + (y - by) * bw + (x - bx),
                       dst + ptrdiff_t(y - by) * 8 * (8 * bw) + (x - bx) * 8, bw, bh, x, y);
  };
  if (bx > 0 && by > 2) {
    deblock(bx - 1, by - 3);
    deblock(bx - 1, by - 2);
  }
  if (bx == bw - 1 && by > 2) {
    deblock(bx, by - 3);
    deblock(bx, by - 2);
  }
  if (by == bh - 1 && bx > 0) {
    deblock(bx - 1, by - 1);
    deblock(bx - 1, by);
  }
  if (bx == bw - 1 && by == bh - 1) {
    deblock(bx, by - 1);
    deblock(bx, by);
  }
}

// An uncoded block of an inter picture: no coefficients, no quantiser, not
// intra; a luma block stays field-coded only when its left and upper
// neighbours both are. Then the deblocking schedule.
static void MarkSkipped(TextureBlock* record, int bw, int bx, int by) {
  record->coded = 0;
  record->quantIndex = 0;
  record->intra = 0;
  if (record->plane != 0) {
    record->frameCoded = 1;
  } else {
    const int leftFrame = bx == 0 ? 1 : record[-1].frameCoded;
    const int aboveFrame = by == 0 ? 1 : record[-bw].frameCoded;
    record->frameCoded = uint8_t(leftFrame && aboveFrame);
  }
}

void DeblockSkippedBlock(TextureBlock* record, uint8_t* dst, int bw, int bh, int bx, int by) {
  MarkSkipped(record, bw, bx, by);
  DeblockAfterBlock(record, dst, bw, bh, bx, by);
}

void RegionDeblockSkippedBlock(CodecContext* context, TextureBlock* record, uint8_t* dst, int bw, int bh, int bx,
                               int by) {
  MarkSkipped(record, bw, bx, by);
  RegionDeblockAfterBlock(context, record, dst, bw, bh, bx, by);
}

// Block edges smoothed with the motion-compensation edge kernels (slot 66 on
// the left edge, slot 68 on the top edge, two 4-column halves); nothing calls
// it in decoding.
void SmoothEdgesWithKernels(uint8_t* dst, int pitch, int left, int top) {
  auto vertical = KernelAt<kSlotSmoothLumaVerticalEdge>();
  auto horizontal = KernelAt<kSlotSmoothChromaHorizontalEdge>();
  if (left && vertical) vertical(dst, pitch);
  if (top && horizontal) {
    horizontal(dst, pitch);
    horizontal(dst + 4, pitch);
  }
}

// The 8x8 block smoothed by rings, and for chroma also its four 4x4 quarters,
// with the ring smoothing of the auxiliary filters (nothing before they have
// handed it in).
void SmoothBlocksByRings(uint8_t* dst, int pitch, int plane) {
  const SmoothBlockRingsFn smooth = SmoothBlockRingsRoutine();
  if (smooth == nullptr) return;
  smooth(dst, pitch, 8);
  if (plane != 0) {
    smooth(dst, pitch, 4);
    smooth(dst + 4, pitch, 4);
    smooth(dst + 4 * pitch, pitch, 4);
    smooth(dst + 4 * pitch + 4, pitch, 4);
  }
}
