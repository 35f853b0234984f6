// Every plain kernel over small odd and even sizes, each buffer allocated at
// exactly the extent conversions.h gives for it: under AddressSanitizer any
// byte read or written outside those extents fails the test.
#include <gtest/gtest.h>

#include <algorithm>

#include "picture/compose.h"
#include "picture/conversions.h"
#include "picture/picture.h"
#include "test_support.h"

namespace {

// Chroma plane of a planar destination that may be cleared whole.
size_t DstChroma(int w, int h, bool is422) {
  return std::max(size_t(w / 2) * (is422 ? h : (h + 1) / 2),
                  ChromaPlaneBytes(w, h, is422 ? RVXQ_YUV422 : RVXQ_YUV420));
}

}  // namespace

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
  for (const Slot& s : slots) {
    for (int w = 1; w <= 14; ++w) {
      for (int rows = 0; rows <= 5; ++rows) {
        SCOPED_TRACE(testing::Message() << "slot " << s.slot << " " << w << "x" << rows);
        const int chromaRows = s.is420 ? (s.pairsOnly ? rows / 2 : (rows + 1) / 2) : rows;
        Planes p(w, rows, chromaRows);
        const int rowBytes =
            s.rowBytesPerPixel == 0 ? V210RowBytes(w) : s.rowBytesPerPixel * (s.rowBytesPerPixel == 2 ? w & ~1 : w);
        // Bottom-up bitmaps are addressed from the source height: give them
        // every row; the others only the rows they write.
        const int dstRows = s.slot == kSlotYUV420ToDib24 || !s.pairsOnly ? rows : rows & ~1;
        Buf dst(RowsBytes(dstRows, rowBytes, rowBytes));
        PlanarToPackedAt(s.slot)(p.y.get(), p.u.get(), p.v.get(), dst.get(), w, rows, w, rows,
                                                 rowBytes);
        if (s.slot == kSlotYUV422ToV210) {
          ConversionAt<kSlotYUV422ToV210Alt>()(p.y.get(), p.u.get(), p.v.get(), dst.get(), w,
                                                                  rows, w, rows, rowBytes, 1);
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
  for (const Slot& s : slots) {
    for (int w = 2; w <= 14; ++w) {
      for (int rows = 0; rows <= 5; ++rows) {
        // The destination as large as the source, then wider and taller.
        for (int grow : {0, 2}) {
          SCOPED_TRACE(testing::Message() << "slot " << s.slot << " " << w << "x" << rows << " grow " << grow);
          // Pixel pairs only: the last pixel of an odd width is never read.
          const int pitch = s.bytesPerPixel == 0 ? V210RowBytes(w) : s.bytesPerPixel * (w & ~1);
          Buf src(RowsBytes(rows, pitch, pitch));
          const int dw = (s.halfWidth ? w / 2 : w) + grow, dh = rows + grow;
          Buf y(size_t(dw) * dh), u(DstChroma(dw, dh, s.is422)), v(u.size);
          PackedToPlanarAt(s.slot)(src.get(), y.get(), u.get(), v.get(), dw, dh, w, rows, pitch);
        }
      }
    }
  }
  // The half-width bitmap reads the 3 bytes before its source.
  for (int w = 4; w <= 14; ++w) {
    for (int rows = 0; rows <= 5; ++rows) {
      Buf mem(3 + RowsBytes(rows, 3 * w, 3 * w));
      Buf y(size_t(w / 2) * rows), u(DstChroma(w / 2, rows, false)), v(u.size);
      ConversionAt<kSlotDib24ToYUV420Half>()(mem.get() + 3, y.get(), u.get(), v.get(), w / 2,
                                                               rows, w, rows, 3 * w);
    }
  }
}

TEST(Extents, RowKernelsSurfaceCopyScaledBitmapAndSwap) {
  for (int w = 1; w <= 14; ++w) {
    const int packed = 2 * (w & ~1), v210 = V210RowBytes(w);
    Buf y(w), y2(2 * size_t(w)), u(w / 2), v(w / 2);
    Buf uyvy(packed), uyvyPair(2 * size_t(w) + packed), v210Pair(2 * size_t(v210));
    ConversionAt<kSlotUYVYRowToPlanar>()(uyvy.get(), y.get(), u.get(), v.get(), w);
    ConversionAt<kSlotV210RowToPlanar>()(v210Pair.get(), y.get(), u.get(), v.get(), w);
    // The pair kernel averages chroma with the row 2 * width bytes on.
    ConversionAt<kSlotUYVYRowPairToYUV420>()(uyvyPair.get(), y2.get(), u.get(), v.get(),
                                                                2 * w, w);
    ConversionAt<kSlotV210RowPairToYUV420>()(v210Pair.get(), y2.get(), u.get(), v.get(),
                                                                v210, w);
    Buf bytes(w), swapped(w);
    ConversionAt<kSlotSwapYUY2UYVY>()(bytes.get(), swapped.get(), w);

    for (int rows = 1; rows <= 5; ++rows) {
      // Surface copy: width a multiple of 2 here, pitch wider, output taller.
      if (w % 2 == 0) {
        const int pitch = w + 4, outRows = rows + 3;
        Planes p(w, rows, (rows + 1) / 2);
        Buf dy(size_t(pitch) * outRows), du(size_t(pitch / 2) * ((outRows + 1) / 2)), dv(du.size);
        ConversionAt<kSlotCopyYUV420ToSurface>()(p.y.get(), p.u.get(), p.v.get(), dy.get(),
                                                                  du.get(), dv.get(), w, rows, w, outRows, pitch);
      }
      if (w >= 2) {
        Buf src(size_t(2) * w * rows);
        for (int ow : {1, 3, w, 2 * w + 1}) {
          for (int oh : {1, rows, 2 * rows + 1}) {
            Buf dst(size_t(3) * ow * oh);
            ConversionAt<kSlotUYVYToDib24Scaled>()(src.get(), dst.get(), ow, oh, w, rows, 3 * ow);
          }
        }
      }
    }
  }
}

TEST(Extents, SliceCompositionOfEveryLayout) {
  const int w = 16;
  for (int h : {16, 48, 64, 100, 1080}) {
    for (int count : {2, 4, 8}) {
      for (int threeD : {0, 1}) {
        const int d = threeD ? count / 2 : count;
        if (d != 2 && d != 4 && d != 8) continue;
        const int band = ((h / d) + 15) & ~15;
        for (int cs : {0, 1}) {
          for (int k = 0; k < count; ++k) {
            Planes out(w, h, cs ? h : h / 2), slice(w, band, cs ? band : band / 2);
            ComposeTile(out.y.get(), out.u.get(), out.v.get(), slice.y.get(), slice.u.get(), slice.v.get(), w, h, w,
                        band, cs, k, count, threeD, 0, threeD);
          }
        }
      }
    }
  }
}
