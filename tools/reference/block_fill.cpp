#include "tools/reference/block_fill.h"

#include <algorithm>
#include <cstring>

#include "tools/reference/format.h"
#include "tools/reference/transform.h"

namespace qvw::ref {

void ReconstructFillSquare(uint8_t* dst, const int16_t coefficients[64], int n, int w, int h, int pitch) {
  int16_t in[64], values[64];
  for (int i = 0; i < 64; ++i) in[i] = ZigzagRank(i) <= n ? coefficients[i] : 0;
  InverseDct(in, values);
  // Each value covers h/8 rows and w/8 columns (a square clipped to a
  // plane whose size is no multiple of 8 leaves its last few samples).
  const int sw = w / 8, sh = h / 8;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      for (int y = r * sh; y < (r + 1) * sh; ++y)
        for (int x = c * sw; x < (c + 1) * sw; ++x) {
          uint8_t& s = dst[y * pitch + x];
          s = Clip8(s + values[8 * r + c]);
        }
}

namespace {

using Edge = FlatEdge;

// The smoothing of a flat block's 8 lines of 8 samples towards the samples
// before (P) and after (N) each line, with sine-shaped ramps. The first
// kernels have no real P and the last no real N: each is mirrored about a
// running mean of the lines.
void SmoothFlatLines(uint8_t* p, int lineStep, int sampleStep, int cap, Edge edge) {
  int running = 0;
  for (int k = 0; k < 8; ++k) {
    uint8_t* s = p + k * lineStep;
    int sum = 0, mx = 0, mn = 255;
    for (int i = 0; i < 8; ++i) {
      const int v = s[i * sampleStep];
      sum += v;
      mx = std::max(mx, v);
      mn = std::min(mn, v);
    }
    const int g = (sum + 4) >> 3;
    running = (sum + 4 + running) >> 3;
    int before = s[-sampleStep], after = s[8 * sampleStep];
    if (edge == Edge::kFirst) before = 2 * running - after;
    if (edge == Edge::kLast) after = 2 * running - before;
    const int next = edge == Edge::kLast ? after : (after + g) >> 1;
    if (g == before || g == next) continue;
    int c = std::min({cap, 255 - mx, mn});
    int delta[8];
    const bool rising = g < before;  // the line sits below the sample before it
    c = std::min(c, rising ? before - g : g - before);
    const bool belowNext = g < next;
    c = std::min(c, belowNext ? next - g : g - next);
    if (c < 2) continue;
    const int a = (c * 207) >> 8, b = (c * 79) >> 8;
    const int w1 = (c * 243) >> 8, w2 = (c * 207) >> 8, w3 = (c * 150) >> 8, w4 = (c * 79) >> 8;
    if (rising == belowNext) {
      // Both neighbours on the same side: a bump towards them at both ends.
      const int sign = rising ? 1 : -1;
      const int bump[8] = {a, b, -b, -a, -a, -b, b, a};
      for (int i = 0; i < 8; ++i) delta[i] = sign * bump[i];
    } else {
      // A step from one side to the other: a ramp across the line.
      const int sign = rising ? 1 : -1;
      const int ramp[8] = {w1, w2, w3, w4, -w4, -w3, -w2, -w1};
      for (int i = 0; i < 8; ++i) delta[i] = sign * ramp[i];
    }
    for (int i = 0; i < 8; ++i) s[i * sampleStep] = uint8_t(s[i * sampleStep] + delta[i]);
  }
}

void AverageLinePair(uint8_t* a, uint8_t* b, int step) {
  for (int k = 0; k < 8; ++k) {
    const int v = (a[k * step] + b[k * step] + 1) >> 1;
    a[k * step] = b[k * step] = uint8_t(v);
  }
}

bool Flat(const SliceModel& m, int x, int y) { return m.block(x / 8, y / 8).flatOrPrevious != 0; }

// Whether a flat area at luma (x, y) smooths towards the area above or
// below it (vertical) and left or right (horizontal): always inside the
// block-fill area (map value 3); elsewhere not towards an area that is not
// flat where the map says the block-fill area lies beyond.
void Directions(const SliceModel& m, int x, int y, int down, int across, bool* doV, bool* doH) {
  *doV = *doH = true;
  if (m.MapAt(x, y) == 3) return;
  const int w = m.width(), h = m.height();
  if (y > 0 && !Flat(m, x, y - down)) *doV = m.MapAt(x, y - down) != 3;
  if (y + down < h && !Flat(m, x, y + down) && m.MapAt(x, y + down) == 3) *doV = false;
  if (x > 0 && !Flat(m, x - across, y)) *doH = m.MapAt(x - across, y) != 3;
  if (x + across < w && !Flat(m, x + across, y) && m.MapAt(x + across, y) == 3) *doH = false;
}

// The edge blends after block-fill decoding: the first lines on both sides
// of an edge between two flat areas, on the side of each that no coded
// square covers.
void BlendEdges(uint8_t* p, int pitch, bool aboveFlat, bool aboveUncoded, bool leftFlat, bool leftUncoded, bool self,
                bool alwaysFirstColumn) {
  if (aboveFlat) {
    if (aboveUncoded || self) AverageLinePair(p, p - pitch, 1);
    for (int k = 1; k <= 3; ++k) {
      if (self) AverageLinePair(p + (k - 1) * pitch, p + k * pitch, 1);
      if (aboveUncoded) AverageLinePair(p - k * pitch, p - (k + 1) * pitch, 1);
    }
  }
  if (leftFlat) {
    if (alwaysFirstColumn || leftUncoded || self) AverageLinePair(p, p - 1, pitch);
    for (int k = 0; k <= 2; ++k) {
      if (self) AverageLinePair(p + k, p + k + 1, pitch);
      if (leftUncoded) AverageLinePair(p - 1 - k, p - 2 - k, pitch);
    }
  }
}

}  // namespace

void PostFilterLuma(SliceModel& m, bool blockFillForm) {
  if (!m.regionMode || !m.blockFillMode) return;
  const int w = m.width(), h = m.height(), bw = w / 8;
  Plane& plane = m.target().y;
  std::vector<TextureRecord>& records = m.records(0);
  for (int y = 0; y + 8 <= h; y += 8)
    for (int x = 0; x + 8 <= w; x += 8) {
      const MotionRecord& b = m.block(x / 8, y / 8);
      if (!b.flatOrPrevious) continue;
      if (blockFillForm && records[size_t((y / 8) * bw + x / 8)].coded) continue;
      uint8_t* p = plane.Row(y) + x;
      for (int r = 0; r < 8; ++r) std::memset(p + r * w, uint8_t(b.vector1Y), 8);
      bool doV, doH;
      Directions(m, x, y, 8, 8, &doV, &doH);
      if (doV) SmoothColumns(p, w, 8, y == 0 ? Edge::kFirst : y + 8 < h ? Edge::kInterior : Edge::kLast);
      if (doH) SmoothRows(p, w, 8, x == 0 ? Edge::kFirst : x + 8 < w ? Edge::kInterior : Edge::kLast);
    }
  if (!blockFillForm) return;
  for (int y = 0; y + 8 <= h; y += 8)
    for (int x = 0; x + 8 <= w; x += 8) {
      if (!Flat(m, x, y)) continue;
      const size_t cell = size_t((y / 8) * bw + x / 8);
      const bool self = records[cell].coded == 0;
      const bool aboveFlat = y > 0 && Flat(m, x, y - 8), leftFlat = x > 0 && Flat(m, x - 8, y);
      BlendEdges(plane.Row(y) + x, w, aboveFlat, aboveFlat && records[cell - size_t(bw)].coded == 0, leftFlat,
                 leftFlat && records[cell - 1].coded == 0, self, false);
    }
}

void PostFilterChroma(SliceModel& m, bool blockFillForm, bool isU) {
  if (!m.regionMode || !m.blockFillMode) return;
  const int w = m.width(), h = m.height(), cw = m.chromaWidth();
  // One 8x8 chroma area per 16x16 luma macroblock (4:2:0) or 16x8 luma
  // area (4:2:2), with one block record each, in order. (Only whole areas:
  // a picture whose width is no multiple of 16 leaves its last columns.)
  const bool fourTwoZero = m.chromaFormat() == 0;
  const int down = fourTwoZero ? 16 : 8;
  Plane& plane = isU ? m.target().u : m.target().v;
  std::vector<TextureRecord>& records = m.records(isU ? 1 : 2);
  const size_t perRow = size_t(w / 16);
  auto areaAt = [&](int x, int y) { return plane.Row(fourTwoZero ? y / 2 : y) + x / 2; };
  size_t r = 0;
  for (int y = 0; y + down <= h; y += down)
    for (int x = 0; x + 16 <= w; x += 16, ++r) {
      const MotionRecord& b = m.block(x / 8, y / 8);
      if (!b.flatOrPrevious) continue;
      if (blockFillForm && records[r].coded) continue;
      uint8_t* p = areaAt(x, y);
      std::memset(p, uint8_t(isU ? b.vector2X : b.vector2Y), 8);
      bool doV, doH;
      Directions(m, x, y, down, 16, &doV, &doH);
      if (doV) SmoothColumns(p, cw, 4, y == 0 ? Edge::kFirst : y + 16 < h ? Edge::kInterior : Edge::kLast);
      if (doH) SmoothRows(p, cw, 4, x == 0 ? Edge::kFirst : x + 8 < w ? Edge::kInterior : Edge::kLast);
    }
  if (!blockFillForm) return;
  r = 0;
  for (int y = 0; y + down <= h; y += down)
    for (int x = 0; x + 16 <= w; x += 16, ++r) {
      if (!Flat(m, x, y)) continue;
      const bool self = records[r].coded == 0;
      const bool aboveFlat = y > 0 && Flat(m, x, y - 8), leftFlat = x > 0 && Flat(m, x - 8, y);
      BlendEdges(areaAt(x, y), cw, aboveFlat, aboveFlat && records[r - perRow].coded == 0, leftFlat,
                 leftFlat && records[r - 1].coded == 0, self, true);
    }
}

void SmoothRows(uint8_t* p, int pitch, int cap, FlatEdge edge) { SmoothFlatLines(p, pitch, 1, cap, edge); }
void SmoothColumns(uint8_t* p, int pitch, int cap, FlatEdge edge) { SmoothFlatLines(p, 1, pitch, cap, edge); }

}  // namespace qvw::ref
