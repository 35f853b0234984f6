/*
 * Smooths 8x8 blocks and whole planes by amounts judged from nearby samples. The Lee entry points
 * each hand a sampling function to one shared core, which turns the 3x3 sums into mean and
 * variance and pulls the pixel towards the mean. The quadrant smoother measures its four
 * quadrants, has the edge map built, and then mixes neighbours where the map is clear. The edge
 * map and the median filter's copy are process-wide and unlocked, so calls that use them must not
 * overlap.
 */
#include "filters/local_stats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codec/codec_context.h"  // ReciprocalTable16
#include "filters/block_edges.h"

namespace filters {

uint8_t BlockEdgeMap[64];

namespace {

std::vector<uint8_t> medianCopy;

// Mean and variance of nine samples: the mean rounded to nearest through
// 7282 / 65536 (just above 1/9), the variance (9Q - S*S) / 81.
struct LocalStats {
  int m, v;
};
LocalStats Stats(int64_t sum, int64_t squares) {
  // 9Q - S*S cannot be negative, so the division rounds down. Eight zeros and one 9 give S = 9 and
  // Q = 81: mean (65538 + 32768) >> 16 = 1, variance (729 - 81) / 81 = 8.
  return {int((7282 * sum + 32768) >> 16), int((9 * squares - sum * sum) / 81)};
}

// m plus the Lee correction of the deviation p - m.
int LeeValue(int deviation, int m, int v, int a) {
  const int64_t excess = int64_t(v) - a;
  const int64_t g = deviation * (excess >= 1 ? excess : 0);
  const int64_t big = int64_t(ReciprocalTable16[Clamp(std::max(v, a), 0, 65535)]) * g;
  // The magnitude is shifted and the sign put back, since shifting a negative number rounds down:
  // big = -20000 gives -1 here, where -20000 >> 14 would give -2.
  const int64_t correction = g > 0 ? big >> 14 : -((-big) >> 14);
  // With a noise variance far below any local one the correction passes
  // the int range; every caller clamps the result to a pixel, so it
  // saturates well outside 0..255 instead of wrapping round.
  return int(std::clamp<int64_t>(m + correction, -65536, 65536));
}

template <class Sample>
int LeeAt(Sample s, int a) {
  int64_t sum = 0, squares = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int v = s(dy, dx);
      sum += v;
      squares += v * v;
    }
  const LocalStats st = Stats(sum, squares);
  return LeeValue(s(0, 0) - st.m, st.m, st.v, a);
}

// One large step or two moderate ones: with t = 70, a lone 141 flags and so does 71 beside 71, but
// 140 beside 70 does not.
inline bool Flags(int64_t t, int a, int b) { return a > 2 * t || b > 2 * t || (a > t && b > t); }

}  // namespace

void LeeFilterBordered(const uint8_t* src, uint8_t* dst, int a) {
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      const uint8_t* p = src + 10 * r + c;
      dst[10 * r + c] = Clamp255(LeeAt([p](int dy, int dx) { return int(p[10 * dy + dx]); }, a));
    }
}

void LeeFilterBorderedBiased(const uint8_t* src, uint8_t* dst, int a) {
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      const uint8_t* p = src + 10 * r + c;
      dst[10 * r + c] = Clamp255(LeeAt([p](int dy, int dx) { return p[10 * dy + dx] - 128; }, a) + 128);
    }
}

void LeeFilterBlock(uint8_t* position, int pitch, int a) {
  uint8_t* const area = position - 4 * ptrdiff_t(pitch) - 4;
  uint8_t results[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const uint8_t* p = area + ptrdiff_t(r) * pitch + c;
      results[8 * r + c] =
          Clamp255(LeeAt([p, pitch](int dy, int dx) { return int(p[ptrdiff_t(dy) * pitch + dx]); }, a));
    }
  for (int r = 0; r < 8; ++r) std::memcpy(area + ptrdiff_t(r) * pitch, results + 8 * r, 8);
}

void SmoothBordered(const uint8_t* src, uint8_t* dst) {
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      const uint8_t* p = src + 10 * r + c;
      const int sum = 6 * p[0] + p[-11] + p[-10] + p[-9] + p[-1] + p[1] + p[9] + p[10] + p[11];
      // The weights add up to 14, and 73 / 1024 is close to 1/14. A flat 255 gives 3570 * 73 >> 9
      // = 509, then 510 >> 1 = 255.
      dst[10 * r + c] = Clamp255((((sum * 73) >> 9) + 1) >> 1);
    }
}

void ClampedSmoothBordered(uint8_t* block, int a) {
  uint8_t copy[kBorderedBytes];
  std::memcpy(copy, block, sizeof copy);
  // A negative a would put std::clamp's lower bound above its upper one, which is undefined; taken
  // as 0 it leaves the block unchanged.
  const int64_t limit = std::max(a, 0);
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      const uint8_t* p = copy + 10 * r + c;
      const int64_t centre = p[0];
      // Adding 31 rather than 32 rounds halves down: a centre of 100 among neighbours of 104 gives
      // 6463 >> 6 = 100.
      const int64_t d = (p[-11] + p[-10] + p[-9] + p[-1] + p[1] + p[9] + p[10] + p[11] + 56 * centre + 31) >> 6;
      block[10 * r + c] = Clamp255(std::clamp(d, centre - limit, centre + limit));
    }
}

void SmoothBlockBorderPixels(uint8_t* block) { SmoothBlockEdges(block); }

void MarkBlockEdges(const int16_t* block, uint8_t* map, int t) {
  auto p = [block](int y, int x) -> int { return block[8 * y + x]; };
  for (int y = 1; y <= 6; ++y)
    for (int x = 1; x <= 6; ++x) {
      const int dl = x == 1 ? 0 : std::abs(p(y, x - 1) - p(y, x)), dr = std::abs(p(y, x) - p(y, x + 1));
      map[8 * y + x] = Flags(t, dl, dr) ? 1 : 0;
    }
  // The horizontal pass above assigns the flags and so clears old ones; this pass may only add to
  // them and has to come second.
  for (int y = 1; y <= 6; ++y)
    for (int x = 1; x <= 6; ++x) {
      const int du = y == 1 ? 0 : std::abs(p(y - 1, x) - p(y, x)), dd = std::abs(p(y, x) - p(y + 1, x));
      if (Flags(t, du, dd)) map[8 * y + x] = 1;
    }
  for (int k = 1; k <= 6; ++k) {
    map[k] = map[8 + k];
    map[56 + k] = map[48 + k];
    map[8 * k] = map[8 * k + 1];
    map[8 * k + 7] = map[8 * k + 6];
  }
  map[0] = map[9];
  map[7] = map[14];
  map[56] = map[49];
  map[63] = map[54];
}

void FilterBlockQuadrants(int16_t* block, const SmoothingWeights* table, int count) {
  int64_t index[4];
  for (int q = 0; q < 4; ++q) {
    const bool down = q >= 2, right = (q & 1) != 0;
    // Mirrors the block so that (0, 0) is the quadrant's outer corner and index 4 is the first
    // line beyond its inner edge.
    auto at = [&](int r, int c) -> int64_t { return block[8 * (down ? 7 - r : r) + (right ? 7 - c : c)]; };
    int64_t s = 0, sq = 0;
    auto take = [&](int r, int c) {
      s += at(r, c);
      sq += at(r, c) * at(r, c);
    };
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) take(r, c);
    for (int k = 1; k <= 3; ++k) {
      take(k, 4);
      take(4, k);
    }
    // 22 samples give 484 = 22 * 22 as the divisor, and 242 rounds to nearest. The index picks a
    // row, so the table needs at least count rows.
    index[q] = (22 * sq - s * s + 242) / 484;
  }
  MarkBlockEdges(block, BlockEdgeMap, 70);
  // Sums wait here until the four quadrants are done, so that no sample is mixed from neighbours
  // already smoothed.
  int64_t work[64];
  bool computed[64] = {};
  auto p = [block](int y, int x) -> int64_t { return block[8 * Clamp(y, 0, 7) + Clamp(x, 0, 7)]; };
  for (int q = 0; q < 4; ++q) {
    if (index[q] >= count) continue;
    const SmoothingWeights& w = table[index[q]];
    const int y0 = q >= 2 ? 4 : 0, x0 = (q & 1) ? 4 : 0;
    for (int y = y0; y < y0 + 4; ++y)
      for (int x = x0; x < x0 + 4; ++x) {
        if (BlockEdgeMap[8 * y + x] != 0) continue;
        const int64_t sides = p(y - 1, x) + p(y + 1, x) + p(y, x - 1) + p(y, x + 1);
        const int64_t corners = p(y - 1, x - 1) + p(y - 1, x + 1) + p(y + 1, x - 1) + p(y + 1, x + 1);
        work[8 * y + x] = w.edge * sides + w.diagonal * corners + w.centre * p(y, x);
        computed[8 * y + x] = true;
      }
  }
  for (int k = 0; k < 64; ++k) {
    if (!computed[k]) continue;
    // Division truncates toward zero, so the half must carry the sign: 2048 becomes 1 and -2048
    // becomes -1.
    const int64_t v = work[k] >= 0 ? (work[k] + 2048) / 4096 : (work[k] - 2048) / 4096;
    block[k] = int16_t(std::clamp<int64_t>(v, -32768, 32767));
  }
}

void MedianFilterPlane(uint8_t* plane, int width, int rows, int a) {
  if (plane == nullptr || width < 1 || rows < 1) return;
  const size_t n = size_t(width) * size_t(rows);
  try {
    medianCopy.resize(n);
  } catch (const std::bad_alloc&) {
    // Without memory for the copy the plane stays as it was.
    return;
  }
  uint8_t* const copy = medianCopy.data();
  std::memcpy(copy, plane, n);
  auto median = [](int x, int y, int z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); };
  const int horizontal = a >> 1;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = plane + size_t(y) * size_t(width);
    for (int x = 1; x < width - 1; ++x) {
      const int med = median(row[x - 1], row[x], row[x + 1]);
      if (std::abs(med - row[x]) < horizontal) copy[size_t(y) * size_t(width) + size_t(x)] = uint8_t(med);
    }
  }
  // Brings the horizontal result into the plane, including the first and last rows, which the
  // vertical pass does not visit. From here copy is the source and plane the target.
  std::memcpy(plane, copy, n);
  for (int y = 1; y < rows - 1; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = size_t(y) * size_t(width) + size_t(x);
      const int med = median(copy[at - size_t(width)], copy[at], copy[at + size_t(width)]);
      if (std::abs(med - copy[at]) < a) plane[at] = uint8_t(med);
    }
}

void ResetLocalStatsState() {
  // Swapping with an empty vector frees the storage; clear() would keep it.
  std::vector<uint8_t>().swap(medianCopy);
  std::memset(BlockEdgeMap, 0, sizeof BlockEdgeMap);
}

}  // namespace filters
