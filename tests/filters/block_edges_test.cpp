// Block-edge smoothing and correction: the agreement tests of line pairs,
// the table steps, the order of the passes, and the linear law.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/block_edges.h"

namespace {

using filters_test::Bytes;

// A block of 100 whose top border above columns c and c + 1 gives second
// differences d1 and d2 at the top edge. Columns 3 and 4 are out of reach of
// the left and right passes.
Bytes TopEdge(int d1, int d2, int c = 1) {
  Bytes b(100, 100);
  b[size_t(c)] = uint8_t(100 + d1);
  b[size_t(c + 1)] = uint8_t(100 + d2);
  return b;
}

TEST(BlockEdges, FlatBlocksStayFlat) {
  for (auto f : {&filters::SmoothBlockEdges, &filters::CorrectBlockEdges, &filters::SmoothBlockEdgesTopBottom}) {
    Bytes b(100, 77);
    f(b.data());
    EXPECT_EQ(b, Bytes(100, 77));
  }
  Bytes b(100, 77);
  filters::CorrectBlockEdgesLinear(b.data(), true);
  EXPECT_EQ(b, Bytes(100, 77));
}

TEST(BlockEdges, SmoothingNeedsAProductIn0To1023) {
  struct Case {
    int d1, d2;
    bool smoothed;
  };
  for (Case c : {Case{32, 32, false}, Case{31, 31, true}, Case{-5, 5, false}, Case{0, 90, true}, Case{-20, -20, true}}) {
    Bytes b = TopEdge(c.d1, c.d2);
    filters::SmoothBlockEdges(b.data());
    // Column 2's edge sample: (d + 4 inner1) >> 2 (the left pass does not
    // reach column 2).
    EXPECT_EQ(b[12], c.smoothed ? (c.d2 + 400) >> 2 : 100) << c.d1 << " " << c.d2;
    EXPECT_EQ(b[2], 100 + c.d2);  // the border stays
  }
}

// The left and right edges read the samples as the top and bottom pass left
// them: the corner sample changes twice.
TEST(BlockEdges, SecondPassSeesTheFirst) {
  Bytes b = TopEdge(31, 31);
  filters::SmoothBlockEdges(b.data());
  const int afterTop = (31 + 400) >> 2;                 // 107, in columns 1 and 2
  const int left = 100 - 2 * afterTop + afterTop;       // row 1's left second difference
  EXPECT_EQ(b[11], (left + 4 * afterTop) >> 2);         // the pair (row 1, row 2): product 0
  EXPECT_EQ(b[12], afterTop);
  EXPECT_EQ(b[21], 100);
}

TEST(BlockEdges, CorrectionSteps) {
  struct Case {
    int d, edge, second, third;
  };
  for (Case c : {Case{3, 1, 0, 0}, Case{40, 13, 7, 3}, Case{16, 7, 4, 2}, Case{-40, -13, -7, -3}}) {
    Bytes b = TopEdge(c.d, c.d, 3);
    filters::CorrectBlockEdges(b.data());
    EXPECT_EQ(b[14] - 100, c.edge) << c.d;
    EXPECT_EQ(b[24] - 100, c.second) << c.d;
    EXPECT_EQ(b[34] - 100, c.third) << c.d;
  }
  // Only when both differences are non-zero with one sign.
  for (auto [d1, d2] : {std::pair{0, 20}, std::pair{20, -20}}) {
    Bytes b = TopEdge(d1, d2, 3);
    filters::CorrectBlockEdges(b.data());
    EXPECT_EQ(b, TopEdge(d1, d2, 3));
  }
}

TEST(BlockEdges, SecondAndThirdSamplesClip) {
  Bytes b(100, 252);
  b[3] = b[4] = 255;
  b[13] = b[14] = 200;  // d = 255 + 252 - 400 = 107: m = 30
  filters::CorrectBlockEdges(b.data());
  EXPECT_EQ(b[14], 213);
  EXPECT_EQ(b[24], 255);
  EXPECT_EQ(b[34], 255);
}

TEST(BlockEdges, LinearLaw) {
  struct Case {
    int d1, d2, edge, second, third;
  };
  for (Case c : {Case{40, 40, 15, 7, 3}, Case{-1, -1, -1, -1, -1}, Case{0, 8, 4, 2, 1}, Case{0, -8, 0, 0, 0},
                 Case{8, -8, 0, 0, 0}}) {
    Bytes b = TopEdge(c.d1, c.d2);
    filters::CorrectBlockEdgesLinear(b.data(), false);
    EXPECT_EQ(b[12] - 100, c.edge) << c.d1 << " " << c.d2;
    EXPECT_EQ(b[22] - 100, c.second) << c.d1 << " " << c.d2;
    EXPECT_EQ(b[32] - 100, c.third) << c.d1 << " " << c.d2;
  }
}

}  // namespace
