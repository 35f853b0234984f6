// Benchmark mode of the kernel harness: for every processor-specific form,
// one call of the form and one of its plain twin (or the model its arithmetic
// is defined by) on the same typical input, side by side. Run by hand:
//   bench_checkasm --benchmark_min_time=0.05 [--benchmark_filter=Sse2]
// Each pair reports <form>/form and <form>/twin; the ratio twin / form is the
// form's speed-up.
#include <benchmark/benchmark.h>

#include "checkasm.h"
#include "codec/kernel_dispatch.h"

int main(int argc, char** argv) {
  for (const checkasm::Form& f : checkasm::Registry()) {
    if ((f.needs & DispatchFeatureMask()) != f.needs) continue;  // a level this processor lacks
    const std::string where = f.table.empty() ? "" : " [" + f.table + " " + std::to_string(f.slot) + "]";
    benchmark::RegisterBenchmark((f.name + where + "/form").c_str(), [run = f.runForm](benchmark::State& s) {
      for (auto _ : s) run();
    });
    if (f.runTwin)
      benchmark::RegisterBenchmark((f.name + where + "/twin").c_str(), [run = f.runTwin](benchmark::State& s) {
        for (auto _ : s) run();
      });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
