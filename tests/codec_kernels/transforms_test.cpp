// Flat macroblock reconstruction and the integer transform family.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/kernel_slots.h"

namespace {

// A plane of `width` x 24 lines with 4 margin lines above; the macroblock
// sits at line 4 of the buffer, column mbx.
struct Plane {
  int width;
  std::vector<uint8_t> bytes;
  Plane(int w, uint8_t fill) : width(w), bytes(size_t(w) * 28, fill) {}
  uint8_t* At(int line, int column) { return bytes.data() + size_t(width) * (4 + line) + column; }
};

void Fill(int16_t* values, int v) {
  for (int i = 0; i < 64; ++i) values[i] = int16_t(v);
}

TEST(FlatMacroblock, FlatStaysFlatInBothOrders) {
  for (int v : {0, 17, 128, 255})
    for (int frameCoded : {1, 0}) {
      Plane plane(48, uint8_t(v));
      int16_t values[64];
      Fill(values, v);
      PutFlatMacroblock(plane.At(0, 16), values, 48, frameCoded);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(*plane.At(y, 16 + x), v) << v << " " << frameCoded;
      // A residual of 0 on a flat prediction keeps it too.
      Fill(values, 0);
      PutFlatResidual(plane.At(0, 16), values, 48, frameCoded);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(*plane.At(y, 16 + x), v);
    }
}

TEST(FlatMacroblock, SmoothsAgainstFinishedNeighboursInWriteOrder) {
  Plane plane(32, 0);
  int16_t values[64];
  Fill(values, 100);
  // Frame order, first pixel: U = 0, L = 0: (0 + 0 + 3000 + 16) >> 5 = 94;
  // its right neighbour: U = 0, L = 94: (94 + 3016) >> 5 = 97;
  // below the first: U = 94, L = 0: 97; below-right: U = 97, L = 97: 100.
  PutFlatMacroblock(plane.At(0, 16), values, 32, 1);
  EXPECT_EQ(*plane.At(0, 16), 94);
  EXPECT_EQ(*plane.At(0, 17), 97);
  EXPECT_EQ(*plane.At(1, 16), 97);
  EXPECT_EQ(*plane.At(1, 17), 100);
  // Values are clamped: 30 x 2000 is far beyond 255.
  Fill(values, 2000);
  PutFlatMacroblock(plane.At(0, 0), values, 32, 1);
  EXPECT_EQ(*plane.At(5, 5), 255);
  Fill(values, -2000);
  PutFlatResidual(plane.At(0, 0), values, 32, 1);
  EXPECT_EQ(*plane.At(5, 5), 0);
}

TEST(FlatMacroblock, LeftPictureEdgeTakesTheEndOfTheLineAbove) {
  Plane plane(16, 0);
  *plane.At(-1, 15) = 200;  // last pixel of the line above
  int16_t values[64];
  Fill(values, 0);
  PutFlatMacroblock(plane.At(0, 0), values, 16, 1);
  EXPECT_EQ(*plane.At(0, 0), (0 + 200 + 0 + 16) >> 5);
}

TEST(FlatMacroblock, FieldOrderKeepsTheFieldsApart) {
  // Value rows 0..3 are the top field, 4..7 the bottom field.
  auto run = [](int bottomValue, uint8_t lineMinus1) {
    Plane plane(48, 60);
    std::memset(plane.At(-1, 0), lineMinus1, 48);
    int16_t values[64];
    for (int i = 0; i < 64; ++i) values[i] = int16_t(i < 32 ? 60 + i : bottomValue);
    PutFlatMacroblock(plane.At(0, 16), values, 48, 0);
    return plane;
  };
  Plane a = run(0, 60), b = run(255, 60);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if ((y & 1) == 0) {
        ASSERT_EQ(*a.At(y, 16 + x), *b.At(y, 16 + x)) << "top field line " << y;
      }
  // Line 1 is smoothed against line -1, not line 0: changing line -1 changes
  // pixel (1, 0) but no top-field pixel.
  Plane c = run(0, 200);
  EXPECT_NE(*a.At(1, 16), *c.At(1, 16));
  EXPECT_EQ(*a.At(1, 16), (60 + 60 + 0 + 16) >> 5);  // U = line -1 (60), L = 60
  EXPECT_EQ(*c.At(1, 16), (200 + 60 + 0 + 16) >> 5);
  for (int y = 0; y < 16; y += 2)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(*a.At(y, 16 + x), *c.At(y, 16 + x));
}

TEST(FlatMacroblock, SmoothPixel) {
  EXPECT_EQ(SmoothPixel(128, 128, 128), 128);
  EXPECT_EQ(SmoothPixel(10, 0, 0), (300 + 16) >> 5);
  EXPECT_EQ(SmoothPixel(300, 300, 300), 255);
  EXPECT_EQ(SmoothPixel(-10, 0, 0), 0);
}

// The scaled inverse of the 4-point transform undoes the forward one with a
// gain of 20 per dimension.
TEST(IntegerTransforms, FourPointPairHasGainTwentyPerDimension) {
  int16_t block[16], original[16];
  uint32_t seed = 3;
  for (int trial = 0; trial < 50; ++trial) {
    for (int i = 0; i < 16; ++i) {
      seed = seed * 1664525u + 1013904223u;
      original[i] = block[i] = int16_t(int(seed >> 27) - 16);
    }
    ForwardTransform4x4(block);
    ScaledInverseTransform4x4(block);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(block[i], 400 * original[i]);
  }
  int16_t row[4] = {1, 0, 0, 0};
  ForwardTransform4Row(row);
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(row[1], 2);
  EXPECT_EQ(row[2], 1);
  EXPECT_EQ(row[3], 1);
  ScaledInverseTransform4Row(row);
  EXPECT_EQ(row[0], 20);
  EXPECT_EQ(row[1], 0);
}

TEST(IntegerTransforms, HadamardIsItsOwnInverseUpToSixtyFour) {
  int16_t block[64], original[64];
  for (int i = 0; i < 64; ++i) original[i] = block[i] = int16_t((i * 29) % 17 - 8);
  Hadamard8x8(block);
  EXPECT_EQ(block[0], [&] { int s = 0; for (int16_t v : original) s += v; return s; }());
  Hadamard8x8Copy(block);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 64 * original[i]);
  int16_t column[64] = {};
  column[0] = 1;
  Hadamard8Column(column);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(column[8 * r], 1);
}

// Each one-line form against the matrices written out: it transforms the
// values at its stride (1 for a row, the block's width for a column) and
// leaves every other value of the block alone.
TEST(IntegerTransforms, OneLineFormsAreTheMatrixProducts) {
  using Model = std::vector<int> (*)(const std::vector<int>&);
  const Model forward4 = [](const std::vector<int>& x) {
    static const int m[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    std::vector<int> y(4, 0);
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j) y[k] += m[k][j] * x[j];
    return y;
  };
  const Model inverse4 = [](const std::vector<int>& x) {
    const int a = x[0], b = x[1], c = x[2], d = x[3];
    return std::vector<int>{5 * (a + c) + 2 * (2 * b + d), 5 * (a - c) + 2 * (b - 2 * d),
                            5 * (a - c) + 2 * (2 * d - b), 5 * (a + c) - 2 * (2 * b + d)};
  };
  const Model hadamard8 = [](const std::vector<int>& x) {
    std::vector<int> y(8, 0);
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 8; ++j) y[k] += (__builtin_popcount(unsigned(k & j)) & 1 ? -1 : 1) * x[j];
    return y;
  };
  struct Case {
    const char* name;
    void (*form)(int16_t*);
    int length, stride;
    Model model;
  };
  const Case cases[] = {
      {"ForwardTransform4Row", ForwardTransform4Row, 4, 1, forward4},
      {"ForwardTransform4Column", ForwardTransform4Column, 4, 4, forward4},
      {"ScaledInverseTransform4Row", ScaledInverseTransform4Row, 4, 1, inverse4},
      {"ScaledInverseTransform4Column", ScaledInverseTransform4Column, 4, 4, inverse4},
      {"Hadamard8Row", Hadamard8Row, 8, 1, hadamard8},
      {"Hadamard8Column", Hadamard8Column, 8, 8, hadamard8},
  };
  uint32_t seed = 11;
  for (const Case& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      int16_t block[64], before[64];
      for (int i = 0; i < 64; ++i) {
        seed = seed * 1664525u + 1013904223u;
        before[i] = block[i] = int16_t(int(seed >> 24) - 128);
      }
      std::vector<int> x(size_t(c.length));
      for (int j = 0; j < c.length; ++j) x[size_t(j)] = before[j * c.stride];
      const std::vector<int> y = c.model(x);
      c.form(block);
      for (int i = 0; i < 64; ++i) {
        const bool onLine = i % c.stride == 0 && i / c.stride < c.length;
        const int expected = onLine ? y[size_t(i / c.stride)] : before[i];
        ASSERT_EQ(block[i], expected) << c.name << " value " << i;
      }
    }
  }
}

TEST(IntegerTransforms, EightByEightAsFourByFourOnAFlatBlock) {
  int16_t in[64], coeffs[64], out[64];
  for (int16_t& v : in) v = 8;
  ForwardTransform8x8As4x4(in, coeffs);
  // Quadrant DCs 128 -> 16 each -> Hadamard: 64, 0, 0, 0; nothing else.
  EXPECT_EQ(coeffs[0], 64);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(coeffs[i], 0) << i;
  InverseTransform8x8As4x4(coeffs, out);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 400) << i;  // 8 x 400 / 8
  int16_t copy[64];
  CopyCoefficients(copy, in);
  EXPECT_EQ(0, std::memcmp(copy, in, sizeof in));
}

}  // namespace
