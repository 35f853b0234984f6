#include "output/row_scalers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace output_rows {
namespace {

// Catmull-Rom weights for 256 fractional positions, in 1/256 units; each set
// sums to exactly 256 so flat areas pass unchanged.
struct CubicWeights {
  int w[256][4];
  CubicWeights() {
    for (int f = 0; f < 256; ++f) {
      double t = f / 256.0;
      double a = (-t + 2 * t * t - t * t * t) / 2;
      double c = (t + 4 * t * t - 3 * t * t * t) / 2;
      double d = (-t * t + t * t * t) / 2;
      w[f][0] = int(std::lround(a * 256));
      w[f][2] = int(std::lround(c * 256));
      w[f][3] = int(std::lround(d * 256));
      w[f][1] = 256 - w[f][0] - w[f][2] - w[f][3];
    }
  }
};
const CubicWeights& Weights() {
  static const CubicWeights weights;
  return weights;
}

inline uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Source row index and fraction (1/256) of output row i.
inline void Position(int i, int outRows, int srcRows, int phase, int* index, int* frac) {
  int64_t num = int64_t(phase) + int64_t(i) * srcRows;
  int64_t whole = num / outRows;
  int64_t rest = num % outRows;
  if (rest < 0) {
    rest += outRows;
    whole -= 1;
  }
  *index = int(whole);
  *frac = int((rest * 256) / outRows);
}

inline int ClampRow(int r, int rows) { return r < 0 ? 0 : (r >= rows ? rows - 1 : r); }

template <class Limit>
void ScaleRows(uint8_t* dst, const uint8_t* src, int rowBytes, int dstStep, int srcStep,
               int outRows, int srcRows, int phase, int count, Limit limit) {
  if (outRows <= 0 || srcRows <= 0 || rowBytes <= 0) return;
  if (count < 0 || count > outRows) count = outRows;
  const CubicWeights& cw = Weights();
  for (int i = 0; i < count; ++i) {
    int index, frac;
    Position(i, outRows, srcRows, phase, &index, &frac);
    const uint8_t* r0 = src + size_t(ClampRow(index - 1, srcRows)) * srcStep;
    const uint8_t* r1 = src + size_t(ClampRow(index, srcRows)) * srcStep;
    const uint8_t* r2 = src + size_t(ClampRow(index + 1, srcRows)) * srcStep;
    const uint8_t* r3 = src + size_t(ClampRow(index + 2, srcRows)) * srcStep;
    const int* w = cw.w[frac];
    uint8_t* out = dst + size_t(i) * dstStep;
    for (int x = 0; x < rowBytes; ++x) {
      int v = (w[0] * r0[x] + w[1] * r1[x] + w[2] * r2[x] + w[3] * r3[x] + 128) >> 8;
      out[x] = limit(i, x, Clamp8(v), out[x]);
    }
  }
}

}  // namespace

void ScaleLinesCubicStrided(uint8_t* dst, const uint8_t* src, int rowBytes, int dstStep,
                            int srcStep, int outRows, int srcRows, int phase, int count) {
  ScaleRows(dst, src, rowBytes, dstStep, srcStep, outRows, srcRows, phase, count,
            [](int, int, uint8_t v, uint8_t) { return v; });
}

void ScaleLinesCubicClamped(uint8_t* dst, const uint8_t* src, int rowBytes, int step, int outRows,
                            int srcRows, int phase, const uint8_t* ref, int count) {
  ScaleRows(dst, src, rowBytes, step, step, outRows, srcRows, phase, count,
            [&](int i, int x, uint8_t v, uint8_t old) {
              uint8_t r = ref[size_t(i) * step + x];
              uint8_t lo = std::min(old, r), hi = std::max(old, r);
              return std::clamp(v, lo, hi);
            });
}

void ScaleLinesCubicClampedPair(uint8_t* dst, const uint8_t* src, int rowBytes, int step,
                                int outRows, int srcRows, int phase, const uint8_t* ref1,
                                const uint8_t* ref2, int count) {
  ScaleRows(dst, src, rowBytes, step, step, outRows, srcRows, phase, count,
            [&](int i, int x, uint8_t v, uint8_t old) {
              uint8_t a = ref1[size_t(i) * step + x], b = ref2[size_t(i) * step + x];
              uint8_t lo = std::min({old, a, b}), hi = std::max({old, a, b});
              return std::clamp(v, lo, hi);
            });
}

void ScalePlane(uint8_t* dst, int dstWidth, int dstHeight, int dstPitch, const uint8_t* src,
                int srcWidth, int srcHeight, int srcPitch) {
  if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
  // Vertical pass into a work plane at the source width, then horizontal.
  std::vector<uint8_t> rows(size_t(srcWidth) * dstHeight);
  ScaleLinesCubicStrided(rows.data(), src, srcWidth, srcWidth, srcPitch, dstHeight, srcHeight, 0);
  const CubicWeights& cw = Weights();
  std::vector<int> index(dstWidth), frac(dstWidth);
  for (int x = 0; x < dstWidth; ++x) Position(x, dstWidth, srcWidth, 0, &index[x], &frac[x]);
  for (int y = 0; y < dstHeight; ++y) {
    const uint8_t* s = rows.data() + size_t(y) * srcWidth;
    uint8_t* d = dst + size_t(y) * dstPitch;
    for (int x = 0; x < dstWidth; ++x) {
      const int* w = cw.w[frac[x]];
      int i = index[x];
      int v = w[0] * s[ClampRow(i - 1, srcWidth)] + w[1] * s[ClampRow(i, srcWidth)] +
              w[2] * s[ClampRow(i + 1, srcWidth)] + w[3] * s[ClampRow(i + 2, srcWidth)];
      d[x] = Clamp8((v + 128) >> 8);
    }
  }
}

void ScalePlanarFrame(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy,
                      uint8_t* du, uint8_t* dv, int dstWidth, int dstHeight, int srcWidth,
                      int srcHeight, int srcPitch, int colorSpace) {
  ScalePlane(dy, dstWidth, dstHeight, dstWidth, sy, srcWidth, srcHeight, srcPitch);
  int sch = colorSpace == 1 ? srcHeight : srcHeight / 2;
  int dch = colorSpace == 1 ? dstHeight : dstHeight / 2;
  ScalePlane(du, dstWidth / 2, dch, dstWidth / 2, su, srcWidth / 2, sch, srcPitch / 2);
  ScalePlane(dv, dstWidth / 2, dch, dstWidth / 2, sv, srcWidth / 2, sch, srcPitch / 2);
}

void Upconvert720To1080(uint8_t* dy, uint8_t* du, uint8_t* dv, int dstWidth, int dstHeight,
                        const uint8_t* y1, const uint8_t* u1, const uint8_t* v1,
                        const uint8_t* y2, const uint8_t* u2, const uint8_t* v2, int srcWidth,
                        int srcHeight, int colorSpace) {
  if (srcWidth != 960 && srcWidth != 1280) return;
  if (dstWidth <= 0 || dstHeight < 2 || srcHeight <= 0) return;
  const int fieldRows = dstHeight / 2;
  auto weave = [&](uint8_t* dst, int dw, const uint8_t* a, const uint8_t* b, int sw, int sh,
                   int outRows) {
    // Each picture: vertical scale to the field's rows at the source width,
    // then horizontal scale into every second row of the destination.
    std::vector<uint8_t> field(size_t(sw) * outRows);
    ScaleLinesCubicStrided(field.data(), a, sw, sw, sw, outRows, sh, 0);
    ScalePlane(dst, dw, outRows, 2 * dw, field.data(), sw, outRows, sw);
    // The second field sits half an output row lower.
    ScaleLinesCubicStrided(field.data(), b, sw, sw, sw, outRows, sh, sh / 2);
    ScalePlane(dst + dw, dw, outRows, 2 * dw, field.data(), sw, outRows, sw);
  };
  weave(dy, dstWidth, y1, y2, srcWidth, srcHeight, fieldRows);
  int sch = colorSpace == 1 ? srcHeight : srcHeight / 2;
  int dch = colorSpace == 1 ? dstHeight : dstHeight / 2;
  weave(du, dstWidth / 2, u1, u2, srcWidth / 2, sch, dch / 2);
  weave(dv, dstWidth / 2, v1, v2, srcWidth / 2, sch, dch / 2);
}

}  // namespace output_rows
