// Ring smoothing in its ring order, the quadtree walks, radial blending and
// the map upscaling.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/install.h"
#include "filters/ring_smoothing.h"
#include "filters/test_hooks.h"

namespace {

using filters_test::Bytes;

// The ring order of a 4x4 block written out: ring 4, ring 2 twice, ring 4,
// each position smoothed in place (24 fraction bits, truncating).
Bytes RingsByHand(const Bytes& area) {  // 6x6 area, block at (1..4, 1..4)
  uint64_t v[36];
  for (int i = 0; i < 36; ++i) v[i] = uint64_t(area[size_t(i)]) << 24;
  const std::vector<std::pair<int, int>> ring4 = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4},
                                                  {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 1}, {3, 1}, {2, 1}, {1, 1}};
  const std::vector<std::pair<int, int>> ring2 = {{2, 2}, {2, 3}, {2, 3}, {3, 3}, {3, 3}, {3, 2}, {3, 2}, {2, 2}};
  auto smooth = [&](const std::vector<std::pair<int, int>>& ring) {
    for (auto [r, c] : ring) {
      uint64_t s = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) s += v[6 * (r + dr) + c + dc] * uint64_t((2 - std::abs(dr)) * (2 - std::abs(dc)));
      v[6 * r + c] = s >> 4;
    }
  };
  smooth(ring4);
  smooth(ring2);
  smooth(ring2);
  smooth(ring4);
  Bytes out = area;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) out[size_t(6 * r + c)] = uint8_t(v[6 * r + c] >> 24);
  return out;
}

TEST(RingSmoothing, RingOrderOfAFourBlock) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    Bytes area = filters_test::Noise(36, seed);
    const Bytes expected = RingsByHand(area);
    filters::SmoothBlockRings(area.data() + 7, 6, 4);
    ASSERT_EQ(area, expected) << seed;
  }
}

TEST(RingSmoothing, FlatBlocksStayAndOnlyTheBlockChanges) {
  for (int v : {0, 1, 200, 255}) {
    Bytes area(100, uint8_t(v));
    filters::SmoothBlockRings(area.data() + 11, 10, 8);
    EXPECT_EQ(area, Bytes(100, uint8_t(v)));
  }
  Bytes area = filters_test::Noise(100, 4);
  const Bytes before = area;
  filters::SmoothBlockRings(area.data() + 11, 10, 8);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(area[size_t(k)], before[size_t(k)]);
    EXPECT_EQ(area[size_t(90 + k)], before[size_t(90 + k)]);
    EXPECT_EQ(area[size_t(10 * k)], before[size_t(10 * k)]);
  }
  EXPECT_NE(area, before);
  // Sizes other than 4 and 8 are left alone.
  filters::SmoothBlockRings(area.data() + 11, 10, 6);
}

TEST(RingSmoothing, QuadtreeLeavesAwayFromThePictureEdge) {
  filters::ResetFilterState();
  const int w = 24, h = 16;
  // Level-2 leaves (4x4) everywhere.
  const Bytes levels(size_t(w / 2) * (h / 2), 2);
  filters::SetBlockLevelMap(levels.data(), w, h);
  std::vector<uint16_t> map(size_t(w) * h);
  filters_test::Rng rng(9);
  for (auto& m : map) m = uint16_t(rng.Range(0, 65535));
  const auto before = map;
  filters::SmoothQuadtreeLeaves(0, 0, 5, map.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Leaves at x or y 0 touch the edge; those reaching column 23 or row 15
      // too: only the leaves at (4..16, 4..8) are smoothed.
      const bool inside = x >= 4 && x < 20 && y >= 4 && y < 12;
      if (!inside) {
        EXPECT_EQ(map[size_t(w * y + x)], before[size_t(w * y + x)]) << x << "," << y;
      }
    }
  EXPECT_NE(map, before);
}

TEST(RingSmoothing, RadialBlendWithMask7) {
  EXPECT_EQ(filters::RadialBlendValue(3, 4, 1000, 5000, 7), 1000);  // a centre pixel: all new
  EXPECT_EQ(filters::RadialBlendValue(0, 7, 1000, 5000, 7), 3000);  // a corner: half-way
  // Masks that are no block mask (or blocks too large to weigh) take new.
  for (int mask : {1, 6, 0x7FFFFFFF}) EXPECT_EQ(filters::RadialBlendValue(1, 1, 1000, 5000, mask), 1000) << mask;
  const int w = 16, h = 8;
  Bytes picture(size_t(w) * h, 40);
  const std::vector<uint16_t> map(size_t(w) * h, 200 * 256);
  filters::BlendMapRadial(map.data(), picture.data(), w, h, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int bx = x & 7, by = y & 7;
      if ((bx == 3 || bx == 4) && (by == 3 || by == 4)) {
        EXPECT_EQ(picture[size_t(w * y + x)], 40);
      }
      if ((bx == 0 || bx == 7) && (by == 0 || by == 7)) {
        EXPECT_EQ(picture[size_t(w * y + x)], 120);
      }
    }
}

TEST(RingSmoothing, FlatHalfMapUpscalesFlat) {
  const int hw = 7, hh = 5;
  std::vector<uint16_t> half(size_t(hw) * hh, 12345), full(size_t(4) * hw * hh, 0);
  filters::SmoothAndUpscaleMap(full.data(), half.data(), hw, hh);
  EXPECT_EQ(full, std::vector<uint16_t>(full.size(), 12345));
  Bytes picture(size_t(2 * hw) * (2 * hh), 77);
  filters::SmoothBlockCorners(picture.data(), 2 * hw, 2 * hh, 3);
  EXPECT_EQ(picture, Bytes(picture.size(), 77));
}

TEST(RingSmoothing, QuadtreeBlendSkipsLeaves) {
  filters::ResetFilterState();
  const int w = 16, h = 16;
  Bytes levels(size_t(w / 2) * (h / 2), 0);  // no leaves: every level-1 cell blends
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) levels[size_t(8 * cy + cx)] = 3;  // one 8x8 leaf at the top left
  filters::SetBlockLevelMap(levels.data(), w, h);
  const Bytes picture(size_t(w) * h, 100);
  std::vector<uint16_t> map(size_t(w) * h, 0);
  filters::BlendMapQuadtree(0, 0, 4, map.data(), picture.data(), w, h, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t m = map[size_t(w * y + x)];
      if (x < 8 && y < 8) {
        EXPECT_EQ(m, 0) << x << "," << y;  // the leaf
      } else if ((x & 7) == 3 && (y & 7) == 4) {
        EXPECT_EQ(m, 100 * 256);  // block centres take the picture
      } else if ((x & 7) == 0 && (y & 7) == 0) {
        EXPECT_EQ(m, 100 * 128);  // corners half-way
      }
    }
}

}  // namespace
