// Zoom filters: unit tap rows, flat blocks, the border weight of the edge
// variants, overshoot, and the pair forms against the single-block forms.
#include <gtest/gtest.h>

#include <numeric>

#include "filter_test_support.h"
#include "filters/zoom.h"

namespace {

using filters_test::Bytes;

TEST(Zoom, EveryTapRowSumsToItsUnit) {
  struct Table {
    const char* name;
    const int16_t (*rows)[10];
    int count, unit;
  };
  // The unit is a row's fixed-point 1; a row with another sum would brighten or darken flat areas.
  // The 2x tables have 16 rows because 8 samples become 16 results, the 3/2 table 12 because 8
  // become 12.
  for (const Table& t : {Table{"4-tap", filters::kFourTapTaps, 16, 16},
                         Table{"4-tap strong", filters::kFourTapEdgeStrongTaps, 16, 16},
                         Table{"4-tap mild", filters::kFourTapEdgeMildTaps, 16, 16},
                         Table{"6-tap", filters::kSixTapTaps, 16, 64},
                         Table{"6-tap edge", filters::kSixTapEdgeTaps, 16, 64},
                         Table{"3/2", filters::kThreeHalvesTaps, 12, 64}})
    for (int j = 0; j < t.count; ++j)
      EXPECT_EQ(std::accumulate(t.rows[j], t.rows[j] + 10, 0), t.unit) << t.name << " row " << j;
  // These two tables hold 8 entries a row instead of 10, so they do not fit Table's row type and
  // are summed on their own.
  for (int j = 0; j < 16; ++j) {
    EXPECT_EQ(std::accumulate(filters::SixTapTable[j], filters::SixTapTable[j] + 8, 0), 64) << j;
    EXPECT_EQ(std::accumulate(filters::SixTapEdgeTable[j], filters::SixTapEdgeTable[j] + 8, 0), 64) << j;
  }
}

using TwoD = void (*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*);
const std::pair<const char*, TwoD> kTwoD[] = {
    {"UpsampleBlock2x", &filters::UpsampleBlock2x},
    {"UpsampleBlock2xEdgeStrong", &filters::UpsampleBlock2xEdgeStrong},
    {"UpsampleBlock2xEdgeMild", &filters::UpsampleBlock2xEdgeMild},
    {"UpsampleBlock2xSixTap", &filters::UpsampleBlock2xSixTap},
    {"UpsampleBlock2xSixTapEdge", &filters::UpsampleBlock2xSixTapEdge},
};

// The results a form writes; the rest of each output keeps its marker 7.
bool WrittenEqual(const Bytes& out, uint8_t v, int firstRow, int lastRow, int firstCol, int lastCol) {
  // The bounds are inclusive, and v must not be 7, or a written result could not be told from an
  // untouched marker.
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      const bool written = r >= firstRow && r <= lastRow && c >= firstCol && c <= lastCol;
      if (out[size_t(10 * r + c)] != (written ? v : 7)) return false;
    }
  return true;
}

TEST(Zoom, FlatSourceGivesItsValueWhereResultsGo) {
  for (int v : {0, 1, 100, 254, 255}) {
    const Bytes src(100, uint8_t(v));
    Bytes o[4] = {Bytes(100, 7), Bytes(100, 7), Bytes(100, 7), Bytes(100, 7)};
    for (auto [name, f] : kTwoD) {
      f(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
      for (auto& out : o) EXPECT_TRUE(WrittenEqual(out, uint8_t(v), 1, 8, 1, 8)) << name << " " << v;
    }
    Bytes a(100, 7), b(100, 7), c(100, 7);
    // The horizontal form covers rows 0 to 9, border rows included, but only columns 1 to 8; the
    // vertical 2x form below is the reverse.
    filters::UpsampleBlockH2x(src.data(), a.data(), b.data());
    EXPECT_TRUE(WrittenEqual(a, uint8_t(v), 0, 9, 1, 8) && WrittenEqual(b, uint8_t(v), 0, 9, 1, 8));
    // The markers have to be renewed before each form, as the written areas differ: row 0 still
    // holds v from the horizontal form, while the vertical form is expected to leave it at 7.
    a.assign(100, 7), b.assign(100, 7);
    filters::UpsampleBlockV2x(src.data(), a.data(), b.data());
    EXPECT_TRUE(WrittenEqual(a, uint8_t(v), 1, 8, 0, 9) && WrittenEqual(b, uint8_t(v), 1, 8, 0, 9));
    a.assign(100, 7), b.assign(100, 7);
    // Eight samples become 12 results: 8 fill the first output and the other 4 go to columns 1 to
    // 4 of the second. A pair of blocks gives 24, which fill three outputs completely.
    filters::UpsampleBlockH3Halves(src.data(), a.data(), b.data());
    EXPECT_TRUE(WrittenEqual(a, uint8_t(v), 0, 9, 1, 8) && WrittenEqual(b, uint8_t(v), 0, 9, 1, 4));
    a.assign(100, 7), b.assign(100, 7);
    filters::UpsampleBlockV3Halves(src.data(), a.data(), b.data());
    EXPECT_TRUE(WrittenEqual(a, uint8_t(v), 1, 8, 1, 8) && WrittenEqual(b, uint8_t(v), 1, 4, 1, 8));
    a.assign(100, 7), b.assign(100, 7), c.assign(100, 7);
    filters::UpsamplePairH3Halves(src.data(), src.data(), a.data(), b.data(), c.data());
    EXPECT_TRUE(WrittenEqual(a, uint8_t(v), 0, 9, 1, 8) && WrittenEqual(b, uint8_t(v), 0, 9, 1, 8) &&
                WrittenEqual(c, uint8_t(v), 0, 9, 1, 8));
  }
}

// A block of 40 whose left border column is 200: the first result of each
// row's half one weighs the border 8 of 16 in the strong variant, 3 in the
// plain form.
TEST(Zoom, EdgeVariantsWeighTheBorder) {
  // All rows are alike, so the vertical weighting changes nothing and a result shows its
  // horizontal weights alone.
  Bytes src(100, 40);
  for (int r = 0; r < 10; ++r) src[size_t(10 * r)] = 200;
  Bytes o[4] = {Bytes(100), Bytes(100), Bytes(100), Bytes(100)};
  filters::UpsampleBlock2xEdgeStrong(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  // Here (1600 + 320 + 8) >> 4 = 120. The next result gives the border only 3 of 16, (600 + 520 +
  // 8) >> 4 = 70, and by result 5 the border has no weight left.
  EXPECT_EQ(o[0][41], (8 * 200 + 8 * 40 + 8) >> 4);  // row 4, result 1
  EXPECT_EQ(o[0][42], (3 * 200 + 13 * 40 + 8) >> 4);
  EXPECT_EQ(o[0][45], 40);
  filters::UpsampleBlock2x(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  EXPECT_EQ(o[0][41], (3 * 200 + 13 * 40 + 8) >> 4);
  filters::UpsampleBlock2xEdgeMild(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  // The mild variant lies between the other two: (1000 + 440 + 8) >> 4 = 90, against 120 and 70.
  EXPECT_EQ(o[0][41], (5 * 200 + 11 * 40 + 8) >> 4);
}

TEST(Zoom, StepOvershootIsClipped) {
  Bytes src(100);
  // The step falls between samples 4 and 5, the middle of the block, so the first output ends at
  // it and the second starts there.
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) src[size_t(10 * r + c)] = c < 5 ? 0 : 255;
  Bytes o[4] = {Bytes(100), Bytes(100), Bytes(100), Bytes(100)};
  filters::UpsampleBlock2xSixTap(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  // Left of the step the taps undershoot below 0, right of it above 255.
  EXPECT_EQ(o[0][17], 0);
  // Without clipping, a value just above 255 would wrap to a small number when stored in a byte,
  // and one just below 0 to a large number.
  EXPECT_EQ(o[1][12], 255);
  int moved = 0;
  for (int c = 1; c <= 8; ++c) moved += o[0][10 + c] != 0;
  EXPECT_GT(moved, 0);  // results beside the step take values between
}

TEST(Zoom, PairFormsArrangeTheSingleBlockResults) {
  const Bytes left = filters_test::Noise(100, 5), right = filters_test::Noise(100, 6);
  Bytes p[3] = {Bytes(100, 7), Bytes(100, 7), Bytes(100, 7)};
  Bytes l[2] = {Bytes(100, 7), Bytes(100, 7)}, r[2] = {Bytes(100, 7), Bytes(100, 7)};
  filters::UpsamplePairH3Halves(left.data(), right.data(), p[0].data(), p[1].data(), p[2].data());
  filters::UpsampleBlockH3Halves(left.data(), l[0].data(), l[1].data());
  filters::UpsampleBlockH3Halves(right.data(), r[0].data(), r[1].data());
  // The pair form packs its results without a gap: the second output takes the left block's
  // results 9 to 12 in columns 1 to 4 and the right block's 1 to 4 in columns 5 to 8, and the
  // third takes the right block's 5 to 12.
  for (int row = 0; row < 10; ++row) {
    // The 24 results of the row: l's 12, then r's 12.
    std::vector<int> single, pair;
    for (int j = 1; j <= 8; ++j) single.push_back(l[0][size_t(10 * row + j)]);
    for (int j = 1; j <= 4; ++j) single.push_back(l[1][size_t(10 * row + j)]);
    for (int j = 1; j <= 8; ++j) single.push_back(r[0][size_t(10 * row + j)]);
    for (int j = 1; j <= 4; ++j) single.push_back(r[1][size_t(10 * row + j)]);
    for (int k = 0; k < 3; ++k)
      for (int j = 1; j <= 8; ++j) pair.push_back(p[k][size_t(10 * row + j)]);
    EXPECT_EQ(pair, single) << "row " << row;
  }
  Bytes q[3] = {Bytes(100, 7), Bytes(100, 7), Bytes(100, 7)};
  filters::UpsamplePairV3Halves(left.data(), right.data(), q[0].data(), q[1].data(), q[2].data());
  filters::UpsampleBlockV3Halves(left.data(), l[0].data(), l[1].data());
  // The ranges are rows 1 to 8 and rows 1 to 4. They span all ten columns, so columns 0 and 9 are
  // compared too, and these must still hold the marker 7 on both sides.
  EXPECT_EQ(Bytes(q[0].begin() + 10, q[0].begin() + 90), Bytes(l[0].begin() + 10, l[0].begin() + 90));
  EXPECT_EQ(Bytes(q[1].begin() + 10, q[1].begin() + 50), Bytes(l[1].begin() + 10, l[1].begin() + 50));
}

// The one-dimensional forms round after their pass: composing them differs
// from the two-dimensional form, which rounds once.
TEST(Zoom, TwoPassesOfOneDimensionRoundTwice) {
  int differ = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Bytes src = filters_test::Noise(100, seed, 60, 190);  // no clipping between passes
    Bytes upper(100, 0), lower(100, 0), tl(100, 0), tr(100, 0);
    Bytes twoD[4] = {Bytes(100), Bytes(100), Bytes(100), Bytes(100)};
    // The vertical pass also fills columns 0 and 9, which the horizontal pass then reads as its
    // border. Rows 0 and 9 of upper stay 0, but they only reach the same rows of tl, which are not
    // compared.
    filters::UpsampleBlockV2x(src.data(), upper.data(), lower.data());
    filters::UpsampleBlockH2x(upper.data(), tl.data(), tr.data());
    filters::UpsampleBlock2x(src.data(), twoD[0].data(), twoD[1].data(), twoD[2].data(), twoD[3].data());
    for (int r = 1; r <= 8; ++r)
      for (int c = 1; c <= 8; ++c) {
        const int a = tl[size_t(10 * r + c)], b = twoD[0][size_t(10 * r + c)];
        EXPECT_LE(std::abs(a - b), 2);
        differ += a != b;
      }
  }
  // One differing sample among the 1280 compared (20 seeds of 64) is enough to show that the two
  // ways are not interchangeable, though each stays within 2 of the other.
  EXPECT_GT(differ, 0);
}

}  // namespace
