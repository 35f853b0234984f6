// Local-statistics filters: the Lee filters on flat and detailed areas, the
// square area of the in-plane form, the clamped and plain smoothing, the edge
// map's rule, the quadrant smoother and the median filter.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/block_edges.h"
#include "filters/local_stats.h"
#include "filters/noise_filter.h"

namespace {

using filters_test::Bytes;

TEST(Lee, FlatAreasKeepTheirValue) {
  for (int p : {0, 1, 100, 254, 255})
    for (int a : {1, 50, 100000}) {
      const Bytes src(100, uint8_t(p));
      Bytes dst(100, 7), biased(100, 7);
      filters::LeeFilterBordered(src.data(), dst.data(), a);
      filters::LeeFilterBorderedBiased(src.data(), biased.data(), a);
      for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 8; ++c) {
          EXPECT_EQ(dst[size_t(10 * r + c)], p) << p << " a " << a;
          EXPECT_EQ(biased[size_t(10 * r + c)], p) << p << " a " << a;
        }
      EXPECT_EQ(dst[0], 7);  // only the interior is written
    }
}

TEST(Lee, NoiseBecomesTheMeanDetailStays) {
  // A 3x3-variance far below a: the local (rounded) mean.
  Bytes src(100, 100);
  src[44] = 103;
  Bytes dst(100);
  filters::LeeFilterBordered(src.data(), dst.data(), 50);
  EXPECT_EQ(dst[44], 100);  // (8 x 100 + 103) / 9 rounds to 100
  // A strong edge (variance far above a) passes nearly unchanged.
  Bytes edge(100);
  for (int k = 0; k < 100; ++k) edge[size_t(k)] = (k % 10) < 5 ? 40 : 90;
  filters::LeeFilterBordered(edge.data(), dst.data(), 2);
  for (int r = 1; r <= 8; ++r) {
    EXPECT_NEAR(dst[size_t(10 * r + 4)], 40, 1);
    EXPECT_NEAR(dst[size_t(10 * r + 5)], 90, 1);
  }
  filters::LeeFilterBorderedBiased(edge.data(), dst.data(), 2);
  EXPECT_NEAR(dst[14], 40, 1);
  // Any noise variance is arithmetic without overflow (the sanitizer build
  // stops on one); the largest makes every pixel its local mean.
  const Bytes noise = filters_test::Noise(100, 17);
  filters::LeeFilterBordered(noise.data(), dst.data(), INT32_MIN);
  filters::LeeFilterBorderedBiased(noise.data(), dst.data(), INT32_MIN);
  filters::LeeFilterBordered(noise.data(), dst.data(), INT32_MAX);
  const int mean = (noise[0] + noise[1] + noise[2] + noise[10] + noise[11] + noise[12] + noise[20] + noise[21] +
                    noise[22] + 4) / 9;
  EXPECT_EQ(dst[11], mean);
  // With the lowest noise variance a small deviation in a dark, nearly flat
  // area has a correction far below the int range: it saturates (the pixel
  // goes black) instead of wrapping round to a value near the top of it.
  Bytes dark(100, 0);
  for (auto [k, v] : {std::pair{12, 16}, {22, 128}, {42, 4}, {51, 2}, {75, 16}, {85, 128}}) dark[size_t(k)] = uint8_t(v);
  filters::LeeFilterBorderedBiased(dark.data(), dst.data(), INT32_MIN);
  EXPECT_EQ(dst[41], 0);
  filters::LeeFilterBordered(dark.data(), dst.data(), INT32_MIN);
  EXPECT_EQ(dst[41], 0);
}

// The in-plane form works on rows -4..3 and columns -4..3 around the given
// position and reads one pixel around them: in a plane of exactly 10 x 10
// with the position at (5, 5) every pixel of that square changes, nothing
// else does.
TEST(Lee, BlockFormWorksOnTheSquareAround) {
  Bytes plane = filters_test::Noise(100, 6, 100, 110);
  const Bytes before = plane;
  filters::LeeFilterBlock(plane.data() + 55, 10, 400);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      if (y < 1 || y > 8 || x < 1 || x > 8) {
        EXPECT_EQ(plane[size_t(10 * y + x)], before[size_t(10 * y + x)]);
      }
  int changed = 0;
  for (int y = 1; y <= 8; ++y)
    for (int x = 1; x <= 8; ++x) changed += plane[size_t(10 * y + x)] != before[size_t(10 * y + x)];
  EXPECT_GT(changed, 32);
  // Every result from unfiltered neighbours: the bordered form on the same
  // samples gives the same interior.
  Bytes bordered(100);
  filters::LeeFilterBordered(before.data(), bordered.data(), 400);
  for (int y = 1; y <= 8; ++y)
    for (int x = 1; x <= 8; ++x) EXPECT_EQ(plane[size_t(10 * y + x)], bordered[size_t(10 * y + x)]);
}

TEST(Smoothing, FlatAndClampedForms) {
  for (int v : {0, 1, 128, 255}) {
    const Bytes src(100, uint8_t(v));
    Bytes dst(100, 7);
    filters::SmoothBordered(src.data(), dst.data());
    EXPECT_EQ(dst[55], v);
  }
  const Bytes noisy = filters_test::Noise(100, 13);
  Bytes b = noisy;
  filters::ClampedSmoothBordered(b.data(), 0);
  EXPECT_EQ(b, noisy);
  Bytes unlimited = noisy, limited = noisy;
  filters::ClampedSmoothBordered(unlimited.data(), 255);
  filters::ClampedSmoothBordered(limited.data(), 3);
  for (int k = 0; k < 100; ++k) EXPECT_LE(std::abs(limited[size_t(k)] - noisy[size_t(k)]), 3);
  const uint8_t* p = noisy.data() + 44;
  EXPECT_EQ(unlimited[44], (p[-11] + p[-10] + p[-9] + p[-1] + p[1] + p[9] + p[10] + p[11] + 56 * p[0] + 31) >> 6);
  // The border-sample smoothing is the block-edge smoothing.
  Bytes x = noisy, y = noisy;
  filters::SmoothBlockBorderPixels(x.data());
  filters::SmoothBlockEdges(y.data());
  EXPECT_EQ(x, y);
}

TEST(EdgeMap, RuleAtThreshold70) {
  struct Case {
    std::vector<int> row;  // columns 0..7 of row 3
    std::vector<int> flagged;
  };
  for (const Case& c : {Case{{0, 0, 0, 0, 141, 141, 141, 141}, {3, 4}}, Case{{0, 0, 0, 71, 142, 142, 142, 142}, {3}},
                        Case{{0, 0, 0, 0, 100, 100, 100, 100}, {}}}) {
    int16_t block[64] = {};
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 8; ++x) block[8 * r + x] = int16_t(c.row[size_t(x)]);
    uint8_t map[64];
    filters::MarkBlockEdges(block, map, 70);
    for (int x = 1; x <= 6; ++x) {
      const bool want = std::find(c.flagged.begin(), c.flagged.end(), x) != c.flagged.end();
      EXPECT_EQ(map[8 * 3 + x], want ? 1 : 0) << "column " << x;
      EXPECT_EQ(map[x], map[8 + x]);  // row 0 copies row 1
    }
    EXPECT_EQ(map[0], map[9]);
  }
}

TEST(EdgeMap, QuadrantSmootherKeepsFlagsAndFlatBlocks) {
  std::vector<SmoothingWeights> table(filters::kNoiseTableRows);
  const int count = filters::BuildNoiseFilterTable(200, table.data());
  int16_t flat[64];
  for (auto& v : flat) v = 90;
  filters::FilterBlockQuadrants(flat, table.data(), count);
  for (int16_t v : flat) EXPECT_EQ(v, 90);
  // A step of 200 between columns 5 and 6: its flagged columns keep their
  // values, the quiet samples away from it are smoothed.
  int16_t block[64];
  filters_test::Rng rng(3);
  for (int k = 0; k < 64; ++k) block[k] = int16_t(((k % 8) < 6 ? 20 : 220) + rng.Range(-3, 3));
  int16_t before[64];
  std::copy(block, block + 64, before);
  filters::FilterBlockQuadrants(block, table.data(), count);
  int changed = 0;
  for (int k = 0; k < 64; ++k) {
    if (filters::BlockEdgeMap[k]) {
      EXPECT_EQ(block[k], before[k]);
    }
    changed += block[k] != before[k];
  }
  EXPECT_GT(changed, 0);
}

TEST(Median, ThresholdsAndAnyPlaneSize) {
  Bytes plane(size_t(9) * 5, 50);
  plane[22] = 60;  // an impulse of 10 in the middle
  Bytes b = plane;
  filters::MedianFilterPlane(b.data(), 9, 5, 1);  // a >> 1 = 0: the horizontal pass does nothing,
  EXPECT_EQ(b, plane);                            // the vertical one needs |10| < 1
  filters::MedianFilterPlane(b.data(), 9, 5, 21);
  EXPECT_EQ(b, Bytes(plane.size(), 50));
  // Wider than the 720 x 480 the copy was once sized for.
  Bytes big(size_t(800) * 500, 30);
  big[size_t(800) * 250 + 400] = 35;
  filters::MedianFilterPlane(big.data(), 800, 500, 20);
  EXPECT_EQ(big[size_t(800) * 250 + 400], 30);
}

}  // namespace
