// Every plain kernel over small odd and even sizes, each buffer allocated at
// exactly the extent conversions.h gives for it, once against a page no one
// may touch after its end and once before its start: a byte read or written
// beyond that side faults, and a byte written beyond the other side is
// found changed (in every build; AddressSanitizer reports reads there too).
#include <gtest/gtest.h>

#include <algorithm>

#include "picture/compose.h"
#include "picture/conversions.h"
#include "picture/picture.h"
#include "test_support.h"
#include "tests/support/guarded_buffer.h"

namespace {

using qvtest::GuardedBuffer;
using Side = GuardedBuffer::Side;
constexpr Side kSides[] = {GuardedBuffer::kGuardAfter, GuardedBuffer::kGuardBefore};

// Three planes, each guarded by itself.
struct GuardedPlanes {
  // Chroma width is w / 2 cut down, so w = 5 gives 2 chroma bytes per row and w = 1 gives empty
  // chroma planes. Separate guards keep an overrun of Y from landing unnoticed in U or V.
  GuardedPlanes(int w, int lumaRows, int chromaRows, Side side)
      : y(size_t(w) * lumaRows, side), u(size_t(w / 2) * chromaRows, side), v(size_t(w / 2) * chromaRows, side) {}
  GuardedBuffer y, u, v;
  bool Intact() const { return y.Intact() && u.Intact() && v.Intact(); }
};

// Chroma plane of a planar destination that may be cleared whole.
size_t DstChroma(int w, int h, bool is422) {
  // Neither size is larger for all shapes, so take the maximum. 8x5 in 4:2:0 needs 4 * 3 = 12
  // bytes by rounded-up rows against 10 as a quarter of luma; 5x2 in 4:2:2 needs 2 * 2 = 4 by rows
  // against 5 as half of luma.
  return std::max(size_t(w / 2) * (is422 ? h : (h + 1) / 2),
                  ChromaPlaneBytes(w, h, is422 ? RVXQ_YUV422 : RVXQ_YUV420));
}

}  // namespace

// Each combination gets fresh buffers of the smallest permitted size, so only the extents are
// judged here, not the converted pixels.
TEST(Extents, PlanarSourcesIntoPackedAndRgbRows) {
  struct Slot {
    int slot;
    bool is420;
    int rowBytesPerPixel;  // 0: v210
    bool pairsOnly;        // kernels that drop an odd last row
  };
  const Slot slots[] = {{kSlotYUV420ToYUY2, true, 2, false},  {kSlotYUV422ToYUY2, false, 2, false},
                        {kSlotYUV422ToUYVY, false, 2, false}, {kSlotYUV420ToUYVY, true, 2, false},
                        {kSlotYUV420ToYUY2Interp, true, 2, true}, {kSlotYUV420ToV210, true, 0, false},
                        {kSlotYUV422ToV210, false, 0, false}, {kSlotYUV420ToRGB24, true, 3, true},
                        {kSlotYUV420ToDib24, true, 3, true},  {kSlotYUV422ToDib24, false, 3, false},
                        {kSlotYUV420ToXRGB, true, 4, true},   {kSlotYUV422ToXRGB, false, 4, false}};
  for (Side side : kSides) {
    for (const Slot& s : slots) {
      // v210 packs six pixels into 16 bytes, so widths up to 14 cover rows of one, two and three
      // groups, both full and partly filled.
      for (int w = 1; w <= 14; ++w) {
        // Zero rows make every buffer empty, and a kernel must then leave memory alone.
        for (int rows = 0; rows <= 5; ++rows) {
          SCOPED_TRACE(testing::Message() << "slot " << s.slot << " " << w << "x" << rows << " side " << side);
          // With 5 rows a pairs-only kernel gets 2 chroma rows, because it drops the fifth luma
          // row; the other 4:2:0 kernels get 3, the last one serving a single luma row.
          const int chromaRows = s.is420 ? (s.pairsOnly ? rows / 2 : (rows + 1) / 2) : rows;
          GuardedPlanes p(w, rows, chromaRows, side);
          // Two-byte formats hold whole pixel pairs: width 5 gives 8 bytes, width 1 gives none.
          // RGB rows keep the odd pixel, so width 5 at 3 bytes gives 15.
          const int rowBytes = s.rowBytesPerPixel == 0 ? V210RowBytes(w)
                                                       : s.rowBytesPerPixel * (s.rowBytesPerPixel == 2 ? w & ~1 : w);
          // Bottom-up bitmaps are addressed from the source height: give
          // them every row; the others only the rows they write.
          const int dstRows = s.slot == kSlotYUV420ToDib24 || !s.pairsOnly ? rows : rows & ~1;
          // The pitch equals the row's own bytes, so no padding after the last row can hide an
          // overrun.
          GuardedBuffer dst(RowsBytes(dstRows, rowBytes, rowBytes), side);
          PlanarToPackedAt(s.slot)(p.y.get(), p.u.get(), p.v.get(), dst.get(), w, rows, w, rows, rowBytes);
          // This variant takes one more argument than the shared signature, so it can't go through
          // the table above; it runs over the same buffers because its extents are the same.
          if (s.slot == kSlotYUV422ToV210) {
            ConversionAt<kSlotYUV422ToV210Alt>()(p.y.get(), p.u.get(), p.v.get(), dst.get(), w, rows, w, rows,
                                                 rowBytes, 1);
          }
          // ASSERT ends the test at the first bad size, and the trace names the slot, size and
          // side.
          ASSERT_TRUE(dst.Intact() && p.Intact());
        }
      }
    }
  }
}

TEST(Extents, PackedAndRgbSourcesIntoPlanarPictures) {
  struct Slot {
    int slot;
    int bytesPerPixel;  // 0: v210
    bool is422;
    // The destination is w / 2 pixels wide, so a source width of 7 gives 3 before growing.
    bool halfWidth;
  };
  const Slot slots[] = {
      {kSlotRGB24ToYUV420, 3, false, false},   {kSlotDib24ToYUV420, 3, false, false},
      {kSlotDib24ToYUV422, 3, true, false},    {kSlotXRGBToYUV420, 4, false, false},
      {kSlotXRGBToYUV422, 4, true, false},     {kSlotDib32ToYUV420, 4, false, false},
      {kSlotRGB565DibToYUV420, 2, false, false}, {kSlotUYVYToYUV420, 2, false, false},
      {kSlotUYVYToYUV422, 2, true, false},     {kSlotUYVYToYUV420Fields, 2, false, false},
      {kSlotUYVYToYUV420FieldsHalf, 2, false, true}, {kSlotYUY2ToYUV420, 2, false, false},
      {kSlotYUY2ToYUV422, 2, true, false},     {kSlotUYVYToYUV420Alternate, 2, false, false},
      {kSlotV210ToYUV420, 0, false, false},    {kSlotV210ToYUV422, 0, true, false}};
  for (Side side : kSides) {
    for (const Slot& s : slots) {
      for (int w = 2; w <= 14; ++w) {
        for (int rows = 0; rows <= 5; ++rows) {
          // The destination as large as the source, then wider and taller.
          for (int grow : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "slot " << s.slot << " " << w << "x" << rows << " grow " << grow
                                            << " side " << side);
            // Pixel pairs only: the last pixel of an odd width is never read.
            const int pitch = s.bytesPerPixel == 0 ? V210RowBytes(w) : s.bytesPerPixel * (w & ~1);
            GuardedBuffer src(RowsBytes(rows, pitch, pitch), side);
            // With grow = 2 the destination has columns and rows that no source pixel fills. Even
            // rows = 0 then leaves a two-row picture, so clearing the remainder is held to the
            // plane ends too.
            const int dw = (s.halfWidth ? w / 2 : w) + grow, dh = rows + grow;
            GuardedBuffer y(size_t(dw) * dh, side), u(DstChroma(dw, dh, s.is422), side), v(u.size, side);
            PackedToPlanarAt(s.slot)(src.get(), y.get(), u.get(), v.get(), dw, dh, w, rows, pitch);
            ASSERT_TRUE(src.Intact() && y.Intact() && u.Intact() && v.Intact());
          }
        }
      }
    }
    // The half-width bitmap reads the 3 bytes before its source.
    for (int w = 4; w <= 14; ++w) {
      for (int rows = 0; rows <= 5; ++rows) {
        SCOPED_TRACE(testing::Message() << "half-width bitmap " << w << "x" << rows << " side " << side);
        // The kernel is handed mem + 3, which makes those 3 bytes part of its extent while a
        // fourth byte before them hits the guard. Rows are packed at 3 * w, without rounding to 4
        // bytes: width 5 uses 15, not 16.
        GuardedBuffer mem(3 + RowsBytes(rows, 3 * w, 3 * w), side);
        GuardedBuffer y(size_t(w / 2) * rows, side), u(DstChroma(w / 2, rows, false), side), v(u.size, side);
        ConversionAt<kSlotDib24ToYUV420Half>()(mem.get() + 3, y.get(), u.get(), v.get(), w / 2, rows, w, rows,
                                               3 * w);
        ASSERT_TRUE(mem.Intact() && y.Intact() && u.Intact() && v.Intact());
      }
    }
  }
}

// Row kernels get buffers for one row or one row pair.
TEST(Extents, RowKernelsSurfaceCopyScaledBitmapAndSwap) {
  for (Side side : kSides) {
    for (int w = 1; w <= 14; ++w) {
      SCOPED_TRACE(testing::Message() << "width " << w << " side " << side);
      const int packed = 2 * (w & ~1), v210 = V210RowBytes(w);
      GuardedBuffer y(w, side), y2(2 * size_t(w), side), u(w / 2, side), v(w / 2, side);
      // The second UYVY row starts at 2 * w but is read only for whole pairs, so width 5 needs 10
      // + 8 = 18 bytes, not 20.
      GuardedBuffer uyvy(packed, side), uyvyPair(2 * size_t(w) + packed, side), v210Pair(2 * size_t(v210), side);
      ConversionAt<kSlotUYVYRowToPlanar>()(uyvy.get(), y.get(), u.get(), v.get(), w);
      ConversionAt<kSlotV210RowToPlanar>()(v210Pair.get(), y.get(), u.get(), v.get(), w);
      // The pair kernel averages chroma with the row 2 * width bytes on.
      ConversionAt<kSlotUYVYRowPairToYUV420>()(uyvyPair.get(), y2.get(), u.get(), v.get(), 2 * w, w);
      ConversionAt<kSlotV210RowPairToYUV420>()(v210Pair.get(), y2.get(), u.get(), v.get(), v210, w);
      GuardedBuffer bytes(w, side), swapped(w, side);
      // The count is in bytes, so odd widths also try a swap that ends inside a pixel pair.
      ConversionAt<kSlotSwapYUY2UYVY>()(bytes.get(), swapped.get(), w);
      ASSERT_TRUE(y.Intact() && y2.Intact() && u.Intact() && v.Intact() && uyvy.Intact() && uyvyPair.Intact() &&
                  v210Pair.Intact() && bytes.Intact() && swapped.Intact());

      for (int rows = 1; rows <= 5; ++rows) {
        SCOPED_TRACE(testing::Message() << rows << " rows");
        // Surface copy: width a multiple of 2 here, pitch wider, output taller.
        if (w % 2 == 0) {
          // Three extra output rows switch between odd and even heights: 5 source rows go into 8,
          // with 3 chroma rows going into 4.
          const int pitch = w + 4, outRows = rows + 3;
          GuardedPlanes p(w, rows, (rows + 1) / 2, side);
          GuardedBuffer dy(size_t(pitch) * outRows, side), du(size_t(pitch / 2) * ((outRows + 1) / 2), side),
              dv(du.size, side);
          ConversionAt<kSlotCopyYUV420ToSurface>()(p.y.get(), p.u.get(), p.v.get(), dy.get(), du.get(), dv.get(), w,
                                                   rows, w, outRows, pitch);
          ASSERT_TRUE(p.Intact() && dy.Intact() && du.Intact() && dv.Intact());
        }
        if (w >= 2) {
          // Rows here are a full 2 * w bytes, so the last pixel of an odd width is inside the
          // buffer, unlike in the pair kernels above.
          GuardedBuffer src(size_t(2) * w * rows, side);
          // Together with the heights below, this covers shrinking to a single pixel, the same
          // size, and enlarging to just over double, where rounding a source position up could
          // step past the last pixel or row.
          for (int ow : {1, 3, w, 2 * w + 1}) {
            for (int oh : {1, rows, 2 * rows + 1}) {
              GuardedBuffer dst(size_t(3) * ow * oh, side);
              ConversionAt<kSlotUYVYToDib24Scaled>()(src.get(), dst.get(), ow, oh, w, rows, 3 * ow);
              ASSERT_TRUE(src.Intact() && dst.Intact()) << ow << "x" << oh;
            }
          }
        }
      }
    }
  }
}

TEST(Extents, SliceCompositionOfEveryLayout) {
  const int w = 16;
  for (Side side : kSides) {
    for (int h : {16, 48, 64, 100, 1080}) {
      for (int count : {2, 4, 8}) {
        for (int threeD : {0, 1}) {
          // In 3D half of the slices belong to each view, so d is the number of bands stacked over
          // the height. Two 3D slices give d = 1, which is skipped.
          const int d = threeD ? count / 2 : count;
          if (d != 2 && d != 4 && d != 8) continue;
          // Bands are rounded up to 16 rows, so they may overshoot the picture: 1080 / 8 = 135
          // becomes 144, and the last band keeps 72 rows. At height 16 with eight bands, bands 1
          // to 7 start at or below the end.
          const int band = ((h / d) + 15) & ~15;
          for (int cs : {0, 1}) {
            for (int k = 0; k < count; ++k) {
              SCOPED_TRACE(testing::Message() << "height " << h << ", slice " << k << " of " << count << " 3D "
                                              << threeD << " 4:2:" << (cs ? 2 : 0) << " side " << side);
              GuardedPlanes out(w, h, cs ? h : h / 2, side), slice(w, band, cs ? band : band / 2, side);
              // The result is not checked, since a band wholly below the picture properly returns
              // 0. Halving is switched on together with 3D; without it, right-view bands would
              // move on by w * h * 2 bytes, outside these planes.
              ComposeTile(out.y.get(), out.u.get(), out.v.get(), slice.y.get(), slice.u.get(), slice.v.get(), w, h,
                          w, band, cs, k, count, threeD, 0, threeD);
              ASSERT_TRUE(out.Intact() && slice.Intact());
            }
          }
        }
      }
    }
  }
}
