#include "codec/motion_comp.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "codec/codec_context.h"
#include "codec/overlap_weights.h"
#include "codec/post_filter.h"

namespace {

constexpr int kExtendedRows = 31;

// ---------------------------------------------------------------------------
// Plain interpolation kernels.

template <int W, int H>
void CopyBlock(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r) std::memcpy(dst + r * dstPitch, src + r * srcPitch, W);
}

template <int W, int H>
void LumaHorizontal(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < W; ++x) dst[x] = uint8_t((src[x - 1] + src[x] + 1) >> 1);
}

template <int W, int H>
void LumaVertical(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < W; ++x) dst[x] = uint8_t((src[x - srcPitch] + src[x] + 1) >> 1);
}

template <int W, int H>
void LumaDiagonal(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < W; ++x) {
      const uint8_t* a = src - srcPitch;
      const int lower = (src[x - 1] + src[x] + 1) >> 1;
      const int upper = (a[x - 1] + a[x] + 1) >> 1;
      dst[x] = uint8_t((lower + upper + 1) >> 1);
    }
}

// Chroma halves are taken away from 128 (rounding half away from zero of the
// value minus 128), through the context's rounding tables.
void ChromaHorizontal(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < 4; ++x) dst[x] = HalfClipTable[src[x - 1] + src[x] - 256];
}
void ChromaVertical(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < 4; ++x) dst[x] = HalfClipTable[src[x - srcPitch] + src[x] - 256];
}
void ChromaDiagonal(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* a = src - srcPitch;
      dst[x] = QuarterClipTable[a[x - 1] + a[x] + src[x - 1] + src[x] - 512];
    }
}

// ---------------------------------------------------------------------------
// The block pass. Its parts are inline here; the public operations below and
// the pass's own loop share them, so that the loop pays no call per part.

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Entry 3 - (fx + 2 fy) of a half-sample table is the kernel for horizontal
// half fx and vertical half fy.
inline InterpolateFn HalfSampleKernel(const KernelSlot* table, int fx, int fy) {
  return SlotAs<InterpolateFn>(table[3 - (fx + 2 * fy)]);
}

inline int ChromaHeightOf(const CodecContext* c) { return c->chromaFormat == 0 ? c->height / 2 : c->height; }

[[gnu::always_inline]] inline void FetchLumaAt(const CodecContext* c, const uint8_t* plane, int x, int y, int vx,
                                               int vy, uint8_t* dst, int dstPitch) {
  const int width = c->width;
  const int fx = VectorHalf(vx), fy = VectorHalf(vy);
  const int px = Clamp(x + VectorOffset(vx), 0, width - 8);
  const int py = Clamp(y + VectorOffset(vy), -kExtendedRows + fy, c->height + kExtendedRows - 8);
  HalfSampleKernel(HalfSampleLumaTable, fx, fy)(plane + ptrdiff_t(py) * width + px, dst, width, dstPitch);
}

[[gnu::always_inline]] inline void FetchChromaAt(const CodecContext* c, const uint8_t* plane, int x, int y, int cx,
                                                 int cy, uint8_t* dst, int dstPitch) {
  const int width = c->width / 2;
  const int fx = VectorHalf(cx), fy = VectorHalf(cy);
  const int px = Clamp(x + VectorOffset(cx), 0, width - 4);
  const int py = Clamp(y + VectorOffset(cy), -kExtendedRows + fy, ChromaHeightOf(c) + kExtendedRows - 4);
  HalfSampleKernel(HalfSampleChromaTable, fx, fy)(plane + ptrdiff_t(py) * width + px, dst, width, dstPitch);
}

[[gnu::always_inline]] inline void FieldLumaAt(const CodecContext* c, uint8_t* dst, const uint8_t* plane, int vx,
                                               int vy, int x, int y, int pitch) {
  const int fx = VectorHalf(vx), fy = VectorHalf(vy);
  const int px = Clamp(x + VectorOffset(vx), 0, c->width - 8);
  const int py = Clamp(y + VectorOffset(vy), -kExtendedRows + 2 * fy, c->height + kExtendedRows - 7);
  HalfSampleKernel(HalfSampleFieldTable, fx, fy)(plane + ptrdiff_t(py) * pitch + px, dst, 2 * pitch, 2 * pitch);
}

[[gnu::always_inline]] inline void BiLumaAt(const CodecContext* c, uint8_t* dst, int vx1, int vy1, int vx2, int vy2,
                                            int x, int y, int pitch) {
  alignas(16) uint8_t a[64], p[64];
  FetchLumaAt(c, c->currentY, x, y, vx1, vy1, a, 8);
  FetchLumaAt(c, c->previousY, x, y, vx2, vy2, p, 8);
  KernelAt<kSlotAverageBlocks8x8>()(dst, a, p, pitch);
}

[[gnu::always_inline]] inline void BiChromaAt(const CodecContext* c, const uint8_t* current,
                                              const uint8_t* previous, uint8_t* dst, int cx1, int cy1, int cx2,
                                              int cy2, int x, int y, int pitch) {
  alignas(16) uint8_t s[16];
  FetchChromaAt(c, current, x, y, cx1, cy1, dst, pitch);
  FetchChromaAt(c, previous, x, y, cx2, cy2, s, 4);
  ExtraKernelAt<kSlotAverageIntoBlock4x4>()(dst, s, pitch);
}

// Map byte of the macroblock that holds luma block (i, j); positions outside
// the map (pictures whose height is not a multiple of 16) read as normal.
int MapByte(const CodecContext* c, int i, int j) {
  const int down = c->height >> 4, across = c->width >> 4;
  if ((i >> 1) >= across || (j >> 1) >= down || c->macroblockMap == nullptr) return 3;
  return c->macroblockMap[(i >> 1) * down + (j >> 1)];
}

// Whether the edge between block (i, j), whose map byte is a, and its
// neighbour (ni, nj) may be smoothed.
[[gnu::always_inline]] inline bool EdgeAllowedFrom(const CodecContext* c, int a, int ni, int nj) {
  const int b = MapByte(c, ni, nj);
  if (!c->blockFillMode) return (a == 0) == (b == 0);
  const BlockInfo* field = reinterpret_cast<const BlockInfo*>(c->motionField);
  if (field[nj * (c->width / 8) + ni].flatOrPrevious) return false;
  return (a == 3) == (b == 3);
}

bool EdgeAllowed(const CodecContext* c, int i, int j, int ni, int nj) {
  return EdgeAllowedFrom(c, MapByte(c, i, j), ni, nj);
}


// What the region rules make of a block: flat (filled with its colours and
// nothing else), and whether its left and upper edges may be smoothed (never
// at the picture's left or top).
struct BlockRules {
  bool flat;
  bool leftOk;
  bool aboveOk;
};

[[gnu::always_inline]] inline BlockRules RulesOf(const CodecContext* c, const BlockInfo* field, int i, int j,
                                                 const BlockInfo& b) {
  BlockRules r{false, i > 0, j > 0};
  const bool fillMode = c->blockFillMode != 0;
  if (fillMode && b.flatOrPrevious) {
    r.flat = true;
  } else if (c->regionMode) {
    // The block's own map byte once for both edges.
    const int a = MapByte(c, i, j);
    r.leftOk = r.leftOk && EdgeAllowedFrom(c, a, i - 1, j);
    r.aboveOk = r.aboveOk && EdgeAllowedFrom(c, a, i, j - 1);
  } else if (fillMode) {
    // Block-fill mode outside a region picture: flat neighbours carry
    // colours, not vectors, so no edge is smoothed against them.
    const int across = c->width / 8;
    r.leftOk = r.leftOk && !field[j * across + i - 1].flatOrPrevious;
    r.aboveOk = r.aboveOk && !field[(j - 1) * across + i].flatOrPrevious;
  }
  return r;
}

// Field prediction: two vectors on the current picture, one per field.
inline bool FieldCase(const CodecContext* c, const BlockInfo& b) {
  return c->fieldPrediction == 1 && b.twoVectors && !b.flatOrPrevious;
}
// Bi-prediction: vector 1 on the current picture, vector 2 on the previous.
inline bool BiCase(const BlockInfo& b) { return b.twoVectors && b.flatOrPrevious; }

inline void FillFlat(uint8_t* t, int pitch, int width, int rows, int value) {
  for (int r = 0; r < rows; ++r) std::memset(t + ptrdiff_t(r) * pitch, value, size_t(width));
}

inline void FillFlatChroma(const CodecContext* c, uint8_t* tU, uint8_t* tV, int rows, const BlockInfo& b) {
  const int cw = c->width / 2;
  FillFlat(tU, cw, 4, rows, b.vector2X & 0xFF);
  FillFlat(tV, cw, 4, rows, b.vector2Y & 0xFF);
}

// The luma of a block that is not flat, then the smoothing of its left edge
// (also when the luma is left to the overlapped-block pass). Returns 1 when
// it is.
[[gnu::always_inline]] inline int LumaOf(const CodecContext* c, const BlockInfo* field, int i, int j, uint8_t* tY,
                                         const BlockInfo& b, const BlockRules& r) {
  const int width = c->width;
  const BlockInfo* L = r.leftOk ? &field[j * (width / 8) + i - 1] : nullptr;
  bool smooth;
  if (FieldCase(c, b)) {
    if (!b.overlapLuma) {
      FieldLumaAt(c, tY, c->currentY, b.vector1X, b.vector1Y, 8 * i, 8 * j, width);
      FieldLumaAt(c, tY + width, c->currentY, b.vector2X, b.vector2Y, 8 * i, 8 * j, width);
    }
    smooth = L && std::abs(L->vector1X - b.vector1X) > 1;
  } else {
    const bool bi = BiCase(b);
    if (!b.overlapLuma) {
      if (bi)
        BiLumaAt(c, tY, b.vector1X, b.vector1Y, b.vector2X, b.vector2Y, 8 * i, 8 * j, width);
      else
        FetchLumaAt(c, b.flatOrPrevious ? c->previousY : c->currentY, 8 * i, 8 * j, b.vector1X, b.vector1Y, tY,
                    width);
    }
    smooth = L && (std::abs(L->vector1X - b.vector1X) > 1 || (bi && std::abs(L->vector2X - b.vector2X) > 1));
  }
  if (smooth) KernelAt<kSlotSmoothLumaVerticalEdge>()(tY, width);
  return b.overlapLuma;
}

// The chroma prediction of a block that is not flat and keeps its chroma:
// its chroma vector (two for a bi-prediction, vector 1 on the current and 2
// on the previous picture), the planes it reads, and whether its left and
// upper chroma edges are smoothed.
struct ChromaChoice {
  int cx1, cy1, cx2, cy2;
  bool bi;
  const uint8_t* u;
  const uint8_t* v;
  bool left, above;
};

[[gnu::always_inline]] inline ChromaChoice ChromaChoiceOf(const CodecContext* c, const BlockInfo* field, int i, int j,
                                                          const BlockInfo& b, const BlockRules& r) {
  const int across = c->width / 8;
  const BlockInfo* L = r.leftOk ? &field[j * across + i - 1] : nullptr;
  const BlockInfo* A = r.aboveOk ? &field[(j - 1) * across + i] : nullptr;
  ChromaChoice k{};
  if (FieldCase(c, b)) {
    k.cx1 = ChromaVector(b.vector2X);
    k.cy1 = ((b.vector1Y + b.vector2Y) >> 2) + 2048;
    k.u = c->currentU;
    k.v = c->currentV;
    k.left = L && std::abs(L->vector1X - b.vector2X) > 2;
    k.above = A && std::abs(A->vector1Y - ((b.vector1Y + b.vector2Y) >> 1)) > 2;
    return k;
  }
  k.cx1 = ChromaVector(b.vector1X);
  k.cy1 = ChromaVector(b.vector1Y);
  k.bi = BiCase(b);
  if (k.bi) {
    k.cx2 = ChromaVector(b.vector2X);
    k.cy2 = ChromaVector(b.vector2Y);
  }
  const bool previous = !k.bi && b.flatOrPrevious != 0;
  k.u = previous ? c->previousU : c->currentU;
  k.v = previous ? c->previousV : c->currentV;
  k.left = L && std::abs(L->vector1X - b.vector1X) > 2;
  k.above = A && std::abs(A->vector1Y - b.vector1Y) > 2;
  return k;
}

// The smoothing of one 4x4 chroma part's left and upper edges.
[[gnu::always_inline]] inline void SmoothChromaEdges(uint8_t* tU, uint8_t* tV, int cw, bool left, bool above) {
  if (left) {
    KernelAt<kSlotSmoothChromaVerticalEdge>()(tU, cw);
    if (above) KernelAt<kSlotSmoothChromaHorizontalEdge>()(tU, cw);
    KernelAt<kSlotSmoothChromaVerticalEdge>()(tV, cw);
    if (above) KernelAt<kSlotSmoothChromaHorizontalEdge>()(tV, cw);
  } else if (above) {
    KernelAt<kSlotSmoothChromaHorizontalEdge>()(tU, cw);
    KernelAt<kSlotSmoothChromaHorizontalEdge>()(tV, cw);
  }
}

// One 4x4 chroma part: U and V predicted at chroma row `row` (a
// bi-prediction reads at `biRow`), then their left and upper edges smoothed.
[[gnu::always_inline]] inline void ChromaPartOf(const CodecContext* c, const ChromaChoice& k, int i, int row,
                                                int biRow, uint8_t* tU, uint8_t* tV) {
  const int cw = c->width / 2;
  if (k.bi) {
    BiChromaAt(c, c->currentU, c->previousU, tU, k.cx1, k.cy1, k.cx2, k.cy2, 4 * i, biRow, cw);
    BiChromaAt(c, c->currentV, c->previousV, tV, k.cx1, k.cy1, k.cx2, k.cy2, 4 * i, biRow, cw);
  } else {
    FetchChromaAt(c, k.u, 4 * i, row, k.cx1, k.cy1, tU, cw);
    FetchChromaAt(c, k.v, 4 * i, row, k.cx1, k.cy1, tV, cw);
  }
  SmoothChromaEdges(tU, tV, cw, k.left, k.above);
}

// The two 4x4 parts of a 4:2:2 block (rows 8j and 8j + 4, one vector) by
// one call of the pair kernels (ExtraKernelTable 8..11), when neither part's
// position is clamped; then each part's edges as ChromaPartOf smooths them
// (a part's smoothing reaches no row of the other part's prediction, so the
// order of the fetches does not matter). False for a bi-prediction (its top
// part reads at 4j) and for clamped positions.
[[gnu::always_inline]] inline bool ChromaPairOf(const CodecContext* c, const ChromaChoice& k, int i, int j,
                                                uint8_t* tU, uint8_t* tV) {
  if (k.bi) return false;
  const int cw = c->width / 2;
  const int fx = VectorHalf(k.cx1), fy = VectorHalf(k.cy1);
  const int top = 8 * j + VectorOffset(k.cy1);
  if (top < -kExtendedRows + fy || top + 4 > ChromaHeightOf(c) + kExtendedRows - 4) return false;
  const ptrdiff_t at = ptrdiff_t(top) * cw + Clamp(4 * i + VectorOffset(k.cx1), 0, cw - 4);
  SlotAs<ChromaPairFn>(ExtraKernelTable[kSlotChromaPairDiagonal + 3 - (fx + 2 * fy)])(k.u + at, k.v + at, tU, tV,
                                                                                       cw, cw);
  SmoothChromaEdges(tU, tV, cw, k.left, k.above);
  SmoothChromaEdges(tU + 4 * cw, tV + 4 * cw, cw, k.left, k.above);
  return true;
}

// One block: its luma and its chroma (4:2:0: one 4x4 part at chroma row 4j;
// 4:2:2: 4 wide and 8 tall, a top part at 8j and a bottom part at 8j + 4
// with the same vector; the two-picture prediction of the top part reads
// from chroma row 4j, as the coded format defines it).
//
// ZeroSkippedChroma (the whole 4:2:2 pass): the chroma of a block left to the
// overlapped-block pass is set to 0 where the pass would have found it
// cleared.
template <bool Is422, bool ZeroSkippedChroma = false>
[[gnu::always_inline]] inline int PredictBlockAt(const CodecContext* c, int i, int j, uint8_t* targetY,
                                                 uint8_t* targetU, uint8_t* targetV, ptrdiff_t lumaOffset,
                                                 ptrdiff_t chromaOffset, const BlockInfo& b) {
  const BlockInfo* field = MotionFieldOf(const_cast<CodecContext*>(c));
  const BlockRules r = RulesOf(c, field, i, j, b);
  uint8_t* tY = targetY + lumaOffset;
  uint8_t* tU = targetU + chromaOffset;
  uint8_t* tV = targetV + chromaOffset;
  if (r.flat) {
    FillFlat(tY, c->width, 8, 8, b.vector1Y & 0xFF);
    FillFlatChroma(c, tU, tV, Is422 ? 8 : 4, b);
    return 0;
  }
  if (!b.overlapChroma) {
    const ChromaChoice k = ChromaChoiceOf(c, field, i, j, b, r);
    if (Is422) {
      if (!ChromaPairOf(c, k, i, j, tU, tV)) {
        const ptrdiff_t half = ptrdiff_t(4) * (c->width / 2);
        ChromaPartOf(c, k, i, 8 * j, 4 * j, tU, tV);
        ChromaPartOf(c, k, i, 8 * j + 4, 8 * j + 4, tU + half, tV + half);
      }
    } else {
      ChromaPartOf(c, k, i, 4 * j, 4 * j, tU, tV);
    }
  } else if (ZeroSkippedChroma) {
    FillFlat(tU, c->width / 2, 4, Is422 ? 8 : 4, 0);
    FillFlat(tV, c->width / 2, 4, Is422 ? 8 : 4, 0);
  }
  return LumaOf(c, field, i, j, tY, b, r) | b.overlapChroma;
}

// Offsets of block (i, j) in the luma and chroma planes.
inline ptrdiff_t LumaOffsetOf(const CodecContext* c, int i, int j) { return ptrdiff_t(8 * j) * c->width + 8 * i; }
inline ptrdiff_t ChromaOffsetOf(const CodecContext* c, int i, int j) {
  return ptrdiff_t(c->chromaFormat == 1 ? 8 * j : 4 * j) * (c->width / 2) + 4 * i;
}

// ---------------------------------------------------------------------------
// The reference rows beyond the planes that a picture's prediction reads.

struct RowSpan {
  int lo = 0, hi = 0;
  void Add(int a, int b) {
    lo = a < lo ? a : lo;
    hi = b > hi ? b : hi;
  }
};

// The rows one fetch reads: the block's rows at the clamped position, the row
// above them for a vertical half, and the row above that, whose last byte a
// horizontal half at column 0 reads as the sample left of the first row's.
inline void AddLumaRows(const CodecContext* c, RowSpan& s, int y, int vy) {
  const int fy = VectorHalf(vy);
  const int py = Clamp(y + VectorOffset(vy), -kExtendedRows + fy, c->height + kExtendedRows - 8);
  s.Add(py - fy - 1, py + 7);
}
inline void AddFieldRows(const CodecContext* c, RowSpan& s, int y, int vy) {
  const int fy = VectorHalf(vy);
  const int py = Clamp(y + VectorOffset(vy), -kExtendedRows + 2 * fy, c->height + kExtendedRows - 7);
  s.Add(py - 2 * fy - 1, py + 6);
}
inline void AddChromaRows(const CodecContext* c, RowSpan& s, int y, int cy) {
  const int fy = VectorHalf(cy);
  const int py = Clamp(y + VectorOffset(cy), -kExtendedRows + fy, ChromaHeightOf(c) + kExtendedRows - 4);
  s.Add(py - fy - 1, py + 3);
}

inline int RowsBeyond(int rows) { return rows < 0 ? 0 : (rows > kExtendedRows ? kExtendedRows : rows); }

struct InstallAtStart {
  InstallAtStart() { InstallMotionKernels(); }
} installAtStart;

}  // namespace

// ---------------------------------------------------------------------------

void CopyBlock8x4(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyBlock<8, 4>(s, d, sp, dp); }
void InterpolateDiagonal8x4(const uint8_t* s, uint8_t* d, int sp, int dp) { LumaDiagonal<8, 4>(s, d, sp, dp); }
void InterpolateVertical8x4(const uint8_t* s, uint8_t* d, int sp, int dp) { LumaVertical<8, 4>(s, d, sp, dp); }
void InterpolateHorizontal8x4(const uint8_t* s, uint8_t* d, int sp, int dp) { LumaHorizontal<8, 4>(s, d, sp, dp); }
void CopyBlock8x8(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyBlock<8, 8>(s, d, sp, dp); }
void InterpolateDiagonal8x8(const uint8_t* s, uint8_t* d, int sp, int dp) { LumaDiagonal<8, 8>(s, d, sp, dp); }
void InterpolateVertical8x8(const uint8_t* s, uint8_t* d, int sp, int dp) { LumaVertical<8, 8>(s, d, sp, dp); }
void InterpolateHorizontal8x8(const uint8_t* s, uint8_t* d, int sp, int dp) { LumaHorizontal<8, 8>(s, d, sp, dp); }
void CopyBlock4x4(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyBlock<4, 4>(s, d, sp, dp); }

void AverageIntoBlock4x4(uint8_t* dst, const uint8_t* s16, int pitch) {
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) dst[r * pitch + k] = uint8_t((dst[r * pitch + k] + s16[r * 4 + k] + 1) / 2);
}
void InterpolateDiagonal4x4(const uint8_t* s, uint8_t* d, int sp, int dp) { ChromaDiagonal(s, d, sp, dp); }

namespace {
// The pair kernels' own forms: the installed 4x4 form of their kind, four
// times.
template <int Slot>
void ChromaPairBySlot(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                      int dstPitch) {
  const InterpolateFn f = SlotAs<InterpolateFn>(KernelTable[Slot]);
  f(srcU, dstU, srcPitch, dstPitch);
  f(srcU + 4 * srcPitch, dstU + 4 * dstPitch, srcPitch, dstPitch);
  f(srcV, dstV, srcPitch, dstPitch);
  f(srcV + 4 * srcPitch, dstV + 4 * dstPitch, srcPitch, dstPitch);
}
}  // namespace

void ChromaPairDiagonal(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  ChromaPairBySlot<kSlotChromaDiagonal>(su, sv, du, dv, sp, dp);
}
void ChromaPairVertical(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  ChromaPairBySlot<kSlotChromaVertical>(su, sv, du, dv, sp, dp);
}
void ChromaPairHorizontal(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  ChromaPairBySlot<kSlotChromaHorizontal>(su, sv, du, dv, sp, dp);
}
void ChromaPairWhole(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  ChromaPairBySlot<kSlotChromaWhole>(su, sv, du, dv, sp, dp);
}
void InterpolateVertical4x4(const uint8_t* s, uint8_t* d, int sp, int dp) { ChromaVertical(s, d, sp, dp); }
void InterpolateHorizontal4x4(const uint8_t* s, uint8_t* d, int sp, int dp) { ChromaHorizontal(s, d, sp, dp); }

// [1 2 1] across the edge, in place, each new value using the smoothed value
// before it and the unsmoothed values at and after it.
namespace {
inline void SmoothLine(uint8_t* p, ptrdiff_t step, int first, int last) {
  int before = p[(first - 1) * step];
  for (int k = first; k <= last; ++k) {
    const int here = p[k * step], after = p[(k + 1) * step];
    const int v = (before + 2 * here + after + 1) >> 2;
    p[k * step] = uint8_t(v);
    before = v;
  }
}
}  // namespace

void SmoothLumaVerticalEdge(uint8_t* p, int pitch) {
  for (int r = 0; r < 8; ++r) SmoothLine(p + ptrdiff_t(r) * pitch, 1, -4, 3);
}
void SmoothChromaVerticalEdge(uint8_t* p, int pitch) {
  for (int r = 0; r < 4; ++r) SmoothLine(p + ptrdiff_t(r) * pitch, 1, -3, 2);
}
void SmoothChromaHorizontalEdge(uint8_t* p, int pitch) {
  for (int x = 0; x < 4; ++x) SmoothLine(p + x, pitch, -3, 2);
}

void BlendOverlap8x8(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                     const uint8_t* right) {
  for (int r = 4; r < 8; ++r) std::memcpy(above + 8 * r, below + 8 * r, 8);
  for (int r = 0; r < 8; ++r) std::memcpy(left + 8 * r + 4, right + 8 * r + 4, 4);
  for (int k = 0; k < 64; ++k)
    out[k] = uint8_t((centre[k] * kOverlapCentre8[k] + above[k] * kOverlapVertical8[k] + left[k] * kOverlapHorizontal8[k] + 4) >> 3);
}

void BlendOverlap4x4(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                     const uint8_t* right) {
  for (int r = 2; r < 4; ++r) std::memcpy(above + 4 * r, below + 4 * r, 4);
  for (int r = 0; r < 4; ++r) std::memcpy(left + 4 * r + 2, right + 4 * r + 2, 2);
  for (int k = 0; k < 16; ++k)
    out[k] = EighthClipTable[centre[k] * kOverlapCentre4[k] + above[k] * kOverlapVertical4[k] + left[k] * kOverlapHorizontal4[k] - 1024];
}

void FetchLuma8x8(const CodecContext* c, const uint8_t* plane, int x, int y, int vx, int vy, uint8_t* dst,
                  int dstPitch) {
  FetchLumaAt(c, plane, x, y, vx, vy, dst, dstPitch);
}

void FetchChroma4x4(const CodecContext* c, const uint8_t* plane, int x, int y, int cx, int cy, uint8_t* dst,
                    int dstPitch) {
  FetchChromaAt(c, plane, x, y, cx, cy, dst, dstPitch);
}

void FieldPredictLuma(const CodecContext* c, uint8_t* dst, const uint8_t* plane, int vx, int vy, int x, int y,
                      int pitch) {
  FieldLumaAt(c, dst, plane, vx, vy, x, y, pitch);
}

void BiPredictLuma(const CodecContext* c, uint8_t* dst, int vx1, int vy1, int vx2, int vy2, int x, int y,
                   int pitch) {
  BiLumaAt(c, dst, vx1, vy1, vx2, vy2, x, y, pitch);
}

void BiPredictU(const CodecContext* c, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x, int y, int pitch) {
  BiChromaAt(c, c->currentU, c->previousU, dst, cx1, cy1, cx2, cy2, x, y, pitch);
}
void BiPredictV(const CodecContext* c, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x, int y, int pitch) {
  BiChromaAt(c, c->currentV, c->previousV, dst, cx1, cy1, cx2, cy2, x, y, pitch);
}

bool LeftEdgeAllowed(const CodecContext* c, int i, int j) { return i > 0 && EdgeAllowed(c, i, j, i - 1, j); }
bool AboveEdgeAllowed(const CodecContext* c, int i, int j) { return j > 0 && EdgeAllowed(c, i, j, i, j - 1); }

int PredictLumaBlock(CodecContext* c, int i, int j, uint8_t* targetY, ptrdiff_t lumaOffset, const BlockInfo* b) {
  const BlockInfo* field = MotionFieldOf(c);
  const BlockRules r = RulesOf(c, field, i, j, *b);
  uint8_t* tY = targetY + lumaOffset;
  if (r.flat) {
    FillFlat(tY, c->width, 8, 8, b->vector1Y & 0xFF);
    return 0;
  }
  return LumaOf(c, field, i, j, tY, *b, r);
}

int PredictChromaBlock(CodecContext* c, int i, int j, uint8_t* targetU, uint8_t* targetV, ptrdiff_t chromaOffset,
                       const BlockInfo* b) {
  const BlockInfo* field = MotionFieldOf(c);
  const BlockRules r = RulesOf(c, field, i, j, *b);
  uint8_t* tU = targetU + chromaOffset;
  uint8_t* tV = targetV + chromaOffset;
  if (r.flat) {
    FillFlatChroma(c, tU, tV, 4, *b);
    return 0;
  }
  if (b->overlapChroma) return 1;
  ChromaPartOf(c, ChromaChoiceOf(c, field, i, j, *b, r), i, 4 * j, 4 * j, tU, tV);
  return 0;
}

int PredictBlock420(CodecContext* c, int i, int j, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                    ptrdiff_t lumaOffset, ptrdiff_t chromaOffset, const BlockInfo* b) {
  return PredictBlockAt<false>(c, i, j, targetY, targetU, targetV, lumaOffset, chromaOffset, *b);
}

int PredictBlock422(CodecContext* c, int i, int j, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                    ptrdiff_t lumaOffset, ptrdiff_t chromaOffset, const BlockInfo* b) {
  return PredictBlockAt<true>(c, i, j, targetY, targetU, targetV, lumaOffset, chromaOffset, *b);
}

int PredictBlock(CodecContext* c, int i, int j, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                 ptrdiff_t lumaOffset, ptrdiff_t chromaOffset, const BlockInfo* b) {
  switch (c->chromaFormat) {
    case 0:
      return PredictBlock420(c, i, j, targetY, targetU, targetV, lumaOffset, chromaOffset, b);
    case 1:
      return PredictBlock422(c, i, j, targetY, targetU, targetV, lumaOffset, chromaOffset, b);
    default:
      return 0;
  }
}

int PredictLumaBlocks(CodecContext* c, uint8_t* targetY) {
  if (c->chromaFormat != 0 && c->chromaFormat != 1) return 0;
  const BlockInfo* field = MotionFieldOf(c);
  const int across = c->width / 8, down = c->height / 8;
  int result = 0;
  for (int j = 0; j < down; ++j)
    for (int i = 0; i < across; ++i)
      result |= PredictLumaBlock(c, i, j, targetY, LumaOffsetOf(c, i, j), &field[j * across + i]);
  return result;
}

int PredictChromaBlocks(CodecContext* c, uint8_t* targetU, uint8_t* targetV) {
  if (c->chromaFormat != 0) return 0;
  const BlockInfo* field = MotionFieldOf(c);
  const int across = c->width / 8, down = c->height / 8;
  int result = 0;
  for (int j = 0; j < down; ++j)
    for (int i = 0; i < across; ++i)
      result |= PredictChromaBlock(c, i, j, targetU, targetV, ChromaOffsetOf(c, i, j), &field[j * across + i]);
  return result;
}

namespace {
// Row by row, left to right; each block is finished, edges included, before
// the next. The body is PredictBlock420's or PredictBlock422's.
//
// The 4:2:2 pass starts from cleared chroma planes: the chroma that no block
// writes stays 0 (the rows and columns past the last whole block, and the
// blocks left to the overlapped-block pass, which writes 4:2:0 places).
// Instead of clearing the planes first, it clears those parts only: the
// others are all written before anything reads them (a block's edge
// smoothing reaches only into the blocks left of and above it).
template <bool Is422>
int BlockPass(const CodecContext* c, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV) {
  const BlockInfo* field = MotionFieldOf(const_cast<CodecContext*>(c));
  const int across = c->width / 8, down = c->height / 8;
  if (Is422) {
    const int cw = c->width / 2, covered = 4 * across;
    for (uint8_t* plane : {targetU, targetV}) {
      if (covered < cw) FillFlat(plane + covered, cw, cw - covered, 8 * down, 0);
      FillFlat(plane + ptrdiff_t(8 * down) * cw, cw, cw, c->height - 8 * down, 0);
    }
  }
  // The offsets step along a row (as LumaOffsetOf and ChromaOffsetOf give
  // them).
  const ptrdiff_t lumaRow = ptrdiff_t(8) * c->width, chromaRow = ptrdiff_t(Is422 ? 8 : 4) * (c->width / 2);
  int result = 0;
  for (int j = 0; j < down; ++j) {
    const BlockInfo* row = field + j * across;
    ptrdiff_t lumaOffset = j * lumaRow, chromaOffset = j * chromaRow;
    for (int i = 0; i < across; ++i, lumaOffset += 8, chromaOffset += 4)
      result |= PredictBlockAt<Is422, Is422>(c, i, j, targetY, targetU, targetV, lumaOffset, chromaOffset, row[i]);
  }
  return result;
}
}  // namespace

int MotionCompensate(CodecContext* c, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV) {
  int result = 0;
  if (c->chromaFormat == 0) {
    result = BlockPass<false>(c, targetY, targetU, targetV);
  } else if (c->chromaFormat == 1) {
    result = BlockPass<true>(c, targetY, targetU, targetV);
  }
  BlockFillPostFilterLuma(c, targetY, 0);
  BlockFillPostFilterChroma(c, targetU, 0, 1);
  BlockFillPostFilterChroma(c, targetV, 0, 0);
  return result;
}

int OverlappedBlockPass(CodecContext* c, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV) {
  const int width = c->width;
  const int bw = width / 8, bh = c->height / 8;
  const int cw = width / 2;
  const uint8_t* refY = c->referenceY ? c->referenceY : c->currentY;
  const uint8_t* refU = c->referenceU ? c->referenceU : c->currentU;
  const uint8_t* refV = c->referenceV ? c->referenceV : c->currentV;
  const BlockInfo* field = MotionFieldOf(c);
  for (int j = 0; j < bh; ++j) {
    for (int i = 0; i < bw; ++i) {
      const BlockInfo& b = field[j * bw + i];
      if (!b.overlapLuma && !b.overlapChroma) continue;
      // Own, above, below, left, right.
      int vx[5], vy[5];
      vx[0] = b.vector1X;
      vy[0] = b.vector1Y;
      const BlockInfo* n[4] = {j > 0 ? &field[(j - 1) * bw + i] : nullptr,
                               j < bh - 1 ? &field[(j + 1) * bw + i] : nullptr,
                               i > 0 ? &field[j * bw + i - 1] : nullptr,
                               i < bw - 1 ? &field[j * bw + i + 1] : nullptr};
      for (int k = 0; k < 4; ++k) {
        const bool use = n[k] != nullptr && !n[k]->twoVectors;
        vx[k + 1] = use ? n[k]->vector1X : b.vector1X;
        vy[k + 1] = use ? n[k]->vector1Y : b.vector1Y;
      }
      if (b.overlapLuma) {
        alignas(16) uint8_t p[5][64], out[64];
        for (int k = 0; k < 5; ++k) FetchLumaAt(c, refY, 8 * i, 8 * j, vx[k], vy[k], p[k], 8);
        OverlapAt(0)(out, p[0], p[1], p[2], p[3], p[4]);
        KernelAt<kSlotStoreBlock8x8>()(targetY + ptrdiff_t(8 * j) * width + 8 * i, out,
                                                                 width);
      }
      if (b.overlapChroma) {
        const uint8_t* refs[2] = {refU, refV};
        uint8_t* targets[2] = {targetU, targetV};
        for (int p = 0; p < 2; ++p) {
          alignas(16) uint8_t q[5][16], out[16];
          for (int k = 0; k < 5; ++k)
            FetchChromaAt(c, refs[p], 4 * i, 4 * j, ChromaVector(vx[k]), ChromaVector(vy[k]), q[k], 4);
          OverlapAt(1)(out, q[0], q[1], q[2], q[3], q[4]);
          for (int r = 0; r < 4; ++r) std::memcpy(targets[p] + ptrdiff_t(4 * j + r) * cw + 4 * i, out + 4 * r, 4);
        }
      }
    }
  }
  return 0;
}

BorderReach ReachOfMotionField(const CodecContext* c) {
  // A plane of fewer than 32 rows mirrors rows of its own extension, which
  // hold what earlier extensions left there: all rows are extended then.
  if (c->height <= kExtendedRows || ChromaHeightOf(c) <= kExtendedRows) return kWholeBorders;
  const BlockInfo* field = MotionFieldOf(const_cast<CodecContext*>(c));
  const int across = c->width / 8, down = c->height / 8;
  const bool is422 = c->chromaFormat == 1;
  RowSpan luma, chroma;
  // Block rows at least 40 luma rows from both ends, whose blocks read
  // within 16 rows of their own (vertical components within 32 half
  // samples), read nothing beyond the planes; their blocks are passed over
  // unless the overlapped-block pass takes their neighbours' vectors.
  auto near = [](int v) { return unsigned(v - kZeroVector + 32) <= 64u; };
  for (int j = 0; j < down; ++j) {
    const int y = 8 * j;
    const bool inner = y >= 40 && y + 48 <= c->height;
    // A 4:2:2 block predicts chroma rows 8j and 8j + 4, its two-picture
    // prediction reads at 4j; a 4:2:0 block at 4j.
    auto chromaAt = [&](int cy) {
      AddChromaRows(c, chroma, 4 * j, cy);
      if (is422) {
        AddChromaRows(c, chroma, 8 * j, cy);
        AddChromaRows(c, chroma, 8 * j + 4, cy);
      }
    };
    for (int i = 0; i < across; ++i) {
      const BlockInfo& b = field[j * across + i];
      if (inner && !b.overlapLuma && !b.overlapChroma && near(b.vector1Y) && near(b.vector2Y)) continue;
      if (b.overlapLuma || b.overlapChroma) {
        // The overlapped-block pass reads at the block's place with its own
        // first vector and those of its one-vector neighbours.
        const BlockInfo* n[5] = {&b, j > 0 ? &field[(j - 1) * across + i] : nullptr,
                                 j < down - 1 ? &field[(j + 1) * across + i] : nullptr,
                                 i > 0 ? &field[j * across + i - 1] : nullptr,
                                 i < across - 1 ? &field[j * across + i + 1] : nullptr};
        for (int k = 0; k < 5; ++k) {
          if (n[k] == nullptr || (k > 0 && n[k]->twoVectors)) continue;
          if (b.overlapLuma) AddLumaRows(c, luma, y, n[k]->vector1Y);
          if (b.overlapChroma) AddChromaRows(c, chroma, 4 * j, ChromaVector(n[k]->vector1Y));
        }
      }
      if (c->blockFillMode && b.flatOrPrevious) continue;
      if (FieldCase(c, b)) {
        if (!b.overlapLuma) {
          AddFieldRows(c, luma, y, b.vector1Y);
          AddFieldRows(c, luma, y, b.vector2Y);
        }
        if (!b.overlapChroma) chromaAt(((b.vector1Y + b.vector2Y) >> 2) + 2048);
      } else {
        const bool bi = BiCase(b);
        if (!b.overlapLuma) {
          AddLumaRows(c, luma, y, b.vector1Y);
          if (bi) AddLumaRows(c, luma, y, b.vector2Y);
        }
        if (!b.overlapChroma) {
          chromaAt(ChromaVector(b.vector1Y));
          if (bi) chromaAt(ChromaVector(b.vector2Y));
        }
      }
    }
  }
  return {RowsBeyond(-luma.lo), RowsBeyond(luma.hi - (c->height - 1)), RowsBeyond(-chroma.lo),
          RowsBeyond(chroma.hi - (ChromaHeightOf(c) - 1))};
}

void InstallMotionKernels() {
  InstallExtraKernel<kSlotAverageIntoBlock4x4>(&AverageIntoBlock4x4);
  InstallExtraKernel<kSlotChromaPairDiagonal>(&ChromaPairDiagonal);
  InstallExtraKernel<kSlotChromaPairVertical>(&ChromaPairVertical);
  InstallExtraKernel<kSlotChromaPairHorizontal>(&ChromaPairHorizontal);
  InstallExtraKernel<kSlotChromaPairWhole>(&ChromaPairWhole);
  InstallKernel<kSlotFieldWhole>(&CopyBlock8x4);
  InstallKernel<kSlotFieldDiagonal>(&InterpolateDiagonal8x4);
  InstallKernel<kSlotFieldVertical>(&InterpolateVertical8x4);
  InstallKernel<kSlotFieldHorizontal>(&InterpolateHorizontal8x4);
  InstallKernel<kSlotLumaWhole>(&CopyBlock8x8);
  InstallKernel<kSlotLumaDiagonal>(&InterpolateDiagonal8x8);
  InstallKernel<kSlotLumaVertical>(&InterpolateVertical8x8);
  InstallKernel<kSlotLumaHorizontal>(&InterpolateHorizontal8x8);
  InstallKernel<kSlotChromaWhole>(&CopyBlock4x4);
  InstallKernel<kSlotChromaDiagonal>(&InterpolateDiagonal4x4);
  InstallKernel<kSlotChromaVertical>(&InterpolateVertical4x4);
  InstallKernel<kSlotChromaHorizontal>(&InterpolateHorizontal4x4);
  InstallKernel<kSlotMotionCompensate>(&MotionCompensate);
  InstallKernel<kSlotSmoothLumaVerticalEdge>(&SmoothLumaVerticalEdge);
  InstallKernel<kSlotSmoothChromaVerticalEdge>(&SmoothChromaVerticalEdge);
  InstallKernel<kSlotSmoothChromaHorizontalEdge>(&SmoothChromaHorizontalEdge);
  InstallOverlap(0, &BlendOverlap8x8);
  InstallOverlap(1, &BlendOverlap4x4);
}
