#include "tools/reference/texture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/reference/format.h"
#include "tools/reference/transform.h"

namespace qvw::ref {

void Dequantise(const int16_t* levels, int count, int set, int quantIndex, int dcMultiplier, int dcOffset,
                int16_t out[64]) {
  std::memset(out, 0, 64 * sizeof(int16_t));
  if (count > 64) return;
  out[0] = int16_t(uint16_t(unsigned(dcMultiplier * levels[0] + dcOffset)));
  for (int i = 1; i < count; ++i) {
    const int v = levels[i];
    if (v == 0) continue;
    const int c = ZigzagRaster(i);
    const int magnitude = (std::abs(v) * QuantEntry(set, quantIndex, c) + 3) >> 3;
    out[c] = int16_t(uint16_t(unsigned(v < 0 ? -magnitude : magnitude)));
  }
}

void AddResidual(uint8_t* dst, const int16_t residual[64], int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[r * pitch + c] = Clip8(dst[r * pitch + c] + residual[8 * r + c]);
}

namespace {

// The lines of a flat macroblock in the order they are made, each with the
// row of values it takes: in frame order line pairs (2k, 2k + 1); in field
// order the top field's pairs (4k, 4k + 2), then the bottom field's
// (4k + 1, 4k + 3), each followed by the next pair of the other field.
template <class Pixel>
void FlatArea(uint8_t* dst, const int16_t values[64], int pitch, bool frameCoded, Pixel pixel) {
  const int step = frameCoded ? 1 : 2;  // the line above in the same field
  auto pair = [&](int first, int valueRow) {
    const int second = first + step;
    for (int c = 0; c < 16; c += 2) {
      const int v = values[8 * valueRow + c / 2];
      const int at[4][2] = {{first, c}, {first, c + 1}, {second, c}, {second, c + 1}};
      for (const auto& a : at) {
        uint8_t* p = dst + a[0] * pitch + a[1];
        pixel(p, p[-step * pitch], p[-1], v);
      }
    }
  };
  if (frameCoded) {
    for (int k = 0; k < 8; ++k) pair(2 * k, k);
  } else {
    for (int k = 0; k < 4; ++k) {
      pair(4 * k, k);
      pair(4 * k + 1, 4 + k);
    }
  }
}

}  // namespace

void PutFlatMacroblock(uint8_t* dst, const int16_t values[64], int pitch, bool frameCoded) {
  FlatArea(dst, values, pitch, frameCoded,
           [](uint8_t* p, int up, int left, int v) { *p = Clip8((up + left + 30 * v + 16) >> 5); });
}

void PutFlatResidual(uint8_t* dst, const int16_t values[64], int pitch, bool frameCoded) {
  FlatArea(dst, values, pitch, frameCoded,
           [](uint8_t* p, int up, int left, int v) { *p = Clip8((up + left + 30 * (*p + v) + 16) >> 5); });
}

namespace {

constexpr int kBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
constexpr int kTc[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};

// The deringing of one block: a 10x10 window of the samples around it; the
// samples on the same side of the window's mid-level as all eight
// neighbours are smoothed, each change limited to threshold / 4.
void DeringBlock(const uint8_t window[100], int threshold, uint8_t* dst, int pitch) {
  int mx = 0, mn = 255;
  for (int i = 0; i < 100; ++i) {
    mx = std::max(mx, int(window[i]));
    mn = std::min(mn, int(window[i]));
  }
  if (mx - mn < threshold) return;
  const int th = (mx + mn + 1) >> 1;
  uint8_t side[100];
  for (int i = 0; i < 100; ++i) side[i] = window[i] >= th;
  const int limit = threshold >> 2;
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      bool same = true;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) same = same && side[(r + dr) * 10 + c + dc] == side[r * 10 + c];
      if (!same) continue;
      auto w = [&](int dr, int dc) { return int(window[(r + dr) * 10 + c + dc]); };
      const int corners = w(-1, -1) + w(-1, 1) + w(1, -1) + w(1, 1);
      const int edges = w(-1, 0) + w(1, 0) + w(0, -1) + w(0, 1);
      const int centre = w(0, 0);
      const int f = (corners + 2 * edges + 4 * centre + 7) >> 4;
      dst[(r - 1) * pitch + c - 1] = uint8_t(std::clamp(f, centre - limit, centre + limit));
    }
}

void DeringInPicture(uint8_t* dst, int pitch, int s, int bx, int vrow, int bw, int bh) {
  uint8_t window[100];
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) window[r * 10 + c] = dst[(r - 1) * pitch + c - 1];
  if (bx == 0)
    for (int r = 0; r < 10; ++r) window[r * 10] = window[r * 10 + 1];
  if (vrow == 0) std::memcpy(window, window + 10, 10);
  if (bx == bw - 1)
    for (int r = 0; r < 10; ++r) window[r * 10 + 9] = window[r * 10 + 8];
  if (vrow == bh - 1) std::memcpy(window + 90, window + 80, 10);
  DeringBlock(window, QuantScale(s) >> 1, dst, pitch);
}

// Smooths the two samples on each side of an edge, each from its old
// neighbours: p = (pp + q + 14 p + 7) >> 4, q = (qq + p + 14 q + 7) >> 4.
// across: step between the samples that cross the edge; along: step to the
// next of the 8 lines.
void SmoothEdge(uint8_t* q0, int across, int along) {
  for (int k = 0; k < 8; ++k) {
    uint8_t* q = q0 + k * along;
    const int pp = q[-2 * across], p = q[-across], qq = q[across], qv = q[0];
    q[-across] = uint8_t((pp + qv + 14 * p + 7) >> 4);
    q[0] = uint8_t((qq + p + 14 * qv + 7) >> 4);
  }
}

// The adaptive filter across an edge of strength s, 8 lines long.
void FilterEdge(uint8_t* q0, int across, int along, int s, bool luma) {
  const int beta = kBeta[s], tc = kTc[s];
  for (int k = 0; k < 8; ++k) {
    uint8_t* e = q0 + k * along;
    auto at = [&](int i) -> uint8_t& { return e[i * across]; };  // q_i at i >= 0, p_(-1-i) below
    const int p0 = at(-1), p1 = at(-2), p2 = at(-3), p3 = at(-4);
    const int q0v = at(0), q1 = at(1), q2 = at(2), q3 = at(3);
    if (std::abs(q0v - q1) > beta || std::abs(p0 - p1) > beta) continue;
    auto delta = [&](int c) {
      const int d = std::clamp((4 * (q0v - p0) + 4 - q1 + p1) >> 3, -c, c);
      at(-1) = Clip8(p0 + d);
      at(0) = Clip8(q0v - d);
    };
    auto correctP1 = [&] { at(-2) = uint8_t(p1 + std::clamp((p2 - 2 * p1 + p0) >> 1, -tc, tc)); };
    auto correctQ1 = [&] { at(1) = uint8_t(q1 + std::clamp((q2 - 2 * q1 + q0v) >> 1, -tc, tc)); };
    const int n = 11 - (s >> 1);
    const int limit = n < 6 ? n : 6;
    int aq = 2, ap = 2;
    while (aq < limit && std::abs(q0v - at(aq)) <= beta) ++aq;
    while (ap < limit && std::abs(p0 - at(-1 - ap)) <= beta) ++ap;
    if (n < 6) {
      delta((ap + aq + 2 * tc) >> 1);
      continue;
    }
    if (ap + aq == 12) {
      const int d = std::abs(q0v - p0);
      if (d > 1 && d < 3 * s) {
        const int np0 = (25 * (p2 + q1) + 26 * (p1 + p0 + q0v) + 64) >> 7;
        const int np1 = (25 * (p3 + q0v) + 26 * (np0 + p2 + p1) + 64) >> 7;
        const int nq0 = (25 * (p1 + q2) + 26 * (p0 + q1 + q0v) + 64) >> 7;
        const int nq1 = (25 * (q3 + p0) + 26 * (nq0 + q2 + q1) + 64) >> 7;
        at(-1) = uint8_t(np0);
        at(-2) = uint8_t(np1);
        at(0) = uint8_t(nq0);
        at(1) = uint8_t(nq1);
        if (luma) {
          at(-3) = uint8_t((25 * np0 + 51 * p2 + 26 * (np1 + p3) + 64) >> 7);
          at(2) = uint8_t((25 * nq0 + 51 * q2 + 26 * (nq1 + q3) + 64) >> 7);
        }
      } else {
        delta(tc + 6);
        correctP1();
        correctQ1();
      }
      continue;
    }
    delta((ap + aq + 2 * tc) >> 1);
    if (ap == 6) correctP1();
    if (aq == 6) correctQ1();
  }
}

// The filters of block (bx, by), reached from block (fromX, fromY) whose
// top-left sample is at from. The filters count a plane's width as 8 x bw
// (which differs from the plane's own where that is no multiple of 8): the
// block filtered lies where that pitch puts it from the block just decoded,
// and its rows lie that far apart.
void DeblockBlock(const TexturePlane& p, int bx, int by, int fromX, int fromY, uint8_t* from) {
  const TextureRecord& b = p.records[by * p.bw + bx];
  int s = b.quantIndex;
  const bool coded = b.coded || b.flat;
  if (b.flat) s = std::min(2 * s, 15);
  const int width = 8 * p.bw;
  uint8_t* dst = from + (by - fromY) * 8 * width + (bx - fromX) * 8;
  int pitch = width, vrow = by, a = by;
  if (coded && b.plane == 0 && b.frameCoded == 0) {
    pitch = 2 * width;
    a = by - 1;
    if (by % 2 == 0) {
      vrow = p.bh - 1;
    } else {
      dst -= 7 * width;
      if (by != p.bh - 1) vrow = by - 1;
    }
  }
  // The block above is the one a block row up; a field block of the first
  // row filters its top edge against the margin rows, with nothing above it
  // (an uncoded, non-intra block).
  static const TextureRecord kNothing;
  const TextureRecord* above = by > 0 ? &p.records[(by - 1) * p.bw + bx] : &kNothing;
  const TextureRecord* left = bx > 0 ? &p.records[by * p.bw + bx - 1] : &kNothing;
  const int sv = a > 0 ? std::max(s, int(above->quantIndex)) : s;
  const int sh = bx > 0 ? std::max(s, int(left->quantIndex)) : s;
  if (sv == 0 && sh == 0) return;
  const bool luma = b.plane == 0;
  if (coded) DeringInPicture(dst, pitch, std::max(sv, sh), bx, vrow, p.bw, p.bh);
  if (vrow > 0 && sv > 3 && (coded || above->coded || above->flat)) {
    if (sv > 10 || b.intra || above->intra) SmoothEdge(dst, pitch, 1);
    FilterEdge(dst, pitch, 1, sv, luma);
  }
  if (bx > 0 && sh > 3 && (coded || left->coded || left->flat)) {
    if (sh > 10 || b.intra || left->intra) SmoothEdge(dst, 1, pitch);
    FilterEdge(dst, 1, pitch, sh, luma);
  }
}

}  // namespace

void DeblockAfterBlock(const TexturePlane& p, int bx, int by) {
  uint8_t* at = p.At(bx, by);
  if (bx > 0 && by > 0) DeblockBlock(p, bx - 1, by - 1, bx, by, at);
  if (bx == p.bw - 1 && by > 0) DeblockBlock(p, bx, by - 1, bx, by, at);
  if (by == p.bh - 1 && bx > 0) DeblockBlock(p, bx - 1, by, bx, by, at);
  if (bx == p.bw - 1 && by == p.bh - 1) DeblockBlock(p, bx, by, bx, by, at);
}

namespace {

void RegionDeblockBlock(const SliceModel& m, const TexturePlane& p, int plane, int bx, int by, int fromX, int fromY,
                        uint8_t* from) {
  const int rows = m.macroblockRows(), columns = m.macroblockColumns();
  const int column = plane == 0 ? bx >> 1 : bx;
  const int row = plane == 0 ? by >> 1 : m.chromaFormat() == 0 ? by : by >> 1;
  if (column == 0 || column == columns - 1) return;
  const std::vector<uint8_t>& map = m.macroblockMap();
  auto at = [&](int c, int r) { return map[size_t(c) * size_t(rows) + size_t(r)]; };
  const uint8_t v = at(column, row);
  if (v == 3) {
    if ((row > 0 && at(column, row - 1) != 3) || at(column - 1, row) != 3) return;
  } else {
    for (int dc = -1; dc <= 1; ++dc)
      for (int dr = -1; dr <= 1; ++dr) {
        const int c = column + dc, r = row + dr;
        if ((dc || dr) && c >= 0 && c < columns && r >= 0 && r < rows && at(c, r) == 3) return;
      }
  }
  DeblockBlock(p, bx, by, fromX, fromY, from);
}

}  // namespace

void RegionDeblockAfterBlock(const SliceModel& m, const TexturePlane& p, int plane, int bx, int by) {
  if (by % 2 == 0) return;
  uint8_t* at = p.At(bx, by);
  auto pair = [&](int x, int y) {
    RegionDeblockBlock(m, p, plane, x, y, bx, by, at);
    RegionDeblockBlock(m, p, plane, x, y + 1, bx, by, at);
  };
  if (bx > 0 && by > 2) pair(bx - 1, by - 3);
  if (bx == p.bw - 1 && by > 2) pair(bx, by - 3);
  if (by == p.bh - 1 && bx > 0) pair(bx - 1, by - 1);
  if (bx == p.bw - 1 && by == p.bh - 1) pair(bx, by - 1);
}

}  // namespace qvw::ref
