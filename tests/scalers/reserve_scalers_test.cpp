// Reserve downscalers and field interpolators.
#include <gtest/gtest.h>

#include "picture/output_resize.h"
#include "picture/reserve_scalers.h"
#include "scaler_support.h"

using namespace scalers_test;

TEST(ReserveRows, PicksAndSmallOperations) {
  Plane s(96), out(96, 0xEE);
  for (int i = 0; i < 96; ++i) s[size_t(i)] = uint8_t(i);
  EXPECT_EQ(PickThreeOfFour(s.data(), out.data(), 64), 48);
  EXPECT_EQ((std::vector<int>(out.begin(), out.begin() + 6)), (std::vector<int>{0, 2, 3, 4, 6, 7}));
  EXPECT_EQ(PickFourOfSix(s.data(), out.data(), 96), 64);
  EXPECT_EQ((std::vector<int>(out.begin(), out.begin() + 8)), (std::vector<int>{0, 1, 2, 4, 6, 7, 8, 10}));
  EXPECT_EQ(ClampToNeighbours(10, 30, 20), 21);
  EXPECT_EQ(ClampToNeighbours(10, 0, 20), 9);
  EXPECT_EQ(ClampToNeighbours(10, 15, 20), 15);
  EXPECT_EQ(AverageOfFour(1, 2, 3, 4), 3);
  Plane a(20, 10), b(20, 13);
  AverageRowsInPlace(a.data(), b.data(), 20);
  EXPECT_EQ(a[15], 12);
  EXPECT_EQ(a[16], 10) << "only whole groups of 16";
  uint8_t d[3] = {5, 50, 200};
  const uint8_t x[3] = {10, 40, 100}, y[3] = {20, 60, 150};
  MedianRows(d, x, y, 3);
  EXPECT_EQ((std::vector<int>{d[0], d[1], d[2]}), (std::vector<int>{10, 50, 150}));
  uint8_t twice[8];
  const uint8_t four[4] = {0, 10, 20, 40};
  AverageRow2x(four, twice, 4);
  EXPECT_EQ((std::vector<int>(twice, twice + 8)), (std::vector<int>{0, 5, 10, 15, 20, 30, 40, 40}));
  // The two-line interpolator is exact on a ramp of 4 a row: 1/4 and 3/4 of the way.
  const Plane rm1(9, 96), r0(9, 100), r1(9, 104), r2(9, 108);
  Plane o1(9), o2(9);
  InterpolateRows2x(o1.data(), o2.data(), rm1.data(), r0.data(), r1.data(), r2.data(), 9);
  EXPECT_EQ(o1, Plane(9, 101));
  EXPECT_EQ(o2, Plane(9, 103));
}

// 1,920 x 1,080 to 352 x 288: one box halving (r10 54 and 37) to 960 x 540;
// rows then go 540 -> 288 by the spline without pre-halving (r10 18);
// columns are averaged in pairs once (r10 27) to 480 and go 480 -> 352.
TEST(DownscalePlane, StagesOfA1080PictureTo288Lines) {
  const Plane src = Smooth(1920, 1080, 4);
  Plane work(size_t(1920) * 288), dst(size_t(352) * 288);
  DownscalePlane(work.data(), dst.data(), src.data(), 352, 288, 1920, 1080, 1920, 352);
  Plane half(size_t(960) * 540), rows(size_t(960) * 288), cols(size_t(480) * 288), expect(size_t(352) * 288);
  HalveBox2x2(half.data(), src.data(), 1920, 1080, 1920);
  ScaleLinesCubicStrided(rows.data(), half.data(), 960, 960, 960, 288, 540, 0);
  for (int r = 0; r < 288; ++r)
    for (int j = 0; j < 480; ++j)
      cols[size_t(r) * 480 + j] = uint8_t((rows[size_t(r) * 960 + 2 * j] + rows[size_t(r) * 960 + 2 * j + 1] + 1) >> 1);
  ScaleColumnsCubic(expect.data(), cols.data(), 352, 480, 0, 288, 352);
  EXPECT_EQ(dst, expect);
  const Plane ref = SwsBicubic(src, 1920, 1080, 352, 288);
  EXPECT_GT(Psnr(dst.data(), 352, ref.data(), 352, 352, 288), 30);
}

// Cropped: the crop columns on both sides are not read, and the rest scales
// as a picture of its own (the same bytes as that picture copied out at its
// own pitch, and like libswscale's bicubic scale of it), into rows of the
// output width.
TEST(DownscalePlane, CroppedLeavesTheSideColumnsOut) {
  const int sw = 1440, sh = 540, crop = 48, pitch = 1472, dw = 352, dh = 240;
  const Plane inner = Smooth(sw - 2 * crop, sh, 5);
  Plane src(size_t(pitch) * sh, 255);  // the crop columns and the pitch's tail stay white
  for (int r = 0; r < sh; ++r)
    std::copy_n(inner.begin() + ptrdiff_t(r) * (sw - 2 * crop), sw - 2 * crop, src.begin() + ptrdiff_t(r) * pitch + crop);
  Plane work(size_t(sw) * dh), dst(size_t(dw) * dh, 0xEE), expect(size_t(dw) * dh, 0xEE);
  DownscalePlaneCropped(work.data(), dst.data(), src.data(), dw, dh, sw, sh, crop, pitch);
  DownscalePlane(work.data(), expect.data(), inner.data(), dw, dh, sw - 2 * crop, sh, sw - 2 * crop, dw);
  EXPECT_EQ(dst, expect);
  const Plane ref = SwsBicubic(inner, sw - 2 * crop, sh, dw, dh);
  EXPECT_GT(Psnr(dst.data(), dw, ref.data(), dw, dw, dh), 30);
  // The white columns would show at the picture's sides.
  for (int r = 0; r < dh; ++r) {
    ASSERT_LT(dst[size_t(r) * dw], 240) << r;
    ASSERT_LT(dst[size_t(r) * dw + dw - 1], 240) << r;
  }
}

TEST(DownscalePicture, ConstantPicturesStayConstant) {
  for (auto [sw, sh, dw, dh, is422] : {std::tuple{1920, 720, 352, 240, false}, {1920, 1080, 352, 288, true},
                                       {1920, 1080, 720, 480, false}, {1280, 720, 640, 360, true}}) {
    const int sch = is422 ? sh : sh / 2, dch = is422 ? dh : dh / 2;
    const Plane y(size_t(sw) * sh, 66), u(size_t(sw / 2) * sch, 99), v(size_t(sw / 2) * sch, 180);
    Plane dy(size_t(dw) * dh), du(size_t(dw / 2) * dch), dv(size_t(dw / 2) * dch);
    DownscalePicture(dy.data(), du.data(), dv.data(), y.data(), u.data(), v.data(), dw, dh, sw, sh, is422);
    EXPECT_EQ(dy, Plane(dy.size(), 66)) << sw << "x" << sh << " -> " << dw << "x" << dh;
    EXPECT_EQ(du, Plane(du.size(), 99));
    EXPECT_EQ(dv, Plane(dv.size(), 180));
  }
}

TEST(AdaptiveScaler, SelectionTable) {
  int size = 0;
  const int32_t* t = AdaptiveSelectionTable(704, 720, &size);
  EXPECT_EQ(size, 705) << "704 indices after the leading 0";
  EXPECT_EQ(t[0], 0);
  for (int j = 1; j < size; ++j) ASSERT_LT(t[j - 1], t[j] + (j == 1));
  EXPECT_EQ(AdaptiveSelectionTable(1440, 720, &size), nullptr);  // 2x: no table
}

// 2x with the phase of the line: parity 0 keeps M at even outputs and
// interpolates after it, parity 1 before it; vertical neighbours join the
// horizontal midpoint only when their range is within 16 of M's.
TEST(AdaptiveScaler, InterpolateRow2x) {
  const uint8_t M[3] = {100, 120, 140}, A[3] = {110, 110, 0}, B[3] = {130, 130, 255};
  uint8_t out[6];
  InterpolateRow2xAdaptive(A, M, B, out, 3, 0);
  // k = 0: h = 110, v = 120 (close) -> 115; k = 2: h = 140 (edge), v = 128,
  // A..B spans 0..255 and overlaps 140 -> 134.
  EXPECT_EQ((std::vector<int>(out, out + 6)), (std::vector<int>{100, 115, 120, 125, 140, 134}));
  const uint8_t far[3] = {10, 10, 10};
  InterpolateRow2xAdaptive(far, M, far, out, 3, 1);
  EXPECT_EQ((std::vector<int>(out, out + 6)), (std::vector<int>{100, 100, 110, 120, 130, 140}));
}

// Neighbour lines: one-to-one heights work in four bands of row pairs, each
// a picture of its own; doubling heights take the line above and below,
// the last source line its own.
TEST(AdaptiveScaler, NeighbourLines) {
  {
    const Plane y = Smooth(64, 64, 1), c = Smooth(32, 32, 2);
    Plane dy(64 * 64), du(32 * 32), dv(32 * 32);
    ScaleFieldsAdaptive(y.data(), c.data(), c.data(), dy.data(), du.data(), dv.data(), 64, 64, 64, 64, 64, 0);
    int n = 0, cn = 0;
    const AdaptiveLine* l = AdaptiveLumaLines(&n);
    const AdaptiveLine* cl = AdaptiveChromaLines(&cn);
    ASSERT_EQ(n, 64);
    for (int line : {15, 31, 47, 63}) EXPECT_EQ(l[line].below, line) << line;
    for (int line : {0, 16, 32, 48}) EXPECT_EQ(l[line].above, line) << line;
    EXPECT_EQ(l[14].below, 15);
    EXPECT_EQ(l[17].above, 16);
    for (int line : {7, 15, 23}) EXPECT_EQ(cl[line].below, line) << line;
    for (int line : {8, 16, 24}) EXPECT_EQ(cl[line].above, line) << line;
    EXPECT_EQ(dy, y) << "equal sizes copy every line";
  }
  {
    const Plane y = Smooth(64, 240, 1), c = Smooth(32, 120, 2);
    Plane dy(64 * 480), du(32 * 240), dv(32 * 240);
    ScaleFieldsAdaptive(y.data(), c.data(), c.data(), dy.data(), du.data(), dv.data(), 64, 480, 64, 240, 64, 0);
    int n = 0;
    const AdaptiveLine* l = AdaptiveLumaLines(&n);
    EXPECT_EQ(l[476].source, 238);
    EXPECT_EQ(l[476].above, 237);
    EXPECT_EQ(l[476].below, 239);
    EXPECT_EQ(l[479].source, 239);
    EXPECT_EQ(l[479].above, 238);
    EXPECT_EQ(l[479].below, 239);
    EXPECT_EQ(l[478].parity, 1);
  }
}

// Constant pictures stay constant through every ratio the rescaler has
// (copy, 2x, 3:2, 4:3 and 528 to 704, table ratios up and down, beyond 2x).
TEST(AdaptiveScaler, ConstantPicturesStayConstant) {
  for (auto [sw, dw] : {std::pair{720, 720}, {352, 704}, {480, 720}, {528, 704}, {540, 720}, {600, 720},
                        {720, 704}, {176, 720}}) {
    for (auto [sh, dh] : {std::pair{240, 480}, {480, 486}, {576, 480}}) {
      const Plane y(size_t(sw) * sh, 77), c(size_t(sw / 2) * (sh / 2), 140);
      Plane dy(size_t(dw) * dh, 0xEE), du(size_t(dw / 2) * (dh / 2), 0xEE), dv = du;
      ScaleFieldsAdaptive(y.data(), c.data(), c.data(), dy.data(), du.data(), dv.data(), dw, dh, sw, sh, sw, 0);
      const int written = dw > 2 * sw ? 2 * sw : dw;  // beyond 2x only the 2x line is written
      // Rows with a source row: all when doubling (240 lines) or by nearest
      // rows, the source's rows when one to one (the rest are black).
      const int sourced = sh == 240 ? 2 * sh : (std::abs(sh - dh) <= 15 ? sh : dh);
      for (int r = 0; r < dh; ++r)
        for (int x = 0; x < dw; ++x) {
          const uint8_t b = dy[size_t(r) * dw + x];
          const int want = r >= sourced ? 0 : (x < written ? 77 : 0xEE);
          ASSERT_EQ(b, want) << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << r << "," << x;
        }
    }
  }
}
