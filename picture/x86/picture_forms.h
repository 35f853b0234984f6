// The processor-specific forms of the picture layer: the byte fill and copy
// (KernelTable 36 and 65) and the conversions (ConversionTable). Each
// conversion form takes the arguments of its plain twin and is the twin's
// picture-level function with a row kernel of its level (conversion_rows.h):
// sizes, clearing and row order are the twin's, every width converts in full
// (the plain row kernel finishes a row's end) and the results are the twin's
// except where a form's arithmetic differs:
//   - shift-and-add YUV to RGB (the MMX, MMXEXT and SSE2 forms of slots 5, 6,
//     7 via MMXEXT_YUV422ToDib24, 9): one or two steps below the plain matrix;
//   - MMXEXT_RGB24ToYUV420 (and its SSE2 twin): chroma from the block's
//     averaged R, G, B instead of the mean of the four pixels' chroma;
//   - MMX_UYVYToYUV420: chroma from the second row of each pair;
//   - SSE2_UYVYToYUV420 and the Avg forms: chroma the rounded mean of both
//     rows of each pair;
//   - MMXEXT_YUV420ToDib24Coarse: the shift-and-add matrix on whole steps.
// The RGB-to-YUV forms all compute the exact matrix (multiply-add).
#pragma once

#include <cstdint>

#include "picture/conversions.h"

#ifdef QV_X86_KERNELS

// ---- byte kernels ----
void FillBytesMmx(void* dst, int value, uint32_t count);
void CopyBytesMmxExt(void* dst, const void* src, uint32_t count);
void CopyBytesSse2(void* dst, const void* src, uint32_t count);

#define QV_PLANAR_TO_PACKED(Name)                                                                            \
  void Name(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int srcHeight, \
            int width, int rows, int dstPitch)
#define QV_PACKED_TO_PLANAR(Name)                                                                            \
  void Name(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight, int srcWidth, \
            int srcHeight, int srcPitch)

// ---- MMX ----
QV_PLANAR_TO_PACKED(MMX_YUV420ToRGB24);
QV_PLANAR_TO_PACKED(MMX_YUV420ToXRGB);
QV_PACKED_TO_PLANAR(MMX_BGR24ToYUV420);
QV_PACKED_TO_PLANAR(MMX_BGRXToYUV420);
QV_PACKED_TO_PLANAR(MMX_XRGBToYUV420);
QV_PACKED_TO_PLANAR(MMX_UYVYToYUV420);
QV_PACKED_TO_PLANAR(MMX_YUY2ToYUV420);
void MMX_UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
QV_PACKED_TO_PLANAR(MMX_UYVYToYUV420Fields);
QV_PACKED_TO_PLANAR(MMX_UYVYToYUV420FieldsHalf);

// ---- MMXEXT ----
QV_PLANAR_TO_PACKED(MMXEXT_YUV420ToDib24);
QV_PLANAR_TO_PACKED(MMXEXT_YUV420ToRGB24);
QV_PLANAR_TO_PACKED(MMXEXT_YUV420ToXRGB);
QV_PLANAR_TO_PACKED(MMXEXT_YUV422ToDib24);
QV_PLANAR_TO_PACKED(MMXEXT_YUV420ToDib24Coarse);
QV_PACKED_TO_PLANAR(MMXEXT_BGR24ToYUV420);
QV_PACKED_TO_PLANAR(MMXEXT_RGB24ToYUV420);
QV_PACKED_TO_PLANAR(MMXEXT_XRGBToYUV420);
QV_PACKED_TO_PLANAR(MMXEXT_BGR24ToYUV422);
QV_PACKED_TO_PLANAR(MMXEXT_XRGBToYUV422);
void MMXEXT_UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
QV_PACKED_TO_PLANAR(MMXEXT_UYVYToYUV420Fields);
QV_PACKED_TO_PLANAR(MMXEXT_UYVYToYUV422);
QV_PACKED_TO_PLANAR(MMXEXT_YUY2ToYUV422);
QV_PLANAR_TO_PACKED(MMXEXT_YUV420ToYUY2);
QV_PLANAR_TO_PACKED(MMXEXT_YUV420ToUYVY);
QV_PLANAR_TO_PACKED(MMXEXT_YUV422ToUYVY);
QV_PLANAR_TO_PACKED(MMXEXT_YUV422ToYUY2);

// ---- SSE2 ----
// Slot 0 with rows streamed to the surface (the plain results).
void SSE2_CopyYUV420ToSurface(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                              uint8_t* dstV, int srcWidth, int srcHeight, int outWidth, int outHeight, int pitch);
QV_PACKED_TO_PLANAR(SSE2_BGR24ToYUV422);
QV_PACKED_TO_PLANAR(SSE2_XRGBToYUV422);
QV_PACKED_TO_PLANAR(SSE2_UYVYToYUV422);
QV_PACKED_TO_PLANAR(SSE2_YUY2ToYUV422);
QV_PACKED_TO_PLANAR(SSE2_UYVYToYUV420Avg);
QV_PACKED_TO_PLANAR(SSE2_YUY2ToYUV420Avg);
void SSE2_YUY2RowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch, int width);
QV_PACKED_TO_PLANAR(SSE2_UYVYToYUV420);
QV_PACKED_TO_PLANAR(SSE2_UYVYToYUV420AvgCleared);
void SSE2_UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void SSE2_UYVYRowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch, int width);
QV_PACKED_TO_PLANAR(SSE2_UYVYToYUV422Aligned);
QV_PACKED_TO_PLANAR(SSE2_UYVYToYUV422Tail);
QV_PLANAR_TO_PACKED(SSE2_YUV420ToV210);
QV_PLANAR_TO_PACKED(SSE2_YUV420ToV210Pitch);
QV_PLANAR_TO_PACKED(SSE2_YUV420ToYUY2);
QV_PLANAR_TO_PACKED(SSE2_YUV420ToUYVY);
QV_PLANAR_TO_PACKED(SSE2_YUV420ToYUY2Interp);
QV_PLANAR_TO_PACKED(SSE2_YUV422ToYUY2);
QV_PLANAR_TO_PACKED(SSE2_YUV422ToYUY2Alt);
QV_PLANAR_TO_PACKED(SSE2_YUV422ToUYVYAligned);
QV_PLANAR_TO_PACKED(SSE2_YUV422ToUYVY);
QV_PLANAR_TO_PACKED(SSE2_YUV422ToV210);
void SSE2_SwapYUY2UYVY(const uint8_t* src, uint8_t* dst, int count);
// SSE2 twins of forms of the earlier levels, for the per-frame RGB paths: the
// shift-and-add forms of slots 5, 6 and 9 (the results of MMX_YUV420ToRGB24,
// MMXEXT_YUV420ToDib24 and MMX_YUV420ToXRGB), the exact matrix for slots 7
// and 10, and the RGB-to-YUV forms of slots 11, 12, 15 and 17 (the results of
// MMXEXT_RGB24ToYUV420, MMXEXT_BGR24ToYUV420, MMXEXT_XRGBToYUV420 and
// MMX_BGRXToYUV420), and of the MMX forms of slots 22 and 26.
QV_PLANAR_TO_PACKED(SSE2_YUV420ToRGB24);
QV_PLANAR_TO_PACKED(SSE2_YUV420ToDib24);
QV_PLANAR_TO_PACKED(SSE2_YUV420ToXRGB);
QV_PLANAR_TO_PACKED(SSE2_YUV422ToDib24Exact);
QV_PLANAR_TO_PACKED(SSE2_YUV422ToXRGBExact);
QV_PACKED_TO_PLANAR(SSE2_RGB24ToYUV420);
QV_PACKED_TO_PLANAR(SSE2_BGR24ToYUV420);
QV_PACKED_TO_PLANAR(SSE2_XRGBToYUV420);
QV_PACKED_TO_PLANAR(SSE2_BGRXToYUV420);
QV_PACKED_TO_PLANAR(SSE2_UYVYToYUV420SecondRow);  // the results of MMX_UYVYToYUV420
QV_PACKED_TO_PLANAR(SSE2_YUY2ToYUV420);           // the results of slot 26
// Slot 43 (no form of an earlier level): the plain results.
QV_PACKED_TO_PLANAR(SSE2_RGB565DibToYUV420);

// ---- AVX2 ----
// The RGB-to-YUV slots 11, 12, 13, 15, 16 and 17: the results of their SSE2
// forms.
QV_PACKED_TO_PLANAR(AVX2_RGB24ToYUV420);
QV_PACKED_TO_PLANAR(AVX2_BGR24ToYUV420);
QV_PACKED_TO_PLANAR(AVX2_BGR24ToYUV422);
QV_PACKED_TO_PLANAR(AVX2_XRGBToYUV420);
QV_PACKED_TO_PLANAR(AVX2_XRGBToYUV422);
QV_PACKED_TO_PLANAR(AVX2_BGRXToYUV420);
// Slot 43 (the plain results).
QV_PACKED_TO_PLANAR(AVX2_RGB565DibToYUV420);
// Slot 10 with the exact matrix (the results of SSE2_YUV422ToXRGBExact).
QV_PLANAR_TO_PACKED(AVX2_YUV422ToXRGBExact);
// Slot 7 with the exact matrix (the results of SSE2_YUV422ToDib24Exact).
QV_PLANAR_TO_PACKED(AVX2_YUV422ToDib24Exact);
// The shift-and-add slots 5, 6 and 9 (the results of their SSE2 forms).
QV_PLANAR_TO_PACKED(AVX2_YUV420ToRGB24);
QV_PLANAR_TO_PACKED(AVX2_YUV420ToDib24);
QV_PLANAR_TO_PACKED(AVX2_YUV420ToXRGB);

// The fallback count of SSE2_YUV420ToUYVY (its warning every 200th time).
uint32_t UyvyFallbackCount();

#undef QV_PLANAR_TO_PACKED
#undef QV_PACKED_TO_PLANAR

#endif  // QV_X86_KERNELS
