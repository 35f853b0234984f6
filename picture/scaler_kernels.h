// Building blocks the scalers share: the horizontal engine that applies one
// tap set (four source columns and a weight triple) per output column to a
// band of rows, the byte transposition, and the plain and SSE2 forms behind
// the scalers' entry points. Internal to the picture library.
#pragma once

#include <cstdint>

#include "picture/cubic.h"

// One output column: source columns c0..c3 (p[-1], p[0], p[1], p[2]) and the
// weights on their differences. Every index lies in 0 .. m - 1.
struct ColumnTap {
  int32_t c0, c1, c2, c3;
  CubicWeights w;
};

// dst[r * dstPitch + i] = CubicSample(src row r at c0..c3 of taps[i]) for
// r < rows and i < n. Reads only columns 0 .. m - 1 of each source row and
// writes only n bytes of each destination row.
void ScaleColumnsTaps(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m, int rows,
                      int n, const ColumnTap* taps);
void ScaleLineTapsPlain(uint8_t* out, const uint8_t* src, int n, const ColumnTap* taps);
void ScaleColumnsTapsPlain(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m,
                           int rows, int n, const ColumnTap* taps);

// Taps of the fixed-ratio row kernels: output j sits at source sample
// k(j) = (j / period) * step + offset[j % period] with weights[j % period];
// neighbours left of the row repeat sample 0, right of it sample m - 1.
struct FixedRatio {
  int period;          // outputs per period
  int step;            // source samples per period
  int offset[8];       // k of each output within its period
  CubicWeights w[8];
};
extern const FixedRatio kRatio2x;       // 2 outputs per source sample
extern const FixedRatio kRatio3Over2;   // 3 per 2
extern const FixedRatio kRatio4Over3;   // 4 per 3
extern const FixedRatio kRatio8Over5;   // 8 per 5
// SSE2 line scalers of the frame converters (source : output).
extern const FixedRatio kLine2To1;
extern const FixedRatio kLine3To2;
extern const FixedRatio kLine4To3;
extern const FixedRatio kLine8To5;
// Fills n taps of the ratio for a source of m samples.
void FixedRatioTaps(const FixedRatio& r, int n, int m, ColumnTap* taps);
// One row through a fixed ratio (plain).
void ScaleRowFixedPlain(const FixedRatio& r, uint8_t* dst, const uint8_t* src, int n, int m);
// rows rows through a fixed ratio, with the form SetScalerSimd chose.
void ScaleRowsFixed(const FixedRatio& r, uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                    int rows, int n, int m);

// The calling thread's scratch area of at least `bytes` bytes, 16-byte
// aligned; slot keeps separate areas apart (0 .. 7).
uint8_t* ScalerScratch(int slot, size_t bytes);

#if defined(__SSE2__)
void CubicRowsKernelSse2(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                         const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                         const uint8_t* refB);
// Up to 8 output rows from the same four source rows, each with its own
// weights (no output row may be a source row).
void CubicRowsKernelRunSse2(uint8_t* const* outs, const CubicWeights* w, int count, const uint8_t* r0,
                            const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int n);
void ScaleColumnsTapsSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m, int rows,
                          int n, const ColumnTap* taps);
// One line through a tap set: out[i] = CubicSample(src at taps[i]).
void ScaleLineTapsSse2(uint8_t* out, const uint8_t* src, int n, const ColumnTap* taps);
void TransposeBytesSse2(uint8_t* dst, const uint8_t* src, int columns, int rows, int dstPitch,
                        int srcPitch);

// The wide forms the entry points call while ScalerSimd() holds: the SSE2
// forms above, or their AVX2 twins (the same bytes) once the kernel set-up
// has reached its AVX2 level. InstallPlainPictureKernels puts the SSE2 forms
// back.
struct ScalerWideForms {
  decltype(&CubicRowsKernelSse2) rows;
  decltype(&CubicRowsKernelRunSse2) rowsRun;
  decltype(&ScaleColumnsTapsSse2) columns;
};
ScalerWideForms WideScalerForms();
void InstallWideScalerForms(const ScalerWideForms& forms);
extern const ScalerWideForms kSse2ScalerForms;
#endif

#ifdef QV_X86_KERNELS
void CubicRowsKernelAvx2(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                         const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                         const uint8_t* refB);
void CubicRowsKernelRunAvx2(uint8_t* const* outs, const CubicWeights* w, int count, const uint8_t* r0,
                            const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int n);
void ScaleColumnsTapsAvx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m, int rows,
                          int n, const ColumnTap* taps);
extern const ScalerWideForms kAvx2ScalerForms;
#endif
