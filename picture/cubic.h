// The one interpolating cubic spline of the picture library and its general
// forms: the line form (ResampleLineCubic, weight tables cached per size
// pair), the row form (CubicRowsKernel and the ScaleLinesCubic family), the
// clamped row kernels, the median row step and the progressive vertical
// scaler.
//
// The spline over p[-1], p[0], p[1], p[2] at a fraction x between p[0] and
// p[1], with D0 = p[0] - p[-1], D1 = p[1] - p[0], D2 = p[2] - p[1]:
//   v(x) = p[0] + x/15 (7 D0 + 10 D1 - 2 D2) + x^2/5 (-4 D0 + 5 D1 - D2)
//               + x^3/3 (D0 - 2 D1 + D2)
// in Q15 with w1 = x 2184, w2 = x^2 6553, w3 = x^3 10922, or with the
// combined weights wA, wB, wC on D0, D1, D2 (row form), and the symmetric
// rounding CubicRound (halves away from zero).
//
// Caches. The line tables, the progressive scaler's history lines and the
// other scalers' tables and work areas are per thread (thread_local): each
// thread that scales has caches of its own and no call ever shares one with
// another thread, so no lock is needed. The decoder thread is the one that
// resizes output pictures; the window's bitmap scaler runs on the video-out
// thread with its own copies.
//
// Kernel forms. The row kernels and the fixed-ratio kernels exist as a plain
// form and an SSE2 form with identical results, and the row kernels and the
// horizontal engine as AVX2 twins too; SetScalerSimd chooses between the
// plain forms and the wide ones (SSE2 wherever the processor has it), and the
// kernel set-up's AVX2 level puts the AVX2 twins in place of the SSE2 forms
// (scaler_kernels.h, WideScalerForms).
#pragma once

#include <atomic>
#include <cstdint>

// ---- Kernel form ------------------------------------------------------------

// True when the entry points call the SSE2 forms: SetScalerSimd (on by
// default) and ProcessorFeatures() has kCpuSse2. Tests and benchmarks switch
// it to compare the forms.
bool ScalerSimd();
void SetScalerSimd(bool on);

// ---- The spline -------------------------------------------------------------

// R(S): (S + 16384) >> 15 for S >= 0, -((16384 - S) >> 15) for S < 0.
inline int32_t CubicRound(int32_t s) { return s >= 0 ? (s + 16384) >> 15 : -((16384 - s) >> 15); }

// Combined weights (on D0, D1, D2) of one fraction.
struct CubicWeights {
  int16_t a, b, c;
};

// The row form's weights of the fraction r / d (single-precision x and
// terms, combined in double precision and truncated).
CubicWeights RowFormWeights(int32_t r, int32_t d);

// Precomputed weights of the fixed-ratio kernels, by fraction.
namespace cubic_fixed {
constexpr CubicWeights k1_16{855, 1488, -296};
constexpr CubicWeights k1_10{1277, 2490, -491};
constexpr CubicWeights k1_8{1523, 3200, -627};
constexpr CubicWeights k1_6{1870, 4449, -860};
constexpr CubicWeights k3_16{2018, 5104, -977};
constexpr CubicWeights k1_4{2354, 7168, -1331};
constexpr CubicWeights k3_10{2522, 8913, -1605};
constexpr CubicWeights k5_16{2551, 9360, -1672};
constexpr CubicWeights k3_8{2624, 11648, -1983};
constexpr CubicWeights k7_16{2587, 14000, -2251};
constexpr CubicWeights k1_2{2457, 16384, -2457};
constexpr CubicWeights k9_16{2251, 18768, -2586};
constexpr CubicWeights k5_8{1983, 21120, -2624};
constexpr CubicWeights k11_16{1672, 23408, -2551};
constexpr CubicWeights k7_10{1605, 23855, -2523};
constexpr CubicWeights k3_4{1331, 25600, -2354};
constexpr CubicWeights k13_16{977, 27664, -2017};
constexpr CubicWeights k5_6{859, 28318, -1871};
constexpr CubicWeights k7_8{627, 29568, -1522};
constexpr CubicWeights k9_10{491, 30277, -1278};
constexpr CubicWeights k15_16{296, 31280, -856};
}  // namespace cubic_fixed

// One sample: clamp(p0 + sat16(R(wA (p0 - pm1) + wB (p1 - p0) + wC (p2 - p1))), 0, 255).
inline uint8_t CubicSample(int pm1, int p0, int p1, int p2, CubicWeights w) {
  int32_t r = CubicRound(int32_t(w.a) * (p0 - pm1) + int32_t(w.b) * (p1 - p0) + int32_t(w.c) * (p2 - p1));
  if (r > 32767) r = 32767;
  if (r < -32768) r = -32768;
  int32_t v = p0 + r;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// ---- Line form ----------------------------------------------------------------

// The cached line tables of the calling thread: for output sample i the
// source sample p[0] (index) and the weights w1, w2, w3.
struct CubicLineTables {
  const int32_t* index;
  const int32_t* w1;
  const int32_t* w2;
  const int32_t* w3;
};
// Returns the tables for source length m and output length n: as they are
// when they were built for (m, n) or (2m, 2n), rebuilt for (m, n) otherwise.
CubicLineTables CubicLineTablesFor(int m, int n);
// Rebuilds of the calling thread's line tables so far (tests).
int CubicLineTableBuilds();
// Applies the tables to one line: nearest sample when n > 720, else the spline
// with p[-1] = p[0] at the left edge and p[1], p[2] repeated at the right.
void ApplyCubicLine(uint8_t* out, const uint8_t* src, int n, int m, const CubicLineTables& t);

// Writes n bytes resampled from the m-byte source line; output sample i sits
// at source position (i + 1/2) m / n - 1/2.
void ResampleLineCubic(uint8_t* out, const uint8_t* src, int n, int m);

// ---- Row form -----------------------------------------------------------------

// n bytes: clamp(r1 + R(wA (r1 - r0) + wB (r2 - r1) + wC (r3 - r2)), 0, 255).
// The output may be one of the source rows (each column is read before it
// is written).
void CubicRowsKernel(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                     const uint8_t* r3, int n, int wA, int wB, int wC);
// Then each byte limited to the range of the output's old byte and ref's.
void CubicRowsKernelClamped(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                            const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* ref);
// Limited to the range of the old byte and both reference bytes.
void CubicRowsKernelClampedPair(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                                const uint8_t* refB);
// The plain forms (the entry points above call these or the SSE2 forms).
void CubicRowsKernelPlain(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                          const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                          const uint8_t* refB);

// Per byte: output := median(output, history, reference); then history := reference.
void MedianRowUpdate(uint8_t* out, uint8_t* history, const uint8_t* ref, int n);

// Row-form rescale of one plane: output row i sits at source row
// (start + i sr) / dr, from rows max(c - 1, 0), c, min(c + 1, sr - 1),
// min(c + 2, sr - 1). The start must be below sr (c is kept below sr).
// `count`, when not negative, writes only the first count of the dr output
// rows (a destination that holds fewer rows than the scale implies).
void ScaleLinesCubicStrided(uint8_t* dst, const uint8_t* src, int width, int dstPitch, int srcPitch,
                            int dr, int sr, int start, int count = -1);
void ScaleLinesCubic(uint8_t* dst, const uint8_t* src, int width, int pitch, int dr, int sr, int start,
                     int count = -1);
// Each result limited to the range between the byte already in the
// destination and the reference row's byte (CubicRowsKernelClamped);
// reference row i at ref + i * pitch, advancing with the destination.
void ScaleLinesCubicClamped(uint8_t* dst, const uint8_t* src, int width, int pitch, int dr, int sr,
                            int start, const uint8_t* ref, int count = -1);
// Limited to the range of the destination's byte and both reference rows'.
void ScaleLinesCubicClampedPair(uint8_t* dst, const uint8_t* src, int width, int pitch, int dr, int sr,
                                int start, const uint8_t* refA, const uint8_t* refB, int count = -1);

// The row form for output rows first .. first + count - 1 only, with
// separate pitches and optional reference rows (either may be null; with
// one, CubicRowsKernelClamped; with two, the pair form). Output row i is
// written at dst + (i - first) * dstPitch and reads reference row
// i - first. The ScaleLinesCubic forms are this with first 0 and count dr.
void ScaleLinesCubicRange(uint8_t* dst, const uint8_t* src, int width, int dstPitch, int srcPitch,
                          int dr, int sr, int start, int first, int count, const uint8_t* refA,
                          const uint8_t* refB, int refPitch);

// ---- Progressive vertical scaler -----------------------------------------------

// The field order the progressive scaler rebuilds (0 normally, 1 when the
// bottom field comes first): the decoder core hands its "/ford10" flag up
// with BindFieldOrderFlag; unbound, 0.
void BindFieldOrderFlag(const std::atomic<int32_t>* flag);

// Rows of line pairs (width and pitch twice the picture width): rebuilds the
// chosen field in place against the calling thread's history lines, then
// ScaleLinesCubic with the same arguments. Lines wider than 1,920 bytes are
// refused with a console message and nothing is written. The source is
// rewritten: never hand it a picture that must stay as it is.
void Vertical_Super_Scale_XX_CubicSpline_Progressive(uint8_t* dst, uint8_t* src, int width, int pitch,
                                                     int dr, int sr, int start);
// The same with history lines of its own for each plane (0 Y, 1 U, 2 V), so
// the three planes of one picture do not share one history.
void VerticalSuperScaleProgressivePlane(int plane, uint8_t* dst, uint8_t* src, int width, int pitch,
                                        int dr, int sr, int start);
