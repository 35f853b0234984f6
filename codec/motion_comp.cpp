#include "codec/motion_comp.h"

#include <cstdlib>
#include <cstring>

#include "codec/codec_context.h"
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
// Overlap weights (centre, vertical, horizontal); each position sums to 8.
constexpr uint8_t kWc8[64] = {4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                              5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6,
                              6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
constexpr uint8_t kWv8[64] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr uint8_t kWh8[64] = {2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,
                              2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1,
                              1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};
constexpr uint8_t kWc4[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
constexpr uint8_t kWv4[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
constexpr uint8_t kWh4[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};

// ---------------------------------------------------------------------------
// Fetch helpers through the installed kernels.

// Kernel offset inside a group of four slots: whole, both halves, vertical,
// horizontal.
inline int HalfKind(int fx, int fy) { return fx ? (fy ? 1 : 3) : (fy ? 2 : 0); }

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline InterpolateFn Kernel(int base, int fx, int fy) {
  return InterpolatorAt(base + HalfKind(fx, fy));
}

// Field fetch: 8 wide, 4 lines two picture lines apart.
void FetchField(const uint8_t* plane, int width, int height, int x, int y, int vx, int vy, uint8_t* dst) {
  const int fx = VectorHalf(vx), fy = VectorHalf(vy);
  const int px = Clamp(x + VectorOffset(vx), 0, width - 8);
  const int py = Clamp(y + VectorOffset(vy), -kExtendedRows + 2 * fy, height + kExtendedRows - 7);
  Kernel(kSlotFieldWhole, fx, fy)(plane + ptrdiff_t(py) * width + px, dst, 2 * width, 2 * width);
}

struct Planes {
  uint8_t* p[3];
};

struct BlockPass {
  CodecContext* c;
  BlockInfo* field;
  int width, height, chromaWidth, chromaHeight, blocksAcross, blocksDown;
  bool flatMode;
  uint8_t* target[3];

  const BlockInfo& At(int i, int j) const { return field[j * blocksAcross + i]; }

  void FillFlat(const BlockInfo& b, int i, int j) {
    const int y = b.vector1Y & 0xFF, u = b.vector2X & 0xFF, v = b.vector2Y & 0xFF;
    uint8_t* t = target[0] + ptrdiff_t(8 * j) * width + 8 * i;
    for (int r = 0; r < 8; ++r) std::memset(t + r * width, y, 8);
    const int rows = c->chromaFormat == 1 ? 8 : 4;
    const int base = c->chromaFormat == 1 ? 8 * j : 4 * j;
    for (int r = 0; r < rows; ++r) {
      std::memset(target[1] + ptrdiff_t(base + r) * chromaWidth + 4 * i, u, 4);
      std::memset(target[2] + ptrdiff_t(base + r) * chromaWidth + 4 * i, v, 4);
    }
  }

  void SmoothChroma(int i, int row, bool left, bool above) {
    for (int p = 1; p <= 2; ++p) {
      uint8_t* t = target[p] + ptrdiff_t(row) * chromaWidth + 4 * i;
      if (left) KernelAt<kSlotSmoothChromaVerticalEdge>()(t, chromaWidth);
      if (above) KernelAt<kSlotSmoothChromaHorizontalEdge>()(t, chromaWidth);
    }
  }

  void BiPredictChroma(int p, int cx1, int cy1, int cx2, int cy2, int i, int fetchRow, int targetRow) {
    const uint8_t* cur = p == 1 ? c->currentU : c->currentV;
    const uint8_t* prev = p == 1 ? c->previousU : c->previousV;
    uint8_t* t = target[p] + ptrdiff_t(targetRow) * chromaWidth + 4 * i;
    alignas(16) uint8_t s[16];
    FetchChroma(cur, chromaWidth, chromaHeight, 4 * i, fetchRow, cx1, cy1, t, chromaWidth);
    FetchChroma(prev, chromaWidth, chromaHeight, 4 * i, fetchRow, cx2, cy2, s, 4);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) t[r * chromaWidth + x] = uint8_t((t[r * chromaWidth + x] + s[r * 4 + x] + 1) / 2);
  }

  int Run() {
    int result = 0;
    for (int j = 0; j < blocksDown; ++j) {
      for (int i = 0; i < blocksAcross; ++i) {
        const BlockInfo& b = At(i, j);
        const BlockInfo* L = i > 0 ? &At(i - 1, j) : nullptr;
        const BlockInfo* A = j > 0 ? &At(i, j - 1) : nullptr;
        bool leftOk = true, aboveOk = true;
        if (flatMode && b.flatOrPrevious) {
          FillFlat(b, i, j);
          continue;
        }
        if (c->regionMode) {
          leftOk = LeftEdgeAllowed(c, i, j);
          aboveOk = AboveEdgeAllowed(c, i, j);
        } else if (flatMode) {
          // Block-fill mode outside a region picture: flat neighbours carry
          // colours, not vectors, so no edge is smoothed against them.
          leftOk = L == nullptr || !L->flatOrPrevious;
          aboveOk = A == nullptr || !A->flatOrPrevious;
        }
        const bool previous = b.flatOrPrevious != 0;
        const uint8_t* refY = previous ? c->previousY : c->currentY;
        const uint8_t* refU = previous ? c->previousU : c->currentU;
        const uint8_t* refV = previous ? c->previousV : c->currentV;
        uint8_t* tY = target[0] + ptrdiff_t(8 * j) * width + 8 * i;
        const auto smoothLuma = [&] {
          KernelAt<kSlotSmoothLumaVerticalEdge>()(tY, width);
        };

        if (c->fieldPrediction == 1 && b.twoVectors && !b.flatOrPrevious) {
          if (!b.overlapLuma) {
            FetchField(c->currentY, width, height, 8 * i, 8 * j, b.vector1X, b.vector1Y, tY);
            FetchField(c->currentY, width, height, 8 * i, 8 * j, b.vector2X, b.vector2Y, tY + width);
          }
          if (leftOk && L && std::abs(L->vector1X - b.vector1X) > 1) smoothLuma();
          if (!b.overlapChroma) {
            const int cx = ChromaVector(b.vector2X);
            const int cy = ((b.vector1Y + b.vector2Y) >> 2) + 2048;
            const bool left = leftOk && L && std::abs(L->vector1X - b.vector2X) > 2;
            const bool above = aboveOk && A && std::abs(A->vector1Y - ((b.vector1Y + b.vector2Y) >> 1)) > 2;
            const int halves = c->chromaFormat == 1 ? 2 : 1;
            for (int h = 0; h < halves; ++h) {
              const int row = c->chromaFormat == 1 ? 8 * j + 4 * h : 4 * j;
              FetchChroma(c->currentU, chromaWidth, chromaHeight, 4 * i, row, cx, cy,
                          target[1] + ptrdiff_t(row) * chromaWidth + 4 * i, chromaWidth);
              FetchChroma(c->currentV, chromaWidth, chromaHeight, 4 * i, row, cx, cy,
                          target[2] + ptrdiff_t(row) * chromaWidth + 4 * i, chromaWidth);
              SmoothChroma(i, row, left, above);
            }
          }
        } else {
          const bool bi = b.twoVectors && b.flatOrPrevious;
          if (!b.overlapChroma) {
            const int cx1 = ChromaVector(b.vector1X), cy1 = ChromaVector(b.vector1Y);
            const int cx2 = ChromaVector(b.vector2X), cy2 = ChromaVector(b.vector2Y);
            const bool left = leftOk && L && std::abs(L->vector1X - b.vector1X) > 2;
            const bool above = aboveOk && A && std::abs(A->vector1Y - b.vector1Y) > 2;
            const int halves = c->chromaFormat == 1 ? 2 : 1;
            for (int h = 0; h < halves; ++h) {
              const int row = c->chromaFormat == 1 ? 8 * j + 4 * h : 4 * j;
              if (bi) {
                // The two-picture prediction of a 4:2:2 top half reads from
                // chroma row 4j, as the coded format defines it.
                const int fetchRow = c->chromaFormat == 1 && h == 0 ? 4 * j : row;
                BiPredictChroma(1, cx1, cy1, cx2, cy2, i, fetchRow, row);
                BiPredictChroma(2, cx1, cy1, cx2, cy2, i, fetchRow, row);
              } else {
                FetchChroma(refU, chromaWidth, chromaHeight, 4 * i, row, cx1, cy1,
                            target[1] + ptrdiff_t(row) * chromaWidth + 4 * i, chromaWidth);
                FetchChroma(refV, chromaWidth, chromaHeight, 4 * i, row, cx1, cy1,
                            target[2] + ptrdiff_t(row) * chromaWidth + 4 * i, chromaWidth);
              }
              SmoothChroma(i, row, left, above);
            }
          }
          if (!b.overlapLuma) {
            if (bi) {
              alignas(16) uint8_t a[64], p[64];
              FetchLuma(c->currentY, width, height, 8 * i, 8 * j, b.vector1X, b.vector1Y, a, 8);
              FetchLuma(c->previousY, width, height, 8 * i, 8 * j, b.vector2X, b.vector2Y, p, 8);
              KernelAt<kSlotAverageBlocks8x8>()(tY, a, p, width);
            } else {
              FetchLuma(refY, width, height, 8 * i, 8 * j, b.vector1X, b.vector1Y, tY, width);
            }
          }
          if (leftOk && L &&
              (std::abs(L->vector1X - b.vector1X) > 1 || (bi && std::abs(L->vector2X - b.vector2X) > 1)))
            smoothLuma();
        }
        if (b.overlapLuma || b.overlapChroma) result = 1;
      }
    }
    return result;
  }
};

// Map byte of the macroblock that holds luma block (i, j); positions outside
// the map (pictures whose height is not a multiple of 16) read as normal.
int MapByte(const CodecContext* c, int i, int j) {
  const int down = c->height >> 4, across = c->width >> 4;
  if ((i >> 1) >= across || (j >> 1) >= down || c->macroblockMap == nullptr) return 3;
  return c->macroblockMap[(i >> 1) * down + (j >> 1)];
}

bool EdgeAllowed(const CodecContext* c, int i, int j, int ni, int nj) {
  const int a = MapByte(c, i, j), b = MapByte(c, ni, nj);
  if (!c->blockFillMode) return (a == 0) == (b == 0);
  const BlockInfo* field = reinterpret_cast<const BlockInfo*>(c->motionField);
  if (field[nj * (c->width / 8) + ni].flatOrPrevious) return false;
  return (a == 3) == (b == 3);
}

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
void InterpolateDiagonal4x4(const uint8_t* s, uint8_t* d, int sp, int dp) { ChromaDiagonal(s, d, sp, dp); }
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
    out[k] = uint8_t((centre[k] * kWc8[k] + above[k] * kWv8[k] + left[k] * kWh8[k] + 4) >> 3);
}

void BlendOverlap4x4(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                     const uint8_t* right) {
  for (int r = 2; r < 4; ++r) std::memcpy(above + 4 * r, below + 4 * r, 4);
  for (int r = 0; r < 4; ++r) std::memcpy(left + 4 * r + 2, right + 4 * r + 2, 2);
  for (int k = 0; k < 16; ++k)
    out[k] = EighthClipTable[centre[k] * kWc4[k] + above[k] * kWv4[k] + left[k] * kWh4[k] - 1024];
}

void FetchLuma(const uint8_t* plane, int width, int height, int x, int y, int vx, int vy, uint8_t* dst,
               int dstPitch) {
  const int fx = VectorHalf(vx), fy = VectorHalf(vy);
  const int px = Clamp(x + VectorOffset(vx), 0, width - 8);
  const int py = Clamp(y + VectorOffset(vy), -kExtendedRows + fy, height + kExtendedRows - 8);
  Kernel(kSlotLumaWhole, fx, fy)(plane + ptrdiff_t(py) * width + px, dst, width, dstPitch);
}

void FetchChroma(const uint8_t* plane, int width, int height, int x, int y, int cx, int cy, uint8_t* dst,
                 int dstPitch) {
  const int fx = VectorHalf(cx), fy = VectorHalf(cy);
  const int px = Clamp(x + VectorOffset(cx), 0, width - 4);
  const int py = Clamp(y + VectorOffset(cy), -kExtendedRows + fy, height + kExtendedRows - 4);
  Kernel(kSlotChromaWhole, fx, fy)(plane + ptrdiff_t(py) * width + px, dst, width, dstPitch);
}

bool LeftEdgeAllowed(const CodecContext* c, int i, int j) { return i > 0 && EdgeAllowed(c, i, j, i - 1, j); }
bool AboveEdgeAllowed(const CodecContext* c, int i, int j) { return j > 0 && EdgeAllowed(c, i, j, i, j - 1); }

int MotionCompensate(CodecContext* c, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV) {
  int result = 0;
  if (c->chromaFormat == 0 || c->chromaFormat == 1) {
    BlockPass pass;
    pass.c = c;
    pass.field = MotionFieldOf(c);
    pass.width = c->width;
    pass.height = c->height;
    pass.chromaWidth = c->width / 2;
    pass.chromaHeight = c->chromaFormat == 0 ? c->height / 2 : c->height;
    pass.blocksAcross = c->width / 8;
    pass.blocksDown = c->height / 8;
    pass.flatMode = c->blockFillMode != 0;
    pass.target[0] = targetY;
    pass.target[1] = targetU;
    pass.target[2] = targetV;
    if (c->chromaFormat == 1) {
      const uint32_t bytes = uint32_t(pass.chromaWidth) * uint32_t(pass.chromaHeight);
      CallFillBytes(targetU, 0, bytes);
      CallFillBytes(targetV, 0, bytes);
    }
    result = pass.Run();
  }
  BlockFillPostFilterLuma(c, targetY, 0);
  BlockFillPostFilterChroma(c, targetU, 0, 1);
  BlockFillPostFilterChroma(c, targetV, 0, 0);
  return result;
}

int OverlappedBlockPass(CodecContext* c, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV) {
  const int width = c->width, height = c->height;
  const int bw = width / 8, bh = height / 8;
  const int cw = width / 2, ch = c->chromaFormat == 0 ? height / 2 : height;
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
        for (int k = 0; k < 5; ++k) FetchLuma(refY, width, height, 8 * i, 8 * j, vx[k], vy[k], p[k], 8);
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
            FetchChroma(refs[p], cw, ch, 4 * i, 4 * j, ChromaVector(vx[k]), ChromaVector(vy[k]), q[k], 4);
          OverlapAt(1)(out, q[0], q[1], q[2], q[3], q[4]);
          for (int r = 0; r < 4; ++r) std::memcpy(targets[p] + ptrdiff_t(4 * j + r) * cw + 4 * i, out + 4 * r, 4);
        }
      }
    }
  }
  return 0;
}

void InstallMotionKernels() {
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
