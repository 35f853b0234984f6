// The output resize (720 x 480 into a 1,920 x 1,080 output) and the
// 720-to-1080 up-conversion (1,280 x 720 into 1,920 x 1,080) beside
// libswscale's bicubic scaler writing the same output width, in milliseconds
// per picture. The resize pillar-boxes a 720-wide picture into the middle
// 1,440 columns of a 1,080-line output (libswscale's pair: 1,440 x 1,080), or
// with the wide-screen flag fills all 1,920 (its pair: 1,920 x 1,080). Run by
// hand:
//   bench_scalers --benchmark_min_time=1
// Arguments: 2 = the AVX2 forms (as the program runs on AVX2 processors),
// 1 = the SSE2 forms, 0 = the plain forms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/cpu_info.h"
#include "picture/cubic.h"
#include "picture/output_resize.h"
#include "picture/scaler_kernels.h"
#include "picture/upconvert.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct Yuv420 {
  Yuv420(int w, int h) : w(w), h(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        y[size_t(r) * w + x] = uint8_t(128 + 60 * std::sin(x / 13.0) * std::cos(r / 11.0) + (x * 7 + r * 3) % 17);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = uint8_t(100 + i % 37);
      v[i] = uint8_t(150 - i % 29);
    }
  }
  int w, h;
  std::vector<uint8_t> y, u, v;
};

void Forms(benchmark::State& state) {
  const int level = int(state.range(0));
  if (level == 2 && !(ProcessorFeatures() & kCpuAvx2)) {
    state.SkipWithError("no AVX2");
    return;
  }
  SetScalerSimd(level != 0);
  InstallWideScalerForms(level == 2 ? kAvx2ScalerForms : kSse2ScalerForms);
  state.SetLabel(level == 2 ? "AVX2 forms" : (level ? "SSE2 forms" : "plain forms"));
}

// The resize into a 1,920 x 1,080 output; `wide` sets the wide-screen flag.
void ResizeOutput(benchmark::State& state, bool wide) {
  Forms(state);
  const std::atomic<int32_t> wideFlag{wide ? 1 : 0};
  BindWideFlag(&wideFlag);
  const Yuv420 src(720, 480);
  Yuv420 dst(1920, 1080);
  for (auto _ : state) {
    ResizeOutputPicture(dst.y.data(), dst.u.data(), dst.v.data(), 1920, 1080, src.y.data(), src.u.data(),
                        src.v.data(), 720, 480, 0);
    benchmark::ClobberMemory();
  }
  const int written = 1920 - 2 * OutputResizePillar();
  BindWideFlag(nullptr);
  SetScalerSimd(true);
  if (written != (wide ? 1920 : 1440)) state.SkipWithError("the picture is not the width its name says");
}
// 720 x 480 into the middle 1,440 x 1,080 of the output (pillars left as they are).
void BM_ResizeOutput_720x480_To_1440x1080_Pillarboxed(benchmark::State& state) { ResizeOutput(state, false); }
// 720 x 480 across the whole 1,920 x 1,080 (the wide-screen flag).
void BM_ResizeOutput_720x480_To_1920x1080_Wide(benchmark::State& state) { ResizeOutput(state, true); }
BENCHMARK(BM_ResizeOutput_720x480_To_1440x1080_Pillarboxed)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeOutput_720x480_To_1920x1080_Wide)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Upconvert_1280x720_To_1920x1080(benchmark::State& state) {
  Forms(state);
  const Yuv420 a(1280, 720), b(1280, 720);
  Yuv420 dst(1920, 1080);
  for (auto _ : state) {
    Upconvert720To1080(dst.y.data(), dst.u.data(), dst.v.data(), 1920, 1080, a.y.data(), a.u.data(), a.v.data(),
                       b.y.data(), b.u.data(), b.v.data(), 1280, 720, 0);
    benchmark::ClobberMemory();
  }
  SetScalerSimd(true);
}
BENCHMARK(BM_Upconvert_1280x720_To_1920x1080)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// libswscale's bicubic scaler, planar 4:2:0 to planar 4:2:0.
void Swscale(benchmark::State& state, int sw, int sh, int dw, int dh) {
  const Yuv420 src(sw, sh);
  Yuv420 dst(dw, dh);
  SwsContext* ctx =
      sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const uint8_t* in[4] = {src.y.data(), src.u.data(), src.v.data(), nullptr};
  const int inStride[4] = {sw, sw / 2, sw / 2, 0};
  uint8_t* out[4] = {dst.y.data(), dst.u.data(), dst.v.data(), nullptr};
  const int outStride[4] = {dw, dw / 2, dw / 2, 0};
  for (auto _ : state) {
    sws_scale(ctx, in, inStride, 0, sh, out, outStride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  state.SetLabel("libswscale bicubic");
}
void BM_Swscale_720x480_To_1440x1080(benchmark::State& state) { Swscale(state, 720, 480, 1440, 1080); }
void BM_Swscale_720x480_To_1920x1080(benchmark::State& state) { Swscale(state, 720, 480, 1920, 1080); }
void BM_Swscale_1280x720_To_1920x1080(benchmark::State& state) { Swscale(state, 1280, 720, 1920, 1080); }
BENCHMARK(BM_Swscale_720x480_To_1440x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale_720x480_To_1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale_1280x720_To_1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
