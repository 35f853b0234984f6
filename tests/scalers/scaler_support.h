// Shared by the scaler tests: planes of exactly the size a scaler may touch
// (AddressSanitizer reports any byte outside), test pictures, libswscale's
// bicubic scaler as the reference, PSNR, and the kernel form switch.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/cpu_info.h"
#include "picture/cubic.h"
#include "picture/scaler_kernels.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace scalers_test {

using Plane = std::vector<uint8_t>;

// A smooth picture (gradients and slow waves, values within 16..235).
inline Plane Smooth(int w, int h, int seed = 0) {
  Plane p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = 125 + 40 * std::sin((x + 7 * seed) / 23.0) * std::cos((y + 3 * seed) / 19.0) +
                       30.0 * x / w - 20.0 * y / h + 15 * std::sin((x + y) / 41.0) +
                       12 * std::sin(x / 4.0) * std::sin(y / 5.0);
      p[size_t(y) * w + x] = uint8_t(std::lround(std::fmin(235, std::fmax(16, v))));
    }
  return p;
}

inline Plane Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p(n);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

// Rows of one value each: row r holds f(r).
template <class F>
Plane RowValues(int w, int h, F f) {
  Plane p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t(f(y));
  return p;
}

// libswscale's bicubic scale of one plane.
inline Plane SwsBicubic(const Plane& src, int sw, int sh, int dw, int dh) {
  SwsContext* ctx = sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  Plane out(size_t(dw) * dh);
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int inStride[4] = {sw, 0, 0, 0};
  uint8_t* o[4] = {out.data(), nullptr, nullptr, nullptr};
  const int oStride[4] = {dw, 0, 0, 0};
  sws_scale(ctx, in, inStride, 0, sh, o, oStride);
  sws_freeContext(ctx);
  return out;
}

// PSNR of a w x h area of a (pitch pa) against b (pitch pb).
inline double Psnr(const uint8_t* a, int pa, const uint8_t* b, int pb, int w, int h) {
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = double(a[size_t(y) * pa + x]) - double(b[size_t(y) * pb + x]);
      se += d * d;
    }
  const double mse = se / (double(w) * h);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Runs the body with the plain kernels, then the SSE2 forms, then (where the
// processor has them) the AVX2 forms; body(true) for both wide sets, so a
// caller that keeps one result per value compares the plain kernels with the
// last wide set (the kernel harness checks each wide form by itself).
struct Forms {
  ~Forms() {
    SetScalerSimd(saved);
#if defined(__SSE2__)
    InstallWideScalerForms(savedWide);
#endif
  }
  bool saved = ScalerSimd();
#if defined(__SSE2__)
  ScalerWideForms savedWide = WideScalerForms();
#endif
};
template <class F>
void ForEachForm(F body) {
  Forms keep;
  SetScalerSimd(false);
  {
    SCOPED_TRACE("plain forms");
    body(false);
  }
  SetScalerSimd(true);
#if defined(__SSE2__)
  InstallWideScalerForms(kSse2ScalerForms);
#endif
  {
    SCOPED_TRACE("SSE2 forms");
    body(true);
  }
#ifdef QV_X86_KERNELS
  if (ProcessorFeatures() & kCpuAvx2) {
    InstallWideScalerForms(kAvx2ScalerForms);
    SCOPED_TRACE("AVX2 forms");
    body(true);
  }
#endif
}

}  // namespace scalers_test
