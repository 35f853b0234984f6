// Reserve scalers: strong reductions (2x2 box halving while both ratios
// exceed 2, row and column pre-halving, then the cubic spline), an
// edge-adaptive line rescaler with a 2x interpolation whose phase
// alternates from line to line, and small row operations. Nothing in the
// program calls them. Ratios are compared in tenths: r10 = source * 10 /
// output. Work planes and the selection table are the calling thread's own.
#pragma once

#include <cstdint>

// Row i (pitch width / 2) = 2x2 averages of source rows 2i and 2i + 1,
// ((a + b + 1) >> 1 + (c + d + 1) >> 1 + 1) >> 1; rows / 2 rows of width / 2.
void HalveBox2x2(uint8_t* dst, const uint8_t* src, int width, int rows, int pitch);
// Rows (columns) averaged in fours or pairs while r10 > 20, then the spline.
void ScaleLinesCubicPrehalved(uint8_t* dst, const uint8_t* src, int width, int dstPitch, int srcPitch, int dr,
                              int sr, int start);
void ScaleColumnsCubicPrehalved(uint8_t* dst, const uint8_t* src, int dw, int sw, int start, int rows,
                                int dstPitch);
// Box halving, then rows (into `work`, w x dr at pitch w), then columns.
void DownscalePlane(uint8_t* work, uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh,
                    int srcPitch, int dstPitch);
void DownscalePlaneFields(uint8_t* work, uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh,
                          int crop);
void DownscalePlaneCropped(uint8_t* work, uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh,
                           int crop, int srcPitch);
// Any plane to any size (dst dw x dh at dstPitch): DownscalePlane with a work
// plane of the calling thread; enlargements go straight to the spline. The
// window's bitmap scaler uses it.
void ScalePlaneCubic(uint8_t* dst, int dw, int dh, int dstPitch, const uint8_t* src, int sw, int sh,
                     int srcPitch);
// Whole pictures, frame-wise (720 lines), from the first field (under 480
// output lines) or field by field.
void DownscalePicture(uint8_t* dY, uint8_t* dU, uint8_t* dV, const uint8_t* sY, const uint8_t* sU,
                      const uint8_t* sV, int dw, int dh, int sw, int sh, int is422);

// The edge-adaptive line rescaler.
void ScaleFieldsAdaptive(const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, uint8_t* dY, uint8_t* dU,
                         uint8_t* dV, int dw, int dh, int sw, int sh, int pitch, int is422);
void ScaleRowAdaptive(const int32_t* table, const uint8_t* above, const uint8_t* cur, const uint8_t* below,
                      uint8_t* out, int a, int b, int parity);
// 2n samples; the neighbour past the line's end (parity 0) or before its
// start (parity 1) is the line's own edge sample.
void InterpolateRow2xAdaptive(const uint8_t* above, const uint8_t* cur, const uint8_t* below, uint8_t* out,
                              int n, int parity);
// The selection table for output width b from source width a (the calling
// thread's cached table, rebuilt when the pair changes); null when b is a
// power-of-two multiple of a and no table is needed. Length in *size.
const int32_t* AdaptiveSelectionTable(int b, int a, int* size);
// The line the adaptive scaler used for each output row in its last call
// (tests): source row, row above, row below, parity; chroma rows of U.
struct AdaptiveLine {
  int source, above, below, parity;
};
const AdaptiveLine* AdaptiveLumaLines(int* count);
const AdaptiveLine* AdaptiveChromaLines(int* count);

// Small row operations. Each pick returns the bytes written.
int PickThreeOfFour(const uint8_t* src, uint8_t* dst, int count);  // index mod 4 in {0, 2, 3}
int PickFourOfSix(const uint8_t* src, uint8_t* dst, int count);    // index mod 6 in {0, 1, 2, 4}
// out[2k] = s[k], out[2k + 1] = (s[k] + s[k + 1] + 1) >> 1 (the last repeats s[n - 1]).
void AverageRow2x(const uint8_t* src, uint8_t* dst, int n);
// A := (A + B + 1) >> 1 for n / 16 whole groups of 16.
void AverageRowsInPlace(uint8_t* a, const uint8_t* b, int n);
void MedianRows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n);
int ClampToNeighbours(int a, int b, int c);
int AverageOfFour(int a, int b, int c, int d);
// The spline between R0 and R1 at x = 1/4 (out1) and x = 3/4 (out2).
void InterpolateRows2x(uint8_t* out1, uint8_t* out2, const uint8_t* rm1, const uint8_t* r0, const uint8_t* r1,
                       const uint8_t* r2, int n);
