// MMXEXT conversion forms: the MMX row kernels with byte and word averages
// and non-temporal 8-byte stores for packed output (a store fence at the
// end). Every form returns with the MMX state released.
#define QV_CONVERSIONS_MMXEXT 1
#include "picture/x86/conversions_mmx_impl.h"

namespace {
// Ends the forms that write packed pixels and the RGB to YUV ones. Streamed stores are weakly
// ordered, so the fence makes them visible before any later store; _mm_empty then frees the x87
// state that the MMX registers share. Call it once, after the last row.
inline void Done() {
  _mm_sfence();
  _mm_empty();
}
}  // namespace

void MMXEXT_YUV420ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                          int srcHeight, int width, int rows, int dstPitch) {
  // Order 1 passes the channels to Store24 as B, G, R. The last flag is true for the Dib24 forms
  // and false for RGB24 and XRGB.
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, true, &ShiftAddRowMmx<5, 1>);
  Done();
}
void MMXEXT_YUV420ToRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                          int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowMmx<5, 0>);
  Done();
}
void MMXEXT_YUV420ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                         int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowMmx<5, 2>);
  Done();
}
void MMXEXT_YUV422ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                          int srcHeight, int width, int rows, int dstPitch) {
  // The first flag is what separates this 4:2:2 form from the 4:2:0 one; the row kernel is the
  // same, as it sees just one row of each plane.
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, false, true, &ShiftAddRowMmx<5, 1>);
  Done();
}
// The shift-and-add matrix on whole steps.
void MMXEXT_YUV420ToDib24Coarse(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                                int srcHeight, int width, int rows, int dstPitch) {
  // With no fraction bits every right shift rounds down to a whole step, so small negative chroma
  // is overstated. For y = 128 and u = v = 127 the green correction is five terms of -1, giving
  // 129 + 5 = 134, where the 1/32 form gives 130.
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, true, &ShiftAddRowMmx<0, 1>);
  Done();
}

void MMXEXT_BGR24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, int srcPitch) {
  // The average instruction replaces the add-and-shift of the MMX build. Lanes hold byte values,
  // so a + b + 1 is at most 511 and both builds give equal results.
  Dib24ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairAveragedMmx<0>);
  Done();
}
// Chroma from the block's averaged R, G, B (the plain slot 11 takes the mean
// of the four pixels' chroma).
void MMXEXT_RGB24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, int srcPitch) {
  // Each of the two averaging stages rounds up: reds of 0, 1, 0, 0 become 1 and 0, then 1,
  // although their mean is 0.25.
  RGB24ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairAveragedMmx<1>);
  Done();
}
void MMXEXT_XRGBToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                         int srcWidth, int srcHeight, int srcPitch) {
  XRGBToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairAveragedMmx<2>);
  Done();
}
void MMXEXT_BGR24ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, int srcPitch) {
  // Works on one row at a time, so chroma averages two neighbouring pixels and never mixes rows;
  // values 10 and 11 average to 11.
  Dib24ToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &Row422Mmx<0>);
  Done();
}
void MMXEXT_XRGBToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                         int srcWidth, int srcHeight, int srcPitch) {
  XRGBToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &Row422Mmx<2>);
  Done();
}

void MMXEXT_UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  UnpackRowMmx<true>(src, y, u, v, width);
  // UnpackRowMmx writes its planes with Store8, not Put8, so there is no streamed data to fence. A
  // kernel that streams would need Done() here.
  _mm_empty();
}
void MMXEXT_UYVYToYUV420Fields(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                               int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  UYVYFieldsRows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, false, &UnpackRowMmx<true>);
  _mm_empty();
}
void MMXEXT_UYVYToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                         int srcWidth, int srcHeight, int srcPitch) {
  UYVYToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowMmx<true>);
  _mm_empty();
}
void MMXEXT_YUY2ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                         int srcWidth, int srcHeight, int srcPitch) {
  // For YUY2 the even bytes are luma and the odd ones chroma, the reverse of UYVY.
  YUY2ToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowMmx<false>);
  _mm_empty();
}

// The unnamed int stands where the RGB forms take srcHeight; it keeps the parameter list alike,
// and PlanarToPackedRows has no use for it.
void MMXEXT_YUV420ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                         int width, int rows, int dstPitch) {
  // PackRowMmx streams 32 bytes for every 8 pairs through Put8, so Done() must follow. Each pair
  // comes out as Y0 U Y1 V.
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, true, &PackRowMmx<true>);
  Done();
}
void MMXEXT_YUV420ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                         int width, int rows, int dstPitch) {
  // With false the chroma byte goes first: U Y0 V Y1.
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, true, &PackRowMmx<false>);
  Done();
}
void MMXEXT_YUV422ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                         int width, int rows, int dstPitch) {
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, false, &PackRowMmx<false>);
  Done();
}
void MMXEXT_YUV422ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                         int width, int rows, int dstPitch) {
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, false, &PackRowMmx<true>);
  Done();
}
