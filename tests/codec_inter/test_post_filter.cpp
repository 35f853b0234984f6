// The block-fill post filter: line kernels with known answers, where it acts
// and where it must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/post_filter.h"
#include "inter_fixture.h"
#include "tools/reference/block_fill.h"

namespace {

// 10 x 10 samples: the 8x8 block at (1, 1) with one sample of border.
struct Window {
  uint8_t s[100];
  explicit Window(int block) { std::memset(s, block, sizeof s); }
  uint8_t* Block() { return s + 11; }
  uint8_t& At(int x, int y) { return s[(y + 1) * 10 + x + 1]; }
};

TEST(PostFilter, InteriorRowRamp) {
  // Flat 100 between 140 on the left and 60 on the right, cap 8.
  Window w(100);
  for (int y = 0; y < 8; ++y) {
    w.At(-1, y) = 140;
    w.At(8, y) = 60;
  }
  SmoothFlatRowsInterior(w.Block(), 10, 8, 1);
  const uint8_t expected[8] = {107, 106, 104, 102, 98, 96, 94, 93};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(w.At(x, y), expected[x]) << x << "," << y;
}

// Each line kernel, and the plain forms of the two slots the filter calls
// them through, against the writer's model of the line smoothing: nearly
// flat blocks between neighbours up to 60 away, with the caps of luma and
// chroma and the flag the filter passes (1, or 0 for the last kernels).
TEST(PostFilter, LineKernelsAgreeWithTheWritersModel) {
  using qvw::ref::FlatEdge;
  using Kernel = void (*)(uint8_t*, int, int, int);
  struct Case {
    const char* name;
    Kernel kernel;
    bool rows;
    FlatEdge edge;
  } cases[] = {
      {"SmoothFlatRowsFirst", &SmoothFlatRowsFirst, true, FlatEdge::kFirst},
      {"SmoothFlatRowsInterior", &SmoothFlatRowsInterior, true, FlatEdge::kInterior},
      {"SmoothFlatRowsLast", &SmoothFlatRowsLast, true, FlatEdge::kLast},
      {"SmoothFlatColumnsFirst", &SmoothFlatColumnsFirst, false, FlatEdge::kFirst},
      {"SmoothFlatColumnsInterior", &SmoothFlatColumnsInterior, false, FlatEdge::kInterior},
      {"SmoothFlatColumnsLast", &SmoothFlatColumnsLast, false, FlatEdge::kLast},
      {"rows slot, first", [](uint8_t* p, int pitch, int cap, int flag) { SmoothFlatRows(p, pitch, cap, flag, 0); },
       true, FlatEdge::kFirst},
      {"rows slot, last", [](uint8_t* p, int pitch, int cap, int flag) { SmoothFlatRows(p, pitch, cap, flag, 2); },
       true, FlatEdge::kLast},
      {"columns slot, interior",
       [](uint8_t* p, int pitch, int cap, int flag) { SmoothFlatColumns(p, pitch, cap, flag, 1); }, false,
       FlatEdge::kInterior},
  };
  std::mt19937 rng(19);
  for (const Case& k : cases) {
    int changed = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const int cap = trial % 2 ? 8 : 4;
      const int flat = 20 + int(rng() % 216);
      Window w(0);
      for (uint8_t& v : w.s) v = uint8_t(std::clamp(flat + int(rng() % 121) - 60, 0, 255));
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) w.At(x, y) = uint8_t(std::clamp(flat + int(rng() % 7) - 3, 0, 255));
      Window want = w;
      if (k.rows)
        qvw::ref::SmoothRows(want.Block(), 10, cap, k.edge);
      else
        qvw::ref::SmoothColumns(want.Block(), 10, cap, k.edge);
      const Window before = w;
      k.kernel(w.Block(), 10, cap, k.edge == FlatEdge::kLast ? 0 : 1);
      ASSERT_EQ(0, std::memcmp(w.s, want.s, sizeof w.s)) << k.name << " trial " << trial;
      changed += std::memcmp(w.s, before.s, sizeof w.s) != 0;
    }
    EXPECT_GT(changed, 200) << k.name << ": the windows must exercise the ramps";
  }
}

TEST(PostFilter, SmallOrNoStepsChangeNothing) {
  struct Case {
    const char* name;
    int left, right;
  } cases[] = {{"neighbours equal the mean", 100, 100}, {"step of one", 101, 99}, {"one side equal", 100, 60}};
  for (const Case& k : cases) {
    Window w(100);
    for (int y = 0; y < 8; ++y) {
      w.At(-1, y) = uint8_t(k.left);
      w.At(8, y) = uint8_t(k.right);
    }
    SmoothFlatRowsInterior(w.Block(), 10, 8, 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(w.At(x, y), 100) << k.name;
  }
}

TEST(PostFilter, LastKernelUsesARunningValue) {
  // Rows of 100 with 110 on the left and no right neighbour: row 0 mirrors
  // to N = 90 (a falling ramp); later rows take N from the running value
  // (m = 113, 114, ... so N = 116, 118, ...): a dip instead.
  Window w(100);
  for (int y = 0; y < 8; ++y) w.At(-1, y) = 110;
  SmoothFlatRowsLast(w.Block(), 10, 8, 0);
  const uint8_t first[8] = {107, 106, 104, 102, 98, 96, 94, 93};
  const uint8_t later[8] = {106, 102, 98, 94, 94, 98, 102, 106};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(w.At(x, 0), first[x]) << x;
  for (int y = 1; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(w.At(x, y), later[x]) << x << "," << y;
}

TEST(PostFilter, ActsOnlyInRegionPicturesWithBlockFill) {
  struct Case {
    int region, blockFill;
    bool acts;
  } cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}};
  for (const Case& k : cases) {
    for (int form : {0, 1}) {
      ContextArena a(32, 32, 0);
      a.RandomiseReferences(3);
      a.SetAllVectors(4096, 4096);
      a.c->regionMode = k.region;
      a.c->blockFillMode = k.blockFill;
      BlockInfo& b = a.Block(1, 1);
      b.flatOrPrevious = 1;
      b.vector1Y = 40;
      b.vector2X = 200;
      b.vector2Y = 10;
      std::vector<uint8_t> y(a.c->currentY, a.c->currentY + a.LumaBytes());
      std::vector<uint8_t> u(a.c->currentU, a.c->currentU + a.ChromaBytes());
      BlockFillPostFilterLuma(a.c, a.c->currentY, form);
      BlockFillPostFilterChroma(a.c, a.c->currentU, form, 1);
      const bool changedY = !std::equal(y.begin(), y.end(), a.c->currentY);
      EXPECT_EQ(changedY, k.acts) << k.region << k.blockFill << form;
      // Block (1, 1) is not the origin of a chroma area: chroma stays.
      EXPECT_TRUE(std::equal(u.begin(), u.end(), a.c->currentU));
    }
  }
}

TEST(PostFilter, ChromaFirstPhaseRewritesOneRow) {
  // A flat area inside the region whose neighbours are outside it: no ramp,
  // and only the first of its eight chroma rows takes the flat value.
  ContextArena a(32, 32, 0);
  a.RandomiseReferences(6);
  a.SetAllVectors(4096, 4096);
  a.c->regionMode = 1;
  a.c->blockFillMode = 1;
  a.c->macroblockMap[3] = 1;  // macroblock (1, 1), column-major
  BlockInfo& b = a.Block(2, 2);  // luma origin of the chroma area at (8, 8)
  b.flatOrPrevious = 1;
  b.vector2X = 77;
  std::vector<uint8_t> expected(a.c->currentU, a.c->currentU + 16 * 16);
  for (int x = 8; x < 16; ++x) expected[size_t(8 * 16 + x)] = 77;
  BlockFillPostFilterChroma(a.c, a.c->currentU, 0, 1);
  EXPECT_EQ(std::vector<uint8_t>(a.c->currentU, a.c->currentU + 16 * 16), expected);
}

TEST(PostFilter, BlockFillFormBlendsLinesAtAFlatEdge) {
  // 16x16, one macroblock (map 3). Block A (0, 0): flat 100, uncoded.
  // Block B (0, 8): flat, coded (first phase leaves it), rows of 140.
  // A's columns ramp towards B: rows 93 94 96 98 102 104 106 107 (A's rows
  // kernel is idle: the block to its right repeats those rows). Then the
  // edge A/B blends: B row 0 with A row 7, then A rows 7/6, 6/5, 5/4.
  ContextArena a(16, 16, 0);
  a.SetAllVectors(4096, 4096);
  a.c->regionMode = 1;
  a.c->blockFillMode = 1;
  a.Block(0, 0).flatOrPrevious = 1;
  a.Block(0, 0).vector1Y = 100;
  a.Block(0, 1).flatOrPrevious = 1;
  a.Block(0, 1).vector1Y = 140;
  a.c->blockRecordsY[0].coded = 0;
  a.c->blockRecordsY[2].coded = 1;
  a.c->blockRecordsY[1].coded = a.c->blockRecordsY[3].coded = 1;
  const uint8_t ramp[8] = {93, 94, 96, 98, 102, 104, 106, 107};
  uint8_t* y = a.c->currentY;
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x) y[r * 16 + x] = r < 8 ? (x < 8 ? 0 : ramp[r]) : (x < 8 ? 140 : 50);
  BlockFillPostFilterLuma(a.c, y, 1);
  const uint8_t expectedA[8] = {93, 94, 96, 98, 106, 106, 110, 115};
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(y[r * 16 + x], expectedA[r]) << r << "," << x;
  for (int x = 0; x < 8; ++x) ASSERT_EQ(y[8 * 16 + x], 124);
  for (int r = 9; r < 16; ++r)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(y[r * 16 + x], 140);
}

TEST(PostFilter, AverageLinePair) {
  uint8_t a[8] = {0, 1, 2, 3, 250, 251, 252, 255}, b[8] = {1, 1, 1, 1, 1, 1, 1, 0};
  AverageLinePair(a, b, 1);
  const uint8_t expected[8] = {1, 1, 2, 2, 126, 126, 127, 128};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(a[k], expected[k]);
    EXPECT_EQ(b[k], expected[k]);
  }
}

}  // namespace
