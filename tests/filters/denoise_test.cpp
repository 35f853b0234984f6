// The DCT-domain denoiser: its gain table and offsets, flat planes of many
// sizes, what it refuses, and that it brings a noisy picture closer to the
// clean one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "filter_test_support.h"
#include "filters/denoise_dct.h"
#include "tools/reference/transform.h"

namespace {

using filters_test::Bytes;

class Denoise : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(filters::BuildPerceptualTables(owner_.get(), 200, 720)); }
  void TearDown() override { filters::FreeDenoiseBuffers(owner_.get()); }
  filters_test::PoolOwner owner_;
};

TEST_F(Denoise, GainTableAndOffsets) {
  const int16_t* g = filters::DenoiseGainTable();
  ASSERT_NE(g, nullptr);
  for (auto [i, v] : {std::pair{0, 1}, std::pair{200, 16}, std::pair{500, 972}, std::pair{700, 8192},
                      std::pair{1599, 16384}})
    EXPECT_EQ(g[i], v) << i;
  for (int i = 1; i < 1600; ++i) EXPECT_GE(g[i], g[i - 1]);
  for (int flag : {0, 1}) {
    const int16_t* o = filters::DenoiseOffsets(flag);
    for (int k = 1; k < 64; ++k) {
      EXPECT_GE(o[k], 6);
      EXPECT_LE(o[k], 541);
    }
  }
  // Noise level 4 in the second table, 3 in the first: offsets 499 and 541.
  EXPECT_EQ(filters::DenoiseOffsets(1)[0], 499);
  EXPECT_EQ(filters::DenoiseOffsets(0)[0], 541);
  EXPECT_EQ(filters::DenoiseOffsets(1)[53], 6);  // level 121
  EXPECT_EQ(filters::CoefficientNoiseTable[1][1], 144);
  EXPECT_EQ(filters::CoefficientNoiseTable[0][1], 9);
}

// Every block of a flat plane keeps only its DC, which gives the plane back;
// the last row and column divide by their own weights (9 for widths that are
// multiples of 6, 45 for 704).
// The two block steps written from their definitions, with the writer's
// plain transforms and the gain table and offsets checked above.
struct BlockModel {
  const int16_t* offsets;
  float x;
  int busy = 0, shrunk = 0;  // blocks at or above the skip index, and below it
  static int Weight(int k) {
    static const int w[8] = {1, 2, 3, 3, 3, 3, 2, 1};
    return w[k / 8] * w[k % 8];
  }
  int Index(int64_t energy) const {
    const float scaled = float(double(energy)) * x * x;
    return int(std::floor(166.6667 * std::log10(std::floor(double(scaled)) + 1.0) + 0.5));
  }
  void Shrink(int16_t block[64], int t) {
    if (t >= 900) {
      ++busy;
      return;
    }
    ++shrunk;
    const int16_t* g = filters::DenoiseGainTable();
    int16_t c[64];
    qvw::ref::ForwardDct(block, c);
    for (int k = 1; k < 64; ++k) c[k] = int16_t((((int32_t(g[offsets[k] + t]) * c[k]) >> 13) + 1) >> 1);
    qvw::ref::InverseDct(c, block);
  }
  // at[k]: the plane index sample k of the block comes from (and adds to).
  void Add(int16_t* acc, const size_t at[64], const int16_t block[64]) {
    for (int k = 0; k < 64; ++k) acc[at[k]] = int16_t(acc[at[k]] + Weight(k) * block[k]);
  }
  void Interior(const Bytes& src, int16_t* acc, int width, int X, int Y) {
    size_t at[64];
    int16_t block[64];
    int64_t l = 0, s1 = 0, s2 = 0;
    for (int k = 0; k < 64; ++k) {
      at[k] = size_t(Y - 1 + k / 8) * size_t(width) + size_t(X - 1 + k % 8);
      const int p = src[at[k]];
      block[k] = int16_t(p);
      l += p, s1 += Weight(k) * p, s2 += int64_t(Weight(k)) * p * p;
    }
    Shrink(block, Index(l * l / 4096 + (32 * s2 - s1 * l) / 10368));
    Add(acc, at, block);
  }
  void Edge(const Bytes& src, int16_t* acc, int width, int rows, int X, int Y, int kind) {
    const bool clampRows = kind == filters::kEdgeTop || kind == filters::kEdgeBottom || kind == filters::kEdgeCorner;
    const bool clampColumns = kind == filters::kEdgeLeft || kind == filters::kEdgeRight || kind == filters::kEdgeCorner;
    size_t at[64];
    int16_t block[64];
    int sum = 0;
    for (int k = 0; k < 64; ++k) {
      int r = Y - 1 + k / 8, c = X - 1 + k % 8;
      if (clampRows) r = std::clamp(r, 0, rows - 1);
      if (clampColumns) c = std::clamp(c, 0, width - 1);
      at[k] = size_t(r) * size_t(width) + size_t(c);
      block[k] = int16_t(src[at[k]]);
      sum += block[k];
    }
    const int m = (sum + 32) >> 6;
    int64_t e = 0;
    for (int k = 0; k < 64; ++k) e += int64_t(Weight(k)) * (m - block[k]) * (m - block[k]);
    Shrink(block, Index((e + 162) / 324));
    Add(acc, at, block);
  }
};

// The interior and edge block steps against the model: blocks of noisy,
// smooth and flat planes at every kind of place (the corners at the last
// column and the bottom row origins), with strengths from keeping
// everything to strong, both offset arrays, into an accumulator that
// already holds sums.
TEST_F(Denoise, BlockStepsFollowTheirDefinitions) {
  const int w = 40, h = 31;  // last column origin L = 36, bottom row origin B = 30
  const Bytes planes[] = {filters_test::Noise(size_t(w) * h, 4), filters_test::WithNoise(filters_test::Smooth(w, h), 6, 5),
                          Bytes(size_t(w) * h, 90)};
  struct Place {
    int X, Y, kind;  // kind -1: interior
  } places[] = {{6, 6, -1},
                {30, 18, -1},
                {0, 0, filters::kEdgeCorner},
                {36, 0, filters::kEdgeCorner},
                {0, 30, filters::kEdgeCorner},
                {36, 30, filters::kEdgeCorner},
                {12, 0, filters::kEdgeTop},
                {12, 30, filters::kEdgeBottom},
                {0, 12, filters::kEdgeLeft},
                {36, 24, filters::kEdgeRight}};
  int busy = 0, shrunk = 0;
  for (const Bytes& src : planes)
    for (int strength : {0, 20, 454})
      for (int flag : {0, 1}) {
        BlockModel model{filters::DenoiseOffsets(flag), 455.0f / float(strength + 1)};
        std::vector<int16_t> acc(size_t(w) * h), want;
        for (size_t i = 0; i < acc.size(); ++i) acc[i] = int16_t(i * 37 % 2000);
        want = acc;
        for (const Place& p : places) {
          if (p.kind < 0) {
            const size_t origin = size_t(p.Y - 1) * w + size_t(p.X - 1);
            filters::DenoiseInteriorBlock(src.data() + origin, acc.data() + origin, model.offsets, w, model.x);
            model.Interior(src, want.data(), w, p.X, p.Y);
          } else {
            filters::DenoiseEdgeBlock(src.data(), acc.data(), model.offsets, w, h, model.x, p.X, p.Y, p.kind);
            model.Edge(src, want.data(), w, h, p.X, p.Y, p.kind);
          }
          ASSERT_EQ(acc, want) << "strength " << strength << " flag " << flag << " at " << p.X << "," << p.Y;
        }
        busy += model.busy;
        shrunk += model.shrunk;
      }
  EXPECT_GT(busy, 10);
  EXPECT_GT(shrunk, 10);
}

TEST_F(Denoise, FlatPlanesOfManySizesStayFlat) {
  for (int h : {13, 14, 17, 19, 24, 31})
    for (int w : {14, 16, 18, 20, 22, 24, 26, 30, 36, 704})
      for (int v : {0, 1, 128, 254, 255}) {
        const Bytes src(size_t(w) * h, uint8_t(v));
        Bytes dst(src.size(), 7);
        ASSERT_TRUE(filters::DenoisePlaneDct(src.data(), dst.data(), h, w, 20, v & 1));
        ASSERT_EQ(dst, src) << w << "x" << h << " of " << v;
      }
}

TEST_F(Denoise, BringsANoisyPictureCloser) {
  const int w = 96, h = 64;
  const Bytes clean = filters_test::Smooth(w, h);
  const Bytes noisy = filters_test::WithNoise(clean, 12, 31);
  Bytes out(noisy.size());
  ASSERT_TRUE(filters::DenoisePlaneDct(noisy.data(), out.data(), h, w, 40, 1));
  EXPECT_GT(filters_test::Psnr(clean, out), filters_test::Psnr(clean, noisy) + 2.0);
  // Strength 0 (x = 455) keeps almost everything.
  ASSERT_TRUE(filters::DenoisePlaneDct(noisy.data(), out.data(), h, w, 0, 1));
  EXPECT_GT(filters_test::Psnr(noisy, out), 40.0);
}

TEST_F(Denoise, Refusals) {
  const Bytes src = filters_test::Noise(size_t(40) * 40, 2);
  Bytes dst(src.size(), 7);
  EXPECT_FALSE(filters::DenoisePlaneDct(src.data(), dst.data(), 12, 40, 5, 0));   // fewer than 13 rows
  EXPECT_FALSE(filters::DenoisePlaneDct(src.data(), dst.data(), 40, 12, 5, 0));   // fewer than 13 columns
  EXPECT_FALSE(filters::DenoisePlaneDct(src.data(), dst.data(), 40, 39, 5, 0));   // odd width
  EXPECT_FALSE(filters::DenoisePlaneDct(src.data(), dst.data(), 40, 40, -1, 0));  // negative strength
  const Bytes big(size_t(300) * 720, 1);
  Bytes bigOut(big.size());
  EXPECT_FALSE(filters::DenoisePlaneDct(big.data(), bigOut.data(), 300, 720, 5, 0));  // larger than the buffers
  EXPECT_EQ(dst, Bytes(dst.size(), 7));
  filters::FreeDenoiseBuffers(owner_.get());
  EXPECT_EQ(filters::DenoiseGainTable(), nullptr);
  EXPECT_FALSE(filters::DenoisePlaneDct(src.data(), dst.data(), 40, 40, 5, 0));
}

}  // namespace
