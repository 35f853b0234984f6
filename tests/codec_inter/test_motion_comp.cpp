// Motion compensation from hand-set block records on random reference planes.
// The expected samples are computed here from the displacement each vector
// means (half-pel positions between the floor and ceiling samples), not from
// the fetch offsets the decoder uses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/kernel_slots.h"
#include "codec/motion_comp.h"
#include "inter_fixture.h"

namespace {

int FloorDiv2(int m) { return m >= 0 ? m / 2 : -((-m + 1) / 2); }
int CeilDiv2(int m) { return m - FloorDiv2(m); }
// Rounded half away from zero of d / k.
int RoundAway(int d, int k) { return d >= 0 ? (d + k / 2) / k : -((-d + k / 2) / k); }
uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A luma sample displaced by (mx, my) half-pels.
int LumaAt(const uint8_t* p, int pitch, int x, int y, int mx, int my) {
  auto s = [&](int xx, int yy) { return int(p[ptrdiff_t(yy) * pitch + xx]); };
  const int x0 = x + FloorDiv2(mx), x1 = x + CeilDiv2(mx), y0 = y + FloorDiv2(my), y1 = y + CeilDiv2(my);
  if (x0 == x1 && y0 == y1) return s(x0, y0);
  if (y0 == y1) return (s(x0, y0) + s(x1, y0) + 1) >> 1;
  if (x0 == x1) return (s(x0, y0) + s(x0, y1) + 1) >> 1;
  return (((s(x0, y1) + s(x1, y1) + 1) >> 1) + ((s(x0, y0) + s(x1, y0) + 1) >> 1) + 1) >> 1;
}

// A chroma sample displaced by (cx, cy) chroma half-pels; halves are rounded
// away from 128.
int ChromaAt(const uint8_t* p, int pitch, int x, int y, int cx, int cy) {
  auto s = [&](int xx, int yy) { return int(p[ptrdiff_t(yy) * pitch + xx]); };
  const int x0 = x + FloorDiv2(cx), x1 = x + CeilDiv2(cx), y0 = y + FloorDiv2(cy), y1 = y + CeilDiv2(cy);
  if (x0 == x1 && y0 == y1) return s(x0, y0);
  if (y0 == y1) return Clamp(128 + RoundAway(s(x0, y0) + s(x1, y0) - 256, 2));
  if (x0 == x1) return Clamp(128 + RoundAway(s(x0, y0) + s(x0, y1) - 256, 2));
  return Clamp(128 + RoundAway(s(x0, y0) + s(x1, y0) + s(x0, y1) + s(x1, y1) - 512, 4));
}

struct VectorCase {
  const char* name;
  int vx, vy;
};

TEST(MotionCompensation, HalfPelKindsAndChromaHalving) {
  const VectorCase cases[] = {{"zero copies", 4096, 4096},        {"whole-pel shift", 4100, 4094},
                              {"horizontal half left", 4095, 4096}, {"vertical half down", 4096, 4097},
                              {"both halves", 4093, 4099},          {"odd luma, no chroma move", 4097, 4095}};
  for (int chroma : {0, 1}) {
    for (const VectorCase& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (chroma ? " 4:2:2" : " 4:2:0"));
      ContextArena a(48, 32, chroma);
      a.RandomiseReferences(7);
      a.SetAllVectors(k.vx, k.vy);
      EXPECT_EQ(MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV), 0);
      const int mx = k.vx - 4096, my = k.vy - 4096;
      // Interior block (2, 1); equal vectors everywhere, so no smoothing.
      for (int y = 8; y < 16; ++y)
        for (int x = 16; x < 24; ++x)
          ASSERT_EQ(a.c->targetY[y * 48 + x], LumaAt(a.c->currentY, 48, x, y, mx, my)) << x << "," << y;
      const int cmx = FloorDiv2(mx), cmy = FloorDiv2(my);
      const int rows = chroma ? 8 : 4, base = chroma ? 8 : 4;
      for (int y = base; y < base + rows; ++y)
        for (int x = 8; x < 12; ++x) {
          ASSERT_EQ(a.c->targetU[y * 24 + x], ChromaAt(a.c->currentU, 24, x, y, cmx, cmy)) << x << "," << y;
          ASSERT_EQ(a.c->targetV[y * 24 + x], ChromaAt(a.c->currentV, 24, x, y, cmx, cmy)) << x << "," << y;
        }
    }
  }
}

TEST(MotionCompensation, ChromaHalvesRoundAwayFrom128) {
  // l + p = 255 gives 127 for chroma, where luma gives (255 + 1) >> 1 = 128.
  alignas(16) uint8_t src[10 * 16];
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 16; ++x) src[r * 16 + x] = uint8_t(x % 2 ? 155 : 100);
  uint8_t chroma[16], luma[64];
  InterpolateHorizontal4x4(src + 16 + 1, chroma, 16, 4);
  InterpolateHorizontal8x8(src + 16 + 1, luma, 16, 8);
  EXPECT_EQ(chroma[0], 127);
  EXPECT_EQ(luma[0], 128);
}

TEST(MotionCompensation, BiPredictionAveragesCurrentAndPrevious) {
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma);
    ContextArena a(32, 32, chroma);
    a.RandomiseReferences(11);
    a.SetAllVectors(4096, 4096);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        BlockInfo& b = a.Block(i, j);
        b.twoVectors = 1;
        b.flatOrPrevious = 1;
        b.vector1X = 4098;  // +1 pixel on the current picture
        b.vector2Y = 4094;  // -1 line on the previous picture
      }
    MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
    for (int y = 8; y < 16; ++y)
      for (int x = 8; x < 16; ++x) {
        const int cur = a.c->currentY[y * 32 + x + 1], prev = a.c->previousY[(y - 1) * 32 + x];
        ASSERT_EQ(a.c->targetY[y * 32 + x], (cur + prev + 1) >> 1);
      }
    // Chroma vectors: (4098 >> 1) + 2048 = 4097 (half right) on the current,
    // (4094 >> 1) + 2048 = 4095 (half up) on the previous picture. In 4:2:2
    // the top half of a block in row j reads chroma row 4j.
    const int cw = 16;
    for (int h = 0; h < (chroma ? 2 : 1); ++h) {
      const int row = chroma ? 8 + 4 * h : 4, fetchRow = chroma && h == 0 ? 4 : row;
      for (int r = 0; r < 4; ++r)
        for (int x = 4; x < 8; ++x) {
          const int t = ChromaAt(a.c->currentU, cw, x, fetchRow + r, 1, 0);
          const int s = ChromaAt(a.c->previousU, cw, x, fetchRow + r, 0, -1);
          ASSERT_EQ(a.c->targetU[(row + r) * cw + x], (t + s + 1) / 2) << "half " << h;
        }
    }
  }
}

TEST(MotionCompensation, FieldPredictionTakesLinesFromTwoVectors) {
  ContextArena a(32, 32, 0);
  a.RandomiseReferences(3);
  a.SetAllVectors(4096, 4096);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      BlockInfo& b = a.Block(i, j);
      b.twoVectors = 1;
      b.vector1X = b.vector2X = 4098;  // one pixel right
      b.vector1Y = 4098;               // even lines from one line lower
      b.vector2Y = 4096;               // odd lines from the even lines above them
    }
  MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
  for (int r = 0; r < 8; ++r)
    for (int x = 8; x < 16; ++x) {
      const int y = 8 + r;
      const int sourceRow = r % 2 == 0 ? y + 1 : y - 1;
      ASSERT_EQ(a.c->targetY[y * 32 + x], a.c->currentY[sourceRow * 32 + x + 1]) << r << "," << x;
    }
  // Chroma: x from vector 2 ((4098 >> 1) + 2048 = 4097), y from the sum of
  // both vertical components ((8194 >> 2) + 2048 = 4096).
  for (int y = 4; y < 8; ++y)
    for (int x = 4; x < 8; ++x) ASSERT_EQ(a.c->targetU[y * 16 + x], ChromaAt(a.c->currentU, 16, x, y, 1, 0));
}

// 4:2:2 chroma that no block predicts reads 0: a block left to the
// overlapped-block pass, and the rows and columns past the last whole block.
TEST(MotionCompensation, ChromaOf422IsClearedBeforePrediction) {
  struct Size {
    int w, h;
  } sizes[] = {{32, 32}, {36, 44}};
  for (const Size& z : sizes)
    for (int chroma : {0, 1}) {
      SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << (chroma ? " 4:2:2" : " 4:2:0"));
      ContextArena a(z.w, z.h, chroma);
      a.RandomiseReferences(5);
      a.SetAllVectors(4096, 4096);
      std::memset(a.c->targetU, 77, a.ChromaBytes());
      a.Block(1, 1).overlapChroma = 1;
      EXPECT_EQ(MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV), 1);
      const int cw = a.ChromaWidth(), row = chroma ? 8 : 4;
      const int coveredX = 4 * (z.w / 8), coveredY = (chroma ? 8 : 4) * (z.h / 8);
      // Other blocks copy the reference (4:2:2 top and bottom halves).
      for (int y = 0; y < a.ChromaHeight(); ++y)
        for (int x = 0; x < cw; ++x) {
          const bool skipped = x >= 4 && x < 8 && y >= row && y < row + (chroma ? 8 : 4);
          const uint8_t got = a.c->targetU[y * cw + x];
          if (x >= coveredX || y >= coveredY || skipped)
            ASSERT_EQ(got, chroma ? 0 : 77) << x << "," << y;
          else
            ASSERT_EQ(got, a.c->currentU[y * cw + x]) << x << "," << y;
        }
    }
}

TEST(MotionCompensation, EdgeSmoothingKnownRow) {
  uint8_t row[10] = {0, 0, 0, 0, 0, 80, 80, 80, 80, 80};
  uint8_t plane[8 * 10];
  for (int r = 0; r < 8; ++r) std::memcpy(plane + r * 10, row, 10);
  SmoothLumaVerticalEdge(plane + 5, 10);
  const uint8_t expected[10] = {0, 0, 0, 0, 20, 65, 76, 79, 80, 80};
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(plane[r * 10 + x], expected[x]) << r << "," << x;
}

TEST(MotionCompensation, SmoothingThresholds) {
  // Block column 1 moves d half-pels further right than column 0. Luma edges
  // smooth from d = 2, chroma edges from d = 3.
  struct Case {
    int d;
    bool luma, chroma;
  } cases[] = {{1, false, false}, {2, true, false}, {3, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.d);
    ContextArena a(16, 16, 0);
    a.RandomiseReferences(9);
    a.SetAllVectors(4096, 4096);
    for (int j = 0; j < 2; ++j) a.Block(1, j).vector1X = a.Block(1, j).vector2X = int16_t(4096 + k.d);
    MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
    uint8_t left[64], right[64], leftU[16], rightU[16];
    FetchLuma8x8(a.c, a.c->currentY, 0, 0, 4096, 4096, left, 8);
    FetchLuma8x8(a.c, a.c->currentY, 8, 0, 4096 + k.d, 4096, right, 8);
    FetchChroma4x4(a.c, a.c->currentU, 0, 0, 4096, 4096, leftU, 4);
    FetchChroma4x4(a.c, a.c->currentU, 4, 0, ChromaVector(4096 + k.d), 4096, rightU, 4);
    bool lumaChanged = false, chromaChanged = false;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        lumaChanged |= a.c->targetY[y * 16 + x] != (x < 8 ? left[y * 8 + x] : right[y * 8 + x - 8]);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        chromaChanged |= a.c->targetU[y * 8 + x] != (x < 4 ? leftU[y * 4 + x] : rightU[y * 4 + x - 4]);
    EXPECT_EQ(lumaChanged, k.luma);
    EXPECT_EQ(chromaChanged, k.chroma);
  }
}

TEST(MotionCompensation, EdgeAllowedByRegionMap) {
  // Two macroblocks across (blocks 0-1 and 2-3), one down; the edge at block
  // column 2 lies between them.
  struct Case {
    const char* name;
    int blockFill;
    uint8_t left, right;
    bool leftFlat;
    bool allowed;
  } cases[] = {
      {"both normal", 0, 3, 3, false, true},        {"region beside normal", 0, 1, 3, false, true},
      {"last region beside normal", 0, 0, 3, false, false}, {"both last region", 0, 0, 0, false, true},
      {"fill: area beside region", 1, 3, 1, false, false},  {"fill: both outside area", 1, 1, 0, false, true},
      {"fill: left block flat", 1, 3, 3, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContextArena a(32, 16, 0);
    a.SetAllVectors(4096, 4096);
    a.c->regionMode = 1;
    a.c->blockFillMode = k.blockFill;
    a.c->macroblockMap[0] = k.left;
    a.c->macroblockMap[1] = k.right;
    a.Block(1, 0).flatOrPrevious = k.leftFlat;
    EXPECT_EQ(LeftEdgeAllowed(a.c, 2, 0), k.allowed);
    EXPECT_FALSE(LeftEdgeAllowed(a.c, 0, 0));
    EXPECT_FALSE(AboveEdgeAllowed(a.c, 1, 0));
  }
}

TEST(MotionCompensation, FlatBlocksAreFilledAndNotUsedAsVectors) {
  // Region picture (post filter active) and, with block-fill mode still on,
  // an inter picture without a region: the flat block holds its colours and
  // its neighbours are predicted and not smoothed against it.
  for (int region : {1, 0}) {
    SCOPED_TRACE(region);
    ContextArena a(32, 16, 0);
    a.RandomiseReferences(21);
    a.SetAllVectors(4096, 4096);
    a.c->regionMode = region;
    a.c->blockFillMode = 1;
    BlockInfo& f = a.Block(1, 0);
    f.flatOrPrevious = 1;
    f.vector1X = 4300;  // ignored
    f.vector1Y = 200;
    f.vector2X = 50;
    f.vector2Y = 60;
    // Blocks right of the flat one move: they would smooth against a vector.
    for (int i = 2; i < 4; ++i) a.Block(i, 0).vector1X = a.Block(i, 0).vector2X = 4104;
    MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
    uint8_t right[64];
    FetchLuma8x8(a.c, a.c->currentY, 16, 0, 4104, 4096, right, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(a.c->targetY[y * 32 + 16 + x], right[y * 8 + x]);
    if (!region) {
      for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) ASSERT_EQ(a.c->targetY[y * 32 + x], 200);
      for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) {
          ASSERT_EQ(a.c->targetU[y * 16 + x], 50);
          ASSERT_EQ(a.c->targetV[y * 16 + x], 60);
        }
    } else {
      // The post filter ramps the flat block towards its neighbours; each ramp
      // keeps the sum of its line.
      int sum = 0;
      bool ramped = false;
      for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) {
          sum += a.c->targetY[y * 32 + x];
          ramped |= a.c->targetY[y * 32 + x] != 200;
        }
      EXPECT_TRUE(ramped);
      EXPECT_EQ(sum, 64 * 200);
    }
  }
}

TEST(MotionCompensation, OverlappedPassKeepsEqualVectorBlocks) {
  ContextArena a(32, 32, 0);
  a.RandomiseReferences(13);
  a.SetAllVectors(4099, 4093);
  MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
  std::vector<uint8_t> y(a.c->targetY, a.c->targetY + a.LumaBytes());
  std::vector<uint8_t> u(a.c->targetU, a.c->targetU + a.ChromaBytes());
  std::memset(a.c->targetY, 0, a.LumaBytes());
  std::memset(a.c->targetU, 0, a.ChromaBytes());
  a.Block(1, 1).overlapLuma = 1;
  a.Block(2, 1).overlapChroma = 1;
  a.Block(0, 3).overlapLuma = a.Block(0, 3).overlapChroma = 1;
  ASSERT_EQ(MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV), 1);
  EXPECT_NE(a.c->targetY[8 * 32 + 8], y[8 * 32 + 8]);  // left to the second pass (0 now)
  OverlappedBlockPass(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
  EXPECT_EQ(std::vector<uint8_t>(a.c->targetY, a.c->targetY + a.LumaBytes()), y);
  EXPECT_EQ(std::vector<uint8_t>(a.c->targetU, a.c->targetU + a.ChromaBytes()), u);
}

TEST(MotionCompensation, OverlapBlendsRoundDifferently) {
  // Centre c, all four neighbours c + 1: at a corner (weights 4, 2, 2) the
  // 8x8 blend rounds up, the 4x4 blend rounds half away from 128.
  struct Case {
    int c;
    int corner8, corner4;
  } cases[] = {{100, 101, 100}, {200, 201, 201}};
  for (const Case& k : cases) {
    alignas(16) uint8_t centre[64], above[64], below[64], left[64], right[64], out8[64], out4[16];
    std::memset(centre, k.c, 64);
    for (uint8_t* b : {above, below, left, right}) std::memset(b, k.c + 1, 64);
    BlendOverlap8x8(out8, centre, above, below, left, right);
    for (uint8_t* b : {above, below, left, right}) std::memset(b, k.c + 1, 64);
    BlendOverlap4x4(out4, centre, above, below, left, right);
    EXPECT_EQ(out8[0], k.corner8) << k.c;
    EXPECT_EQ(out4[0], k.corner4) << k.c;
    EXPECT_EQ(out8[3 * 8 + 3], k.c);  // centre weight 6: (6c + 2c + 2 + 4) >> 3
  }
}

TEST(MotionCompensation, VectorsFarOutsideStayInsideTheExtendedArea) {
  // Vectors no encoder sends (far beyond the picture and its 31 extended
  // rows) are fetched from the nearest position inside the extended area.
  struct Case {
    int vx, vy;
    int x, y;  // expected top-left of the block read for block (0, 0)
  } cases[] = {{0, 0, 0, -31}, {8191, 8190, 24, 32 + 23}, {4096 + 2 * 40, 4096, 24, 0},
               {4096, 4096 - 2 * 200, 0, -31}};
  for (const Case& k : cases) {
    ContextArena a(32, 32, 0);
    a.RandomiseReferences(17);
    a.SetAllVectors(4096, 4096);
    a.Block(0, 0).vector1X = a.Block(0, 0).vector2X = int16_t(k.vx);
    a.Block(0, 0).vector1Y = a.Block(0, 0).vector2Y = int16_t(k.vy);
    MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
    // Columns 0..3 are untouched by the smoothing of the edge to block 1.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = a.c->currentY + (k.y + y) * 32 + k.x + x;
        ASSERT_EQ(a.c->targetY[y * 32 + x], (k.vx & 1) ? (p[0] + p[-1] + 1) >> 1 : p[0]) << k.vx << " " << k.vy;
      }
  }
}

}  // namespace
