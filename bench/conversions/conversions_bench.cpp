// Plain ConversionTable kernels against libyuv's matching conversions on one
// 1920x1080 picture. Run by hand:
//   bench_conversions --benchmark_min_time=0.5
// Each pair reports the same picture through our slot and through libyuv.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libyuv/convert_from.h"
#include "libyuv/planar_functions.h"
#include "picture/conversions.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

struct Picture {
  Picture() : y(size_t(kW) * kH), u(size_t(kW / 2) * kH), v(size_t(kW / 2) * kH), dst(size_t(4) * kW * kH) {
    std::mt19937 rng(1);
    for (auto* p : {&y, &u, &v}) {
      for (auto& b : *p) b = uint8_t(rng());
    }
    dy.resize(size_t(kW) * kH);
    du.resize(size_t(kW / 2) * kH / 2);
    dv.resize(size_t(kW / 2) * kH / 2);
  }
  std::vector<uint8_t> y, u, v, dst, dy, du, dv;
};

Picture& Pic() {
  static Picture p;
  return p;
}

void Done(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void PlanarSlot(benchmark::State& state, int slot, int bpp) {
  Picture& p = Pic();
  const PlanarToPackedFn f = PlanarToPackedAt(slot);
  for (auto _ : state) {
    f(p.y.data(), p.u.data(), p.v.data(), p.dst.data(), kW, kH, kW, kH, bpp * kW);
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_Slot00_CopyYUV420ToSurface(benchmark::State& state) {
  Picture& p = Pic();
  const CopyToSurfaceFn f = ConversionAt<kSlotCopyYUV420ToSurface>();
  for (auto _ : state) {
    f(p.y.data(), p.u.data(), p.v.data(), p.dy.data(), p.du.data(), p.dv.data(), kW, kH, kW, kH, kW);
    benchmark::ClobberMemory();
  }
  Done(state);
}
void BM_Slot00_libyuv_I420Copy(benchmark::State& state) {
  Picture& p = Pic();
  for (auto _ : state) {
    libyuv::I420Copy(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.dy.data(), kW, p.du.data(),
                     kW / 2, p.dv.data(), kW / 2, kW, kH);
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_Slot01_YUV420ToYUY2(benchmark::State& s) { PlanarSlot(s, kSlotYUV420ToYUY2, 2); }
void BM_Slot01_libyuv_I420ToYUY2(benchmark::State& state) {
  Picture& p = Pic();
  for (auto _ : state) {
    libyuv::I420ToYUY2(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.dst.data(), 2 * kW, kW, kH);
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_Slot02_YUV422ToYUY2(benchmark::State& s) { PlanarSlot(s, kSlotYUV422ToYUY2, 2); }
void BM_Slot02_libyuv_I422ToYUY2(benchmark::State& state) {
  Picture& p = Pic();
  for (auto _ : state) {
    libyuv::I422ToYUY2(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.dst.data(), 2 * kW, kW, kH);
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_Slot04_YUV420ToUYVY(benchmark::State& s) { PlanarSlot(s, kSlotYUV420ToUYVY, 2); }
void BM_Slot04_libyuv_I420ToUYVY(benchmark::State& state) {
  Picture& p = Pic();
  for (auto _ : state) {
    libyuv::I420ToUYVY(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.dst.data(), 2 * kW, kW, kH);
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_Slot06_YUV420ToDib24(benchmark::State& s) { PlanarSlot(s, kSlotYUV420ToDib24, 3); }
void BM_Slot06_libyuv_I420ToRGB24(benchmark::State& state) {
  Picture& p = Pic();
  for (auto _ : state) {
    // libyuv's RGB24 is B, G, R in memory; a negative height writes bottom-up.
    libyuv::I420ToRGB24(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.dst.data(), 3 * kW, kW, -kH);
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_Slot09_YUV420ToXRGB(benchmark::State& s) { PlanarSlot(s, kSlotYUV420ToXRGB, 4); }
void BM_Slot09_libyuv_I420ToARGB(benchmark::State& state) {
  Picture& p = Pic();
  for (auto _ : state) {
    libyuv::I420ToARGB(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.dst.data(), 4 * kW, kW, kH);
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_Slot33_YUV420ToYUY2Interp(benchmark::State& s) { PlanarSlot(s, kSlotYUV420ToYUY2Interp, 2); }
void BM_Slot33_libyuv_I420ToYUY2(benchmark::State& s) { BM_Slot01_libyuv_I420ToYUY2(s); }

}  // namespace

BENCHMARK(BM_Slot00_CopyYUV420ToSurface)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot00_libyuv_I420Copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot01_YUV420ToYUY2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot01_libyuv_I420ToYUY2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot02_YUV422ToYUY2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot02_libyuv_I422ToYUY2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot04_YUV420ToUYVY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot04_libyuv_I420ToUYVY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot06_YUV420ToDib24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot06_libyuv_I420ToRGB24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot09_YUV420ToXRGB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot09_libyuv_I420ToARGB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot33_YUV420ToYUY2Interp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Slot33_libyuv_I420ToYUY2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
