// The routines beside block-fill mode: the raster dequantiser against the
// texture decoder's, the run-level readers against streams built here, the
// refinement pyramid, and the small bit and array helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/block_fill.h"  // kFillUncoded
#include "codec/block_fill_aux.h"
#include "codec/quant_tables.h"
#include "codec/texture_decoding.h"
#include "inter_fixture.h"

namespace {

TEST(BlockFillAux, RasterDequantiserIsTheTextureDequantisersTwin) {
  ContextArena a(32, 32, 0);
  a.c->quantMatrix[0][0] = 13;
  a.c->quantMatrix[1][0] = 9;
  a.c->quantMatrix[2][0] = 7;
  std::mt19937 rng(4);
  for (int intra : {0, 1})
    for (int plane : {0, 1, 2})
      for (int q = 0; q < 16; ++q) {
        int16_t levels[64] = {}, expected[64], got[64];
        uint16_t raster[64] = {};
        for (int i = 0; i < 64; ++i) {
          if (rng() % 3) continue;
          const int v = int(rng() % 61) - 30;
          levels[i] = int16_t(v);
          raster[ZigzagScan[i]] = uint16_t(v < 0 ? 0x8000 | -v : v);
        }
        DequantizeBlock(a.c, 64, levels, expected, q, plane, intra);
        std::fill(got, got + 64, int16_t(12345));
        DequantiseRasterBlock(a.c, raster, got, q, plane, intra);
        ASSERT_TRUE(std::equal(got, got + 64, expected)) << intra << " " << plane << " " << q;
      }
}

// A run-level block written here: sizes as nibbles, runs as bytes, values
// as their magnitude categories' raw bits.
struct RunLevelWriter {
  std::vector<uint8_t> sizes, runs, bits;
  size_t nibbles = 0, bitCount = 0;
  void Size(int s) {
    if (nibbles % 2 == 0) sizes.push_back(0);
    sizes.back() |= uint8_t(s << (4 * (nibbles % 2)));
    ++nibbles;
  }
  void Raw(int v, int n) {
    for (int b = 0; b < n; ++b, ++bitCount) {
      if (bitCount % 8 == 0) bits.push_back(0);
      bits.back() |= uint8_t(((v >> b) & 1) << (bitCount % 8));
    }
  }
  // Values by scan index.
  void Block(const int* values) {
    int run = 0;
    for (int i = 0; i < 64; ++i) {
      if (values[i] == 0) {
        ++run;
        continue;
      }
      int size = 0;
      while ((1 << size) <= std::abs(values[i])) ++size;
      Size(size);
      runs.push_back(uint8_t(run));
      Raw(values[i] > 0 ? values[i] : values[i] + (1 << size) - 1, size);
      run = 0;
    }
    Size(15);
  }
  RunLevelStreams Streams() const {
    RunLevelStreams s;
    s.sizes = sizes.data();
    s.sizeCount = nibbles;
    s.runs = runs.data();
    s.runCount = runs.size();
    s.bits = bits.data();
    s.bitCount = bitCount;
    return s;
  }
};

TEST(BlockFillAux, RunLevelReadersReadBlocksAndRefuseShortStreams) {
  // A known block: +5 at scan 0, -2 at scan 3 (run 2), +1 at scan 4: sizes
  // 3, 2, 1, 15; runs 0, 2, 0; bits 101 (5), 01 (-2 = 1 - 3), 1.
  {
    const uint8_t sizes[] = {0x23, 0xF1}, runs[] = {0, 2, 0}, bits[] = {0x2D};
    RunLevelStreams s;
    s.sizes = sizes;
    s.sizeCount = 4;
    s.runs = runs;
    s.runCount = 3;
    s.bits = bits;
    s.bitCount = 6;
    int16_t out[64];
    ASSERT_EQ(ReadRunLevelCoefficients(s, out), 5);
    EXPECT_EQ(out[ZigzagScan[0]], 5);
    EXPECT_EQ(out[ZigzagScan[3]], -2);
    EXPECT_EQ(out[ZigzagScan[4]], 1);
    EXPECT_EQ(std::count(out, out + 64, int16_t(0)), 61);
  }
  // Random blocks in a row, read by both forms.
  std::mt19937 rng(8);
  RunLevelWriter w;
  std::vector<std::vector<int>> blocks;
  for (int b = 0; b < 20; ++b) {
    std::vector<int> v(64, 0);
    for (int i = 0; i < 64; ++i)
      if (rng() % 4 == 0) v[size_t(i)] = int(rng() % 4001) - 2000;
    if (b == 3) std::fill(v.begin(), v.end(), 0);
    blocks.push_back(v);
    w.Block(v.data());
  }
  RunLevelStreams twos = w.Streams(), signs = w.Streams();
  for (const auto& v : blocks) {
    int16_t out[64];
    uint16_t sm[64];
    int last = 0;
    for (int i = 0; i < 64; ++i)
      if (v[size_t(i)]) last = i + 1;
    ASSERT_EQ(ReadRunLevelCoefficients(twos, out), last);
    ASSERT_EQ(ReadRunLevelCoefficientsSignMagnitude(signs, sm), last);
    for (int i = 0; i < 64; ++i) {
      const int want = v[size_t(i)];
      ASSERT_EQ(out[ZigzagScan[i]], want);
      ASSERT_EQ(sm[ZigzagScan[i]], uint16_t(want < 0 ? 0x8000 | -want : want));
    }
  }
  // Short streams and runs past the block are refused.
  struct Bad {
    const char* name;
    size_t sizes, runs, bits;
    uint8_t run;
  } bad[] = {{"no end of block", 3, 3, 6, 2}, {"run missing", 4, 2, 6, 2}, {"bits missing", 4, 3, 5, 2},
             {"run past 63", 4, 3, 6, 62}};
  for (const Bad& k : bad) {
    const uint8_t sizes[] = {0x23, 0xF1}, bits[] = {0x2D};
    const uint8_t runs[] = {0, k.run, 0};
    RunLevelStreams s;
    s.sizes = sizes;
    s.sizeCount = k.sizes;
    s.runs = runs;
    s.runCount = k.runs;
    s.bits = bits;
    s.bitCount = k.bits;
    int16_t out[64];
    EXPECT_EQ(ReadRunLevelCoefficients(s, out), -1) << k.name;
  }
}

TEST(BlockFillAux, PyramidRefinesEachLevelFromItsNeighboursEdges) {
  // Two 8x8 squares, 0 and 160: one level splits each into quadrants that
  // lean towards the other square and keep their own value at the edges of
  // the plane.
  const int w = 16, h = 8;
  const uint8_t codes[2] = {3, 3 + kFillUncoded};
  std::vector<int16_t> plane(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[size_t(y * w + x)] = int16_t(x < 8 ? 0 : 160);
  const std::vector<int16_t> start = plane;
  RefineFillLevel(plane.data(), start.data(), w, h, codes, 3);
  const int16_t row[16] = {0, 0, 0, 0, 30, 30, 30, 30, 130, 130, 130, 130, 160, 160, 160, 160};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(plane[size_t(y * w + x)], row[x]) << x << "," << y;
  EXPECT_EQ(FillEdgeSample(start.data(), w, h, -1, 0, 77), 77);
  EXPECT_EQ(FillEdgeSample(start.data(), w, h, 8, 7, 77), 160);

  // The whole pyramid over squares of different sizes: every sample a blend
  // within the squares' values, the corners of the plane keeping their
  // squares' values, an edge between squares graded across; a constant
  // plane stays constant.
  const int pw = 64, ph = 32;
  uint8_t tree[32] = {};
  tree[0] = 5;                     // 32x32 at (0, 0)
  tree[4] = 4, tree[6] = 4;        // 16x16 at (32, 0), (48, 0)
  tree[20] = 4 + kFillUncoded;     // 16x16 at (32, 16)
  tree[22] = 3, tree[23] = 3, tree[30] = 3, tree[31] = 3;  // 8x8 at (48..56, 16..24)
  std::vector<int16_t> ramp(size_t(pw * ph)), flat(size_t(pw * ph), 42);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      const int sx = x < 32 ? 0 : x < 48 ? 32 : (y < 16 ? 48 : x / 8 * 8);
      ramp[size_t(y * pw + x)] = int16_t(sx * 4);
    }
  RefineFillPyramid(ramp.data(), pw, ph, tree);
  RefineFillPyramid(flat.data(), pw, ph, tree);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      ASSERT_EQ(flat[size_t(y * pw + x)], 42);
      const int16_t v = ramp[size_t(y * pw + x)];
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 56 * 4);
    }
  EXPECT_EQ(ramp[0], 0);
  EXPECT_EQ(ramp[size_t(ph * pw - 1)], 56 * 4);
  const int16_t beforeEdge = ramp[size_t(8 * pw + 31)], afterEdge = ramp[size_t(8 * pw + 32)];
  EXPECT_GT(beforeEdge, 0);
  EXPECT_LT(beforeEdge, afterEdge);
  EXPECT_LT(afterEdge, 32 * 4);
}

TEST(BlockFillAux, BitHelpersAndTwoByTwoExpansion) {
  uint8_t bytes[2] = {0, 0};
  SetBitInBytes(bytes, 9);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(TestBitInBytes(bytes, 9), 2);
  ClearBitInBytes(bytes, 9);
  EXPECT_EQ(bytes[1], 0);
  const int16_t in[4] = {1, 2, 3, 4};
  int16_t out[16];
  ExpandTo2x2(in, 2, out);
  const int16_t want[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  EXPECT_TRUE(std::equal(out, out + 16, want));
}

}  // namespace
