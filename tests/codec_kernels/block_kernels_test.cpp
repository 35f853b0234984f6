// Plain block kernels of the KernelTable and the border extension.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/codec_context.h"
#include "codec/kernel_dispatch.h"

namespace {

// Runs the block kernels and the border extension on small synthetic buffers and compares the
// results with hand-worked values or with the source pixels. The block tests keep their data in
// local arrays, often with spare columns or a wider pitch, so that a wrong stride or an overrun
// changes a checked value. The border tests build slices whose rows hold one value each, so a
// single sample in a margin tells which row was copied there. These tests fill the dispatch table
// first, and the wide forms then depend on the bordersPending state that earlier calls leave in
// the context.
TEST(BlockKernels, AddResidualClipsEvenBeyondTheClipTable) {
  // pixel, residual, result; the last rows lie outside -512..639.
  const int cases[][3] = {{200, 300, 255}, {200, -300, 0}, {100, 27, 127}, {10, -5, 5},
                          {255, 511, 255}, {0, -2048, 0},  {0, 32767, 255}, {255, -32768, 0}};
  for (const auto& c : cases) {
    // Eight columns are the block and four are a guard. The array is refilled for every case
    // because the kernel adds in place.
    uint8_t pixels[8 * 12];
    std::memset(pixels, c[0], sizeof pixels);
    int16_t residual[64];
    for (int16_t& r : residual) r = int16_t(c[1]);
    AddResidual8x8(pixels, residual, 12);
    // Columns 8..11 must still hold the starting pixel, which shows that the kernel writes eight
    // pixels per row although the pitch is 12.
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(pixels[12 * r + x], x < 8 ? c[2] : c[0]) << c[0] << " + " << c[1];
  }
}

TEST(BlockKernels, AddResidualFieldsPlacesRowsInTheirHalves) {
  uint8_t even[4 * 16] = {}, odd[4 * 16] = {};
  int16_t coefficients[64];
  for (int i = 0; i < 64; ++i) coefficients[i] = int16_t(10 + i / 8);  // row r holds 10 + r
  // Coefficient row 2k lands in row k of the first half and row 2k + 1 in row k of the second. For
  // k = 3 that gives 16 and 17. Column 8 staying zero bounds the written width.
  AddResidualFields(even, odd, coefficients, 16);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(even[16 * k], 10 + 2 * k);
    EXPECT_EQ(odd[16 * k + 7], 10 + 2 * k + 1);
    EXPECT_EQ(even[16 * k + 8], 0);
  }
}

TEST(BlockKernels, RemoveBlockMean) {
  int16_t in[64], out[64];
  for (int16_t& v : in) v = 100;
  EXPECT_EQ(RemoveBlockMean(out, in, 0), 97);  // ((6400 + 31) >> 6) - 3
  EXPECT_EQ(out[17], 3);
  // With the last argument 1 the same input returns 128 instead of its mean. In both modes the
  // returned value is what was subtracted: 100 - 97 = 3 before, 100 - 128 = -28 here.
  EXPECT_EQ(RemoveBlockMean(out, in, 1), 128);
  EXPECT_EQ(out[63], -28);
}

TEST(BlockKernels, SplitFieldBlocksAndRowDifferences) {
  int16_t a[64], b[64];
  // The two blocks together hold rows 0..15, each filled with its own row number.
  for (int i = 0; i < 64; ++i) {
    a[i] = int16_t(i / 8);
    b[i] = int16_t(8 + i / 8);
  }
  // Works in place across both blocks: a ends with the even rows and b with the odd ones. Row 4 of
  // a becomes 8, which was row 0 of b, so source rows have to be read before they are overwritten.
  SplitFieldBlocks(a, b);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(a[8 * r + 3], 2 * r);
    EXPECT_EQ(b[8 * r + 5], 2 * r + 1);
  }
  int16_t x[64], y[64], out[64];
  for (int i = 0; i < 64; ++i) {
    x[i] = int16_t((i / 8) * (i / 8));  // row r holds r^2
    y[i] = int16_t(100 * (i / 8));
  }
  DifferenceAdjacentRows(out, x, y);
  // Even output rows come from x and odd ones from y, each the difference of a row and the next.
  // Output row 2 is x row 2 - x row 3 = 4 - 9, and row 3 is y row 2 - y row 3 = 200 - 300.
  const int adjacent[8] = {0 - 1, 0 - 100, 4 - 9, 200 - 300, 16 - 25, 400 - 500, 36 - 49, 600 - 700};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(out[8 * r], adjacent[r]) << r;
  DifferenceFieldRows(out, x, y);
  // Here the rows subtracted are two apart, within one field. Outputs 0..3 use the even rows (x0 -
  // x2, x4 - x6, then the same for y) and outputs 4..7 the odd rows, starting with x1 - x3 = 1 -
  // 9.
  const int field[8] = {0 - 4, 16 - 36, -200, -200, 1 - 9, 25 - 49, -200, -200};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(out[8 * r + 1], field[r]) << r;
}

TEST(BlockKernels, WindowsRoundTripThroughThePlane) {
  const int pitch = 40;
  std::vector<uint8_t> plane(pitch * 40);
  // Modulo 256 a step right adds 7 and a step down adds 25, so a window shifted by one pixel
  // either way does not match.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 7 + i / 40);
  // The block sits away from the buffer's edges because the 10 x 10 windows also read one pixel
  // beyond it on each side.
  uint8_t* block = plane.data() + 10 * pitch + 10;
  uint8_t w1[100], w2[100];
  LoadBorderedBlock(w1, block, pitch);
  LoadBorderedBlockRows(w2, block, pitch);
  EXPECT_EQ(0, std::memcmp(w1, w2, 100));
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) ASSERT_EQ(w1[10 * r + c], block[(r - 1) * pitch + c - 1]);
  std::vector<uint8_t> copy(plane.size(), 0);
  StoreWindowCentre(w1, copy.data() + 10 * pitch + 10, pitch);
  for (int r = 0; r < 8; ++r) ASSERT_EQ(0, std::memcmp(&copy[(10 + r) * pitch + 10], block + r * pitch, 8));
  // Needs 11 rows of 10, not the 100 bytes of a window: block row 9 is stored in row 10, starting
  // at index 101.
  uint8_t centre[110] = {};
  LoadWindowCentre(centre, block, pitch);  // ten rows of eight from row 1, column 1
  EXPECT_EQ(centre[11], block[0]);
  EXPECT_EQ(centre[101], block[9 * pitch]);
  // Six macroblock windows: four luma blocks and the chroma ones at half pitch.
  uint8_t windows[600];
  // The luma area (rows 8..23, columns 8..23) overlaps the u area, whose first line starts in row
  // 20 at column 4. That does no harm here, since the windows are stored back unmodified and every
  // stored pixel equals the one already there.
  uint8_t* y = plane.data() + 8 * pitch + 8;
  uint8_t* u = plane.data() + 20 * pitch + 4;  // chroma pitch 20 inside the same buffer
  uint8_t* v = plane.data() + 30 * pitch + 24;
  LoadMacroblockWindows(windows, y, u, v, pitch);
  EXPECT_EQ(windows[100 + 11], y[8]);
  EXPECT_EQ(windows[300 + 11], y[8 * pitch + 8]);
  // Index 11 is the first centre pixel of window 4 and 10 more is the next window row. It must
  // match u[20], one line down at half the luma pitch.
  EXPECT_EQ(windows[400 + 11 + 10], u[20]);
  std::vector<uint8_t> before = plane;
  StoreMacroblockWindows(windows, y, u, v, pitch);
  EXPECT_EQ(before, plane);
}

TEST(BlockKernels, BlockMovesAndPitches) {
  uint8_t src[16 * 20];
  for (int i = 0; i < 16 * 20; ++i) src[i] = uint8_t(i);
  uint8_t packed[256];
  LoadBlock8x8(src, packed, 20);
  uint8_t out[8 * 38] = {};
  // StoreBlock8x8 takes the destination first, while LoadBlock8x8 and StoreBlock4x4 take the
  // source first. Both pointers have the same element type, so swapped arguments can go unnoticed
  // by the compiler.
  StoreBlock8x8(out, packed, 38);  // any pitch: rows 38 apart
  for (int r = 0; r < 8; ++r) EXPECT_EQ(0, std::memcmp(out + 38 * r, src + 20 * r, 8)) << r;
  uint8_t p4[16], o4[4 * 8] = {};
  LoadBlock4x4(src, p4, 20);
  StoreBlock4x4(p4, o4, 8);
  EXPECT_EQ(o4[8 * 3 + 3], src[20 * 3 + 3]);
  // With a source pitch of 16 the rows are contiguous, so one comparison of 256 bytes covers the
  // whole block.
  CopyBlock16x16ToPacked(src, packed, 16);
  EXPECT_EQ(0, std::memcmp(packed, src, 256));
  uint8_t a[64], b[64], avg[64];
  for (int i = 0; i < 64; ++i) {
    a[i] = uint8_t(i);
    b[i] = uint8_t(i + 1);
  }
  // The sum is always odd, so this checks the rounding: (10 + 11 + 1) >> 1 = 11, where truncation
  // would give 10.
  AverageBlocks8x8(avg, a, b, 8);
  EXPECT_EQ(avg[0], 1);  // (0 + 1 + 1) >> 1
  EXPECT_EQ(avg[10], 11);
  uint8_t halfA[4 * 8], halfB[4 * 8];
  // The source is read as rows of 16. Columns 0..7 go to the first half and columns 8..15 to the
  // second, so row 3 of the second half starts at src[56].
  StoreBlockHalves(halfA, halfB, src, 8);
  EXPECT_EQ(halfA[8 * 2 + 7], src[16 * 2 + 7]);
  EXPECT_EQ(halfB[8 * 3], src[16 * 3 + 8]);
}

TEST(BlockKernels, CoefficientMoves) {
  int16_t values[64];
  const int16_t samples[] = {-200, -128, 0, 200};
  // Each value is raised by 128 and then clipped: -200 gives -72 and so 0, -128 gives exactly 0,
  // and 200 gives 328 and so 255.
  const uint8_t expected[] = {0, 0, 128, 255};
  for (int i = 0; i < 64; ++i) values[i] = samples[i % 4];
  uint8_t bytes[64];
  BiasToBytes(values, bytes);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], expected[i % 4]);
  int16_t copy[64];
  CopyCoefficientBlock(copy, values);
  EXPECT_EQ(0, std::memcmp(copy, values, 128));
  ClearCoefficientBlock(copy);
  for (int16_t v : copy) ASSERT_EQ(v, 0);
  uint8_t pixels[64];
  for (int i = 0; i < 64; ++i) pixels[i] = uint8_t(3 * i);
  WidenBlock8x8(pixels, copy, 8);
  int16_t residual[64];
  // Subtracting the pixels from their own widened copy must leave zero everywhere, which tests the
  // two kernels against each other.
  SubtractBlock8x8(copy, pixels, residual, 8);
  for (int16_t v : residual) ASSERT_EQ(v, 0);
  // The numbers 0..63 add up to 2016. The mean is 94.5 and the added 32 rounds it up to 95.
  EXPECT_EQ(BlockMean8x8(pixels), (3 * 2016 + 32) >> 6);
}

TEST(BlockKernels, SumsOfAbsoluteDifferences) {
  std::vector<uint8_t> zero(32 * 20, 0), full(32 * 20, 255);
  uint8_t* z = zero.data() + 32 + 1;
  uint8_t* f = full.data() + 32 + 1;
  EXPECT_EQ(Sad8x8(z, z, 32, 32), 0);
  EXPECT_EQ(Sad8x8(f, z, 32, 32), 64 * 255);
  // The largest possible sum for 256 pixels is 65280, which does not fit a signed 16-bit total.
  EXPECT_EQ(Sad16x16(f, z, 32, 32), 256 * 255);
  EXPECT_EQ(Sad16x8(f, z, 32, 32), 128 * 255);
  // Half-sample forms compare against the interpolated candidate.
  std::vector<uint8_t> ramp(32 * 20);
  // Values step by 5 across and by 3 down and reach at most 155 + 57 = 212, so the ramp never
  // wraps.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t((i % 32) * 5 + (i / 32) * 3);
  const uint8_t* cand = ramp.data() + 32 + 1;
  uint8_t interp[16 * 16];
  InterpolateHorizontal16x16(cand, interp, 32, 16);
  std::vector<uint8_t> ref(32 * 20, 0);
  // The interpolated block is placed at row 1, column 1 of the reference. A zero sum then means
  // the comparison kernel rounds its half samples exactly as the interpolation kernel does. The
  // smaller sizes start at the same corner and reuse this reference.
  for (int y = 0; y < 16; ++y) std::memcpy(&ref[32 * (y + 1) + 1], interp + 16 * y, 16);
  EXPECT_EQ(Sad16x16Horizontal(cand, ref.data() + 33, 32, 32), 0);
  EXPECT_EQ(Sad8x8Horizontal(cand, ref.data() + 33, 32, 32), 0);
  EXPECT_EQ(Sad16x8Horizontal(cand, ref.data() + 33, 32, 32), 0);
  InterpolateDiagonal16x16(cand, interp, 32, 16);
  for (int y = 0; y < 16; ++y) std::memcpy(&ref[32 * (y + 1) + 1], interp + 16 * y, 16);
  EXPECT_EQ(Sad16x16Diagonal(cand, ref.data() + 33, 32, 32), 0);
  EXPECT_EQ(Sad8x8Diagonal(cand, ref.data() + 33, 32, 32), 0);
  InterpolateVertical16x16(cand, interp, 32, 16);
  for (int y = 0; y < 16; ++y) std::memcpy(&ref[32 * (y + 1) + 1], interp + 16 * y, 16);
  EXPECT_EQ(Sad16x8Vertical(cand, ref.data() + 33, 32, 32), 0);
  EXPECT_EQ(Sad8x8Vertical(cand, ref.data() + 33, 32, 32), 0);
}

TEST(BlockKernels, StripsReplicateTheirEdges) {
  std::vector<uint8_t> plane(64 * 10);
  // The value is the column, plus 100 on odd rows, so both the row and the column of a copied
  // pixel can be recognised.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i % 64 + 100 * (i / 64 % 2));
  // A strip is 56 wide, 24 replicated pixels and 32 from the picture, with 24 extra rows above and
  // 24 below the ten picture rows.
  std::vector<uint8_t> strip(56 * (10 + 48));
  BuildStripLeft(plane.data(), strip.data(), 64, 10);
  // First row above the body repeats the first built row: 24 x first pixel, then 32 pixels.
  EXPECT_EQ(strip[0], plane[0]);
  EXPECT_EQ(strip[23], plane[0]);
  EXPECT_EQ(strip[24 + 5], plane[5]);
  EXPECT_EQ(strip[56 * (24 + 1) + 24], plane[64]);
  // This is the strip's last row, 57. It repeats picture row 9, and strip column 30 is picture
  // column 6, giving 106.
  EXPECT_EQ(strip[56 * (24 + 10 + 23) + 30], plane[64 * 9 + 6]);
  uint8_t block[64];
  GatherStripBlock(strip.data(), block, 24, 3);  // rows 24..31 = picture rows 0..7
  EXPECT_EQ(block[8], plane[64]);
  BuildStripRight(plane.data(), strip.data(), 64, 10);
  // The right edge lies 32 pixels after the pointer passed in, not at the pitch of 64. The strip's
  // last column therefore repeats plane[31].
  EXPECT_EQ(strip[56 * 24 + 55], plane[31]);
}

TEST(BlockKernels, HaarRowPairsAndSixTaps) {
  uint8_t src[4 * 8], sum[2 * 8], diff[2 * 8];
  for (int i = 0; i < 16; ++i) src[i] = 200;
  for (int i = 16; i < 32; ++i) src[i] = 100;
  HaarRowPairs(src, 8, sum, diff, 8, 8, 4);
  EXPECT_EQ(sum[0], 172);   // 200 + 100 - 128
  EXPECT_EQ(diff[0], 228);  // 200 - 100 + 128
  // This form halves the results: (200 + 100) / 2 = 150 and (200 - 100) / 2 + 128 = 178. With the
  // last argument 0 the outcome is that of two equal samples of 200, so the argument changes which
  // rows are paired.
  HaarRowPairsAverage(src, 8, sum, diff, 8, 8, 4, 1);
  EXPECT_EQ(sum[0], 150);
  EXPECT_EQ(diff[0], 178);
  HaarRowPairsAverage(src, 8, sum, diff, 8, 8, 4, 0);
  EXPECT_EQ(sum[0], 200);
  EXPECT_EQ(diff[0], 128);
  // Six taps on a flat area give the area's value; on a step they overshoot and clip.
  std::vector<uint8_t> area(16 * 16, 90);
  EXPECT_EQ(SixTapHorizontalSample(&area[16 * 8 + 8]), 90);
  EXPECT_EQ(SixTapCentreSample(&area[16 * 8 + 8], 16), 90);
  uint8_t step[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  // The taps reach from two samples before the pointer to three after it, so step + 2 is the first
  // position that stays inside the array. The sum is (5100 - 1275 + 255 + 16) >> 5 = 128.
  EXPECT_EQ(SixTapHorizontalSample(step + 2), Clip255((0 - 0 + 0 + 20 * 255 - 5 * 255 + 255 + 16) >> 5));
}

// ---------------------------------------------------------------------------
// Border extension.

struct PictureSet {
  int width, height;
  // The order matters: v is sized from u, and members are initialised in the order they are
  // declared.
  std::vector<uint8_t> y, u, v;
  // Each plane gets 32 spare rows above and 32 below the picture, chroma included, but no spare
  // columns.
  PictureSet(int w, int h, int seed) : width(w), height(h), y(size_t(w) * (h + 64)), u(size_t(w / 2) * (h / 2 + 64)),
                                        v(u.size()) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) Y()[r * w + c] = uint8_t(seed + r);
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        U()[r * (w / 2) + c] = uint8_t(seed + 100 + r);
        V()[r * (w / 2) + c] = uint8_t(seed + 150 + r);
      }
  }
  uint8_t* Y() { return y.data() + size_t(width) * 32; }
  uint8_t* U() { return u.data() + size_t(width / 2) * 32; }
  uint8_t* V() { return v.data() + size_t(width / 2) * 32; }
  // Accepts rows from -32 to height + 31, so the tests can read the margins. One column is enough
  // because a row is uniform when it is filled.
  int YRow(int r) { return Y()[r * width + 3]; }
  int URow(int r) { return U()[r * (width / 2) + 3]; }
};

// The context holds raw pointers into the two picture sets, so a copied Slice would still point at
// the planes of the original. The previous picture's seed is 50 higher, which tells its rows from
// the current ones.
struct Slice {
  CodecContext context{};
  PictureSet current, previous;
  Slice(int w, int h, int seed) : current(w, h, seed), previous(w, h, seed + 50) {
    context.width = w;
    context.height = h;
    context.openWidth = w;
    context.openHeight = h;
    context.chromaFormat = 0;
    context.currentY = current.Y();
    context.currentU = current.U();
    context.currentV = current.V();
    context.previousY = previous.Y();
    context.previousU = previous.U();
    context.previousV = previous.V();
  }
};

TEST(ExtendPictureBorders, SingleSliceMirrorsWithoutRepeatingTheEdgeRow) {
  InitKernelDispatch(0);
  Slice s(32, 64, 0);
  KernelAt<kSlotExtendPictureBorders>()(&s.context, s.current.Y(), s.current.U(),
                                                                   s.current.V(), nullptr, nullptr, nullptr);
  EXPECT_EQ(s.current.YRow(-1), s.current.YRow(1));
  EXPECT_EQ(s.current.YRow(-31), s.current.YRow(31));
  // Below the picture, row r takes row 126 - r: 64 comes from 62 and 94 from 32. Chroma has 32
  // rows, so there it is 62 - r.
  EXPECT_EQ(s.current.YRow(64), s.current.YRow(62));
  EXPECT_EQ(s.current.YRow(64 + 30), s.current.YRow(32));
  EXPECT_EQ(s.current.URow(-2), s.current.URow(2));
  EXPECT_EQ(s.current.URow(32), s.current.URow(30));
  EXPECT_EQ(s.previous.YRow(-1), s.previous.YRow(1));  // the previous picture too
  EXPECT_EQ(s.context.referenceY, s.current.Y());
  EXPECT_EQ(s.context.bordersPending, 1);
}

TEST(ExtendPictureBorders, NeighbourSlicesOfSixtyFourLinesAndMore) {
  InitKernelDispatch(0);
  Slice above(32, 64, 1), middle(32, 64, 2), below(32, 64, 3), shortAbove(32, 48, 4);
  middle.context.sliceAbove = &above.context;
  middle.context.sliceBelow = &below.context;
  ExtendPictureBorders(&middle.context, middle.current.Y(), middle.current.U(), middle.current.V(), nullptr, nullptr,
                       nullptr);
  EXPECT_EQ(middle.current.YRow(-1), above.current.YRow(63));
  EXPECT_EQ(middle.current.YRow(-31), above.current.YRow(33));
  EXPECT_EQ(middle.current.YRow(64 + 5), below.current.YRow(5));
  EXPECT_EQ(middle.previous.YRow(-1), above.previous.YRow(63));
  EXPECT_EQ(middle.previous.YRow(64), below.previous.YRow(0));
  // Chroma below without a region: odd rows of the slice below.
  EXPECT_EQ(middle.current.URow(32 + 1), below.current.URow(3));
  EXPECT_EQ(middle.current.URow(32 + 0), below.current.URow(1));
  EXPECT_EQ(middle.previous.URow(32 + 1), below.previous.URow(1));
  // With a region: the slice below's rows in order.
  middle.context.regionMode = 1;
  ExtendPictureBorders(&middle.context, middle.current.Y(), middle.current.U(), middle.current.V(), nullptr, nullptr,
                       nullptr);
  EXPECT_EQ(middle.current.URow(32 + 1), below.current.URow(1));
  // A neighbour below 64 lines is ignored.
  middle.context.sliceAbove = &shortAbove.context;
  ExtendPictureBorders(&middle.context, middle.current.Y(), middle.current.U(), middle.current.V(), nullptr, nullptr,
                       nullptr);
  // The margin falls back to mirroring the slice's own rows, giving 2 + 1 = 3. The last row of the
  // short slice would have given 51.
  EXPECT_EQ(middle.current.YRow(-1), middle.current.YRow(1));
}

TEST(ExtendPictureBorders, WideFormExtendsFirstThenBuildsEdgeStrips) {
  InitKernelDispatch(0);
  Slice s(32, 64, 0);
  std::vector<std::vector<uint8_t>> strips;
  // Each size is 48 times a picture side plus 2 x 24 border samples: 64 + 48 = 112 and 32 + 48 =
  // 80 for the heights, then 32 + 48 = 80 and 16 + 48 = 64 for the widths.
  const size_t sizes[12] = {48 * 112, 48 * 80, 48 * 80, 48 * 112, 48 * 80, 48 * 80,
                            48 * 80,  48 * 64, 48 * 64, 48 * 80,  48 * 64, 48 * 64};
  for (int i = 0; i < 12; ++i) {
    strips.emplace_back(sizes[i], 0);
    // These pointers stay valid while the outer vector grows, because reallocation moves the inner
    // vectors and keeps their heap buffers.
    s.context.edgeStrips[i] = strips.back().data();
  }
  ExtendPictureBordersWide(&s.context, s.current.Y(), s.current.U(), s.current.V(), nullptr, nullptr, nullptr);
  EXPECT_EQ(s.context.bordersPending, 0);
  EXPECT_EQ(s.current.YRow(-1), s.current.YRow(1));  // it ran the border extension
  EXPECT_EQ(strips[0][0], 0);                           // no strips yet
  // The wide form left the flag at 0 after extending, so it is set by hand to make the next call
  // build the strips.
  s.context.bordersPending = 1;
  ExtendPictureBordersWide(&s.context, s.current.Y(), s.current.U(), s.current.V(), nullptr, nullptr, nullptr);
  EXPECT_EQ(s.context.referenceWide[0], s.current.Y());
  EXPECT_EQ(strips[0][48 * 30 + 0], s.current.YRow(6));   // left edge, picture row 6
  EXPECT_EQ(strips[9][48 * 80 - 1], s.current.YRow(63));  // bottom edge, last line replicated
  // The mirror form leaves the flag at 1, and the direct call below relies on that to take its
  // strip branch first.
  ExtendPictureBordersMirror(&s.context, s.current.Y(), s.current.U(), s.current.V());
  EXPECT_EQ(s.context.bordersPending, 1);
  // The form outside the table: strips after a pending extension, else the
  // plain extension itself.
  std::fill_n(s.current.Y() - 32, 32, uint8_t(9));  // row -1
  std::fill(strips[0].begin(), strips[0].end(), uint8_t(0));
  ExtendPictureBordersWideDirect(&s.context, s.current.Y(), s.current.U(), s.current.V(), nullptr, nullptr, nullptr);
  EXPECT_EQ(strips[0][48 * 30 + 0], s.current.YRow(6));
  EXPECT_EQ(s.current.Y()[-32], 9);
  ExtendPictureBordersWideDirect(&s.context, s.current.Y(), s.current.U(), s.current.V(), nullptr, nullptr, nullptr);
  EXPECT_EQ(s.current.YRow(-1), s.current.YRow(1));
  EXPECT_EQ(s.context.bordersPending, 0);
}

}  // namespace
