// Deringing of a bordered block: the gate, the kernels at their activity
// boundary, the masks, and what each filter leaves alone.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/dering.h"
#include "filters/noise_filter.h"

namespace {

using filters_test::Bytes;

std::vector<SmoothingWeights> Table(double strength, int* count) {
  std::vector<SmoothingWeights> t(filters::kNoiseTableRows);
  *count = filters::BuildNoiseFilterTable(strength, t.data());
  return t;
}

// A block of 100s whose top-left quadrant carries the given samples.
Bytes QuietBlockWith(std::initializer_list<std::pair<int, int>> samples) {
  Bytes b(100, 100);
  for (auto [at, v] : samples) b[size_t(at)] = uint8_t(v);
  return b;
}

TEST(Dering, FlatBlocksStayFlat) {
  int count;
  const auto table = Table(40, &count);
  for (int v : {0, 1, 128, 254, 255}) {
    Bytes b(100, uint8_t(v));
    filters::DeringBlockWeighted(b.data(), table.data(), count, 0);
    filters::DeringBlockWeighted(b.data(), table.data(), count, 1);
    filters::DeringBlock(b.data(), 0, 0);
    filters::DeringBlock(b.data(), 0, 1);
    filters::SmoothBlockWeighted(b.data(), table.data(), count, 255);
    EXPECT_EQ(b, Bytes(100, uint8_t(v))) << v;
  }
}

// Quadrant activity 199 ((16Q - S^2) / 384 with one sample 71 below and one
// 4 above the rest) takes the full [1 2 1; 2 4 2; 1 2 1] kernel; 200 (four
// samples 40 above) the plus kernel. Sample (2,2) sees the low corner sample
// (1,1) only diagonally, so only the full kernel moves it.
TEST(Dering, KernelChoiceAtActivity200) {
  Bytes full = QuietBlockWith({{11, 29}, {44, 104}});
  filters::DeringBlock(full.data(), 0, 0);
  EXPECT_EQ(full[22], (29 + 3 * 100 + 2 * 400 + 4 * 100 + 8) >> 4);
  EXPECT_EQ(full[11], 29);  // next to strong differences: masked

  Bytes plus = QuietBlockWith({{11, 140}, {14, 140}, {41, 140}, {44, 140}});
  filters::DeringBlock(plus.data(), 0, 0);
  EXPECT_EQ(plus[22], 100);
  // The same block with the quadrant at 199 activity would have moved it.
  EXPECT_NE(full[22], 100);
}

// Top-left quadrant a checkerboard of 100 and 112 (activity 24), top-right
// quadrant with four corners at 140 (activity 200), the rest flat: the gate
// passes and the top-left quadrant is quiet enough for any table.
Bytes GatedBlock() {
  Bytes b(100, 100);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c)
      if ((r + c) & 1) b[size_t(10 * r + c)] = 112;
  for (int at : {15, 18, 45, 48}) b[size_t(at)] = 140;
  return b;
}

TEST(Dering, GateAndCountLeaveBlocksAlone) {
  int count;
  const auto table = Table(75, &count);
  const Bytes busy = GatedBlock();
  // count 0: no quadrant is below it, though a flat quadrant is quiet.
  Bytes b = busy;
  filters::DeringBlockWeighted(b.data(), table.data(), 0, 0);
  EXPECT_EQ(b, busy);
  // The same block with the weights filters its quiet quadrant.
  filters::DeringBlockWeighted(b.data(), table.data(), count, 0);
  EXPECT_NE(b, busy);
  // A spread below 100 fails the gate: every quadrant equally busy.
  Bytes even = filters_test::Noise(100, 3, 90, 110);
  const Bytes before = even;
  filters::DeringBlock(even.data(), 0, 0);
  EXPECT_EQ(even, before);
}

TEST(Dering, BorderIsReadNeverWritten) {
  Bytes a = QuietBlockWith({{11, 29}, {44, 104}});
  Bytes b = a;
  for (int c = 0; c < 10; ++c) b[size_t(c)] = 110;  // only row 0 differs, below the mask's threshold
  filters::DeringBlock(a.data(), 0, 0);
  filters::DeringBlock(b.data(), 0, 0);
  for (int c = 0; c < 10; ++c) EXPECT_EQ(b[size_t(c)], 110);
  EXPECT_EQ(b[14], (2 * 110 + 2 * 100 + 2 * (110 + 3 * 100) + 4 * 100 + 8) >> 4);
  EXPECT_NE(Bytes(a.begin() + 10, a.end()), Bytes(b.begin() + 10, b.end()));
  for (int r = 1; r < 10; ++r) EXPECT_EQ(a[size_t(10 * r)], 100);
}

TEST(Dering, LevelMaskKeepsSamplesBesideTheMidLevel) {
  Bytes b(100, 20);
  for (int r = 0; r < 10; ++r)
    for (int c = 5; c < 10; ++c) b[size_t(10 * r + c)] = 220;
  Bytes mask(100, 7);
  filters::BuildLevelMask(b.data(), mask.data());
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(mask[size_t(10 * r + c)], (c == 4 || c == 5) ? 1 : 0) << r << "," << c;
  EXPECT_EQ(mask[0], 7);  // outside rows and columns 1..8: untouched
  // The filter with the level mask never moves those samples.
  Bytes noisy = b;
  noisy[33] = 60;
  const Bytes before = noisy;
  filters::DeringBlock(noisy.data(), 0, 1);
  for (int r = 1; r <= 8; ++r) {
    EXPECT_EQ(noisy[size_t(10 * r + 4)], before[size_t(10 * r + 4)]);
    EXPECT_EQ(noisy[size_t(10 * r + 5)], before[size_t(10 * r + 5)]);
  }
}

TEST(Dering, GradientMaskRule) {
  // Along row 1: differences 0, 10, 30, 10, 0 around t = 12: a difference
  // above 24 marks both its samples, two above 12 mark the one between.
  Bytes b(100, 50);
  const uint8_t row[10] = {50, 50, 60, 90, 100, 100, 100, 100, 100, 100};
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) b[size_t(10 * r + c)] = row[c];
  Bytes mask(100, 0);
  filters::BuildGradientMask(b.data(), mask.data(), 12);
  EXPECT_EQ(mask[11], 0);  // 0 and 10
  EXPECT_EQ(mask[12], 1);  // 10 and 30
  EXPECT_EQ(mask[13], 1);  // 30 and 10
  EXPECT_EQ(mask[14], 0);  // 10 and 0
  filters::BuildGradientMask(b.data(), mask.data(), 5);
  EXPECT_EQ(mask[11], 0);  // 0 and 10: 10 is not above 2t = 10
  EXPECT_EQ(mask[12], 1);  // 30 is
}

TEST(Dering, StrongerSmoothingWithHigherStrength) {
  int count;
  const auto table = Table(40, &count);
  const Bytes noisy = filters_test::Noise(100, 11, 70, 130);
  Bytes weak = noisy, strong = noisy;
  filters::SmoothBlockWeighted(weak.data(), table.data(), count, 0);
  filters::SmoothBlockWeighted(strong.data(), table.data(), count, 255);
  EXPECT_EQ(weak, noisy);  // activity over 24 samples of noise exceeds the table
  EXPECT_NE(strong, noisy);
  for (int c = 0; c < 10; ++c) EXPECT_EQ(strong[size_t(c)], noisy[size_t(c)]);
}

}  // namespace
