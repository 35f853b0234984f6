// Edge filters, deringing and the per-block deblocking decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/codec_context.h"
#include "codec/kernel_dispatch.h"
#include "codec/partitions.h"
#include "tests/support/guarded_buffer.h"

namespace {

// One line across an edge: p5..p0 | q0..q5, with its expected result.
struct EdgeCase {
  const char* name;
  int s;
  int strongOff;
  int luma;
  int line[12];
  int expected[12];
};

const EdgeCase kEdgeCases[] = {
    {"gate: |q0 - q1| above beta leaves the line", 8, 0, 1,
     {50, 50, 50, 50, 50, 50, 60, 70, 70, 70, 70, 70},
     {50, 50, 50, 50, 50, 50, 60, 70, 70, 70, 70, 70}},
    {"s 12..15: short runs, correction limited by (ap + aq + 2 tc) >> 1", 12, 0, 1,
     {40, 40, 40, 40, 40, 40, 60, 60, 60, 60, 60, 60},
     {40, 40, 40, 40, 40, 48, 52, 60, 60, 60, 60, 60}},
    {"s 15: limit 12 caps a correction of 15", 15, 0, 1,
     {100, 100, 100, 100, 100, 100, 140, 140, 140, 140, 140, 140},
     {100, 100, 100, 100, 100, 112, 128, 140, 140, 140, 140, 140}},
    {"strong filter, luma: three samples each side", 8, 0, 1,
     {40, 40, 40, 40, 40, 40, 45, 45, 45, 45, 45, 45},
     {40, 40, 40, 41, 41, 42, 43, 44, 44, 45, 45, 45}},
    {"strong filter, chroma: two samples each side", 8, 0, 0,
     {40, 40, 40, 40, 40, 40, 45, 45, 45, 45, 45, 45},
     {40, 40, 40, 40, 41, 42, 43, 44, 45, 45, 45, 45}},
    {"strongOff: normal filter with both second-sample corrections", 8, 1, 1,
     {40, 40, 40, 40, 40, 40, 45, 45, 45, 45, 45, 45},
     {40, 40, 40, 40, 40, 42, 43, 45, 45, 45, 45, 45}},
    {"d = 1: tc + 6 form, p1 corrected by at most tc", 8, 0, 1,
     {40, 40, 40, 40, 46, 40, 41, 41, 41, 41, 41, 41},
     {40, 40, 40, 40, 45, 41, 40, 41, 41, 41, 41, 41}},
    {"d >= 3s: tc + 6 form instead of the strong filter", 4, 0, 1,
     {40, 40, 40, 40, 40, 40, 52, 52, 52, 52, 52, 52},
     {40, 40, 40, 40, 40, 45, 47, 52, 52, 52, 52, 52}},
    {"p run stops at p5: no p1 correction, q1 corrected", 8, 0, 1,
     {90, 40, 40, 40, 40, 40, 50, 50, 52, 50, 50, 50},
     {90, 40, 40, 40, 40, 44, 46, 51, 52, 50, 50, 50}},
};

TEST(DeblockEdge, TableOfCasesAcrossVerticalAndHorizontalEdges) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    // Vertical edge: 8 rows of 12 samples, the edge between columns 5 and 6.
    uint8_t rows[8 * 12];
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 12; ++i) rows[12 * r + i] = uint8_t(c.line[i]);
    DeblockVerticalEdge(rows + 6, 12, c.s, c.strongOff, 0, c.luma);
    // Horizontal edge: 12 lines of 8 columns, the edge between lines 5 and 6.
    uint8_t columns[12 * 8];
    for (int i = 0; i < 12; ++i)
      for (int k = 0; k < 8; ++k) columns[8 * i + k] = uint8_t(c.line[i]);
    DeblockHorizontalEdge(columns + 6 * 8, 8, c.s, c.strongOff, 0, c.luma);
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(rows[12 * k + i], c.expected[i]) << "vertical edge, line " << k << " sample " << i;
        ASSERT_EQ(columns[8 * i + k], c.expected[i]) << "horizontal edge, line " << k << " sample " << i;
      }
  }
}

TEST(DeblockEdge, GeneralFormReturnsWithoutRowsAndMatchesTheSlotForms) {
  const EdgeCase& c = kEdgeCases[3];
  uint8_t a[8 * 12], b[8 * 12];
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 12; ++i) a[12 * r + i] = b[12 * r + i] = uint8_t(c.line[i]);
  DeblockEdge(a + 6, c.s, 0, 0, 0, 0, 0, 12, 1);  // no rows, no force: nothing
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], c.line[i]);
  DeblockEdge(a + 6, c.s, 0, 2, 2, 1, 0, 12, 1);
  DeblockVerticalEdge(b + 6, 12, c.s, 0, 0, 1);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

TEST(SmoothEdges, TopAndLeft) {
  // Lines -2, -1 | 0, 1 = 10, 20 | 100, 110:
  // p = (10 + 100 + 14 * 20 + 7) >> 4 = 24, q = (110 + 20 + 1400 + 7) >> 4 = 96.
  uint8_t plane[4 * 8];
  const int lines[4] = {10, 20, 100, 110};
  for (int r = 0; r < 4; ++r) std::memset(plane + 8 * r, lines[r], 8);
  SmoothTopEdge(plane + 16, 8);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(plane[8 + c], 24);
    EXPECT_EQ(plane[16 + c], 96);
  }
  uint8_t wide[8 * 4];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c) wide[4 * r + c] = uint8_t(lines[c]);
  SmoothLeftEdge(wide + 2, 4);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(wide[4 * r + 1], 24);
    EXPECT_EQ(wide[4 * r + 2], 96);
  }
}

// The edges smoothed with the motion compensation's edge kernels: the left
// edge by slot 66 once, the top edge by slot 68 on both 4-column halves.
std::vector<std::pair<char, uint8_t*>> edgeCalls;
void RecordLeftEdge(uint8_t* p, int pitch) {
  EXPECT_EQ(pitch, 40);
  edgeCalls.push_back({'l', p});
}
void RecordTopEdge(uint8_t* p, int pitch) {
  EXPECT_EQ(pitch, 40);
  edgeCalls.push_back({'t', p});
}

TEST(SmoothEdges, WithTheMotionCompensationKernels) {
  InitKernelDispatch(0);
  InstallKernel<kSlotSmoothLumaVerticalEdge>(&RecordLeftEdge);
  InstallKernel<kSlotSmoothChromaHorizontalEdge>(&RecordTopEdge);
  uint8_t block[8];
  using Calls = std::vector<std::pair<char, uint8_t*>>;
  struct Case {
    int left, top;
    Calls expected;
  } cases[] = {{0, 0, {}},
               {1, 0, {{'l', block}}},
               {0, 1, {{'t', block}, {'t', block + 4}}},
               {1, 1, {{'l', block}, {'t', block}, {'t', block + 4}}}};
  for (const Case& c : cases) {
    edgeCalls.clear();
    SmoothEdgesWithKernels(block, 40, c.left, c.top);
    EXPECT_EQ(edgeCalls, c.expected) << c.left << " " << c.top;
  }
  InitKernelDispatch(0);
}

// Window: columns 0..4 a 10/30 checkerboard, columns 5..9 at 200.
void CheckerWindow(uint8_t* w) {
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) w[10 * r + c] = c >= 5 ? 200 : ((r + c) & 1 ? 30 : 10);
}

TEST(DeringBlock, SmoothsUniformSidesWithinTheLimit) {
  alignas(16) uint8_t window[100];
  CheckerWindow(window);
  uint8_t block[64];
  std::memset(block, 0, sizeof block);
  DeringBlock(window, 32, block, 8);  // limit 32 >> 2 = 8
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int wc = c + 1;  // window column
      const int centre = window[10 * (r + 1) + wc];
      int expected = 0;  // unmarked pixels are not written
      if (wc <= 3) expected = centre == 10 ? 18 : 22;  // (20 clamped to centre +- 8)
      if (wc >= 6) expected = 200;                      // uniform: the filter gives the centre
      EXPECT_EQ(block[8 * r + c], expected) << r << "," << c;
    }
  // Range below the threshold: nothing is written.
  std::memset(block, 7, sizeof block);
  DeringBlock(window, 191, block, 8);
  for (uint8_t v : block) EXPECT_EQ(v, 7);
}

TEST(DeringBlock, PictureEdgesUseReplicatedBordersNotNeighbouringLines) {
  // A 24 x 16 plane; the block at (0, 0) must not see the last pixel of the
  // line above (its left neighbour in memory), nor the rows above the plane.
  const int pitch = 24;
  auto run = [&](uint8_t garbage, int bxArgument) {
    const int bx = 0;
    std::vector<uint8_t> buffer(pitch * 20, garbage);
    uint8_t* plane = buffer.data() + 2 * pitch;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < pitch; ++c) plane[r * pitch + c] = uint8_t((r * 7 + c * 13) % 40 + (c > 3 ? 150 : 0));
    for (int r = 1; r < 16; ++r) plane[r * pitch - 1] = garbage;  // last column
    DeringBlockInPicture(plane + 8 * bx, pitch, 15, bxArgument, 0, 3, 2, 0, 1);
    std::vector<uint8_t> block;
    for (int r = 0; r < 8; ++r) block.insert(block.end(), plane + r * pitch + 8 * bx, plane + r * pitch + 8 * bx + 8);
    return block;
  };
  EXPECT_EQ(run(0, 0), run(255, 0));
  // Treated as an inner block, the same block would read that pixel.
  EXPECT_NE(run(0, 1), run(255, 1));
}

// The kernel works from per-row sums; the rule as written (3 x 3 agreement
// of the threshold marks, 1 2 1 / 2 4 2 / 1 2 1 kernel on the unfiltered
// window, limit of threshold >> 2 around the centre) is the oracle.
void DeringByTheRule(const uint8_t* w, int threshold, uint8_t* dst, int pitch) {
  int mx = 0, mn = 255;
  for (int i = 0; i < 100; ++i) mx = std::max<int>(mx, w[i]), mn = std::min<int>(mn, w[i]);
  if (mx - mn < threshold) return;
  const int th = (mx + mn + 1) >> 1;
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      int marks = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) marks += w[10 * (r + dr) + c + dc] >= th;
      if (marks != 0 && marks != 9) continue;
      const uint8_t* x = w + 10 * r + c;
      const int f = (x[-11] + x[-9] + x[9] + x[11] + 2 * (x[-10] + x[-1] + x[1] + x[10]) + 4 * x[0] + 7) >> 4;
      const int limit = threshold >> 2;
      dst[(r - 1) * pitch + c - 1] = uint8_t(std::clamp(f, x[0] - limit, x[0] + limit));
    }
}

TEST(DeringBlock, EqualsTheRuleOnVariedWindows) {
  uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  for (int round = 0; round < 20000; ++round) {
    alignas(16) uint8_t window[100];
    const int style = round % 4;  // noise, two levels, a ramp with an edge, near-flat
    const int a = int(next() % 256), b = int(next() % 256);
    for (int i = 0; i < 100; ++i) {
      const int r = i / 10, c = i % 10;
      int v = style == 0   ? int(next() % 256)
              : style == 1 ? ((next() % 5 == 0) ^ (c + r > 9) ? a : b)
              : style == 2 ? a + 9 * c - 4 * r + (c > 5 ? 60 : 0)
                           : a + int(next() % 7);
      window[i] = uint8_t(std::clamp(v, 0, 255));
    }
    const int threshold = int(next() % 70);
    uint8_t got[64], want[64];
    for (int i = 0; i < 64; ++i) got[i] = want[i] = uint8_t(next());
    DeringBlock(window, threshold, got, 8);
    DeringByTheRule(window, threshold, want, 8);
    ASSERT_EQ(std::memcmp(got, want, 64), 0) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Per-block decisions, observed through recording kernels in the slots.

struct Call {
  char kind;  // 'd' dering, 'v' vertical edge, 'h' horizontal edge
  uint8_t* dst;
  int pitch;
  int value;  // threshold or strength
};
std::vector<Call> calls;

void RecordDering(const uint8_t*, int threshold, uint8_t* dst, int pitch) {
  calls.push_back({'d', dst, pitch, threshold});
}
void RecordVertical(uint8_t* dst, int pitch, int s, int, int, int) { calls.push_back({'v', dst, pitch, s}); }
void RecordHorizontal(uint8_t* dst, int pitch, int s, int, int, int) { calls.push_back({'h', dst, pitch, s}); }

class DeblockDecisions : public testing::Test {
 protected:
  void SetUp() override {
    InitKernelDispatch(0);
    InstallDeblock<kSlotDeringBlock>(&RecordDering);
    InstallDeblock<kSlotDeblockVerticalEdge>(&RecordVertical);
    InstallDeblock<kSlotDeblockHorizontalEdge>(&RecordHorizontal);
    calls.clear();
  }
  void TearDown() override { InitKernelDispatch(0); }

  // A luma plane of bw x bh blocks with margins, and its records.
  void MakePlane(int bw, int bh, TextureBlock proto) {
    bw_ = bw;
    bh_ = bh;
    buffer_.assign(size_t(8 * bw) * (8 * bh + 64), 128);
    records_.assign(size_t(bw) * bh, proto);
  }
  uint8_t* Dst(int bx, int by) { return buffer_.data() + size_t(8 * bw_) * (32 + 8 * by) + 8 * bx; }
  TextureBlock* Rec(int bx, int by) { return &records_[size_t(by) * bw_ + bx]; }
  int Count(char kind, uint8_t* dst) const {
    int n = 0;
    for (const Call& c : calls) n += c.kind == kind && c.dst == dst;
    return n;
  }

  int bw_ = 0, bh_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<TextureBlock> records_;
};

TEST_F(DeblockDecisions, QuantIndexZeroEverywhereLeavesTheBlock) {
  MakePlane(3, 3, TextureBlock{1, 0, 0, 1, 0, 1, 0});
  DeblockBlock(Rec(1, 1), Dst(1, 1), 3, 3, 1, 1);
  EXPECT_TRUE(calls.empty());
}

TEST_F(DeblockDecisions, FlatLumaIndexNineFiltersWithFifteen) {
  MakePlane(3, 3, TextureBlock{1, 0, 9, 1, 1, 1, 0});
  DeblockBlock(Rec(1, 1), Dst(1, 1), 3, 3, 1, 1);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, 'd');
  EXPECT_EQ(calls[0].value, 128 >> 1);  // S[15] >> 1
  EXPECT_EQ(calls[1].kind, 'h');
  EXPECT_EQ(calls[1].value, 15);
  EXPECT_EQ(calls[2].kind, 'v');
  EXPECT_EQ(calls[2].value, 15);
}

TEST_F(DeblockDecisions, StrengthsRiseToTheNeighboursAndEdgesNeedAFilteredSide) {
  MakePlane(3, 3, TextureBlock{0, 0, 2, 0, 0, 1, 0});
  Rec(1, 0)->quantIndex = 6;  // above
  Rec(1, 0)->coded = 1;
  Rec(0, 1)->quantIndex = 5;  // left, uncoded: no left edge
  DeblockBlock(Rec(1, 1), Dst(1, 1), 3, 3, 1, 1);
  ASSERT_EQ(calls.size(), 1u);  // uncoded block: no deringing
  EXPECT_EQ(calls[0].kind, 'h');
  EXPECT_EQ(calls[0].value, 6);
  EXPECT_EQ(calls[0].pitch, 24);
}

TEST_F(DeblockDecisions, FieldBlocksFilterWithDoublePitchFromTheirFirstLine) {
  MakePlane(2, 4, TextureBlock{1, 0, 8, 1, 0, 0, 0});
  // Odd block row: starts 7 lines higher, on line 1 of its macroblock.
  DeblockBlock(Rec(1, 1), Dst(1, 1), 2, 4, 1, 1);
  ASSERT_FALSE(calls.empty());
  for (const Call& c : calls) {
    EXPECT_EQ(c.pitch, 32);
    EXPECT_EQ(c.dst, Dst(1, 1) - 7 * 16);
  }
  EXPECT_EQ(Count('h', Dst(1, 1) - 7 * 16), 0);  // vrow = 0: no top edge in the first macroblock row
  calls.clear();
  DeblockBlock(Rec(1, 3), Dst(1, 3), 2, 4, 1, 3);
  EXPECT_EQ(Count('h', Dst(1, 3) - 7 * 16), 1);
}

// Every block of the plane is deblocked once, whatever the order in which the
// texture decoder finishes blocks (luma visits macroblocks: TL, BL, TR, BR).
TEST_F(DeblockDecisions, ScheduleReachesEveryBlockOnce) {
  MakePlane(4, 6, TextureBlock{1, 0, 8, 1, 0, 1, 0});
  for (int my = 0; my < 3; ++my)
    for (int mx = 0; mx < 2; ++mx)
      for (int k : {0, 2, 1, 3}) {
        const int bx = 2 * mx + (k >> 1), by = 2 * my + (k & 1);
        DeblockAfterBlock(Rec(bx, by), Dst(bx, by), 4, 6, bx, by);
      }
  for (int by = 0; by < 6; ++by)
    for (int bx = 0; bx < 4; ++bx) EXPECT_EQ(Count('d', Dst(bx, by)), 1) << bx << "," << by;
}

TEST_F(DeblockDecisions, RegionPicturesSkipFirstAndLastMacroblockColumns) {
  // 64 x 32 luma: 4 x 2 macroblocks, all normal (3).
  CodecContext context{};
  context.width = 64;
  context.height = 32;
  context.chromaFormat = 0;
  std::vector<uint8_t> map(8, 3);
  context.macroblockMap = map.data();
  MakePlane(8, 4, TextureBlock{1, 0, 8, 1, 0, 1, 0});
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 8; ++bx) RegionDeblockAfterBlock(&context, Rec(bx, by), Dst(bx, by), 8, 4, bx, by);
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 8; ++bx) {
      const bool inner = bx >= 2 && bx <= 5;
      EXPECT_EQ(Count('d', Dst(bx, by)), inner ? 1 : 0) << bx << "," << by;
    }
  // A region macroblock (not 3) next to a normal one is left alone, and so is
  // a normal macroblock whose left neighbour is in the region.
  map[1 * 2 + 0] = 1;  // column 1, row 0
  calls.clear();
  RegionDeblockBlock(&context, Rec(2, 0), Dst(2, 0), 8, 4, 2, 0);
  RegionDeblockBlock(&context, Rec(4, 0), Dst(4, 0), 8, 4, 4, 0);
  EXPECT_TRUE(calls.empty());
  RegionDeblockBlock(&context, Rec(4, 2), Dst(4, 2), 8, 4, 4, 2);
  EXPECT_FALSE(calls.empty());

  // An uncoded block of a region picture has its record cleared, then runs
  // the region schedule: at (5, 3) the blocks of column 4 are due.
  map[1 * 2 + 0] = 3;
  calls.clear();
  RegionDeblockSkippedBlock(&context, Rec(5, 3), Dst(5, 3), 8, 4, 5, 3);
  EXPECT_EQ(Rec(5, 3)->coded, 0);
  EXPECT_EQ(Rec(5, 3)->quantIndex, 0);
  EXPECT_EQ(Rec(5, 3)->intra, 0);
  for (int by = 0; by < 4; ++by) EXPECT_EQ(Count('d', Dst(4, by)), 1) << by;
  EXPECT_EQ(Count('d', Dst(5, 3)), 0);
}

// An uncoded luma block is frame-coded when its left and its upper
// neighbours both are (a missing neighbour counts as frame-coded).
TEST_F(DeblockDecisions, SkippedInterBlockTakesFrameCodingFromBothNeighbours) {
  struct Case {
    int left, above, expected;
  } cases[] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    MakePlane(3, 3, TextureBlock{0, 0, 0, 0, 0, 1, 0});
    Rec(0, 1)->frameCoded = uint8_t(c.left);
    Rec(1, 0)->frameCoded = uint8_t(c.above);
    Rec(1, 1)->coded = 1;
    Rec(1, 1)->quantIndex = 9;
    Rec(1, 1)->intra = 1;
    DeblockSkippedBlock(Rec(1, 1), Dst(1, 1), 3, 3, 1, 1);
    EXPECT_EQ(Rec(1, 1)->frameCoded, c.expected) << c.left << " " << c.above;
    EXPECT_EQ(Rec(1, 1)->coded, 0);
    EXPECT_EQ(Rec(1, 1)->quantIndex, 0);
    EXPECT_EQ(Rec(1, 1)->intra, 0);
  }
  // Chroma blocks are always frame-coded; the first column and row count
  // their missing neighbours as frame-coded.
  MakePlane(3, 3, TextureBlock{0, 1, 0, 0, 0, 0, 0});
  DeblockSkippedBlock(Rec(1, 1), Dst(1, 1), 3, 3, 1, 1);
  EXPECT_EQ(Rec(1, 1)->frameCoded, 1);
  MakePlane(3, 3, TextureBlock{0, 0, 0, 0, 0, 0, 0});
  DeblockSkippedBlock(Rec(0, 0), Dst(0, 0), 3, 3, 0, 0);
  EXPECT_EQ(Rec(0, 0)->frameCoded, 1);
}

}  // namespace

namespace {

// Random records and pictures through the whole schedule, in the texture
// decoder's block order, on planes with only the margin rows the filters may
// reach (12 field lines above, 3 lines below), each plane once against a
// page no one may touch after its last margin row and once before its
// first: a read or write beyond that side faults, and a write beyond the
// other side is found (in every build).
TEST(DeblockSchedule, RandomRecordsStayInsideThePlaneAndItsMargins) {
  InitKernelDispatch(0);
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int trial = 0; trial < 48; ++trial) {
    SCOPED_TRACE(trial);
    const bool luma = trial % 3 != 2;
    const int bw = 2 * (1 + int(next(4))), bh = 2 * (1 + int(next(4)));
    const int width = 8 * bw;
    qvtest::GuardedBuffer buffer(size_t(width) * (12 + 8 * bh + 3),
                                 (trial / 2) % 2 ? qvtest::GuardedBuffer::kGuardBefore : qvtest::GuardedBuffer::kGuardAfter);
    for (size_t i = 0; i < buffer.size; ++i) buffer[i] = uint8_t(next(256) < 128 ? 60 + next(16) : 180 + next(60));
    uint8_t* plane = buffer.get() + size_t(width) * 12;
    std::vector<TextureBlock> records(size_t(bw) * bh);
    for (TextureBlock& r : records) {
      r.coded = uint8_t(next(4) != 0);
      r.plane = uint8_t(luma ? 0 : 1);
      r.quantIndex = uint8_t(next(16));
      r.intra = uint8_t(next(2));
      r.flat = uint8_t(luma && next(5) == 0);
      r.frameCoded = uint8_t(luma ? next(2) : 1);
    }
    // Region pictures as well: a random map over the macroblocks.
    CodecContext context{};
    context.width = luma ? width : 2 * width;
    context.height = luma ? 8 * bh : 16 * bh;
    context.chromaFormat = 0;
    std::vector<uint8_t> map(size_t(context.width / 16) * (context.height / 16));
    for (uint8_t& m : map) m = uint8_t(next(3) == 0 ? 1 : 3);
    context.macroblockMap = map.data();
    const bool region = trial % 2 == 1;
    auto visit = [&](int bx, int by) {
      TextureBlock* rec = &records[size_t(by) * bw + bx];
      uint8_t* dst = plane + size_t(8 * by) * width + 8 * bx;
      if (region)
        RegionDeblockAfterBlock(&context, rec, dst, bw, bh, bx, by);
      else
        DeblockAfterBlock(rec, dst, bw, bh, bx, by);
    };
    if (luma) {
      for (int my = 0; my < bh / 2; ++my)
        for (int mx = 0; mx < bw / 2; ++mx)
          for (int k : {0, 2, 1, 3}) visit(2 * mx + (k >> 1), 2 * my + (k & 1));
    } else {
      for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) visit(bx, by);
    }
    ASSERT_TRUE(buffer.Intact());
  }
}

}  // namespace
