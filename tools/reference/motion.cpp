#include "tools/reference/motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/reference/block_fill.h"
#include "tools/reference/transform.h"

namespace qvw::ref {

namespace {

constexpr int kBorderRows = 31;

// The plane of the same kind in a neighbour's current or previous picture.
Plane& NeighbourPlane(SliceModel& n, bool current, int k) {
  return (current ? n.current() : n.previous()).plane(k);
}

// A neighbour lends rows of its own plane only: a row beyond its first or
// last is its nearest (the rows beyond are the neighbour's own border rows,
// which it rewrites for its own pictures while this slice reads).
const uint8_t* NeighbourRow(const Plane& n, int row) { return n.Row(std::clamp(row, 0, n.height() - 1)); }

void ExtendPlane(SliceModel& m, Plane& p, int k, bool given) {
  const size_t w = size_t(p.width());
  const int h = p.height();
  for (int r = 1; r <= kBorderRows; ++r) {
    // A slice above lends its rows counted with this slice's own height.
    const uint8_t* from =
        m.above && m.above->height() >= 64 ? NeighbourRow(NeighbourPlane(*m.above, given, k), h - r) : p.Row(r);
    std::memcpy(p.Row(-r), from, w);
  }
  for (int r = 0; r < kBorderRows; ++r) {
    const uint8_t* from;
    if (m.below && m.below->height() >= 64) {
      const Plane& n = NeighbourPlane(*m.below, given, k);
      // Outside region pictures the reference's chroma takes every other
      // row of the slice below, from its second on: the row r + 1 luma
      // widths into its chroma plane, less one chroma width.
      if (given && k > 0 && m.regionMode == 0)
        from = n.Origin() + std::min(ptrdiff_t(r + 1) * m.width() - p.width(), ptrdiff_t(n.height() - 1) * p.width());
      else
        from = NeighbourRow(n, r);
    } else {
      from = p.Row(h - 2 - r);
    }
    std::memcpy(p.Row(h + r), from, w);
  }
}

// clip(128 + d / k), the quotient rounded half away from zero: the chroma
// interpolations and the small overlap blend round this way.
uint8_t Centred(int d, int k) {
  const int q = d >= 0 ? (d + k / 2) / k : -((-d + k / 2) / k);
  return Clip8(128 + q);
}

// A w x h fetch whose whole-sample position is src, with the half-sample
// flags of its vector: the horizontal half interpolates with the sample to
// the left, the vertical half with the sample one source pitch up.
void Fetch(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int w, int h, int fx, int fy, bool chroma) {
  for (int r = 0; r < h; ++r, src += srcPitch, dst += dstPitch) {
    const uint8_t* above = src - srcPitch;
    if (!fx && !fy) {
      for (int c = 0; c < w; ++c) dst[c] = src[c];
    } else if (fx && !fy) {
      for (int c = 0; c < w; ++c) dst[c] = chroma ? Centred(src[c - 1] + src[c] - 256, 2) : (src[c - 1] + src[c] + 1) >> 1;
    } else if (!fx) {
      for (int c = 0; c < w; ++c) dst[c] = chroma ? Centred(above[c] + src[c] - 256, 2) : (above[c] + src[c] + 1) >> 1;
    } else {
      for (int c = 0; c < w; ++c) {
        const int l = src[c - 1], p = src[c], a = above[c], al = above[c - 1];
        dst[c] = chroma ? Centred(al + a + l + p - 512, 4) : (((l + p + 1) >> 1) + ((al + a + 1) >> 1) + 1) >> 1;
      }
    }
  }
}

// Whether a fetch of w x h samples at whole-sample position (x, y), rows
// rowStep apart, with its half-sample flags, reads only within the plane's
// columns and its border rows: the format leaves other reads undefined, so
// a writer must never need them.
bool Inside(const Plane& plane, int x, int y, int w, int h, int fx, int fy, int rowStep) {
  return x - fx >= 0 && x + w <= plane.width() && y - fy * rowStep >= -kBorderRows &&
         y + (h - 1) * rowStep < plane.height() + kBorderRows;
}

void FetchChroma4x4(const Plane& plane, int x, int y, int cx, int cy, uint8_t* out, int outPitch) {
  const uint8_t* src = plane.Row(y + VectorOffset(cy)) + x + VectorOffset(cx);
  Fetch(src, plane.width(), out, outPitch, 4, 4, VectorHalf(cx), VectorHalf(cy), true);
}

// The fetches of the prediction passes, checked: a read outside is counted
// in the model and gives grey.
void Chroma4x4(SliceModel& m, const Plane& plane, int x, int y, int cx, int cy, uint8_t* out, int outPitch) {
  if (!Inside(plane, x + VectorOffset(cx), y + VectorOffset(cy), 4, 4, VectorHalf(cx), VectorHalf(cy), 1)) {
    ++m.readsOutside;
    for (int r = 0; r < 4; ++r) std::memset(out + r * outPitch, 128, 4);
    return;
  }
  FetchChroma4x4(plane, x, y, cx, cy, out, outPitch);
}

void Luma8x8(SliceModel& m, const Plane& plane, int x, int y, int vx, int vy, uint8_t* out, int outPitch) {
  if (!Inside(plane, x + VectorOffset(vx), y + VectorOffset(vy), 8, 8, VectorHalf(vx), VectorHalf(vy), 1)) {
    ++m.readsOutside;
    for (int r = 0; r < 8; ++r) std::memset(out + r * outPitch, 128, 8);
    return;
  }
  FetchLuma8x8(plane, x, y, vx, vy, out, outPitch);
}

// One field of a block: 8 x 4 samples every other line.
void Field8x4(SliceModel& m, const Plane& plane, int x, int y, int vx, int vy, uint8_t* out) {
  const int w = plane.width();
  const int sx = x + VectorOffset(vx), sy = y + VectorOffset(vy);
  if (!Inside(plane, sx, sy, 8, 4, VectorHalf(vx), VectorHalf(vy), 2)) {
    ++m.readsOutside;
    for (int r = 0; r < 4; ++r) std::memset(out + r * 2 * w, 128, 8);
    return;
  }
  Fetch(plane.Row(sy) + sx, 2 * w, out, 2 * w, 8, 4, VectorHalf(vx), VectorHalf(vy), false);
}

// [1 2 1] across an edge, along `count` lines, over the samples first..last
// (offsets in `across` steps from p), each new value from the smoothed one
// before it and the old ones at and after it.
void SmoothAcross(uint8_t* p, int across, int along, int count, int first, int last) {
  for (int k = 0; k < count; ++k) {
    uint8_t* line = p + k * along;
    int before = line[(first - 1) * across];
    for (int x = first; x <= last; ++x) {
      const int here = line[x * across], after = line[(x + 1) * across];
      before = (before + 2 * here + after + 1) >> 2;
      line[x * across] = uint8_t(before);
    }
  }
}
void SmoothLumaVerticalEdge(uint8_t* p, int pitch) { SmoothAcross(p, 1, pitch, 8, -4, 3); }
void SmoothChromaVerticalEdge(uint8_t* p, int pitch) { SmoothAcross(p, 1, pitch, 4, -3, 2); }
void SmoothChromaHorizontalEdge(uint8_t* p, int pitch) { SmoothAcross(p, pitch, 1, 4, -3, 2); }

// Region pictures: whether the edge between block (i, j) and its left (or
// upper) neighbour (i2, j2) may be smoothed.
bool EdgeAllowed(const SliceModel& m, int i, int j, int i2, int j2) {
  const uint8_t here = m.MapAt(8 * i, 8 * j), there = m.MapAt(8 * i2, 8 * j2);
  if (!m.blockFillMode) return (here == 0) == (there == 0);
  if (m.block(i2, j2).flatOrPrevious) return false;
  return (here == 3) == (there == 3);
}

constexpr int kWc8[64] = {4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5,
                          5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
constexpr int kWv8[64] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr int kWh8[64] = {2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2,
                          2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};
constexpr int kWc4[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
constexpr int kWv4[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
constexpr int kWh4[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};

// The vertical neighbours' prediction takes the upper half from the block
// above's vector and the lower half from the block below's; the horizontal
// one the left half from the left block's and the right half from the
// right block's.
void BlendOverlap(uint8_t* out, const uint8_t* centre, const uint8_t* above, const uint8_t* below,
                  const uint8_t* left, const uint8_t* right, int n) {
  const int half = n / 2;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const int i = r * n + c;
      const int v = r < half ? above[i] : below[i];
      const int h = c < half ? left[i] : right[i];
      if (n == 8) {
        out[i] = uint8_t((centre[i] * kWc8[i] + v * kWv8[i] + h * kWh8[i] + 4) >> 3);
      } else {
        out[i] = Centred(centre[i] * kWc4[i] + v * kWv4[i] + h * kWh4[i] - 1024, 8);
      }
    }
}

}  // namespace

void ExtendReferenceBorders(SliceModel& m) {
  for (int k = 0; k < 3; ++k) ExtendPlane(m, m.current().plane(k), k, true);
  for (int k = 0; k < 3; ++k) ExtendPlane(m, m.previous().plane(k), k, false);
}

void FetchLuma8x8(const Plane& plane, int x, int y, int vx, int vy, uint8_t* out, int outPitch) {
  const uint8_t* src = plane.Row(y + VectorOffset(vy)) + x + VectorOffset(vx);
  Fetch(src, plane.width(), out, outPitch, 8, 8, VectorHalf(vx), VectorHalf(vy), false);
}

bool MotionCompensate(SliceModel& m) {
  const int bw = m.width() / 8, bh = m.height() / 8;
  const bool fourTwoTwo = m.chromaFormat() == 1;
  PictureBuffer& target = m.target();
  PictureBuffer& current = m.current();
  PictureBuffer& previous = m.previous();
  const int w = m.width(), cw = m.chromaWidth();
  bool left = false;
  if (m.chromaFormat() == 0 || fourTwoTwo) {
    if (fourTwoTwo) {
      std::memset(target.u.Origin(), 0, size_t(cw) * size_t(m.chromaHeight()));
      std::memset(target.v.Origin(), 0, size_t(cw) * size_t(m.chromaHeight()));
    }
    for (int j = 0; j < bh; ++j)
      for (int i = 0; i < bw; ++i) {
        const MotionRecord& b = m.block(i, j);
        uint8_t* lumaAt = target.y.Row(8 * j) + 8 * i;
        // The chroma 4x4 areas of the block: one in 4:2:0, two stacked in
        // 4:2:2 (a top half at chroma row 8j and a bottom half at 8j + 4).
        const int halves = fourTwoTwo ? 2 : 1;
        auto chromaRow = [&](int half) { return fourTwoTwo ? 8 * j + 4 * half : 4 * j; };
        bool leftOk = true, aboveOk = true;
        if (m.regionMode) {
          if (m.blockFillMode && b.flatOrPrevious) {
            for (int r = 0; r < 8; ++r) std::memset(lumaAt + r * w, uint8_t(b.vector1Y), 8);
            for (int r = 0; r < 4 * halves; ++r) {
              std::memset(target.u.Row(chromaRow(0) + r) + 4 * i, uint8_t(b.vector2X), 4);
              std::memset(target.v.Row(chromaRow(0) + r) + 4 * i, uint8_t(b.vector2Y), 4);
            }
            continue;
          }
          leftOk = i > 0 && EdgeAllowed(m, i, j, i - 1, j);
          aboveOk = j > 0 && EdgeAllowed(m, i, j, i, j - 1);
        }
        const MotionRecord* L = i > 0 ? &m.block(i - 1, j) : nullptr;
        const MotionRecord* A = j > 0 ? &m.block(i, j - 1) : nullptr;
        PictureBuffer& ref = b.flatOrPrevious ? previous : current;
        auto smoothChroma = [&](int half, bool vertical, bool horizontal) {
          uint8_t* u = target.u.Row(chromaRow(half)) + 4 * i;
          uint8_t* v = target.v.Row(chromaRow(half)) + 4 * i;
          if (vertical) {
            SmoothChromaVerticalEdge(u, cw);
            SmoothChromaVerticalEdge(v, cw);
          }
          if (horizontal) {
            SmoothChromaHorizontalEdge(u, cw);
            SmoothChromaHorizontalEdge(v, cw);
          }
        };
        if (b.twoVectors && !b.flatOrPrevious) {
          // Field prediction: the even lines from vector 1, the odd lines
          // from vector 2, each within its field from the block's top-left.
          if (!b.overlapLuma) {
            Field8x4(m, ref.y, 8 * i, 8 * j, b.vector1X, b.vector1Y, lumaAt);
            Field8x4(m, ref.y, 8 * i, 8 * j, b.vector2X, b.vector2Y, lumaAt + w);
          }
          if (leftOk && i > 0 && std::abs(L->vector1X - b.vector1X) > 1) SmoothLumaVerticalEdge(lumaAt, w);
          if (!b.overlapChroma) {
            const int cx = (b.vector2X >> 1) + 2048, cy = ((b.vector1Y + b.vector2Y) >> 2) + 2048;
            for (int half = 0; half < halves; ++half) {
              Chroma4x4(m, current.u, 4 * i, chromaRow(half), cx, cy, target.u.Row(chromaRow(half)) + 4 * i, cw);
              Chroma4x4(m, current.v, 4 * i, chromaRow(half), cx, cy, target.v.Row(chromaRow(half)) + 4 * i, cw);
              smoothChroma(half, leftOk && i > 0 && std::abs(L->vector1X - b.vector2X) > 2,
                           aboveOk && j > 0 && std::abs(A->vector1Y - ((b.vector1Y + b.vector2Y) >> 1)) > 2);
            }
          }
        } else {
          const bool bi = b.twoVectors && b.flatOrPrevious;
          if (!b.overlapChroma) {
            const int cx1 = ChromaVector(b.vector1X), cy1 = ChromaVector(b.vector1Y);
            const int cx2 = ChromaVector(b.vector2X), cy2 = ChromaVector(b.vector2Y);
            for (int half = 0; half < halves; ++half) {
              const int row = chromaRow(half);
              for (int k = 1; k <= 2; ++k) {
                Plane& t = target.plane(k);
                uint8_t* dst = t.Row(row) + 4 * i;
                if (bi) {
                  // Bi-prediction reads a 4:2:2 top half from chroma row 4j.
                  const int from = fourTwoTwo && half == 0 ? 4 * j : row;
                  uint8_t second[16];
                  Chroma4x4(m, current.plane(k), 4 * i, from, cx1, cy1, dst, cw);
                  Chroma4x4(m, previous.plane(k), 4 * i, from, cx2, cy2, second, 4);
                  for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) dst[r * cw + c] = uint8_t((dst[r * cw + c] + second[r * 4 + c] + 1) / 2);
                } else {
                  Chroma4x4(m, ref.plane(k), 4 * i, row, cx1, cy1, dst, cw);
                }
              }
              smoothChroma(half, leftOk && i > 0 && std::abs(L->vector1X - b.vector1X) > 2,
                           aboveOk && j > 0 && std::abs(A->vector1Y - b.vector1Y) > 2);
            }
          }
          if (!b.overlapLuma) {
            if (bi) {
              uint8_t first[64], second[64];
              Luma8x8(m, current.y, 8 * i, 8 * j, b.vector1X, b.vector1Y, first, 8);
              Luma8x8(m, previous.y, 8 * i, 8 * j, b.vector2X, b.vector2Y, second, 8);
              for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) lumaAt[r * w + c] = uint8_t((first[r * 8 + c] + second[r * 8 + c] + 1) >> 1);
            } else {
              Luma8x8(m, ref.y, 8 * i, 8 * j, b.vector1X, b.vector1Y, lumaAt, w);
            }
          }
          if (leftOk && i > 0 &&
              (std::abs(L->vector1X - b.vector1X) > 1 || (bi && std::abs(L->vector2X - b.vector2X) > 1)))
            SmoothLumaVerticalEdge(lumaAt, w);
        }
        if (b.overlapLuma || b.overlapChroma) left = true;
      }
  }
  PostFilterLuma(m, false);
  PostFilterChroma(m, false, true);
  PostFilterChroma(m, false, false);
  return left;
}

void OverlappedBlockPass(SliceModel& m) {
  const int bw = m.width() / 8, bh = m.height() / 8;
  PictureBuffer& ref = m.current();
  PictureBuffer& target = m.target();
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) {
      const MotionRecord& b = m.block(i, j);
      if (!b.overlapLuma && !b.overlapChroma) continue;
      // Own, above, below, left, right: a neighbour outside the picture or
      // with two vectors lends the block's own vector 1.
      int vx[5], vy[5];
      const int di[5] = {0, 0, 0, -1, 1}, dj[5] = {0, -1, 1, 0, 0};
      for (int n = 0; n < 5; ++n) {
        const int ni = i + di[n], nj = j + dj[n];
        const bool use = n > 0 && ni >= 0 && ni < bw && nj >= 0 && nj < bh && !m.block(ni, nj).twoVectors;
        const MotionRecord& from = use ? m.block(ni, nj) : b;
        vx[n] = from.vector1X;
        vy[n] = from.vector1Y;
      }
      if (b.overlapLuma) {
        uint8_t pred[5][64], out[64];
        for (int n = 0; n < 5; ++n) Luma8x8(m, ref.y, 8 * i, 8 * j, vx[n], vy[n], pred[n], 8);
        BlendOverlap(out, pred[0], pred[1], pred[2], pred[3], pred[4], 8);
        for (int r = 0; r < 8; ++r) std::memcpy(target.y.Row(8 * j + r) + 8 * i, out + 8 * r, 8);
      }
      if (b.overlapChroma) {
        for (int k = 1; k <= 2; ++k) {
          uint8_t pred[5][16], out[16];
          for (int n = 0; n < 5; ++n)
            Chroma4x4(m, ref.plane(k), 4 * i, 4 * j, ChromaVector(vx[n]), ChromaVector(vy[n]), pred[n], 4);
          BlendOverlap(out, pred[0], pred[1], pred[2], pred[3], pred[4], 4);
          for (int r = 0; r < 4; ++r) std::memcpy(target.plane(k).Row(4 * j + r) + 4 * i, out + 4 * r, 4);
        }
      }
    }
}

}  // namespace qvw::ref
