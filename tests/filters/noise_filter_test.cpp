// The adaptive noise filter, its tables and drivers: row counts, flat planes
// of awkward sizes in exact buffers, busy blocks left alone, sharpening and
// decimation limits, the macroblock drivers' tables, and that the filter
// brings a noisy picture closer to the clean one.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/dering.h"
#include "filters/install.h"
#include "filters/noise_filter.h"
#include "filters/test_hooks.h"

namespace {

using filters_test::Bytes;

class NoiseFilter : public testing::Test {
 protected:
  void SetUp() override { filters::ResetFilterState(); }
  std::vector<SmoothingWeights> table_ = std::vector<SmoothingWeights>(filters::kNoiseTableRows);
};

TEST_F(NoiseFilter, TableRowCounts) {
  for (auto [strength, rows] :
       {std::pair{200.0, 961}, std::pair{75.0, 361}, std::pair{10.0, 49}, std::pair{0.005, 0}, std::pair{500.0, 1000}})
    EXPECT_EQ(filters::BuildNoiseFilterTable(strength, table_.data()), rows) << strength;
  filters::BuildNoiseFilterTable(10, table_.data());
  EXPECT_EQ(table_[0].edge, 455);
  EXPECT_EQ(table_[0].diagonal, 455);
  EXPECT_EQ(table_[0].centre, 455);
  for (int i = 0; i < 49; ++i) {
    const int sum = 4 * table_[size_t(i)].edge + 4 * table_[size_t(i)].diagonal + table_[size_t(i)].centre;
    EXPECT_LE(sum, 4096);
    EXPECT_GE(sum, 4080);
    EXPECT_EQ(table_[size_t(i)].unused, 0);
  }
  EXPECT_EQ(filters::NoiseTableBytes(), 16000);
  EXPECT_EQ(filters::InitPyramidNoiseTables(), 361);
  EXPECT_EQ(filters::PyramidNoiseTables.lumaCount, 961);
}

TEST_F(NoiseFilter, FlatPlanesStayFlatAtAnySize) {
  const int count = filters::BuildNoiseFilterTable(200, table_.data());
  // Sizes beside multiples of 4 and wider than 2054 samples; the buffers are
  // exactly the plane.
  for (auto [w, h] : {std::pair{16, 16}, std::pair{13, 7}, std::pair{6, 3}, std::pair{3000, 5}, std::pair{1, 9}})
    for (int v : {0, 37, 255}) {
      Bytes plane(size_t(w) * h, uint8_t(v));
      filters::FilterPlaneNoise(plane.data(), h, w, table_.data(), count);
      EXPECT_EQ(plane, Bytes(size_t(w) * h, uint8_t(v))) << w << "x" << h << " " << v;
    }
}

TEST_F(NoiseFilter, BusyBlocksAreLeftBitForBit) {
  const int count = filters::BuildNoiseFilterTable(10, table_.data());  // 49 rows
  Bytes plane = filters_test::Noise(32 * 32, 4);
  const Bytes before = plane;
  filters::FilterPlaneNoise(plane.data(), 32, 32, table_.data(), count);
  EXPECT_EQ(plane, before);
  // A count of 0 (never built) changes nothing either.
  Bytes gentle = filters_test::WithNoise(filters_test::Smooth(32, 32), 3, 5);
  const Bytes gentleBefore = gentle;
  filters::FilterPlaneNoise(gentle.data(), 32, 32, table_.data(), 0);
  EXPECT_EQ(gentle, gentleBefore);
}

TEST_F(NoiseFilter, BringsANoisyPictureCloser) {
  const int w = 64, h = 48;
  const Bytes clean = filters_test::Smooth(w, h);
  Bytes noisy = filters_test::WithNoise(clean, 8, 21);
  const double before = filters_test::Psnr(clean, noisy);
  filters::InitPlaneNoiseTables(200, 75);
  Bytes u(size_t(w / 2) * (h / 2), 128), v = u;
  filters::FilterPictureNoise(noisy.data(), u.data(), v.data(), w, h);
  EXPECT_GT(filters_test::Psnr(clean, noisy), before + 2.0);
  EXPECT_EQ(u, Bytes(size_t(w / 2) * (h / 2), 128));
}

TEST_F(NoiseFilter, SharpeningLimits) {
  for (auto [v, inside] : {std::pair{10, 16}, std::pair{250, 243}, std::pair{100, 100}}) {
    Bytes plane(size_t(7) * 5, uint8_t(v));
    filters::SharpenPlane(plane.data(), 5, 7);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool edge = y == 0 || x == 0 || y == 4 || x == 6;
        EXPECT_EQ(plane[size_t(7 * y + x)], edge ? v : inside) << v << " at " << y << "," << x;
      }
  }
  // Rows wider than the 2048 samples the result rows were once sized for.
  Bytes wide(size_t(3000) * 3, 10);
  filters::SharpenPlane(wide.data(), 3, 3000);
  EXPECT_EQ(wide[3000 + 2998], 16);
  EXPECT_EQ(wide[3000 + 2999], 10);
  // Every result comes from unfiltered neighbours: a single bright pixel
  // darkens both of its vertical neighbours alike.
  Bytes plane(size_t(5) * 5, 100);
  plane[12] = 200;
  filters::SharpenPlane(plane.data(), 5, 5);
  EXPECT_EQ(plane[7], plane[17]);
  EXPECT_LT(plane[7], 100);
}

TEST_F(NoiseFilter, DecimationInExactBuffers) {
  for (auto [w, h] : {std::pair{8, 8}, std::pair{10, 6}, std::pair{9, 7}, std::pair{2, 2}}) {
    const Bytes src(size_t(w) * h, 255);
    Bytes dst(size_t(w / 2) * (h / 2), 0);
    filters::DecimatePlane(src.data(), dst.data(), h, w);
    EXPECT_EQ(dst, Bytes(dst.size(), 255)) << w << "x" << h;
  }
  // The right neighbour of the last column is the last column itself, not
  // the next row's first sample.
  Bytes src(size_t(4) * 4, 0);
  for (int y = 0; y < 4; ++y) src[size_t(4 * y + 3)] = 160;
  Bytes dst(4, 0);
  filters::DecimatePlane(src.data(), dst.data(), 4, 4);
  EXPECT_EQ(dst[1], (4 * 0 + 8 * 160 + 4 * 160) >> 4);
}

// Luma blocks with a table of no rows stay; chroma blocks with a real table
// and a strength that lets them through are smoothed: the driver hands each
// block its own table through PostFilterTable slot 1.
TEST_F(NoiseFilter, MacroblockDriversUseTheirTables) {
  filters::InitMacroblockNoiseTables(0, 200);
  const Bytes noisy = filters_test::Noise(100, 8, 90, 110);
  Bytes b[6] = {noisy, noisy, noisy, noisy, noisy, noisy};
  filters::FilterMacroblockNoise(b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(), b[5].data(), 255,
                                 255, 255, 255, 255, 255);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], noisy) << i;
  Bytes expected = noisy;
  filters::SmoothBlockWeighted(expected.data(), filters::MacroblockNoiseTables.chroma,
                               filters::MacroblockNoiseTables.chromaCount, 255);
  EXPECT_NE(expected, noisy);
  EXPECT_EQ(b[4], expected);
  EXPECT_EQ(b[5], expected);
  // The alternative pair derings through slot 5 with the parameter's low
  // byte as the mask selector: 0x100 selects the gradient mask like 0.
  filters::InitMacroblockNoiseTablesAlt(200, 200);
  Bytes gated(100, 100);  // a quiet checkered quadrant beside a busy one
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c)
      if ((r + c) & 1) gated[size_t(10 * r + c)] = 112;
  for (int at : {15, 18, 45, 48}) gated[size_t(at)] = 140;
  Bytes alt[6] = {gated, gated, gated, gated, gated, gated};
  filters::FilterMacroblockNoiseAlt(alt[0].data(), alt[1].data(), alt[2].data(), alt[3].data(), alt[4].data(),
                                    alt[5].data(), 0x100, 0, 1, 0, 0, 0);
  EXPECT_NE(alt[0], gated);
  EXPECT_EQ(alt[0], alt[1]);
  Bytes level = gated;
  filters::DeringBlockWeighted(level.data(), filters::MacroblockNoiseTablesAlt.luma,
                               filters::MacroblockNoiseTablesAlt.lumaCount, 1);
  EXPECT_EQ(alt[2], level);
}

TEST_F(NoiseFilter, PyramidDriversKeepFlatPlanes) {
  filters::InitPyramidNoiseTables();
  const int w = 40, h = 24;
  Bytes y(size_t(w) * h, 90), u(size_t(w / 2) * (h / 2), 90), v = u;
  Bytes hy(size_t(w / 2) * (h / 2)), hu(size_t(w / 4) * (h / 4)), hv = hu;
  filters::FilterNoisePyramidPicture(y.data(), u.data(), v.data(), hy.data(), hu.data(), hv.data(), w, h);
  EXPECT_EQ(y, Bytes(y.size(), 90));
  EXPECT_EQ(hy, Bytes(hy.size(), 90));
  EXPECT_EQ(hu, Bytes(hu.size(), 90));
  Bytes half(size_t(w / 2) * (h / 2));
  filters::DecimateAndFilterPlane(y.data(), half.data(), w, h);
  EXPECT_EQ(half, Bytes(half.size(), 90));
}

TEST(RoundToNearestInt, HalvesAwayFromZero) {
  EXPECT_EQ(filters::RoundToNearestInt(2.5f), 3);
  EXPECT_EQ(filters::RoundToNearestInt(-2.5f), -3);
  EXPECT_EQ(filters::RoundToNearestInt(2.49f), 2);
  EXPECT_EQ(filters::RoundToNearestInt(0.0f), 0);
}

}  // namespace
