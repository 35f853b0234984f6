/*
 * Turns packed rows with chroma in the even bytes and luma in the odd ones into planar 4:2:0 or
 * 4:2:2 while resizing them. Each row is split into per-thread work lines, then a scaler chosen
 * from the luma widths resizes luma and chroma alike. Height changes only by picking source rows,
 * never by interpolating between them. The fixed-ratio entries first test the width ratio, then
 * hand over to the general converters, decimate 15:11, or use the same row scalers. The work lines
 * must be fitted to the source width before a row is split or decimated.
 */
#include "picture/frame_converters.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/conversions.h"
#include "picture/line_decimators.h"
#include "picture/scaler_kernels.h"
#include "picture/scaling_conversions.h"

namespace {

// The taps are worked out anew on each call, in a scratch area, unlike the cached ones of the
// cubic scaler. A build without SSE2 takes the plain path whatever `simd` says.
void LineFixed(const FixedRatio& r, bool simd, uint8_t* out, const uint8_t* src, int n, int m) {
  if (n <= 0 || m <= 0) return;
#if defined(__SSE2__)
  if (simd) {
    ColumnTap* taps = reinterpret_cast<ColumnTap*>(ScalerScratch(4, sizeof(ColumnTap) * size_t(n)));
    FixedRatioTaps(r, n, m, taps);
    ScaleLineTapsSse2(out, src, n, taps);
    return;
  }
#endif
  (void)simd;
  ScaleRowFixedPlain(r, out, src, n, m);
}

// SSE2_ResampleLineCubic's own cache: the line tables as taps.
struct CubicTaps {
  std::vector<ColumnTap> taps;
  // Zero sizes mean nothing is built yet; they match no request, because empty lines return before
  // the lookup.
  int m = 0, n = 0;
};
thread_local CubicTaps tCubicTaps;

// Work lines of the converters (8,192 bytes each at least).
struct WorkLines {
  std::vector<uint8_t> y0, y1, u, v, u1, v1, out;
  void Fit(int width) {
    // Twice the width, because the 4:2:0 decimation path stores two luma lines back to back in y0.
    // The lines only grow, and all are resized together, so the size of y0 stands for the rest.
    const size_t n = std::max<size_t>(8192, size_t(width) * 2 + 32);
    if (y0.size() < n)
      for (auto* l : {&y0, &y1, &u, &v, &u1, &v1, &out}) l->resize(n);
  }
};
thread_local WorkLines tWork;

// Works on pairs of pixels, so an odd m leaves one luma sample without a source pair: it repeats
// its left neighbour, or is 0 when m is 1.
void SplitRow(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m) {
  for (int k = 0; k < m / 2; ++k) {
    u[k] = src[4 * k];
    y[2 * k] = src[4 * k + 1];
    v[k] = src[4 * k + 2];
    y[2 * k + 1] = src[4 * k + 3];
  }
  if (m & 1) y[m - 1] = m > 1 ? y[m - 2] : 0;
}

// The product is formed in 64 bits and the quotient rounded down: row 4 of 360 taken from 480 rows
// gives 1920 / 360 = 5.
inline int RowOf(int64_t i, int64_t num, int64_t den) { return den > 0 ? int(i * num / den) : 0; }

}  // namespace

void ScaleLine2To1Plain(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine2To1, false, out, src, n, m); }
void ScaleLine3To2Plain(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine3To2, false, out, src, n, m); }
void ScaleLine4To3Plain(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine4To3, false, out, src, n, m); }
void ScaleLine8To5Plain(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine8To5, false, out, src, n, m); }
void SSE2_ScaleLine2To1(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine2To1, true, out, src, n, m); }
void SSE2_ScaleLine3To2(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine3To2, true, out, src, n, m); }
void SSE2_ScaleLine4To3(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine4To3, true, out, src, n, m); }
void SSE2_ScaleLine8To5(uint8_t* out, const uint8_t* src, int n, int m) { LineFixed(kLine8To5, true, out, src, n, m); }

void SSE2_ResampleLineCubic(uint8_t* out, const uint8_t* src, int n, int m) {
  if (n <= 0 || m <= 0) return;
  CubicTaps& c = tCubicTaps;
  // Tables for (2m, 2n) hold the same positions, since doubling both sizes leaves every quotient
  // unchanged. A half-width chroma line can thus follow its luma line without a rebuild.
  if (!((c.m == m && c.n == n) || (c.m == 2 * m && c.n == 2 * n))) {
    // The line form's integer weights w1, w2, w3 combined into the row
    // form's triple give the same sum S for every input.
    int64_t d = (int64_t(m) - n) / 2;
    c.taps.resize(size_t(std::max(n, 1)));
    for (int i = 0; i < n; ++i) {
      // d / n is the source position, and starting d at (m - n) / 2 centres the samples. When
      // enlarging, the first d can be negative: m = 4, n = 8 starts at -2, giving k = 0 and x =
      // -0.25, then d = 2 gives x = 0.25.
      const int32_t k = std::clamp(int32_t(d / n), 0, m - 1);
      const float x = float(int32_t(d % n)) / float(n);
      const int32_t w1 = int32_t(x * 2184.0f), w2 = int32_t((x * x) * 6553.0f);
      const int32_t w3 = int32_t(((x * x) * x) * 10922.0f);
      const int32_t p1 = std::min(k + 1, m - 1);
      // At x = 0.5 the terms are 1092, 1638 and 1365, which combine to 2457, 16380 and -2457. The
      // middle weight nears 32761 as x approaches 1, just within int16_t.
      c.taps[size_t(i)] = ColumnTap{std::max(k - 1, 0), k, p1, std::min(k + 2, m - 1),
                                    CubicWeights{int16_t(7 * w1 - 4 * w2 + w3), int16_t(10 * w1 + 5 * w2 - 2 * w3),
                                                 int16_t(-2 * w1 - w2 + w3)}};
      d += m;
    }
    c.m = m;
    c.n = n;
  }
  // The test uses this call's n, not the cached one: a 1,440-sample luma line is copied sample by
  // sample, while its 720-sample chroma is still interpolated from the same tables.
  if (n > 720) {
    for (int i = 0; i < n; ++i) out[i] = src[c.taps[size_t(i)].c1];
    return;
  }
#if defined(__SSE2__)
  ScaleLineTapsSse2(out, src, n, c.taps.data());
#else
  ScaleLineTapsPlain(out, src, n, c.taps.data());
#endif
}

// A 720-sample source takes the cubic even at an exact ratio, so that test must come first. The
// others cross-multiply to stay exact: 640 to 400 is 8:5 because both products are 3200.
LineScalerKind ChooseLineScaler(int s, int o) {
  if (s == 720) return LineScalerKind::Cubic;
  if (s == 2 * o) return LineScalerKind::Ratio2To1;
  if (5 * s == 8 * o) return LineScalerKind::Ratio8To5;
  if (2 * s == 3 * o) return LineScalerKind::Ratio3To2;
  if (3 * s == 4 * o) return LineScalerKind::Ratio4To3;
  return LineScalerKind::Cubic;
}

void ScaleLineWith(LineScalerKind kind, uint8_t* out, const uint8_t* src, int n, int m) {
  const bool simd = ScalerSimd();
  switch (kind) {
    case LineScalerKind::Ratio2To1: LineFixed(kLine2To1, simd, out, src, n, m); break;
    case LineScalerKind::Ratio8To5: LineFixed(kLine8To5, simd, out, src, n, m); break;
    case LineScalerKind::Ratio3To2: LineFixed(kLine3To2, simd, out, src, n, m); break;
    case LineScalerKind::Ratio4To3: LineFixed(kLine4To3, simd, out, src, n, m); break;
    default:
      if (simd)
        SSE2_ResampleLineCubic(out, src, n, m);
      else
        ResampleLineCubic(out, src, n, m);
      break;
  }
}

// `pitch` is the distance to the second row of the pair, not necessarily the picture's pitch; 0
// uses the same row twice. The second luma line is written directly after the first, at y + ow.
void SSE2_UYVYRowPairScaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int ow, int pitch) {
  if (sw <= 0 || ow <= 0) return;
  WorkLines& w = tWork;
  w.Fit(sw);
  SplitRow(src, w.y0.data(), w.u.data(), w.v.data(), sw);
  SplitRow(src + pitch, w.y1.data(), w.u1.data(), w.v1.data(), sw);
  for (int k = 0; k < sw / 2; ++k) {
    // The mean rounds up: 100 and 101 give 101.
    w.u[size_t(k)] = uint8_t((w.u[size_t(k)] + w.u1[size_t(k)] + 1) >> 1);
    w.v[size_t(k)] = uint8_t((w.v[size_t(k)] + w.v1[size_t(k)] + 1) >> 1);
  }
  // Chosen once from the luma widths. Choosing again for chroma could differ: 720 to 360 is cubic,
  // but its chroma, 360 to 180, would pick 2:1.
  const LineScalerKind kind = ChooseLineScaler(sw, ow);
  ScaleLineWith(kind, y, w.y0.data(), ow, sw);
  ScaleLineWith(kind, y + ow, w.y1.data(), ow, sw);
  ScaleLineWith(kind, u, w.u.data(), ow / 2, sw / 2);
  ScaleLineWith(kind, v, w.v.data(), ow / 2, sw / 2);
}

void SSE2_UYVYRowScaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int ow) {
  if (sw <= 0 || ow <= 0) return;
  WorkLines& w = tWork;
  w.Fit(sw);
  SplitRow(src, w.y0.data(), w.u.data(), w.v.data(), sw);
  const LineScalerKind kind = ChooseLineScaler(sw, ow);
  ScaleLineWith(kind, y, w.y0.data(), ow, sw);
  ScaleLineWith(kind, u, w.u.data(), ow / 2, sw / 2);
  ScaleLineWith(kind, v, w.v.data(), ow / 2, sw / 2);
}

void SSE2_UYVYToYUV420Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                             int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  // Rows go in pairs sharing one chroma row, so an odd last output row is not written.
  for (int i = 0; i + 1 < oh; i += 2) {
    int start = 0, apart = 1;
    if (sh == oh) {
      start = i;
    } else if (sh == 2 * oh) {
      // At half height every second source row is used: output rows 2 and 3 come from source rows
      // 4 and 6.
      start = 2 * i;
      apart = 2;
    } else {
      start = RowOf(i, sh, oh);
    }
    // Moves a pair that would run past the bottom up to the last rows. If the source is still too
    // short, as with a single row, the next line makes both rows of the pair the same one.
    if (start + apart > sh - 1) start = std::max(sh - 1 - apart, 0);
    if (start + apart > sh - 1) apart = 0;
    SSE2_UYVYRowPairScaled(src + size_t(start) * pitch, y + size_t(i) * ow, u + size_t(i / 2) * (ow / 2),
                           v + size_t(i / 2) * (ow / 2), sw, ow, apart * pitch);
  }
}

void SSE2_UYVYToYUV422Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                             int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  for (int i = 0; i < oh; ++i) {
    // Rows are repeated or skipped as needed: doubling the height reads source row 0 for output
    // rows 0 and 1.
    const int s = sh == oh ? i : (sh == 2 * oh ? 2 * i : RowOf(i, sh, oh));
    SSE2_UYVYRowScaled(src + size_t(std::min(s, sh - 1)) * pitch, y + size_t(i) * ow, u + size_t(i) * (ow / 2),
                       v + size_t(i) * (ow / 2), sw, ow);
  }
}

bool ScaledFixedHasPath(int sw, int ow, bool is422) {
  if (sw <= 0) return false;
  // The truncated ratio in 256ths lets nearby widths share a key: exactly 11/15 gives 187.7, hence
  // 187, and 2/3 gives 170. The 8:5 key, 160, is accepted for 4:2:0 only.
  const int key = ow * 256 / sw;
  switch (key) {
    case 125: case 128: case 170: case 187: case 192: return true;
    case 160: return !is422;
    default: return false;
  }
}

namespace {

// One line decimated 15:11 into out (n outputs): what the decimator leaves
// short is completed with black.
void Decimate1511(uint8_t* out, const uint8_t* src, int m, int n, uint8_t black) {
  // The decimator is not told n, so it writes to a work line and at most n samples are copied on.
  // The caller must have called Fit first.
  uint8_t* line = tWork.out.data();
  const int written = DecimateLine15To11(src, line, m);
  const int copied = std::min(written, n);
  std::memcpy(out, line, size_t(std::max(copied, 0)));
  if (copied < n) std::memset(out + std::max(copied, 0), black, size_t(n - std::max(copied, 0)));
}

}  // namespace

void SSE2_UYVYToYUV420ScaledFixed(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh,
                                  int ow, int oh, int pitch) {
  if (!ScaledFixedHasPath(sw, ow, false)) {
    UYVYToYUV420Scaled(src, y, u, v, sw, sh, ow, oh, pitch);
    return;
  }
  // Doubling the pitch skips every other source row. Other heights are not scaled: rows are taken
  // one for one from the top, and output rows beyond the source height stay untouched.
  if (sh == 2 * oh) pitch *= 2;
  const int rows = std::min(sh, oh);
  const bool decimate = ow * 256 / sw == 187;
  WorkLines& w = tWork;
  w.Fit(sw);
  const RowPairToPlanarFn pair = ConversionSlot<RowPairToPlanarFn>(kSlotUYVYRowPairToYUV420);
  for (int k = 0; k < rows / 2; ++k) {
    const uint8_t* s = src + size_t(2 * k) * pitch;
    uint8_t* dy = y + size_t(2 * k) * ow;
    uint8_t* du = u + size_t(k) * (ow / 2);
    uint8_t* dv = v + size_t(k) * (ow / 2);
    if (decimate) {
      // Two rows split with their chroma averaged, then each line 15:11.
      std::vector<uint8_t>& l = w.y0;
      // Both luma lines land in the one buffer, the second starting at sw, where the second
      // decimation below reads it.
      pair(s, l.data(), w.u.data(), w.v.data(), pitch, sw);
      Decimate1511(dy, l.data(), sw, ow, 0);
      Decimate1511(dy + ow, l.data() + sw, sw, ow, 0);
      // Missing chroma is filled with 128, the neutral value, whereas luma is filled with 0.
      Decimate1511(du, w.u.data(), sw / 2, ow / 2, 128);
      Decimate1511(dv, w.v.data(), sw / 2, ow / 2, 128);
    } else {
      SSE2_UYVYRowPairScaled(s, dy, du, dv, sw, ow, pitch);
    }
  }
}

void SSE2_UYVYToYUV422ScaledFixed(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh,
                                  int ow, int oh, int pitch) {
  if (!ScaledFixedHasPath(sw, ow, true)) {
    UYVYToYUV422Scaled(src, y, u, v, sw, sh, ow, oh, pitch);
    return;
  }
  // As in the 4:2:0 form, half height drops alternate rows and any other height is cropped or left
  // short.
  if (sh == 2 * oh) pitch *= 2;
  const int rows = std::min(sh, oh);
  const bool decimate = ow * 256 / sw == 187;
  WorkLines& w = tWork;
  w.Fit(sw);
  const RowToPlanarFn row = ConversionSlot<RowToPlanarFn>(kSlotUYVYRowToPlanar);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = src + size_t(r) * pitch;
    uint8_t* dy = y + size_t(r) * ow;
    uint8_t* du = u + size_t(r) * (ow / 2);
    uint8_t* dv = v + size_t(r) * (ow / 2);
    if (decimate) {
      // Each output row keeps its own chroma here, so one row is split at a time and nothing is
      // averaged.
      row(s, w.y0.data(), w.u.data(), w.v.data(), sw);
      Decimate1511(dy, w.y0.data(), sw, ow, 0);
      Decimate1511(du, w.u.data(), sw / 2, ow / 2, 128);
      Decimate1511(dv, w.v.data(), sw / 2, ow / 2, 128);
    } else {
      SSE2_UYVYRowScaled(s, dy, du, dv, sw, ow);
    }
  }
}
