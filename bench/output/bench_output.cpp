// PutFrame of large pictures: the per-picture plane copy into a frame slot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "output/memory_video_device.h"
#include "output/output_globals.h"
#include "output/test_hooks.h"
#include "tests/support/output_defaults.h"
#include "output/standards_conversion.h"
#include "output/video_output.h"

namespace {

class QueueOnly : public CVideoOutputComponent {
 public:
  explicit QueueOnly(int devW = 0, int devH = 0) : devW_(devW), devH_(devH) { SetThreadless(true); }
  ~QueueOnly() override { Close(); }
  int CreateOutputWindow() override { return 0; }
  int DevInitRes() override {
    if (devW_) {
      deviceWidth = devW_;
      deviceHeight = devH_;
    }
    return 0;
  }
  int AcceptsAnySize(int, int) override { return devW_ ? 1 : 0; }

 private:
  int devW_, devH_;
};

void BM_PutFrame(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), cs = int(state.range(2));
  qvtest::ResetOutputGlobals();
  Out().InputStandard = 1;
  Out().OutputStandard = 1;
  QueueOnly out;
  if (out.Init(w, h, 1, cs) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  const size_t chroma = size_t(w / 2) * size_t(cs == 1 ? h : h / 2);
  std::vector<uint8_t> pic(size_t(w) * h + 2 * chroma, 100);
  const uint8_t* y = pic.data();
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + chroma;
  for (auto _ : state) {
    out.PutFrame(y, u, v, w, h, 0, 0, nullptr);
    // Keep the queue from filling: the next picture goes into slot 0 again.
    out.ready = 0;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pic.size()));
}

BENCHMARK(BM_PutFrame)
    ->ArgNames({"w", "h", "cs"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMicrosecond);

// One picture through a standard converter: SD to 1080 lines (no rate
// change), 1080-line fields 29.97 to 25 and 25 to 29.97 (4:2:2).
void BM_Convert(benchmark::State& state) {
  const int mode = int(state.range(0));
  const int w = mode == 0 ? 720 : 1920, h = mode == 0 ? 576 : 1080;
  qvtest::ResetOutputGlobals();
  ResetTranscoderForTest();
  Out().InputStandard = mode == 1 ? 0 : 1;
  Out().OutputStandard = mode == 2 ? 0 : 1;
  QueueOnly out(1920, 1080);
  if (out.Init(w, h, mode == 1 ? 0 : 1, 1) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  std::vector<uint8_t> pic(size_t(w) * h * 2, 100);
  const uint8_t* y = pic.data();
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + size_t(w / 2) * h;
  uint32_t t = 0;
  for (auto _ : state) {
    out.PutFrame(y, u, v, w, h, t, 0, nullptr);
    t += mode == 2 ? 40 : 33;
    out.ready = 0;
  }
}
BENCHMARK(BM_Convert)->ArgName("mode")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Present of the memory video device for one 1920 x 1080 I420 surface:
// discarding (QUELLVANE_VIDEO_DEVICE=none), recording to a YUV4MPEG2 file
// (on /dev/null), and keeping every frame in memory as the tests do (a copy
// of the whole surface, which discarding also cost before; the kept frames
// are let go every 64 presents, outside the timing).
void BM_MemoryPresent(benchmark::State& state) {
  const int mode = int(state.range(0));
  auto make = [mode] {
    auto d = std::make_unique<MemoryVideoDevice>([] { return 0u; });
    d->KeepFrames(mode == 2);
    if (mode == 1) d->RecordTo("/dev/null");
    d->Open(0, 1920, 1080, platform::SurfaceFormat::I420);
    int pitch = 0;
    uint8_t* s = d->Lock(&pitch);
    std::fill(s, s + size_t(pitch) * 1080 * 3 / 2, uint8_t(90));
    d->Unlock();
    return d;
  };
  auto device = make();
  int n = 0;
  for (auto _ : state) {
    device->Present();
    if (mode == 2 && ++n % 64 == 0) {
      state.PauseTiming();
      device = make();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_MemoryPresent)->ArgName("mode")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
