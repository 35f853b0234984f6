// Whole-picture rescalers of the video output's fallback: the quarter-sample
// frame scaler (lines picked from a 2x or 4x interpolated copy through an
// index table; rows doubled, one to one or nearest) and its second form with
// fixed-ratio line upscalers for the common widening ratios.
//
// Planes: destination pitch the destination width (taken as 1,920 when
// wider), chroma half of it; source luma pitch an argument, chroma pitch half of it. Destination
// rows below the source's last row are set to black. The index tables are
// the calling thread's own.
#pragma once

#include <cstdint>

// ---- Quarter-sample frame scaler ------------------------------------------------

void ScalePlanarFrame(const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, uint8_t* dY, uint8_t* dU,
                      uint8_t* dV, int dw, int dh, int sw, int sh, int pitch, int is422);
// The quarter-sample index table for (dw, sw): entry i = floor(4 i sw / dw + 1/2)
// for i < 4 dw, rebuilt when either width differs from the pair it was built for.
const int32_t* QuarterIndexTable(int dw, int sw);
int QuarterIndexTableBuilds();
// One line (m source, n destination samples); chroma non-zero for chroma lines.
void ScaleLineQuarter(const int32_t* table, uint8_t* dst, const uint8_t* src, int m, int n, int chroma);
// 2n samples: out[2k + 1] = s[k], out[2k] the four-tap midpoint before s[k]
// ((-1, 9, 9, -1) / 16), out[2n - 2] = s[n - 1].
void InterpolateLine2x(const uint8_t* src, uint8_t* dst, int n);
// 2n samples: out[2k] = (s[k - 1] + s[k] + 1) >> 1, out[2k + 1] = s[k].
void AverageLine2x(const uint8_t* src, uint8_t* dst, int n);

// ---- The second form, with fixed-ratio upscalers ----------------------------------

void ScalePlanarFrameSimd(const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, uint8_t* dY,
                          uint8_t* dU, uint8_t* dV, int dw, int dh, int sw, int sh, int pitch, int is422);

// The sample filters on a line of n samples (samples left of the line repeat
// s[0], right of it s[n - 1]): midpoint M(f) between f and f + 1, quarter
// Q1(f) at f + 1/4 and three-quarter Q3(f) at f + 3/4.
int UpscaleMid(const uint8_t* s, int n, int f);
int UpscaleQ1(const uint8_t* s, int n, int f);
int UpscaleQ3(const uint8_t* s, int n, int f);

// 2n samples: out[2k] = M(k - 1), out[2k + 1] = s[k]; out[2n - 2] = s[n - 1].
void UpscaleLine2x(const uint8_t* src, uint8_t* dst, int n);
void UpscaleLine2xAlt(const uint8_t* src, uint8_t* dst, int n);
// The 2x line, then 16 bytes of 0 (luma) or 8 bytes of 128 (chroma).
void UpscaleLine2xFilled(const uint8_t* src, uint8_t* dst, int n);
void UpscaleLine2xFilledChroma(const uint8_t* src, uint8_t* dst, int n);
// 3 outputs per 2 source samples (3 (n / 2) outputs).
void UpscaleLine3Over2(const uint8_t* src, uint8_t* dst, int n);
void UpscaleLine3Over2Chroma(const uint8_t* src, uint8_t* dst, int n);
// 4 outputs per 3 source samples; writes dn outputs (the source count is not used).
void UpscaleLine4Over3(const uint8_t* src, uint8_t* dst, int n, int dn);
// 15 outputs per 11 source samples (15 n / 11 outputs).
void UpscaleLine15Over11(const uint8_t* src, uint8_t* dst, int n);
// The 2x line at *dst, which then moves on by 2n bytes.
void UpscaleLine2xStream(const uint8_t* src, uint8_t** dst, int n);
void UpscaleLine2xStreamNt(const uint8_t* src, uint8_t** dst, int n);
// The generic path: the 4x line of two 2x passes, picked through this form's
// own index table (built by ScalePlanarFrameSimd).
void ScaleLineQuarterPlain(const uint8_t* src, uint8_t* dst, int m, int n);
// Filter blocks of 8 samples from f on: Q1, the copy, Q3 and M of each, as
// 16-bit values (QuarterFilters8) or bytes (row A: Q1 and copy, row B: Q3 and M).
void QuarterFilters8(const uint8_t* s, int n, int f, int16_t out[4][8]);
void QuarterFiltersRowA(const uint8_t* s, int n, int f, uint8_t q1[8], uint8_t copy[8]);
void QuarterFiltersRowB(const uint8_t* s, int n, int f, uint8_t q3[8], uint8_t mid[8]);
