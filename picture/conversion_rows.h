// Row kernels and the picture-level functions built on them.
//
// A conversion is a picture-level function (sizes, row order, chroma rows,
// clearing and cropping) that calls a row kernel for every row or row pair.
// The plain kernels of the ConversionTable pass the plain row kernels; a
// processor-specific form passes its own row kernel, which converts the
// row's whole vectors and leaves the rest of the row to the plain row kernel
// (it calls it with the remaining count), so every width converts exactly,
// nothing reads or writes past the row, and the picture logic exists once.
#pragma once

#include <cstdint>

#include "picture/conversions.h"

// ---- three-plane copy (slot 0) ----
void CopyYUV420ToSurfaceRows(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                             uint8_t* dstV, int srcWidth, int srcHeight, int outWidth, int outHeight, int pitch,
                             CopyBytesFn copy);

// ---- planar to packed YUV (slots 1 to 4) ----
// `pairs` pixel pairs of one row: Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY).
using PackRowFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs);
void PackYUY2Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs);
void PackUYVYRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs);
// Rows of `width` pixels; 4:2:0 chroma row r / 2 or 4:2:2 chroma row r.
void PlanarToPackedRows(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                        int width, int rows, int dstPitch, bool is420, PackRowFn row);

// ---- 4:2:0 to YUY2 with interpolated chroma (slot 33) ----
// Groups m in [first, end) of a row: pairs 2m and 2m + 1 from luma 4m..4m+3,
// chroma samples uc[2m - 2] and uc[2m] (uc, vc already offset by the row's
// parity); group 0, the row's head, takes uc[0] for both pairs. A
// processor-specific form is called from group 0, converts what it can
// without reading chroma at or past uc[chromaEnd] and returns the first group
// it left (0: the head too).
using InterpGroupsFn = int (*)(const uint8_t* ys, const uint8_t* uc, const uint8_t* vc, uint8_t* d, int first,
                               int end, int chromaEnd);
void InterpGroupsPlain(const uint8_t* ys, const uint8_t* uc, const uint8_t* vc, uint8_t* d, int first, int end);
void InterpolatedChromaRows(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                            int width, int rows, int dstPitch, InterpGroupsFn groups);

// ---- planar YUV to RGB (slots 5, 6, 7, 9, 10) ----
// `pairs` pixel pairs of one row, each pair sharing one chroma sample.
using RgbRowFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs);
void RGB24Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs);
void BGR24Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs);
void XRGBRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs);
// 4:2:0 (row pairs, rows >> 1 of them) or 4:2:2 rows; bottom-up writes picture
// row r to destination row srcHeight - 1 - r.
void PlanarToRgbRows(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int lumaPitch,
                     int srcHeight, int width, int rows, int dstPitch, bool is420, bool bottomUp, RgbRowFn row);

// The shift-and-add approximation of the YUV-to-RGB matrix (16-bit terms,
// each partial shift truncating): `fraction` 5 works on five fractional bits
// and shifts the sums back, 0 on whole steps.
struct ShiftAddChroma {
  int r, g, b;
};
inline ShiftAddChroma ShiftAddChromaOf(int u8, int v8, int fraction) {
  const int u = (u8 - 128) << fraction, v = (v8 - 128) << fraction;
  const int w = v + (v >> 1);
  return {w + (w >> 4), (v >> 4) + (w >> 1) + (u >> 6) + (u >> 2) + (u >> 3), (u >> 6) + 2 * u};
}
inline int ShiftAddLuma(int y8, int fraction) {
  const int y = (y8 - 16) << fraction;
  return y + (y >> 3) + (y >> 5);
}
inline uint8_t ShiftAddClamp(int v, int fraction) {
  v >>= fraction;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}
// Plain rows of the approximation (the tails of its processor-specific forms).
template <int kFraction, int kOrder>  // kOrder: 0 RGB24, 1 BGR24, 2 XRGB
void ShiftAddRgbRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pairs) {
  constexpr int bpp = kOrder == 2 ? 4 : 3;
  for (int j = 0; j < pairs; ++j) {
    const ShiftAddChroma c = ShiftAddChromaOf(u[j], v[j], kFraction);
    for (int k = 0; k < 2; ++k) {
      const int l = ShiftAddLuma(y[2 * j + k], kFraction);
      const uint8_t r = ShiftAddClamp(l + c.r, kFraction), g = ShiftAddClamp(l - c.g, kFraction),
                    b = ShiftAddClamp(l + c.b, kFraction);
      uint8_t* d = dst + (2 * j + k) * bpp;
      if (kOrder == 0) d[0] = r, d[1] = g, d[2] = b;
      if (kOrder == 1) d[0] = b, d[1] = g, d[2] = r;
      if (kOrder == 2) d[0] = 0, d[1] = r, d[2] = g, d[3] = b;
    }
  }
}

// ---- RGB to planar YUV (slots 11 to 17, 43) ----
// Row pairs into 4:2:0: `blocks` 2x2 blocks from the two source rows, luma of
// each pixel, one chroma sample per block.
using RgbPairRowFn = void (*)(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                              uint8_t* v, int blocks);
// Chroma from the block's averaged R, G, B (rounded per row and between rows).
void BGR24PairAveraged(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                       int blocks);
void RGB24PairAveraged(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                       int blocks);
void XRGBPairAveraged(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                      int blocks);
void BGRXPairAveraged(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                      int blocks);
// Chroma as the rounded mean of the four per-pixel values.
void RGB24PairMean(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                   int blocks);
void RGB565PairMean(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                    int blocks);
// Memory row pairs of the source into 4:2:0 (bottom-up: memory rows 2k,
// 2k + 1 go to picture rows h - 1 - 2k, h - 2 - 2k).
void RgbPairsTo420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int srcWidth,
                   int srcHeight, int srcPitch, bool bottomUp, RgbPairRowFn row);
// One row of pixel pairs into 4:2:2 with chroma from the pair's averaged
// R, G, B.
using Rgb422RowFn = void (*)(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs);
void BGR24Row422(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs);
void XRGBRow422(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs);
// The picture-level forms of slots 11, 12, 13, 15, 16, 17 with a row kernel.
void RGB24ToYUV420Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch, RgbPairRowFn row);
void Dib24ToYUV420Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch, RgbPairRowFn row);
void Dib24ToYUV422Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch, Rgb422RowFn row);
void XRGBToYUV420Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch, RgbPairRowFn row);
void XRGBToYUV422Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch, Rgb422RowFn row);
void RGB565DibToYUV420Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                           int srcWidth, int srcHeight, int srcPitch, RgbPairRowFn row);
void Dib32ToYUV420Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch, RgbPairRowFn row);

// ---- packed YUV to planar (slots 22 to 27, 30, 34) ----
// RowToPlanarFn (conversions.h) converts one row: width >> 1 pairs, chroma
// only when u is not null. Plain rows of both orders:
void UYVYRowPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void YUY2RowPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
// Two packed rows into two Y rows and one chroma row with the rounded mean of
// the rows at `first` and `second` (`pairs` pixel pairs; yuy2 picks the
// order).
using PackedPairRowFn = void (*)(const uint8_t* first, const uint8_t* second, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                 uint8_t* v, int pairs);
void UYVYPairAveragedPlain(const uint8_t* first, const uint8_t* second, uint8_t* y0, uint8_t* y1, uint8_t* u,
                           uint8_t* v, int pairs);
void YUY2PairAveragedPlain(const uint8_t* first, const uint8_t* second, uint8_t* y0, uint8_t* y1, uint8_t* u,
                           uint8_t* v, int pairs);
// Which row of a pair gives the 4:2:0 chroma.
enum class PairChroma { kFirstRow, kSecondRow, kBothRows };
// UYVY or YUY2 into 4:2:0: `rows` rows of `width` pixels in row pairs (an odd
// last row is dropped); `clearWhole` clears the destination first when the
// sizes differ.
void PackedTo420Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                     int width, int rows, int srcPitch, bool clearWhole, PairChroma chroma, RowToPlanarFn row,
                     PackedPairRowFn averaged);
// UYVY or YUY2 into 4:2:2, `rows` rows of `width` pixels.
void PackedTo422Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int width, int rows,
                     int srcPitch, RowToPlanarFn row);
// The picture-level forms of slots 23, 24, 25, 26, 27 with a row kernel.
void UYVYToYUV422Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch, RowToPlanarFn row);
void UYVYFieldsRows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                    int srcWidth, int srcHeight, int srcPitch, bool half, RowToPlanarFn row);
void YUY2ToYUV420Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch, RowToPlanarFn row);
void YUY2ToYUV422Rows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch, RowToPlanarFn row);
// Of every four UYVY pixels: luma of pixels 0 and 2, chroma of pixels 0-1
// (`groups` groups).
using HalfRowFn = void (*)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int groups);
void UYVYHalfRowPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int groups);
void UYVYFieldsHalfRows(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight, int srcPitch, HalfRowFn row);

// ---- v210 writers (slots 36, 37) ----
// `groups` whole 6-pixel groups of one row (the caller keeps the groups that
// reach past the width, whose fields repeat the last sample).
using V210GroupsFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int groups);
void V210GroupsPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int groups);
void PlanarToV210Rows(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int lumaPitch, int width,
                      int rows, int dstPitch, bool is420, V210GroupsFn groups);
