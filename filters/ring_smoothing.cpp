/*
 * Softens block structure in three ways built from a 3x3 kernel and distance-from-centre weights.
 * Small pixel blocks are smoothed on a local copy. A 16-bit map can be walked as a quadtree whose
 * leaves come from the process-wide level map, so that map has to be set before the walk: one
 * function smooths the leaves, its counterpart blends the cells no leaf covers. For a whole
 * picture, 2x2 cells are averaged into a half map, which is smoothed, enlarged and blended back
 * most strongly at block corners.
 */
#include "filters/ring_smoothing.h"

#include <cstring>
#include <new>
#include <vector>

namespace filters {

namespace {

std::vector<uint8_t> levelMap;  // BlockLevelMap
// Zero cells means no map: LevelAt then gives -1 everywhere and the quadtree walks find no leaf.
int levelCellsWide = 0, levelCellsHigh = 0;
std::vector<uint16_t> smoothMapHalf, smoothMapFull;  // SmoothMapHalf, SmoothMapFull

constexpr int kMaxLevel = 15;

// The level of the cell holding pixel (x, y); a value no block has outside
// the map.
int LevelAt(int x, int y) {
  const int cx = x / 2, cy = y / 2;
  if (cx < 0 || cy < 0 || cx >= levelCellsWide || cy >= levelCellsHigh) return -1;
  return levelMap[size_t(cy) * size_t(levelCellsWide) + size_t(cx)];
}

template <class T>
uint64_t Kernel(const T* p, int stride) {
  // The weights add up to 16, so 32-bit inputs need up to 36 bits before the caller's shift by 4;
  // hence the 64-bit sum. One element on every side of p must exist.
  return uint64_t(p[-stride - 1]) + p[-stride + 1] + p[stride - 1] + p[stride + 1] +
         2 * (uint64_t(p[-stride]) + p[stride] + p[-1] + p[1]) + 4 * uint64_t(p[0]);
}

// One less than a power of two, for blocks of 4 to 32768 pixels.
bool ValidMask(int mask) { return mask >= 3 && mask <= 0x7FFF && (mask & (mask + 1)) == 0; }

int Distance(int position, int mask) {
  const int g = mask >> 1, at = position & mask;
  // For mask 7, g is 3 and positions 0..7 give 3, 2, 1, 0, 0, 1, 2, 3. A distance never exceeds g,
  // so h stays at or below 2g^2, half of K, and the blend weights stay between 0 and 1.
  return at > g ? at - g - 1 : g - at;
}

}  // namespace

void SmoothRingInPlace(uint32_t* array, int a, int stride) {
  auto smooth = [stride](uint32_t* p) { *p = uint32_t(Kernel(p, stride) >> 4); };
  for (int c = 0; c < a; ++c) smooth(array + c);
  for (int r = 0; r < a; ++r) smooth(array + r * stride + a - 1);
  for (int c = a - 1; c >= 0; --c) smooth(array + (a - 1) * stride + c);
  for (int r = a - 1; r >= 0; --r) smooth(array + r * stride);
}

void SmoothRingsInward(uint32_t* array, int a, int lowerBound, int stride) {
  for (; a >= lowerBound && a >= 1; a -= 2, array += stride + 1) SmoothRingInPlace(array, a, stride);
}

void SmoothRingsOutward(uint32_t* array, int a, int upperBound, int stride) {
  for (; a <= upperBound; a += 2, array -= stride + 1) SmoothRingInPlace(array, a, stride);
}

void SmoothBlockRings(uint8_t* block, int pitch, int n) {
  if (n != 4 && n != 8) return;
  const int stride = n + 2;
  uint32_t values[10 * 10];
  // The copy includes the one-pixel border, which the kernel reads but no ring writes. Samples
  // scaled by 2^24 still fit 32 bits, and a weighted mean cannot exceed its largest input.
  for (int r = 0; r < stride; ++r)
    for (int c = 0; c < stride; ++c) values[r * stride + c] = uint32_t(block[(r - 1) * pitch + c - 1]) << 24;
  uint32_t* const outer = values + stride + 1;
  SmoothRingsInward(outer, n, 2, stride);
  SmoothRingsOutward(outer + (n / 2 - 1) * (stride + 1), 2, n, stride);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) block[r * pitch + c] = uint8_t(outer[r * stride + c] >> 24);
}

void SmoothValue16(const uint16_t* at, int stride, uint16_t*& next) { *next++ = uint16_t(Kernel(at, stride) >> 4); }
void StoreSmoothedValue16(uint16_t* at, const uint16_t*& next) { *at = *next++; }

void SmoothRing16(uint16_t* map, int a, int stride) {
  if (a < 1) return;
  // Enough for any side: a ring of side a > 1 has 4a - 4 positions, one of side 1 has 1. Both
  // visits must use the same order, since values are matched to positions only by their place in
  // the list.
  std::vector<uint16_t> list(size_t(4) * size_t(a));
  // The ring's positions: top row, bottom row, then the left and right
  // columns between them.
  auto visit = [&](auto fn) {
    for (int c = 0; c < a; ++c) fn(map + c);
    if (a > 1)
      for (int c = 0; c < a; ++c) fn(map + (a - 1) * stride + c);
    for (int r = 1; r < a - 1; ++r) {
      fn(map + r * stride);
      fn(map + r * stride + a - 1);
    }
  };
  uint16_t* next = list.data();
  visit([&](uint16_t* p) { SmoothValue16(p, stride, next); });
  const uint16_t* stored = list.data();
  visit([&](uint16_t* p) { StoreSmoothedValue16(p, stored); });
}

void SmoothRingsInward16(uint16_t* map, int a, int lowerBound, int stride) {
  for (; a >= lowerBound && a >= 1; a -= 2, map += stride + 1) SmoothRing16(map, a, stride);
}

void SetBlockLevelMap(const uint8_t* levels, int width, int height) {
  // Cleared first, so that null levels, a picture under 2x2 or a failed allocation leaves no map
  // instead of an old one with the wrong dimensions.
  levelCellsWide = levelCellsHigh = 0;
  if (levels == nullptr || width < 2 || height < 2) return;
  const size_t n = size_t(width / 2) * size_t(height / 2);
  try {
    levelMap.assign(levels, levels + n);
  } catch (const std::bad_alloc&) {
    return;
  }
  levelCellsWide = width / 2;
  levelCellsHigh = height / 2;
}

void SmoothQuadtreeLeaves(int x, int y, int level, uint16_t* map, int width, int height) {
  if (map == nullptr || level < 1 || level > kMaxLevel || x >= width || y >= height) return;
  const int side = 1 << level;
  if (level <= 3 && LevelAt(x, y) == level) {
    // The kernel needs a pixel beyond each side; a leaf at the picture border is left as it is and
    // not divided further. The map pointer is the whole map's origin here, unlike in
    // BlendMapQuadtree.
    if (x >= 1 && y >= 1 && x + side < width && y + side < height)
      SmoothRingsInward16(map + size_t(y) * size_t(width) + size_t(x), side, 2, width);
    return;
  }
  if (level == 1) return;
  const int half = side / 2;
  for (int k = 0; k < 4; ++k) SmoothQuadtreeLeaves(x + (k & 1) * half, y + (k >> 1) * half, level - 1, map, width, height);
}

int RadialBlendValue(int x, int y, int newValue, int oldValue, int mask) {
  if (!ValidMask(mask)) return newValue;
  const int g = mask >> 1;
  const int64_t k = 4 * int64_t(g) * g;
  const int dx = Distance(x, mask), dy = Distance(y, mask);
  const int64_t h = int64_t(dx) * dx + int64_t(dy) * dy;
  // With mask 7, K is 36. At a corner h = 9 + 9 = 18, so old and new count half each; the four
  // centre pixels have h = 0 and take new unchanged.
  return int((int64_t(oldValue) * h + int64_t(newValue) * (k - h)) / k);
}

void BlendMapQuadtree(int x, int y, int level, uint16_t* map, const uint8_t* picture, int width, int height,
                      int mask) {
  if (map == nullptr || picture == nullptr || level < 1 || level > kMaxLevel || !ValidMask(mask)) return;
  if (x >= width || y >= height) return;
  // A covered block ends the descent, so the cells that reach level 1 below are those without a
  // leaf.
  if (level <= 3 && LevelAt(x, y) == level) return;
  if (level == 1) {
    for (int dy = 0; dy < 2 && y + dy < height; ++dy)
      for (int dx = 0; dx < 2 && x + dx < width; ++dx) {
        uint16_t& m = map[size_t(dy) * size_t(width) + size_t(dx)];
        const int p = picture[size_t(dy) * size_t(width) + size_t(dx)];
        m = uint16_t(RadialBlendValue((x & mask) + dx, (y & mask) + dy, p * 256, m, mask));
      }
    return;
  }
  const int half = 1 << (level - 1);
  for (int k = 0; k < 4; ++k) {
    const int cx = (k & 1) * half, cy = (k >> 1) * half;
    const size_t offset = size_t(cy) * size_t(width) + size_t(cx);
    if (x + cx < width && y + cy < height)
      BlendMapQuadtree(x + cx, y + cy, level - 1, map + offset, picture + offset, width, height, mask);
  }
}

void BlendMapRadial(const uint16_t* map, uint8_t* picture, int width, int height, int mask) {
  if (map == nullptr || picture == nullptr || !ValidMask(mask)) return;
  const int g = mask >> 1;
  const int64_t k = 4 * int64_t(g) * g;
  for (int y = 0; y < height; ++y) {
    const int dy = Distance(y, mask);
    for (int x = 0; x < width; ++x) {
      const int dx = Distance(x, mask);
      const int64_t h = int64_t(dx) * dx + int64_t(dy) * dy;
      const size_t at = size_t(y) * size_t(width) + size_t(x);
      picture[at] = uint8_t(((int64_t(map[at]) * h + (k - h) * picture[at] * 256) / k) >> 8);
    }
  }
}

void SmoothAndUpscaleMap(uint16_t* full, uint16_t* half, int halfWidth, int halfHeight) {
  if (full == nullptr || half == nullptr || halfWidth < 1 || halfHeight < 1) return;
  const int w = halfWidth;
  for (int r = 1; r < halfHeight - 1; ++r)
    for (int j = 1; j < w - 1; ++j) half[r * w + j] = uint16_t(Kernel(half + r * w + j, w) >> 4);
  auto c = [&](int r, int j) -> int64_t { return half[size_t(r) * size_t(w) + size_t(j)]; };
  // The weights below add up to 16, so flat areas keep their value, but a steep slope can push the
  // sum below 0 or past the 16-bit range.
  auto clip = [](int64_t s) -> uint16_t { return uint16_t(s < 0 ? 0 : (s >= (1 << 20) ? 65535 : s >> 4)); };
  const size_t fw = size_t(2) * size_t(w);
  for (int r = 0; r < halfHeight; ++r)
    for (int j = 0; j < w; ++j) {
      uint16_t* out = full + size_t(2 * r) * fw + size_t(2 * j);
      const bool edge = r == 0 || j == 0 || r == halfHeight - 1 || j == w - 1;
      if (edge) {
        out[0] = out[1] = out[fw] = out[fw + 1] = uint16_t(c(r, j));
        continue;
      }
      const int64_t v = 25 * c(r, j);
      // Each output sits a quarter cell from its cell's centre, away from the neighbours it uses.
      // With c = 100, 120 to the right, 100 below and 120 diagonally, 2500 - 600 - 500 + 120 =
      // 1520 gives 95.
      out[0] = clip(v - 5 * c(r, j + 1) - 5 * c(r + 1, j) + c(r + 1, j + 1));
      out[1] = clip(v - 5 * c(r, j - 1) - 5 * c(r + 1, j) + c(r + 1, j - 1));
      out[fw] = clip(v - 5 * c(r, j + 1) - 5 * c(r - 1, j) + c(r - 1, j + 1));
      out[fw + 1] = clip(v - 5 * c(r, j - 1) - 5 * c(r - 1, j) + c(r - 1, j - 1));
    }
}

void SmoothBlockCorners(uint8_t* picture, int width, int height, int mask) {
  if (picture == nullptr || width < 2 || height < 2 || (width | height) & 1 || !ValidMask(mask)) return;
  const int hw = width / 2, hh = height / 2;
  try {
    smoothMapHalf.resize(size_t(hw) * size_t(hh));
    smoothMapFull.resize(size_t(width) * size_t(height));
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int r = 0; r < hh; ++r)
    for (int j = 0; j < hw; ++j) {
      const uint8_t* p = picture + size_t(2 * r) * size_t(width) + size_t(2 * j);
      // 64 times the sum of four is 256 times their mean, at most 65280, which fits 16 bits.
      smoothMapHalf[size_t(r) * size_t(hw) + size_t(j)] = uint16_t(64 * (p[0] + p[1] + p[width] + p[width + 1]));
    }
  SmoothAndUpscaleMap(smoothMapFull.data(), smoothMapHalf.data(), hw, hh);
  BlendMapRadial(smoothMapFull.data(), picture, width, height, mask);
}

void ResetRingSmoothingState() {
  // Swapping with an empty vector gives the storage back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(levelMap);
  levelCellsWide = levelCellsHigh = 0;
  std::vector<uint16_t>().swap(smoothMapHalf);
  std::vector<uint16_t>().swap(smoothMapFull);
}

}  // namespace filters
