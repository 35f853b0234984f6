/*
 * Turns tap sets into scaled bytes. A fixed ratio is either expanded into taps for the SSE2 code
 * or worked out output by output in plain code, with the same columns and weights both ways. The
 * wide routines are reached through three process-wide atomic pointers that can be swapped at run
 * time, while ScalerSimd() decides at each call whether they are used.
 */
#include "picture/scaler_kernels.h"

#include <algorithm>
#include <atomic>

using namespace cubic_fixed;

// The four enlarging ratios put output i at (i + 1/2) x step / period, with no half sample taken
// off. For 3 per 2, outputs 0, 1 and 2 fall at 1/6, 5/6 and 1 1/2, hence offsets 0, 0, 1.
const FixedRatio kRatio2x{2, 1, {0, 0}, {k1_4, k3_4}};
const FixedRatio kRatio3Over2{3, 2, {0, 0, 1}, {k1_6, k5_6, k1_2}};
const FixedRatio kRatio4Over3{4, 3, {0, 1, 1, 2}, {k3_8, k1_8, k7_8, k5_8}};
const FixedRatio kRatio8Over5{8, 5, {0, 0, 1, 2, 2, 3, 4, 4},
                              {k5_16, k15_16, k9_16, k3_16, k13_16, k7_16, k1_16, k11_16}};
// Output i at source position (i + 1/2) x ratio - 1/2.
const FixedRatio kLine2To1{1, 2, {0}, {k1_2}};
const FixedRatio kLine3To2{2, 3, {0, 1}, {k1_4, k3_4}};
const FixedRatio kLine4To3{3, 4, {0, 1, 2}, {k1_6, k1_2, k5_6}};
const FixedRatio kLine8To5{5, 8, {0, 1, 3, 5, 6}, {k3_10, k9_10, k1_2, k1_10, k7_10}};

#if defined(__SSE2__)
const ScalerWideForms kSse2ScalerForms{&CubicRowsKernelSse2, &CubicRowsKernelRunSse2, &ScaleColumnsTapsSse2};

namespace {
// The initial values make the SSE2 forms usable before anything is installed.
struct WideForms {
  std::atomic<decltype(&CubicRowsKernelSse2)> rows{&CubicRowsKernelSse2};
  std::atomic<decltype(&CubicRowsKernelRunSse2)> rowsRun{&CubicRowsKernelRunSse2};
  std::atomic<decltype(&ScaleColumnsTapsSse2)> columns{&ScaleColumnsTapsSse2};
};
WideForms& Wide() {
  static WideForms forms;
  return forms;
}
}  // namespace

// The three loads are separate, so a call that overlaps an install may return a mix of old and new
// forms. That is harmless only while the forms give identical bytes.
ScalerWideForms WideScalerForms() {
  WideForms& w = Wide();
  return {w.rows.load(std::memory_order_relaxed), w.rowsRun.load(std::memory_order_relaxed),
          w.columns.load(std::memory_order_relaxed)};
}
void InstallWideScalerForms(const ScalerWideForms& forms) {
  WideForms& w = Wide();
  w.rows.store(forms.rows, std::memory_order_relaxed);
  w.rowsRun.store(forms.rowsRun, std::memory_order_relaxed);
  w.columns.store(forms.columns, std::memory_order_relaxed);
}
#endif

namespace {
inline int32_t Clamp(int64_t v, int hi) { return int32_t(v < 0 ? 0 : (v > hi ? hi : v)); }
}  // namespace

// With 4 per 3, output 5 has t = 1 and k = 1 * 3 + 1 = 4, so it reads columns 3, 4, 5 and 6; for m
// = 6 the last is clamped to 5. The caller must pass m > 0, or the upper bound turns negative.
void FixedRatioTaps(const FixedRatio& r, int n, int m, ColumnTap* taps) {
  for (int j = 0; j < n; ++j) {
    const int t = j % r.period;
    const int64_t k = int64_t(j / r.period) * r.step + r.offset[t];
    taps[j] = ColumnTap{Clamp(k - 1, m - 1), Clamp(k, m - 1), Clamp(k + 1, m - 1), Clamp(k + 2, m - 1), r.w[t]};
  }
}

void ScaleRowFixedPlain(const FixedRatio& r, uint8_t* dst, const uint8_t* src, int n, int m) {
  if (n <= 0 || m <= 0) return;
  for (int j = 0; j < n; ++j) {
    const int t = j % r.period;
    const int64_t k = int64_t(j / r.period) * r.step + r.offset[t];
    dst[j] = CubicSample(src[Clamp(k - 1, m - 1)], src[Clamp(k, m - 1)], src[Clamp(k + 1, m - 1)],
                         src[Clamp(k + 2, m - 1)], r.w[t]);
  }
}

void ScaleRowsFixed(const FixedRatio& r, uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                    int rows, int n, int m) {
  if (n <= 0 || m <= 0 || rows <= 0) return;
#if defined(__SSE2__)
  if (ScalerSimd()) {
    ColumnTap* taps = reinterpret_cast<ColumnTap*>(ScalerScratch(2, sizeof(ColumnTap) * size_t(n)));
    FixedRatioTaps(r, n, m, taps);
    // A few rows go line by line; more go through the transposing engine.
    if (rows < 4) {
      for (int i = 0; i < rows; ++i)
        ScaleLineTapsSse2(dst + size_t(i) * dstPitch, src + size_t(i) * srcPitch, n, taps);
    } else {
      WideScalerForms().columns(dst, dstPitch, src, srcPitch, m, rows, n, taps);
    }
    return;
  }
#endif
  for (int i = 0; i < rows; ++i)
    ScaleRowFixedPlain(r, dst + size_t(i) * dstPitch, src + size_t(i) * srcPitch, n, m);
}

// Indexes are used unchecked, so the taps must already be clamped to the source line.
void ScaleLineTapsPlain(uint8_t* out, const uint8_t* src, int n, const ColumnTap* taps) {
  for (int i = 0; i < n; ++i) {
    const ColumnTap& t = taps[i];
    out[i] = CubicSample(src[t.c0], src[t.c1], src[t.c2], src[t.c3], t.w);
  }
}

void ScaleColumnsTapsPlain(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m, int rows,
                           int n, const ColumnTap* taps) {
  (void)m;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = src + size_t(r) * srcPitch;
    uint8_t* d = dst + size_t(r) * dstPitch;
    for (int i = 0; i < n; ++i) {
      const ColumnTap& t = taps[i];
      d[i] = CubicSample(s[t.c0], s[t.c1], s[t.c2], s[t.c3], t.w);
    }
  }
}

void ScaleColumnsTaps(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m, int rows, int n,
                      const ColumnTap* taps) {
  if (n <= 0 || m <= 0 || rows <= 0) return;
#if defined(__SSE2__)
  if (ScalerSimd()) {
    WideScalerForms().columns(dst, dstPitch, src, srcPitch, m, rows, n, taps);
    return;
  }
#endif
  ScaleColumnsTapsPlain(dst, dstPitch, src, srcPitch, m, rows, n, taps);
}
