// The VR renderer's frame on this machine's OpenGL (Mesa's software
// renderer here), without a display: both eyes of the simulated display
// (960 x 1080 each), the mirror and the back buffer, for 1080-line
// pictures, with the display's 90 Hz pacing off and every frame finished on
// the GPU. Beside it, as the anchor of the same run: clearing and finishing
// one 1920 x 1080 target. LP_NUM_THREADS sets the software renderer's
// threads (default: one per processor).
//
//   bench_vr --benchmark_filter=.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "output/output_globals.h"
#include "tests/support/output_defaults.h"
#include "output/vr/vr_renderer.h"
#include "picture/dispatch.h"
#include "platform/vr/gpu_device.h"
#include "platform/vr/simulated_hmd.h"

namespace {

struct Picture1080 {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(1920) * 1080 * 3 / 2);
  Picture1080() {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 1920);
  }
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* u() const { return bytes.data() + 1920 * 1080; }
  const uint8_t* v() const { return u() + 1920 * 1080 / 4; }
};

// new picture: every frame takes a newly handed-over picture (copy into the
// texture, upload); otherwise the same picture is drawn again.
void BM_VrFrame1080p(benchmark::State& state) {
  const bool newPicture = state.range(0) != 0;
  InstallPlainPictureKernels();
  qvtest::ResetOutputGlobals();
  VrRenderer r(1920, 1080, 0, true);
  if (!r.Setup() || !r.Session()) {
    state.SkipWithError("no OpenGL or no simulated display");
    return;
  }
  r.Session()->SetPaced(false);
  r.BeginDrawing();
  const Picture1080 p;
  r.HandOver()->Submit(p.y(), p.u(), p.v(), 1920, 1080, 0);
  r.RenderFrame(0);
  r.Device()->Finish();
  for (auto _ : state) {
    if (newPicture) r.HandOver()->Submit(p.y(), p.u(), p.v(), 1920, 1080, 0);
    r.RenderFrame(0);
    r.Device()->Finish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  r.EndDrawing();
  r.Teardown();
}
BENCHMARK(BM_VrFrame1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Anchor_Clear1080p(benchmark::State& state) {
  std::string error;
  auto device = platform::vr::GpuDevice::Create(nullptr, 1920, 1080, &error);
  if (!device || !device->BeginDrawing()) {
    state.SkipWithError("no OpenGL");
    return;
  }
  device->SetRenderTarget(nullptr);
  float shade = 0;
  for (auto _ : state) {
    device->Clear(shade, 0.5f, 0.25f, 1);
    device->Finish();
    shade = shade > 0.9f ? 0 : shade + 0.01f;
  }
  device->EndDrawing();
}
BENCHMARK(BM_Anchor_Clear1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
