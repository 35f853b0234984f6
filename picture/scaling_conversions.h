// The scaling ConversionTable slots (18-21, 28, 29, 41, 42) and the line
// routines they hand their rows to, with the reserve members of the same
// family. Sizes and buffers are the caller's; rows beyond what the source
// holds are set to black. The tables (cubic line tables, index table,
// upscaler tables) are the calling thread's own.
#pragma once

#include <cstdint>

// ---- Slot kernels -------------------------------------------------------------

// Slots 18, 21: (src, Y, U, V, srcWidth, srcHeight, outWidth, outHeight, srcPitch).
void UYVYToYUV420Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch);
void UYVYToYUV422Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch);
// Slots 19, 20: nearest rows, cubic columns; source pitch = width.
void ScaleYUV420(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                 uint8_t* dv, int sw, int sh, int ow, int oh);
void ScaleYUV422(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                 uint8_t* dv, int sw, int sh, int ow, int oh);
// Slots 28, 29: as 19 and 20 with the source pitch; a source of twice the
// output's rows is read as its first field.
void ScaleYUV420Lines(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                      uint8_t* dv, int sw, int sh, int ow, int oh, int pitch);
void ScaleYUV422Lines(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                      uint8_t* dv, int sw, int sh, int ow, int oh, int pitch);
// Slots 41, 42.
void V210ToYUV420Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch);
void V210ToYUV422Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch);

// Writes the eight kernels into their slots (part of the plain table).
void InstallScalingConversions();

// Fits a banner or standby picture (w x h, planes packed at w) to the output
// size W x H through slot 28 (4:2:0) or 29 (4:2:2): the picture is first
// copied into the scratch planes, and the source pitch passed is the
// picture's own width.
void ScaleBannerPicture(uint8_t* bannerY, uint8_t* bannerU, uint8_t* bannerV, uint8_t* scratchY,
                        uint8_t* scratchU, uint8_t* scratchV, int w, int h, int W, int H, int is422);

// ---- Line routines --------------------------------------------------------------

// Two UYVY rows (the second `off` bytes on) to two luma rows (Y, Y + n) and
// one U and one V row, chroma averaged, each resampled m -> n (chroma halves).
void UYVYRowPairToYUV420Cubic(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int n, int off);
// One UYVY row to Y, U, V lines resampled m -> n.
void UYVYRowToYUV422Cubic(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int n);
// The 720-wide UYVY paths: rows through slots 34 / 30, lines resampled.
void UYVYToYUV420Scaled720(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int sr, int n,
                           int dr, int pitch);
void UYVYToYUV422Scaled720(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int sr, int n,
                           int dr, int pitch);
// Luma and both chroma lines through the one index table: half-sample
// positions from a 2x line (m <= 720) or whole samples (m > 720).
void ResampleLinesIndexed(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                          uint8_t* dv, int m, int n);
// dst[i] = d[table[i]] of the 2x line d (d[2k] = avg(s[k - 1], s[k]), d[2k + 1] = s[k]).
void ResampleLineIndexed(const uint8_t* src, uint8_t* dst, int m, int n, const int16_t* table);
// The calling thread's index table and its builds (tests).
const int16_t* IndexedTable();
int IndexedTableBuilds();

// Reserve members.
void XRGBToYUV420Cleared(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw,
                         int sh);
void ResampleRowPairYUV420(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                           uint8_t* dv, int m, int n);
void ResampleRowYUV422(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                       uint8_t* dv, int m, int n);
// Row pairs of planar 4:2:0 into v210 rows (48-pixel groups); the luma rows
// are yPitch apart; the source height is not used.
void YUV420ToV210RowPairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int yPitch,
                          int sourceHeight, int width, int rows, int outPitch);
// 2n samples: the 2x line of ResampleLineIndexed.
void DoubleLineAverage(const uint8_t* src, uint8_t* dst, int n);
// The SIMD line upscaler: output i at source position (i + 1/2) m / n, or
// (i + 1/2) m / n - 1/2 for the centred form; the CIF form widens 352 to 704
// (+16 bytes of 0) and 176 to 352 (+8 bytes of 128) inside 720 / 360 lines.
void UpscaleLineCubicSimd(uint8_t* dst, const uint8_t* src, int n, int m);
void UpscaleLineCubicCentred(uint8_t* dst, const uint8_t* src, int n, int m);
void UpscaleLineCubicCif(uint8_t* dst, const uint8_t* src, int n, int m);
