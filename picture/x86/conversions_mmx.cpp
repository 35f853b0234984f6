// MMX conversion forms: row kernels of 8 to 16 pixels under the plain
// picture-level functions. Every form returns with the MMX state released.
#include "picture/x86/conversions_mmx_impl.h"

// Writes three bytes a pixel in R, G, B order. ShiftAddRowMmx works in 1/32 units, eight pixels a
// step, and hands leftover pairs to ShiftAddRgbRow. With y = 235 and u = v = 128 each channel gets
// 253: 219 * 32 = 7008, plus 7008 >> 3 and 7008 >> 5 is 8103, and 8103 >> 5 = 253.
void MMX_YUV420ToRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                       int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowMmx<5, 0>);
  // MMX registers overlay the x87 stack and the kernels leave it marked in use, so this must
  // follow the last kernel call or later x87 arithmetic breaks.
  _mm_empty();
}
void MMX_YUV420ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                      int srcHeight, int width, int rows, int dstPitch) {
  // Order 2 takes four bytes a pixel: a zero byte, then R, G, B.
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowMmx<5, 2>);
  _mm_empty();
}

void MMX_BGR24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  Dib24ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairAveragedMmx<0>);
  _mm_empty();
}
void MMX_BGRXToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch) {
  // Layout 3 has the coefficient lanes of layout 0 but steps four bytes; the x lane is multiplied
  // by 0, so its value never matters.
  Dib32ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairAveragedMmx<3>);
  _mm_empty();
}
void MMX_XRGBToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch) {
  XRGBToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairAveragedMmx<2>);
  _mm_empty();
}

// Slot 22's rows with the chroma of the second row of each pair.
void MMX_UYVYToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch) {
  // The row width is cut to the narrower picture; the flag is true as soon as either dimension
  // differs.
  PackedTo420Rows(src, y, u, v, dstWidth, dstHeight, std::min(dstWidth, srcWidth), srcHeight, srcPitch,
                  dstWidth != srcWidth || dstHeight != srcHeight, PairChroma::kSecondRow, &UnpackRowMmx<true>,
                  nullptr);
  _mm_empty();
}
void MMX_YUY2ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                      int srcWidth, int srcHeight, int srcPitch) {
  YUY2ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowMmx<false>);
  _mm_empty();
}
void MMX_UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  // Only whole pairs are converted, so an odd last pixel is left out. A null u skips the chroma;
  // with u set, v must be valid too.
  UnpackRowMmx<true>(src, y, u, v, width);
  _mm_empty();
}
void MMX_UYVYToYUV420Fields(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                            int srcWidth, int srcHeight, int srcPitch) {
  UYVYFieldsRows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, false, &UnpackRowMmx<true>);
  _mm_empty();
}
void MMX_UYVYToYUV420FieldsHalf(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                                int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // From each 8 bytes U0 Y0 V0 Y1 U1 Y2 V1 Y3 the kernel keeps Y0, Y2, U0 and V0, without
  // averaging.
  UYVYFieldsHalfRows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UYVYHalfRowMmx);
  _mm_empty();
}
