// The DCT-domain denoiser: its gain table and offsets, flat planes of many
// sizes, what it refuses, and that it brings a noisy picture closer to the
// clean one.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/denoise_dct.h"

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
