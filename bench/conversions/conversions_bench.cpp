// ConversionTable slots against libyuv's matching conversions on 1920x1080
// pictures, cold: every buffer the call touches is flushed from the caches
// before each iteration (outside the timing), as a picture that arrives
// from the decoder or leaves for the display would be. Run by hand:
//   bench_conversions --benchmark_min_time=0.5 --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true
// Each slot runs four ways: the form this processor's set-up installs
// ("slot"), the form the cascade installs when it stops at SSE2 ("sse2"),
// the plain kernel ("plain") and libyuv ("libyuv"); libyuv's arithmetic
// differs (rounding, coefficients), its work is the same.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/kernel_dispatch.h"
#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/convert_from.h"
#include "libyuv/convert_from_argb.h"
#include "libyuv/planar_functions.h"
#include "picture/conversions.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

struct Buffer {
  explicit Buffer(size_t n) : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {
    std::mt19937 rng{static_cast<uint32_t>(n)};
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(rng());
  }
  ~Buffer() { std::free(data); }
  void Flush() const {
    for (size_t i = 0; i < size; i += 64) _mm_clflush(data + i);
  }
  size_t size;
  uint8_t* data;
};

struct Pictures {
  Buffer y{size_t(kW) * kH}, u{size_t(kW / 2) * kH}, v{size_t(kW / 2) * kH};
  Buffer packed{size_t(4) * kW * kH};
  Buffer dy{size_t(kW) * kH}, du{size_t(kW / 2) * kH}, dv{size_t(kW / 2) * kH};
  void Flush() const {
    for (const Buffer* b : {&y, &u, &v, &packed, &dy, &du, &dv}) b->Flush();
    _mm_mfence();
  }
};
Pictures& Pic() {
  static Pictures p;
  return p;
}

// The plain kernels and the installed forms of every slot, read once.
struct Tables {
  struct Level {
    CopyToSurfaceFn copy;
    PlanarToPackedFn toPacked[kConversionTableSlots];
    PackedToPlanarFn toPlanar[kConversionTableSlots];
    void Read() {
      copy = ConversionAt<kSlotCopyYUV420ToSurface>();
      for (int s = 0; s < kConversionTableSlots; ++s) {
        toPacked[s] = PlanarToPackedAt(s);
        toPlanar[s] = PackedToPlanarAt(s);
      }
    }
  } plain, sse2, installed;
  Tables() {
    InitKernelDispatch(0);
    plain.Read();
    InitKernelDispatch(kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2);
    sse2.Read();
    EnsureKernelDispatch();
    installed.Read();
  }
};
const Tables& T() {
  static Tables t;
  return t;
}

template <class Call>
void Cold(benchmark::State& state, Call call) {
  const Pictures& p = Pic();
  for (auto _ : state) {
    state.PauseTiming();
    p.Flush();
    state.ResumeTiming();
    call();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// A planar-to-packed slot, its destination rows bpp bytes a pixel; 4:2:2
// sources read chroma rows kH rows long.
enum Forms { kPlain, kSse2, kInstalled };
const Tables::Level& At(Forms forms) {
  return forms == kInstalled ? T().installed : (forms == kSse2 ? T().sse2 : T().plain);
}
void PlanarSlot(benchmark::State& state, int slot, int bpp, Forms forms) {
  Pictures& p = Pic();
  const PlanarToPackedFn f = At(forms).toPacked[slot];
  Cold(state, [&] { f(p.y.data, p.u.data, p.v.data, p.packed.data, kW, kH, kW, kH, bpp * kW); });
}
// A packed-to-planar slot reading pixels of bpp bytes.
void PackedSlot(benchmark::State& state, int slot, int bpp, Forms forms) {
  Pictures& p = Pic();
  const PackedToPlanarFn f = At(forms).toPlanar[slot];
  Cold(state, [&] { f(p.packed.data, p.dy.data, p.du.data, p.dv.data, kW, kH, kW, kH, bpp * kW); });
}

void Slot00(benchmark::State& state, Forms forms) {
  Pictures& p = Pic();
  const CopyToSurfaceFn f = At(forms).copy;
  Cold(state, [&] { f(p.y.data, p.u.data, p.v.data, p.dy.data, p.du.data, p.dv.data, kW, kH, kW, kH, kW); });
}

// libyuv.
Pictures& L() { return Pic(); }
constexpr int kCw = kW / 2;

}  // namespace

// body(forms) runs the slot with the forms of kInstalled, kSse2 or kPlain.
#define QV_SLOT_BENCH(name, body, body_libyuv)                                                    \
  static void BM_##name##_slot(benchmark::State& s) { body(kInstalled); }                       \
  static void BM_##name##_sse2(benchmark::State& s) { body(kSse2); }                            \
  static void BM_##name##_plain(benchmark::State& s) { body(kPlain); }                          \
  static void BM_##name##_libyuv(benchmark::State& s) {                                         \
    Pictures& p = L();                                                                          \
    Cold(s, [&] { body_libyuv; });                                                              \
  }                                                                                             \
  BENCHMARK(BM_##name##_slot)->Unit(benchmark::kMicrosecond);                                   \
  BENCHMARK(BM_##name##_sse2)->Unit(benchmark::kMicrosecond);                                   \
  BENCHMARK(BM_##name##_plain)->Unit(benchmark::kMicrosecond);                                  \
  BENCHMARK(BM_##name##_libyuv)->Unit(benchmark::kMicrosecond);

// Packing slots.
QV_SLOT_BENCH(Slot00_CopyYUV420ToSurface, [&](Forms f) { Slot00(s, f); },
              libyuv::I420Copy(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.dy.data, kW, p.du.data, kCw,
                               p.dv.data, kCw, kW, kH))
QV_SLOT_BENCH(Slot01_YUV420ToYUY2, [&](Forms f) { PlanarSlot(s, 1, 2, f); },
              libyuv::I420ToYUY2(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 2 * kW, kW, kH))
QV_SLOT_BENCH(Slot02_YUV422ToYUY2, [&](Forms f) { PlanarSlot(s, 2, 2, f); },
              libyuv::I422ToYUY2(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 2 * kW, kW, kH))
QV_SLOT_BENCH(Slot03_YUV422ToUYVY, [&](Forms f) { PlanarSlot(s, 3, 2, f); },
              libyuv::I422ToUYVY(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 2 * kW, kW, kH))
QV_SLOT_BENCH(Slot04_YUV420ToUYVY, [&](Forms f) { PlanarSlot(s, 4, 2, f); },
              libyuv::I420ToUYVY(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 2 * kW, kW, kH))
QV_SLOT_BENCH(Slot33_YUV420ToYUY2Interp, [&](Forms f) { PlanarSlot(s, 33, 2, f); },
              libyuv::I420ToYUY2(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 2 * kW, kW, kH))

// YUV to RGB (libyuv: RAW is R G B in memory, RGB24 B G R, BGRA A R G B;
// a negative height writes bottom-up).
QV_SLOT_BENCH(Slot05_YUV420ToRGB24, [&](Forms f) { PlanarSlot(s, 5, 3, f); },
              libyuv::I420ToRAW(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 3 * kW, kW, kH))
QV_SLOT_BENCH(Slot06_YUV420ToDib24, [&](Forms f) { PlanarSlot(s, 6, 3, f); },
              libyuv::I420ToRGB24(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 3 * kW, kW, -kH))
QV_SLOT_BENCH(Slot07_YUV422ToDib24, [&](Forms f) { PlanarSlot(s, 7, 3, f); },
              libyuv::I422ToRGB24(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 3 * kW, kW, -kH))
QV_SLOT_BENCH(Slot09_YUV420ToXRGB, [&](Forms f) { PlanarSlot(s, 9, 4, f); },
              libyuv::I420ToBGRA(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 4 * kW, kW, kH))
QV_SLOT_BENCH(Slot10_YUV422ToXRGB, [&](Forms f) { PlanarSlot(s, 10, 4, f); },
              libyuv::I422ToBGRA(p.y.data, kW, p.u.data, kCw, p.v.data, kCw, p.packed.data, 4 * kW, kW, kH))

// RGB to YUV (libyuv has no RGB24 or BGRA to I422: slot 13 against
// RGB24ToI420, slot 16 against ARGBToI422, the same work in another byte
// order).
QV_SLOT_BENCH(Slot11_RGB24ToYUV420, [&](Forms f) { PackedSlot(s, 11, 3, f); },
              libyuv::RAWToI420(p.packed.data, 3 * kW, p.dy.data, kW, p.du.data, kCw, p.dv.data, kCw, kW, kH))
QV_SLOT_BENCH(Slot12_Dib24ToYUV420, [&](Forms f) { PackedSlot(s, 12, 3, f); },
              libyuv::RGB24ToI420(p.packed.data, 3 * kW, p.dy.data, kW, p.du.data, kCw, p.dv.data, kCw, kW, -kH))
QV_SLOT_BENCH(Slot13_Dib24ToYUV422, [&](Forms f) { PackedSlot(s, 13, 3, f); },
              libyuv::RGB24ToI420(p.packed.data, 3 * kW, p.dy.data, kW, p.du.data, kCw, p.dv.data, kCw, kW, -kH))
QV_SLOT_BENCH(Slot15_XRGBToYUV420, [&](Forms f) { PackedSlot(s, 15, 4, f); },
              libyuv::BGRAToI420(p.packed.data, 4 * kW, p.dy.data, kW, p.du.data, kCw, p.dv.data, kCw, kW, kH))
QV_SLOT_BENCH(Slot16_XRGBToYUV422, [&](Forms f) { PackedSlot(s, 16, 4, f); },
              libyuv::ARGBToI422(p.packed.data, 4 * kW, p.dy.data, kW, p.du.data, kCw, p.dv.data, kCw, kW, kH))
QV_SLOT_BENCH(Slot17_Dib32ToYUV420, [&](Forms f) { PackedSlot(s, 17, 4, f); },
              libyuv::ARGBToI420(p.packed.data, 4 * kW, p.dy.data, kW, p.du.data, kCw, p.dv.data, kCw, kW, -kH))
QV_SLOT_BENCH(Slot43_RGB565DibToYUV420, [&](Forms f) { PackedSlot(s, 43, 2, f); },
              libyuv::RGB565ToI420(p.packed.data, 2 * kW, p.dy.data, kW, p.du.data, kCw, p.dv.data, kCw, kW, -kH))

BENCHMARK_MAIN();
