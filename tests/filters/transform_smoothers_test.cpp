// Transform-domain smoothers: the transform pairs' round trips, flat planes
// (including the corners whose clamped blocks pile up weight), strength 0,
// refusals, and the pool's blocks all given back.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/transform_smoothers.h"

namespace {

using filters_test::Bytes;

TEST(TransformSmoothers, LappedPairGivesItsInputBackWithin1) {
  filters_test::Rng rng(77);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t v[8], w[8];
    for (int k = 0; k < 8; ++k) v[k] = w[k] = int16_t(rng.Range(-1024, 1016));
    // Trial 0 swaps the random input for the two extremes in turn, -1024 at even and 1016 at odd
    // indexes, the steepest swing between neighbours that the range allows.
    if (trial == 0)
      for (int k = 0; k < 8; ++k) v[k] = w[k] = int16_t(k & 1 ? 1016 : -1024);
    filters::LappedForward8(w);
    filters::LappedInverse8(w);
    // Both transforms work in place on w, so v is the only copy of the input left to compare with.
    for (int k = 0; k < 8; ++k) ASSERT_LE(std::abs(w[k] - v[k]), 1) << trial << " " << k;
  }
  // This pair runs on floats, also in place, so the tolerance only has to cover float rounding:
  // 1e-3 instead of the integer pair's 1.
  float g[4] = {3, -7, 11, 250};
  filters::LappedStep4Forward(g);
  filters::LappedStep4Inverse(g);
  EXPECT_NEAR(g[0], 3, 1e-3);
  EXPECT_NEAR(g[1], -7, 1e-3);
  EXPECT_NEAR(g[2], 11, 1e-3);
  EXPECT_NEAR(g[3], 250, 1e-3);
  // The 8x8 pair on bytes: within 1 too, a flat block exactly.
  const Bytes block = filters_test::Noise(64, 3);
  int16_t coefficients[64];
  uint8_t back[64];
  filters::LappedForward8x8(block.data(), coefficients);
  filters::LappedInverse8x8(coefficients, back);
  for (int k = 0; k < 64; ++k) EXPECT_LE(std::abs(back[k] - block[k]), 1);
}

TEST(TransformSmoothers, HadamardRoundTripIsExact) {
  filters_test::Rng rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    int16_t p[64], q[64], back[64];
    for (int16_t& v : p) v = int16_t(rng.Range(0, 255));
    filters::HadamardForward8x8(p, q);
    filters::HadamardInverse8x8(q, back);
    ASSERT_EQ(std::vector<int16_t>(back, back + 64), std::vector<int16_t>(p, p + 64)) << trial;
  }
  int16_t flat[64], q[64];
  for (int16_t& v : flat) v = 255;
  filters::HadamardForward8x8(flat, q);
  // The flat block shows the scaling: the first coefficient is the plain sum of the 64 samples, 64
  // * 255 = 16320, which still fits int16_t's 32767.
  EXPECT_EQ(q[0], 64 * 255);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(q[k], 0);
}

using Smoother = void (*)(CodecContext*, uint8_t*, int, int, int, int);
// Gives SmoothPlaneTransform the common signature by dropping the last argument, the adaptive
// flag, which it does not take; a test that tries both flag values runs this smoother twice with
// the same input. Rows come before width in this argument order.
void Transform(CodecContext* c, uint8_t* p, int rows, int width, int strength, int) {
  filters::SmoothPlaneTransform(c, p, rows, width, strength);
}
const std::pair<const char*, Smoother> kSmoothers[] = {{"transform", &Transform},
                                                       {"hadamard", &filters::SmoothPlaneHadamard},
                                                       {"hadamard overlap", &filters::SmoothPlaneHadamardOverlap}};

TEST(TransformSmoothers, FlatPlanesStayFlatAndThePoolIsGivenBack) {
  filters_test::PoolOwner owner;
  // The 54 calls below (3 sizes, 3 values, 3 smoothers, 2 flags) share one pool, so a block kept
  // by any of them still shows as a lower freeTotal at the end.
  const int64_t freeBefore = owner.get()->pool->freeTotal;
  // 8 x 8: a corner pixel takes the weight of 225 window cells.
  for (auto [w, h] : {std::pair{8, 8}, std::pair{9, 13}, std::pair{40, 24}})
    for (int v : {0, 255, 131})
      for (auto [name, smooth] : kSmoothers)
        for (int adaptive : {0, 1}) {
          Bytes plane(size_t(w) * h, uint8_t(v));
          smooth(owner.get(), plane.data(), h, w, 7, adaptive);
          EXPECT_EQ(plane, Bytes(plane.size(), uint8_t(v))) << name << " " << w << "x" << h << " " << v;
        }
  EXPECT_EQ(owner.get()->pool->freeTotal, freeBefore);
}

TEST(TransformSmoothers, StrengthZeroWithoutAdaptationBarelyChanges) {
  filters_test::PoolOwner owner;
  const Bytes picture = filters_test::WithNoise(filters_test::Smooth(48, 32), 20, 4);
  for (auto smooth : {&filters::SmoothPlaneHadamard, &filters::SmoothPlaneHadamardOverlap}) {
    Bytes plane = picture;
    smooth(owner.get(), plane.data(), 32, 48, 0, 0);
    int worst = 0;
    for (size_t i = 0; i < plane.size(); ++i) worst = std::max(worst, std::abs(plane[i] - picture[i]));
    EXPECT_LE(worst, 2);
  }
}

TEST(TransformSmoothers, SmoothingBringsANoisyPictureCloser) {
  filters_test::PoolOwner owner;
  const Bytes clean = filters_test::Smooth(64, 48);
  const Bytes noisy = filters_test::WithNoise(clean, 10, 12);
  for (auto [name, smooth] : kSmoothers) {
    Bytes plane = noisy;
    smooth(owner.get(), plane.data(), 48, 64, 20, 1);
    EXPECT_GT(filters_test::Psnr(clean, plane), filters_test::Psnr(clean, noisy)) << name;
  }
}

// The gains' divisors are floating point: strengths far above those where
// 300 / (2 strength + 1) or 12000 / (strength + 1) would be 0 in integers
// smooth hardest instead of dividing by zero.
TEST(TransformSmoothers, VeryHighStrengthsSmoothHardest) {
  filters_test::PoolOwner owner;
  const Bytes noisy = filters_test::WithNoise(filters_test::Smooth(32, 24), 30, 2);
  for (auto [name, smooth] : kSmoothers) {
    Bytes mild = noisy, hard = noisy;
    smooth(owner.get(), mild.data(), 24, 32, 2, 1);
    // At 100000 the integer quotients would be 300 / 200001 and 12000 / 100001, both 0; the first
    // is 0 from strength 150 on, the second from 12000.
    smooth(owner.get(), hard.data(), 24, 32, 100000, 0);
    EXPECT_NE(hard, noisy) << name;
    // Roughness is the sum of absolute steps between consecutive samples. The steps from one row's
    // end to the next row's start count in both sums, so the two stay comparable.
    double spreadMild = 0, spreadHard = 0;
    for (size_t i = 1; i < noisy.size(); ++i) {
      spreadMild += std::abs(mild[i] - mild[i - 1]);
      spreadHard += std::abs(hard[i] - hard[i - 1]);
    }
    EXPECT_LT(spreadHard, spreadMild) << name;
  }
}

TEST(TransformSmoothers, Refusals) {
  const Bytes picture = filters_test::Noise(32 * 32, 8);
  filters_test::PoolOwner owner;
  filters_test::PoolOwner tiny(sizeof(CodecPool) + 3072);  // no room for the work planes
  // The sink outlives this test, so the silent one has to be taken out again at the end, or later
  // tests would lose their pool messages too.
  SetCodecPoolMessageSink([](const char*, const char*) {});
  for (auto [name, smooth] : kSmoothers) {
    // One plane goes through all four refused calls, so a write by any of them shows in the single
    // comparison.
    Bytes plane = picture;
    smooth(owner.get(), plane.data(), 32, 32, -1, 1);  // negative strength
    smooth(owner.get(), plane.data(), 7, 32, 3, 1);    // fewer than 8 rows
    smooth(tiny.get(), plane.data(), 32, 32, 3, 1);
    smooth(nullptr, plane.data(), 32, 32, 3, 1);
    EXPECT_EQ(plane, picture) << name;
  }
  SetCodecPoolMessageSink(nullptr);
}

}  // namespace
