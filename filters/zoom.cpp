/*
 * Enlarges bordered 10x10 byte blocks by 2 or by 3/2, across, down or both ways, as weighted sums
 * of the ten samples s0..s9 of a line. The one-dimensional forms copy a row or column into a
 * 32-bit line, apply a tap table to it and write the rounded, clipped results into the inner 8x8
 * area of the output blocks. The two-dimensional forms share one routine that first puts unrounded
 * vertical sums into ZoomScratch and then filters those horizontally. Tap rows sum to 16 or 64,
 * and the shift passed with a table must match that sum, or flat areas change brightness.
 */
#include "filters/zoom.h"

namespace filters {

// Vertical sums of the two-dimensional forms, kept in 32 bits because they are not yet rounded or
// shifted. The array is process-wide, so two such calls must not run at the same time.
int32_t ZoomScratch[20][10];

// Tap rows, weights of s0..s9. The 2x tables hold half one's results 1..8,
// then half two's; the two halves mirror each other about the block centre.
const int16_t kFourTapTaps[16][10] = {
    {  3,  15,  -3,   1,   0,   0,   0,   0,   0,   0},
    { -3,  16,   3,   0,   0,   0,   0,   0,   0,   0},
    {  0,   3,  15,  -3,   1,   0,   0,   0,   0,   0},
    {  0,  -3,  16,   3,   0,   0,   0,   0,   0,   0},
    {  0,   0,   3,  15,  -3,   1,   0,   0,   0,   0},
    {  0,   0,  -3,  16,   3,   0,   0,   0,   0,   0},
    {  0,   0,   0,   3,  15,  -3,   1,   0,   0,   0},
    {  0,   0,   0,  -3,  16,   3,   0,   0,   0,   0},
    {  0,   0,   0,   0,   3,  16,  -3,   0,   0,   0},
    {  0,   0,   0,   1,  -3,  15,   3,   0,   0,   0},
    {  0,   0,   0,   0,   0,   3,  16,  -3,   0,   0},
    {  0,   0,   0,   0,   1,  -3,  15,   3,   0,   0},
    {  0,   0,   0,   0,   0,   0,   3,  16,  -3,   0},
    {  0,   0,   0,   0,   0,   1,  -3,  15,   3,   0},
    {  0,   0,   0,   0,   0,   0,   0,   3,  16,  -3},
    {  0,   0,   0,   0,   0,   0,   1,  -3,  15,   3},
};
// Differs from kFourTapTaps in the first two and last two rows, where the outermost samples weigh
// more. With s0 = 0 and the other samples 160, the first result at shift 4 is (8 * 160 + 8) >> 4 =
// 80, against (13 * 160 + 8) >> 4 = 130 with the ordinary row. Each row still sums to 16.
const int16_t kFourTapEdgeStrongTaps[16][10] = {
    {  8,  10,  -3,   1,   0,   0,   0,   0,   0,   0},
    {  3,  10,   3,   0,   0,   0,   0,   0,   0,   0},
    {  0,   3,  15,  -3,   1,   0,   0,   0,   0,   0},
    {  0,  -3,  16,   3,   0,   0,   0,   0,   0,   0},
    {  0,   0,   3,  15,  -3,   1,   0,   0,   0,   0},
    {  0,   0,  -3,  16,   3,   0,   0,   0,   0,   0},
    {  0,   0,   0,   3,  15,  -3,   1,   0,   0,   0},
    {  0,   0,   0,  -3,  16,   3,   0,   0,   0,   0},
    {  0,   0,   0,   0,   3,  16,  -3,   0,   0,   0},
    {  0,   0,   0,   1,  -3,  15,   3,   0,   0,   0},
    {  0,   0,   0,   0,   0,   3,  16,  -3,   0,   0},
    {  0,   0,   0,   0,   1,  -3,  15,   3,   0,   0},
    {  0,   0,   0,   0,   0,   0,   3,  16,  -3,   0},
    {  0,   0,   0,   0,   0,   1,  -3,  15,   3,   0},
    {  0,   0,   0,   0,   0,   0,   0,   3,  10,   3},
    {  0,   0,   0,   0,   0,   0,   1,  -3,  10,   8},
};
// The same four rows changed by less: the example of the strong table (s0 = 0, the rest 160) gives
// (11 * 160 + 8) >> 4 = 110, between the other two.
const int16_t kFourTapEdgeMildTaps[16][10] = {
    {  5,  13,  -3,   1,   0,   0,   0,   0,   0,   0},
    { -1,  14,   3,   0,   0,   0,   0,   0,   0,   0},
    {  0,   3,  15,  -3,   1,   0,   0,   0,   0,   0},
    {  0,  -3,  16,   3,   0,   0,   0,   0,   0,   0},
    {  0,   0,   3,  15,  -3,   1,   0,   0,   0,   0},
    {  0,   0,  -3,  16,   3,   0,   0,   0,   0,   0},
    {  0,   0,   0,   3,  15,  -3,   1,   0,   0,   0},
    {  0,   0,   0,  -3,  16,   3,   0,   0,   0,   0},
    {  0,   0,   0,   0,   3,  16,  -3,   0,   0,   0},
    {  0,   0,   0,   1,  -3,  15,   3,   0,   0,   0},
    {  0,   0,   0,   0,   0,   3,  16,  -3,   0,   0},
    {  0,   0,   0,   0,   1,  -3,  15,   3,   0,   0},
    {  0,   0,   0,   0,   0,   0,   3,  16,  -3,   0},
    {  0,   0,   0,   0,   0,   1,  -3,  15,   3,   0},
    {  0,   0,   0,   0,   0,   0,   0,   3,  14,  -1},
    {  0,   0,   0,   0,   0,   0,   1,  -3,  13,   5},
};
// Each row sums to 64, so one pass scales by 6 bits and two passes by 12. A new row must keep that
// sum.
const int16_t kSixTapTaps[16][10] = {
    { 16,  57, -14,   7,  -2,   0,   0,   0,   0,   0},
    { -5,  64,  11,  -6,   0,   0,   0,   0,   0,   0},
    {  0,  12,  62, -14,   5,  -1,   0,   0,   0,   0},
    {  6, -14,  61,  12,   0,  -1,   0,   0,   0,   0},
    { -1,   0,  12,  63, -14,   5,  -1,   0,   0,   0},
    {  0,   4, -13,  62,  12,  -1,   0,   0,   0,   0},
    {  0,   0,   0,  12,  62, -13,   4,   0,  -1,   0},
    {  0,   0,   4, -13,  62,  12,  -1,   0,   0,   0},
    {  0,   0,   0,   0,  12,  63, -12,   2,  -1,   0},
    {  0,  -1,   0,   4, -13,  62,  12,   0,   0,   0},
    {  0,   0,   0,   0,  -1,  12,  62, -13,   4,   0},
    {  0,   0,   0,  -1,   5, -14,  63,  12,   0,  -1},
    {  0,   0,   0,   0,  -1,   0,  12,  61, -14,   6},
    {  0,   0,   0,   0,  -1,   5, -14,  62,  12,   0},
    {  0,   0,   0,   0,   0,   0,  -6,  11,  64,  -5},
    {  0,   0,   0,   0,   0,  -2,   7, -14,  57,  16},
};
// Only the first two and last two rows differ from kSixTapTaps. The second row has no negative
// weight left, so it cannot overshoot its samples: with s0 = 0 and the rest 100, one pass gives
// (5900 + 32) >> 6 = 92, where the ordinary row gives (6900 + 32) >> 6 = 108.
const int16_t kSixTapEdgeTaps[16][10] = {
    { 16,  48,   7,  -7,   0,   0,   0,   0,   0,   0},
    {  5,  48,  11,   0,   0,   0,   0,   0,   0,   0},
    {  0,  12,  62, -14,   5,  -1,   0,   0,   0,   0},
    {  6, -14,  61,  12,   0,  -1,   0,   0,   0,   0},
    { -1,   0,  12,  63, -14,   5,  -1,   0,   0,   0},
    {  0,   4, -13,  62,  12,  -1,   0,   0,   0,   0},
    {  0,   0,   0,  12,  62, -13,   4,   0,  -1,   0},
    {  0,   0,   4, -13,  62,  12,  -1,   0,   0,   0},
    {  0,   0,   0,   0,  12,  63, -12,   2,  -1,   0},
    {  0,  -1,   0,   4, -13,  62,  12,   0,   0,   0},
    {  0,   0,   0,   0,  -1,  12,  62, -13,   4,   0},
    {  0,   0,   0,  -1,   5, -14,  63,  12,   0,  -1},
    {  0,   0,   0,   0,  -1,   0,  12,  61, -14,   6},
    {  0,   0,   0,   0,  -1,   5, -14,  62,  12,   0},
    {  0,   0,   0,   0,   0,   0,   0,  11,  48,   5},
    {  0,   0,   0,   0,   0,   0,  -7,   7,  48,  16},
};
// Twelve results from the eight inner samples and their two border neighbours. Row j is row 11 - j
// reversed, and each row sums to 64, which fits the + 32 and >> 6 of its users.
const int16_t kThreeHalvesTaps[12][10] = {
    {  5,  67, -13,   7,  -3,   1,   0,   0,   0,   0},
    {-11,  42,  41, -11,   3,   0,   0,   0,   0,   0},
    {  6, -13,  66,   5,   1,  -1,   0,   0,   0,   0},
    {  0,   0,   5,  67, -12,   4,   0,   0,   0,   0},
    {  0,   2, -11,  40,  40,  -9,   2,   0,   0,   0},
    {  0,   0,   3, -11,  67,   5,   0,   0,   0,   0},
    {  0,   0,   0,   0,   5,  67, -11,   3,   0,   0},
    {  0,   0,   0,   2,  -9,  40,  40, -11,   2,   0},
    {  0,   0,   0,   0,   4, -12,  67,   5,   0,   0},
    {  0,   0,   0,   0,  -1,   1,   5,  66, -13,   6},
    {  0,   0,   0,   0,   0,   3, -11,  41,  42, -11},
    {  0,   0,   0,   0,   1,  -3,   7, -13,  67,   5},
};
// Eight weights a row for the MMXEXT forms: rows 0..7 apply to s0..s7, rows 8..15 to s2..s9. Rows
// 6, 9 and 11 are not the same weights as in kSixTapTaps, so the two tables can give different
// bytes. Vertical sums are held in 16 bits there; the first row reaches at most 80 * 255 = 20400,
// and changed weights must also stay within 32767.
const int16_t SixTapTable[16][8] = {
    { 16,  57, -14,   7,  -2,   0,   0,   0},
    { -5,  64,  11,  -6,   0,   0,   0,   0},
    {  0,  12,  62, -14,   5,  -1,   0,   0},
    {  6, -14,  61,  12,   0,  -1,   0,   0},
    { -1,   0,  12,  63, -14,   5,  -1,   0},
    {  0,   4, -13,  62,  12,  -1,   0,   0},
    {  0,   0,   0,  12,  62, -13,   4,  -1},
    {  0,   0,   4, -13,  62,  12,  -1,   0},
    {  0,   0,  12,  63, -12,   2,  -1,   0},
    {  0,   4, -13,  61,  12,   0,   0,   0},
    {  0,   0,  -1,  12,  62, -13,   4,   0},
    {  0,  -1,   5, -14,  63,  12,  -1,   0},
    {  0,   0,  -1,   0,  12,  61, -14,   6},
    {  0,   0,  -1,   5, -14,  62,  12,   0},
    {  0,   0,   0,   0,  -6,  11,  64,  -5},
    {  0,   0,   0,  -2,   7, -14,  57,  16},
};
// SixTapTable with the first two and last two rows replaced by those of kSixTapEdgeTaps, under the
// same s0 or s2 start.
const int16_t SixTapEdgeTable[16][8] = {
    { 16,  48,   7,  -7,   0,   0,   0,   0},
    {  5,  48,  11,   0,   0,   0,   0,   0},
    {  0,  12,  62, -14,   5,  -1,   0,   0},
    {  6, -14,  61,  12,   0,  -1,   0,   0},
    { -1,   0,  12,  63, -14,   5,  -1,   0},
    {  0,   4, -13,  62,  12,  -1,   0,   0},
    {  0,   0,   0,  12,  62, -13,   4,  -1},
    {  0,   0,   4, -13,  62,  12,  -1,   0},
    {  0,   0,  12,  63, -12,   2,  -1,   0},
    {  0,   4, -13,  61,  12,   0,   0,   0},
    {  0,   0,  -1,  12,  62, -13,   4,   0},
    {  0,  -1,   5, -14,  63,  12,  -1,   0},
    {  0,   0,  -1,   0,  12,  61, -14,   6},
    {  0,   0,  -1,   5, -14,  62,  12,   0},
    {  0,   0,   0,   0,   0,  11,  48,   5},
    {  0,   0,   0,   0,  -7,   7,  48,  16},
};

namespace {

// The line holds either samples or vertical sums. With the six-tap rows a vertical sum is at most
// 20400 and a second pass stays under two million, well inside an int.
int Dot(const int16_t* taps, const int32_t* line) {
  int sum = 0;
  for (int k = 0; k < 10; ++k) sum += taps[k] * line[k];
  return sum;
}

// The 16 results of one line with the given rows and rounding.
void Line2x(const int32_t* line, const TapRows2x& taps, int shift, uint8_t* out16) {
  // Half the divisor, so the shift rounds to nearest: 8 for shift 4.
  const int round = 1 << (shift - 1);
  // Negative weights take the quotient out of byte range both ways. With the first four-tap row,
  // s2 = 255 and the rest 0 gives (-765 + 8) >> 4 = -48; s2 = 0 and the rest 255 gives (4845 + 8)
  // >> 4 = 303.
  for (int j = 0; j < 16; ++j) out16[j] = ClipThroughTable((Dot(taps[j], line) + round) >> shift);
}

// The shift is fixed because the tap rows sum to 64: a flat line of 100 gives (6400 + 32) >> 6 =
// 100.
void Line3Halves(const int32_t* line, uint8_t* out12) {
  for (int j = 0; j < 12; ++j) out12[j] = Clamp255((Dot(kThreeHalvesTaps[j], line) + 32) >> 6);
}

void RowOf(const uint8_t* block, int row, int32_t* line) {
  for (int k = 0; k < 10; ++k) line[k] = block[10 * row + k];
}
// Samples of one column lie 10 bytes apart, the row length of a bordered block.
void ColumnOf(const uint8_t* block, int column, int32_t* line) {
  for (int k = 0; k < 10; ++k) line[k] = block[10 * k + column];
}

}  // namespace

// Filters all ten rows, so the border rows 0 and 9 of both outputs are filled too; their columns 0
// and 9 are left as they were.
void UpsampleBlockH2x(const uint8_t* src, uint8_t* left, uint8_t* right) {
  for (int row = 0; row < 10; ++row) {
    int32_t line[10];
    uint8_t r[16];
    RowOf(src, row, line);
    Line2x(line, kFourTapTaps, 4, r);
    for (int j = 0; j < 8; ++j) {
      left[10 * row + 1 + j] = r[j];
      right[10 * row + 1 + j] = r[8 + j];
    }
  }
}

// The transpose of UpsampleBlockH2x: all ten columns are filtered, and rows 0 and 9 of the outputs
// are not written.
void UpsampleBlockV2x(const uint8_t* src, uint8_t* upper, uint8_t* lower) {
  for (int column = 0; column < 10; ++column) {
    int32_t line[10];
    uint8_t r[16];
    ColumnOf(src, column, line);
    Line2x(line, kFourTapTaps, 4, r);
    for (int j = 0; j < 8; ++j) {
      upper[10 * (1 + j) + column] = r[j];
      lower[10 * (1 + j) + column] = r[8 + j];
    }
  }
}

// The shift covers both passes: 8 for rows summing to 16, 12 for rows summing to 64. Rounding
// happens once, after the second pass; a flat 100 at shift 8 becomes 1600, then 25600, then (25600
// + 128) >> 8 = 100. The source is read completely before the first output byte is written.
void UpsampleBlock2xWithTaps(const uint8_t* src, uint8_t* const outputs[4], const TapRows2x& taps, int shift) {
  // Vertical sums of every column: half one into rows 1..8, half two into
  // rows 11..18.
  for (int column = 0; column < 10; ++column) {
    int32_t line[10];
    ColumnOf(src, column, line);
    for (int j = 0; j < 16; ++j) ZoomScratch[j < 8 ? 1 + j : 3 + j][column] = Dot(taps[j], line);
  }
  const int round = 1 << (shift - 1);
  for (int i = 0; i < 16; ++i) {
    // Must use the same row mapping as the vertical pass: i = 9 reads scratch row 12.
    const int32_t* line = ZoomScratch[i < 8 ? 1 + i : 3 + i];
    for (int j = 0; j < 16; ++j) {
      // Outputs are ordered top left, top right, bottom left, bottom right. For i = 9, j = 3 this
      // picks outputs[2], and the byte goes to row 2, column 4.
      uint8_t* out = outputs[(i / 8) * 2 + j / 8];
      out[10 * (1 + i % 8) + 1 + j % 8] = ClipThroughTable((Dot(taps[j], line) + round) >> shift);
    }
  }
}

void UpsampleBlock2x(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                     uint8_t* bottomRight) {
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  UpsampleBlock2xWithTaps(src, outputs, kFourTapTaps, 8);
}
void UpsampleBlock2xEdgeStrong(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                               uint8_t* bottomRight) {
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  UpsampleBlock2xWithTaps(src, outputs, kFourTapEdgeStrongTaps, 8);
}
void UpsampleBlock2xEdgeMild(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                             uint8_t* bottomRight) {
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  UpsampleBlock2xWithTaps(src, outputs, kFourTapEdgeMildTaps, 8);
}
void UpsampleBlock2xSixTap(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                           uint8_t* bottomRight) {
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  UpsampleBlock2xWithTaps(src, outputs, kSixTapTaps, 12);
}
void UpsampleBlock2xSixTapEdge(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                               uint8_t* bottomRight) {
  uint8_t* const outputs[4] = {topLeft, topRight, bottomLeft, bottomRight};
  UpsampleBlock2xWithTaps(src, outputs, kSixTapEdgeTaps, 12);
}

// Runs the plain arithmetic on the weights the MMXEXT forms use, by spreading each eight-weight
// row over ten places. Rows 8..15 move up by two: table[8][2] = 12 becomes the weight of s4.
void UpsampleBlock2xSixTapTableModel(const uint8_t* src, uint8_t* const outputs[4], bool edgeRows) {
  const int16_t(*table)[8] = edgeRows ? SixTapEdgeTable : SixTapTable;
  // Must start as zeros, since only eight of the ten weights in each row are filled below.
  TapRows2x taps = {};
  for (int j = 0; j < 16; ++j)
    for (int k = 0; k < 8; ++k) taps[j][(j < 8 ? 0 : 2) + k] = table[j][k];
  UpsampleBlock2xWithTaps(src, outputs, taps, 12);
}

// Eight of the twelve results go to first and four to columns 1..4 of second; columns 5..8 of
// second are not touched. Border rows are filtered as well.
void UpsampleBlockH3Halves(const uint8_t* src, uint8_t* first, uint8_t* second) {
  for (int row = 0; row < 10; ++row) {
    int32_t line[10];
    uint8_t r[12];
    RowOf(src, row, line);
    Line3Halves(line, r);
    for (int j = 0; j < 8; ++j) first[10 * row + 1 + j] = r[j];
    for (int j = 0; j < 4; ++j) second[10 * row + 1 + j] = r[8 + j];
  }
}

// Unlike the horizontal form, this skips the border: only columns 1..8 are filtered. Rows 5..8 of
// second stay as they were.
void UpsampleBlockV3Halves(const uint8_t* src, uint8_t* first, uint8_t* second) {
  for (int column = 1; column <= 8; ++column) {
    int32_t line[10];
    uint8_t r[12];
    ColumnOf(src, column, line);
    Line3Halves(line, r);
    for (int j = 0; j < 8; ++j) first[10 * (1 + j) + column] = r[j];
    for (int j = 0; j < 4; ++j) second[10 * (1 + j) + column] = r[8 + j];
  }
}

// Two blocks side by side give 24 results a row, which fill three blocks exactly. The middle one
// takes the last four of left and the first four of right.
void UpsamplePairH3Halves(const uint8_t* left, const uint8_t* right, uint8_t* first, uint8_t* second,
                          uint8_t* third) {
  for (int row = 0; row < 10; ++row) {
    int32_t line[10];
    uint8_t a[12], b[12];
    RowOf(left, row, line);
    Line3Halves(line, a);
    RowOf(right, row, line);
    Line3Halves(line, b);
    for (int j = 0; j < 8; ++j) first[10 * row + 1 + j] = a[j];
    for (int j = 0; j < 4; ++j) second[10 * row + 1 + j] = a[8 + j];
    // Column 5 is where the results of left end; b[4] then starts the third block.
    for (int j = 0; j < 4; ++j) second[10 * row + 5 + j] = b[j];
    for (int j = 0; j < 8; ++j) third[10 * row + 1 + j] = b[4 + j];
  }
}

void UpsamplePairV3Halves(const uint8_t* upper, const uint8_t* lower, uint8_t* first, uint8_t* second,
                          uint8_t* third) {
  for (int column = 1; column <= 8; ++column) {
    int32_t line[10];
    uint8_t a[12], b[12];
    ColumnOf(upper, column, line);
    Line3Halves(line, a);
    ColumnOf(lower, column, line);
    Line3Halves(line, b);
    for (int j = 0; j < 8; ++j) first[10 * (1 + j) + column] = a[j];
    for (int j = 0; j < 4; ++j) second[10 * (1 + j) + column] = a[8 + j];
    for (int j = 0; j < 4; ++j) second[10 * (5 + j) + column] = b[j];
    for (int j = 0; j < 8; ++j) third[10 * (1 + j) + column] = b[4 + j];
  }
}

}  // namespace filters
