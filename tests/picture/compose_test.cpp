// Slice composition, the codec's output conversion and slice output.
#include <gtest/gtest.h>

#include "picture/compose.h"
#include "picture/conversions.h"
#include "picture/output_dispatch.h"
#include "test_support.h"

namespace {

// A slice whose luma rows hold (tile * 16 + row) & 0xFF and chroma 200 + tile.
struct Slice {
  Slice(int w, int rows, int chromaRows, int tile) : p(w, rows, chromaRows) {
    for (int r = 0; r < rows; ++r) std::memset(p.y.get() + size_t(r) * w, (tile * 16 + r) & 0xFF, w);
    std::memset(p.u.get(), 200 + tile, p.u.size);
    std::memset(p.v.get(), 100 + tile, p.v.size);
  }
  Planes p;
};

}  // namespace

TEST(HalveLine, AveragesPairsTruncating) {
  const uint8_t src[4] = {10, 11, 255, 254};
  uint8_t dst[2];
  EXPECT_EQ(HalveLine(dst, src, 2), 2);
  EXPECT_EQ(dst[0], 10);
  EXPECT_EQ(dst[1], 254);
}

TEST(ComposeTile, TileStartsAndInvalidLayouts) {
  struct Case {
    int height, index, count, threeD, first;
  };
  for (Case c : {Case{1080, 0, 8, 0, 0}, {1080, 1, 8, 0, 144}, {1080, 7, 8, 0, 1008},
                 {1080, 5, 8, 1, 272}, {1080, 3, 8, 1, 816}, {720, 1, 2, 0, 368},
                 {1080, 0, 3, 0, -1}, {1080, 0, 6, 1, -1}, {1080, 0, 16, 0, -1},
                 {1080, 8, 8, 0, -1}, {1080, -1, 8, 0, -1}}) {
    EXPECT_EQ(TileFirstRow(c.height, c.index, c.count, c.threeD), c.first)
        << c.height << " " << c.index << "/" << c.count << " 3D " << c.threeD;
  }
  Buf y(16), u(4), v(4);
  for (auto [index, count, threeD] : {std::tuple{0, 3, 0}, {0, 6, 1}, {0, 16, 0}, {4, 4, 0}}) {
    EXPECT_EQ(ComposeTile(y.get(), u.get(), v.get(), y.get(), u.get(), v.get(), 4, 4, 4, 4, 0, index,
                          count, threeD, 0, threeD),
              0);
  }
  EXPECT_EQ(y.Bytes(), std::vector<uint8_t>(16, 0xEE));
}

TEST(ComposeTile, EightBandsOf1080LinesClipTheLastBand) {
  // 16 x 1,080 output; each slice is 144 rows and the last keeps 72 of them.
  const int w = 16, h = 1080, t = 144;
  for (int cs : {0, 1}) {
    Planes out(w, h, cs ? h : h / 2);
    for (int k = 0; k < 8; ++k) {
      Slice s(w, t, cs ? t : t / 2, k);
      ASSERT_EQ(ComposeTile(out.y.get(), out.u.get(), out.v.get(), s.p.y.get(), s.p.u.get(), s.p.v.get(),
                            w, h, w, t, cs, k, 8, 0, 1, 0),
                1);
    }
    for (int r = 0; r < h; ++r) {
      ASSERT_EQ(out.Y(r, 5), ((r / t) * 16 + r % t) & 0xFF) << "row " << r;
      const int cr = cs ? r : r / 2;
      ASSERT_EQ(out.U(cr, 3), 200 + r / t) << "chroma of row " << r;
    }
  }
}

TEST(ComposeTile, ShortPictureLeavesLaterBandsEmpty) {
  // Eight bands of a 64-line picture are 16 rows each: bands 0-3 fill it,
  // bands 4-7 start at or below its end and write nothing.
  const int w = 8, h = 64;
  Planes out(w, h, h / 2);
  for (int k = 0; k < 8; ++k) {
    Slice s(w, 16, 8, k);
    EXPECT_EQ(ComposeTile(out.y.get(), out.u.get(), out.v.get(), s.p.y.get(), s.p.u.get(), s.p.v.get(), w,
                          h, w, 16, 0, k, 8, 0, 0, 0),
              k < 4 ? 1 : 0)
        << "band " << k;
  }
  for (int r = 0; r < h; ++r) ASSERT_EQ(out.Y(r, 0), (r / 16) * 16 + r % 16);
}

TEST(ComposeTile, SideBySideViewsAreSqueezedIntoHalves) {
  // 3D, eight slices of 272 rows: slices 0-3 left view, 4-7 right. 4:2:0
  // squeezes two luma rows and one chroma row per pair, 4:2:2 every chroma row.
  const int w = 8, h = 1080, t = 272;
  for (int cs : {0, 1}) {
    SCOPED_TRACE(cs ? "4:2:2" : "4:2:0");
    Planes out(w, h, cs ? h : h / 2);
    for (int k = 0; k < 8; ++k) {
      Slice s(w, t, cs ? t : t / 2, k);
      for (int r = 0; r < t; ++r) s.p.y[size_t(r) * w + 1] = 0;  // pairs (v, 0) halve to v / 2
      ASSERT_EQ(ComposeTile(out.y.get(), out.u.get(), out.v.get(), s.p.y.get(), s.p.u.get(), s.p.v.get(),
                            w, h, w, t, cs, k, 8, 1, 1, 1),
                1);
    }
    // Tile 5 (right view) covers the right half of rows 272..543.
    for (int r : {272, 300, 543}) {
      const int row = r - 272;
      const int cr = cs ? r : r / 2;
      EXPECT_EQ(out.Y(r, 0), ((1 * 16 + row) & 0xFF) / 2) << r;
      EXPECT_EQ(out.Y(r, 4), ((5 * 16 + row) & 0xFF) / 2) << r;
      EXPECT_EQ(out.Y(r, 5), (5 * 16 + row) & 0xFF) << r;
      EXPECT_EQ(out.U(cr, 0), 201) << r;
      EXPECT_EQ(out.U(cr, 2), 205) << r;
      EXPECT_EQ(out.V(cr, 3), 105) << r;
    }
    EXPECT_EQ(out.Y(1079, 3), (3 * 16 + (1079 - 816)) & 0xFF);
    EXPECT_EQ(out.Y(1079, 7), (7 * 16 + (1079 - 816)) & 0xFF);
  }
}

TEST(ComposeTile, NarrowSlicesCopyRowByRow) {
  // Two bands of 16 rows in a 32-line 4:2:2 picture; band 1 is 6 pixels wide.
  const int w = 8, h = 32, sw = 6;
  Planes out(w, h, h);
  Slice s(sw, 16, 16, 1);
  ASSERT_EQ(ComposeTile(out.y.get(), out.u.get(), out.v.get(), s.p.y.get(), s.p.u.get(), s.p.v.get(), w,
                        h, sw, 16, 1, 1, 2, 0, 0, 0),
            1);
  for (int r = 16; r < 32; ++r) {
    EXPECT_EQ(out.Y(r, 5), 16 + r - 16);
    EXPECT_EQ(out.Y(r, 6), 0xEE);
    EXPECT_EQ(out.U(r, 2), 201);
    EXPECT_EQ(out.U(r, 3), 0xEE);
  }
  EXPECT_EQ(out.Y(15, 0), 0xEE);

  // A slice wider than the output is cut at the row end: the last row of the
  // picture does not run past the planes.
  Slice wide(12, 16, 16, 1);
  for (int r = 0; r < 16; ++r) wide.p.y[size_t(r) * 12 + 8] = 0x11;
  ASSERT_EQ(ComposeTile(out.y.get(), out.u.get(), out.v.get(), wide.p.y.get(), wide.p.u.get(),
                        wide.p.v.get(), w, h, 12, 16, 1, 1, 2, 0, 0, 0),
            1);
  for (int r = 16; r < 32; ++r) {
    EXPECT_EQ(out.Y(r, 7), 16 + r - 16);
    EXPECT_EQ(out.U(r, 3), 201);
  }
}

TEST(ComposeTile, ThreeDWithoutHalvingPutsTheRightViewIntoASecondArea) {
  // Right-view bands move on by output width x height x 2 bytes in every plane.
  const int w = 4, h = 8, area = w * h * 2;
  Buf mem(size_t(3) * area);
  uint8_t* y = mem.get();
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 2;  // 4:2:2 picture followed by the second area
  Slice s(w, 4, 4, 3);
  ASSERT_EQ(ComposeTile(y, u, v, s.p.y.get(), s.p.u.get(), s.p.v.get(), w, h, w, 4, 1, 2, 4, 0, 0, 1), 1);
  EXPECT_EQ(y[area], 48);           // row 0 of the right view's picture area
  EXPECT_EQ(u[area], 203);
  EXPECT_EQ(y[0], 0xEE);
}

// ---- output conversion ----

TEST(OutputDispatch, SlotByFormatAndChromaFormat) {
  struct Case {
    int format, chroma, slot;
  };
  for (Case c : {Case{-2, 0, -1}, {-1, 1, -1}, {0, 0, 0}, {0, 1, 0}, {1, 0, -1}, {2, 0, 1}, {2, 1, 2},
                 {3, 0, 6}, {3, 1, 7}, {4, 0, 9}, {4, 1, -1}, {5, 0, 33}, {5, 1, 2}, {6, 0, 4}, {6, 1, 3},
                 {7, 0, -1}, {2, 3, -1}}) {
    EXPECT_EQ(OutputConversionSlot(c.format, c.chroma), c.slot) << c.format << "/" << c.chroma;
  }
}

TEST(OutputDispatch, ConvertsTargetOrCurrentPlanes) {
  const int w = 8, h = 4;
  Planes target(w, h, h), current(w, h, h);
  target.Randomise(1);
  current.Randomise(2);
  OutputPictureSource ctx;
  ctx.currentY = current.y.get(), ctx.currentU = current.u.get(), ctx.currentV = current.v.get();
  ctx.targetY = target.y.get(), ctx.targetU = target.u.get(), ctx.targetV = target.v.get();
  ctx.width = w, ctx.height = h, ctx.chromaFormat = 1;

  Buf dst(2 * w * h), want(2 * w * h);
  OutputRequest req{&ctx, dst.get(), nullptr, nullptr, 2 * w, h, -1};
  for (int off : {-2, -1, 1}) {
    req.format = off;
    EXPECT_EQ(ConvertOutput(&req), 1);
  }
  EXPECT_EQ(dst.Bytes(), std::vector<uint8_t>(dst.size, 0xEE));

  // Format 5 of a 4:2:2 picture is plain YUY2 (slot 2) of the target planes.
  req.format = kOutputYUY2Interp;
  EXPECT_EQ(ConvertOutput(&req), 1);
  YUV422ToYUY2(target.y.get(), target.u.get(), target.v.get(), want.get(), w, h, w, h, 2 * w);
  EXPECT_EQ(dst.Bytes(), want.Bytes());

  // A repeat picture converts the current planes.
  ctx.pictureType = 4;
  req.format = kOutputYUY2;
  ConvertOutput(&req);
  YUV422ToYUY2(current.y.get(), current.u.get(), current.v.get(), want.get(), w, h, w, h, 2 * w);
  EXPECT_EQ(dst.Bytes(), want.Bytes());

  // Format 0: three planes at the pitch.
  ctx.chromaFormat = 0;
  Buf dy(w * h), du(w * h / 4), dv(w * h / 4);
  OutputRequest planes{&ctx, dy.get(), du.get(), dv.get(), w, h, kOutputI420Surface};
  ConvertOutput(&planes);
  EXPECT_EQ(dy.Bytes(), current.y.Bytes());
  EXPECT_EQ(0, std::memcmp(du.get(), current.u.get(), du.size));
}

TEST(OutputDispatch, ChromaPlaneSize) {
  OutputPictureSource ctx;
  ctx.width = 1920, ctx.height = 1080;
  for (auto [format, size] : {std::pair{0, 518400}, {1, 1036800}, {3, 2073600}, {2, 518400}}) {
    ctx.chromaFormat = format;
    EXPECT_EQ(ChromaPlaneSizeAlt(&ctx), size);
  }
}

TEST(SliceOutput, EveryModeAndColourSpaceWritesTheSlice) {
  struct Case {
    SliceOutputMode mode;
    int colorSpace;
    bool hd;
    int slot;
  };
  for (Case c : {Case{SliceOutputMode::kDirectUYVY, 1, false, 3}, {SliceOutputMode::kDirectUYVY, 0, true, 4},
                 {SliceOutputMode::kPacked8, 1, true, 2}, {SliceOutputMode::kPacked8, 0, true, 33},
                 {SliceOutputMode::kPacked8, 0, false, 1}, {SliceOutputMode::kV210, 1, false, 37},
                 {SliceOutputMode::kV210, 0, true, 36}}) {
    EXPECT_EQ(SliceOutputSlot(c.mode, c.colorSpace, c.hd), c.slot);
  }
  // A 4:2:0 slice in 10-bit output is written as v210.
  const int w = 12, rows = 4;
  Planes s(w, rows, rows / 2);
  s.Randomise(8);
  const int pitch = V210RowBytes(w);
  Buf dst(size_t(pitch) * rows), want(size_t(pitch) * rows);
  EXPECT_EQ(ConvertSliceOutput(SliceOutputMode::kV210, 0, true, s.y.get(), s.u.get(), s.v.get(),
                               dst.get(), w, rows, pitch),
            36);
  YUV420ToV210(s.y.get(), s.u.get(), s.v.get(), want.get(), w, rows, w, rows, pitch);
  EXPECT_EQ(dst.Bytes(), want.Bytes());
  EXPECT_NE(dst[0], 0xEE);
}
