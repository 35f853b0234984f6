// The column error-diffusion requantiser: the first call's numbers, the
// darkness test, saturation, the level mapping, and the conservation of each
// column's sum through the carries.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/install.h"
#include "filters/requantize.h"
#include "filters/test_hooks.h"

namespace {

using filters_test::Bytes;

class Requantize : public testing::Test {
 protected:
  void SetUp() override { filters::ResetFilterState(); }
};

TEST_F(Requantize, FirstCallAtLevelZero) {
  Bytes b[4] = {Bytes(100, 100), Bytes(100, 100), Bytes(100, 100), Bytes(100, 100)};
  filters::RequantizeBlocks(b[0].data(), b[1].data(), b[2].data(), b[3].data(), 0, 0, 1);
  const uint8_t row1[8] = {100, 100, 101, 100, 101, 100, 101, 100};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(b[0][size_t(11 + c)], row1[c]) << c;
  EXPECT_EQ(b[0][0], 100);  // the border is not touched
}

TEST_F(Requantize, SaturationKeepsTheClearedPartOf255) {
  Bytes b(100, 255);
  uint8_t* const list[4] = {b.data(), b.data(), b.data(), b.data()};
  filters::RequantizeBlockList(list, 0);
  // Column 2 (even, E = 0) starts with carry 1: 255 + 1 saturates, keeps 254
  // and carries 1, and so on down the column.
  EXPECT_EQ(b[12], 254);
  EXPECT_EQ(filters::RequantizeCarries[1], 1u);
}

TEST_F(Requantize, DarkBlocksLoseOneBitLess) {
  // Probe samples summing to 447 (dark at L = 1) or 448.
  for (auto [probeSum, evenKeeps] : {std::pair{447, 0xFE}, std::pair{448, 0xFC}}) {
    filters::ResetRequantizeCarries();
    Bytes b(100, 0);
    const int probes[8] = {11, 18, 33, 36, 63, 66, 81, 88};
    for (int i = 0; i < 8; ++i) b[size_t(probes[i])] = uint8_t(probeSum / 8 + (i < probeSum % 8 ? 1 : 0));
    b[12] = 0x32;  // column 2 (even), carry 1 in
    Bytes others[3] = {Bytes(100, 0), Bytes(100, 0), Bytes(100, 0)};
    filters::RequantizeBlocks(b.data(), others[0].data(), others[1].data(), others[2].data(), 0, 0, 2);
    EXPECT_EQ(b[12], (0x32 + 1) & evenKeeps) << probeSum;
  }
}

TEST_F(Requantize, LevelArgumentMapping) {
  for (auto [level, L] : {std::pair{-5, 0}, std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 1}, std::pair{3, 2},
                          std::pair{9, 2}, std::pair{INT32_MIN, 0}})
    EXPECT_EQ(filters::RequantizeLevel(level), L) << level;
  // An L outside the threshold table changes nothing.
  Bytes b = filters_test::Noise(100, 3);
  const Bytes before = b;
  uint8_t* const list[4] = {b.data(), b.data(), b.data(), b.data()};
  filters::RequantizeBlockList(list, 3);
  filters::RequantizeBlockList(list, -1);
  EXPECT_EQ(b, before);
}

// What each column loses it carries on: over any number of calls, the
// column's output sum plus its carry equals its input sum plus the carry it
// started with (no saturation with samples up to 247).
TEST_F(Requantize, EachColumnKeepsItsSum) {
  for (int L = 0; L <= 2; ++L) {
    filters::ResetRequantizeCarries();
    int64_t in[8] = {}, out[8] = {};
    for (int call = 0; call < 6; ++call) {
      Bytes b[4];
      for (int k = 0; k < 4; ++k) {
        b[k] = filters_test::Noise(100, uint32_t(100 * L + 10 * call + k), 80, 247);  // never dark
        for (int r = 1; r <= 8; ++r)
          for (int c = 1; c <= 8; ++c) in[c - 1] += b[k][size_t(10 * r + c)];
      }
      filters::RequantizeBlocks(b[0].data(), b[1].data(), b[2].data(), b[3].data(), 0, 0, L + 1);
      for (int k = 0; k < 4; ++k)
        for (int r = 1; r <= 8; ++r)
          for (int c = 1; c <= 8; ++c) {
            out[c - 1] += b[k][size_t(10 * r + c)];
            const int kept = 0xFF << (L + ((c - 1) & 1));
            EXPECT_EQ(b[k][size_t(10 * r + c)] & ~kept & 0xFF, 0) << "L " << L;
          }
    }
    const int start[8] = {0, 1, 1, 0, 1, 1, 1, 0};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out[c] + filters::RequantizeCarries[c], in[c] + start[c]) << "L " << L;
  }
}

}  // namespace
