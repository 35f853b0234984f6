// The ConversionTable: slot numbers, the typed form of every slot, and the
// plain kernels the table starts with.
//
// Callers go through the slot (ConversionSlot<F>(n)) so that a faster form
// installed later is picked up by every call. Argument conventions:
//   planar -> packed  (Y, U, V, dst, srcWidth, srcHeight, width, rows, dstPitch)
//   packed -> planar  (src, Y, U, V, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch)
// where srcWidth of a planar source is its luma pitch (chroma pitch half of
// it) and the planes of a planar destination have dstWidth as their pitch.
//
// Buffer extents. Every kernel stays inside the rows it is given (slot 14
// also reads the 3 bytes before its source, see below): a packed or
// v210 row is read or written only up to its own end, and a planar row only up
// to the width. What that means for each layout:
//   - planar source, `rows` rows of `width` samples at pitch srcWidth; 4:2:0
//     chroma has (rows + 1) / 2 rows of width / 2 samples (an odd last row uses
//     the chroma row of its pair; kernels that work in row pairs drop it and
//     need only rows / 2 chroma rows), 4:2:2 chroma has `rows` rows.
//   - YUY2 / UYVY rows: 2 * (width & ~1) bytes.
//   - v210 rows: V210RowBytes(width) = 16 * ((width - 1) / 6 + 1) bytes; the
//     last group is always whole. When the width is not a multiple of 6 the
//     fields past the width repeat the last sample of the row (luma) and the
//     last chroma sample; readers write only `width` luma and width / 2 chroma
//     samples per row.
//   - RGB rows: 3 or 4 bytes per pixel; 16-bit RGB 2 bytes per pixel.
//   - a destination of `rows` rows needs dstPitch * (rows - 1) + row bytes.
//   - a planar destination that a kernel clears to black is cleared whole:
//     dstWidth * dstHeight bytes of Y and ChromaPlaneBytes (picture.h) of U
//     and of V, a quarter (4:2:0) or half (4:2:2) of the luma plane.
// The pitches of bottom-up bitmaps are passed by the caller; BMP files pad
// their rows to 4 bytes (DibRowPitch).
#pragma once

#include <cstdint>

#include "picture/dispatch.h"

enum ConversionSlotIndex : int {
  kSlotCopyYUV420ToSurface = 0,
  kSlotYUV420ToYUY2 = 1,
  kSlotYUV422ToYUY2 = 2,
  kSlotYUV422ToUYVY = 3,
  kSlotYUV420ToUYVY = 4,
  kSlotYUV420ToRGB24 = 5,
  kSlotYUV420ToDib24 = 6,
  kSlotYUV422ToDib24 = 7,
  kSlotUYVYToDib24Scaled = 8,
  kSlotYUV420ToXRGB = 9,
  kSlotYUV422ToXRGB = 10,
  kSlotRGB24ToYUV420 = 11,
  kSlotDib24ToYUV420 = 12,
  kSlotDib24ToYUV422 = 13,
  kSlotDib24ToYUV420Half = 14,
  kSlotXRGBToYUV420 = 15,
  kSlotXRGBToYUV422 = 16,
  kSlotDib32ToYUV420 = 17,
  kSlotUYVYToYUV420Scaled = 18,
  kSlotScaleYUV420 = 19,
  kSlotScaleYUV422 = 20,
  kSlotUYVYToYUV422Scaled = 21,
  kSlotUYVYToYUV420 = 22,
  kSlotUYVYToYUV422 = 23,
  kSlotUYVYToYUV420Fields = 24,
  kSlotUYVYToYUV420FieldsHalf = 25,
  kSlotYUY2ToYUV420 = 26,
  kSlotYUY2ToYUV422 = 27,
  kSlotScaleYUV420Lines = 28,
  kSlotScaleYUV422Lines = 29,
  kSlotUYVYRowToPlanar = 30,
  kSlotV210RowToPlanar = 31,
  kSlotUYVYToYUV420Alternate = 32,
  kSlotYUV420ToYUY2Interp = 33,
  kSlotUYVYRowPairToYUV420 = 34,
  kSlotV210RowPairToYUV420 = 35,
  kSlotYUV420ToV210 = 36,
  kSlotYUV422ToV210 = 37,
  kSlotYUV422ToV210Alt = 38,
  kSlotV210ToYUV420 = 39,
  kSlotV210ToYUV422 = 40,
  kSlotV210ToYUV420Scaled = 41,
  kSlotV210ToYUV422Scaled = 42,
  kSlotRGB565DibToYUV420 = 43,
  kSlotSwapYUY2UYVY = 44,
};

// Slot 0: (Y, U, V, dstY, dstU, dstV, srcWidth, srcHeight, outWidth, outHeight, pitch).
using CopyToSurfaceFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int srcWidth,
                                 int srcHeight, int outWidth, int outHeight, int pitch);
// Slots 1-7, 9, 10, 33, 36, 37.
using PlanarToPackedFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                  uint8_t* dst, int srcWidth, int srcHeight, int width, int rows,
                                  int dstPitch);
// Slot 38: as PlanarToPackedFn plus the low-bit switch.
using PlanarToV210AltFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                   uint8_t* dst, int srcWidth, int srcHeight, int width, int rows,
                                   int dstPitch, int centred);
// Slot 8: (src, dst, outWidth, outHeight, srcWidth, srcHeight, dstPitch).
using UYVYToDibScaledFn = void (*)(const uint8_t* src, uint8_t* dst, int outWidth, int outHeight,
                                   int srcWidth, int srcHeight, int dstPitch);
// Slots 11-17, 22-27, 32, 39, 40, 43 (and the scaled slots 18, 21, 41, 42,
// which take (src, Y, U, V, srcWidth, srcHeight, outWidth, outHeight, srcPitch)).
using PackedToPlanarFn = void (*)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                  int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                                  int srcPitch);
// Slots 19, 20: (srcY, srcU, srcV, dstY, dstU, dstV, srcWidth, srcHeight, outWidth, outHeight).
using ScalePlanarFn = void (*)(const uint8_t* sy, const uint8_t* su, const uint8_t* sv,
                               uint8_t* dy, uint8_t* du, uint8_t* dv, int srcWidth, int srcHeight,
                               int outWidth, int outHeight);
// Slots 28, 29: as ScalePlanarFn plus the source pitch.
using ScalePlanarLinesFn = void (*)(const uint8_t* sy, const uint8_t* su, const uint8_t* sv,
                                    uint8_t* dy, uint8_t* du, uint8_t* dv, int srcWidth,
                                    int srcHeight, int outWidth, int outHeight, int srcPitch);
// Slots 30, 31: (srcRow, yRow, uRow or null, vRow or null, width).
using RowToPlanarFn = void (*)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
// Slots 34, 35: (srcRow, Y, uRow, vRow, srcPitch, width); the second Y row is Y + width.
using RowPairToPlanarFn = void (*)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                   int srcPitch, int width);
// Slot 44: (src, dst, byteCount).
using SwapBytePairsFn = void (*)(const uint8_t* src, uint8_t* dst, int count);

template <class F>
inline F ConversionSlot(int slot) {
  return SlotAs<F>(ConversionTable[slot]);
}

// Writes the plain kernel into every slot (the table starts that way); the
// scaling slots 18-21, 28, 29, 41 and 42 are declared in
// picture/scaling_conversions.h.
void InstallPlainConversions();

// Bytes of one v210 row of `width` pixels (whole 6-pixel groups).
inline int V210RowBytes(int width) { return width > 0 ? 16 * ((width - 1) / 6 + 1) : 0; }
// Row pitch of a BMP bitmap: rows are padded to a multiple of 4 bytes.
inline int DibRowPitch(int width, int bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }

// ---- The plain kernels -----------------------------------------------------

// Planar to packed YUV and v210.
void CopyYUV420ToSurface(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY,
                         uint8_t* dstU, uint8_t* dstV, int srcWidth, int srcHeight, int outWidth,
                         int outHeight, int pitch);
void YUV420ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);
void YUV422ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);
void YUV422ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);
void YUV420ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);
void YUV420ToYUY2Interp(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                        int srcWidth, int srcHeight, int width, int rows, int dstPitch);
void YUV420ToV210(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);
void YUV422ToV210(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);
void YUV422ToV210Alt(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                     int srcWidth, int srcHeight, int width, int rows, int dstPitch, int centred);
void SwapYUY2UYVY(const uint8_t* src, uint8_t* dst, int count);

// YUV to RGB.
void YUV420ToRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                   int srcWidth, int srcHeight, int width, int rows, int dstPitch);
void YUV420ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                   int srcWidth, int srcHeight, int width, int rows, int dstPitch);
void YUV422ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                   int srcWidth, int srcHeight, int width, int rows, int dstPitch);
void UYVYToDib24Scaled(const uint8_t* src, uint8_t* dst, int outWidth, int outHeight, int srcWidth,
                       int srcHeight, int dstPitch);
void YUV420ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);
void YUV422ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch);

// RGB to YUV: (src, Y, U, V, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch).
void RGB24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void Dib24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void Dib24ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch);
// Reads the 3 bytes before `src` (the bitmap header's tail) for the first
// pixel of the bottom picture row.
void Dib24ToYUV420Half(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                       int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void XRGBToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void XRGBToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void Dib32ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void RGB565DibToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                       int dstHeight, int srcWidth, int srcHeight, int srcPitch);

// Packed and v210 to planar.
void UYVYToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void UYVYToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void UYVYToYUV420Fields(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                        int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void UYVYToYUV420FieldsHalf(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                            int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void YUY2ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void YUY2ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void UYVYToYUV420Alternate(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                           int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void V210ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void V210ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch);
void UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void V210RowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void UYVYRowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch,
                         int width);
void V210RowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch,
                         int width);
