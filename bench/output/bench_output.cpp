// PutFrame of large pictures: the per-picture plane copy into a frame slot.
#include <benchmark/benchmark.h>

#include <vector>

#include "output/output_globals.h"
#include "output/video_output.h"

namespace {

class QueueOnly : public CVideoOutputComponent {
 public:
  QueueOnly() { SetThreadless(true); }
  ~QueueOnly() override { Close(); }
  int CreateOutputWindow() override { return 0; }
};

void BM_PutFrame(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), cs = int(state.range(2));
  ResetOutputGlobalsForTest();
  InputStandard = 1;
  OutputStandard = 1;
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

}  // namespace
