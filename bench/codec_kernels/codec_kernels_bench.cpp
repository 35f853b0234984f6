// Plain forms of the codec's block kernels, through their table slots where
// the decoder calls them that way. One 8x8 block (or one edge of 8 lines) per
// iteration; the plane sweep reports nanoseconds per pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/codec_context.h"
#include "codec/kernel_dispatch.h"
#include "codec/partitions.h"

namespace {

// Installs the kernel table with a feature mask of 0, so no processor-specific form is selected.
// The benchmarks look their slots up inside their own bodies, not at registration, so they see the
// table this constructor filled during static initialisation.
struct Setup {
  Setup() { InitKernelDispatch(0); }
};
const Setup setup;

std::vector<int16_t> Coefficients(int seed) {
  std::vector<int16_t> c(64);
  uint32_t x = uint32_t(seed);
  for (int i = 0; i < 64; ++i) {
    x = x * 1103515245u + 12345u;
    // Only the first 20 entries are non-zero. The remainder 0..400 less 200 gives values in
    // -200..200, and the same seed repeats the same block.
    c[i] = i < 20 ? int16_t(int((x >> 16) % 401) - 200) : 0;
  }
  return c;
}

// Allocates 64 rows beyond height, filled with the same pattern, so callers can start below row 0
// and leave margins. Each 8x8 cell has its own base level plus noise of 0..7: at column 17, row 9
// the base is 2 * 37 + 1 * 11 = 85, giving 85..92. Larger sums wrap modulo 256.
std::vector<uint8_t> Picture(int width, int height) {
  std::vector<uint8_t> p(size_t(width) * (height + 64));
  uint32_t x = 1;
  for (size_t i = 0; i < p.size(); ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = uint8_t(((i % width) / 8 * 37 + (i / width) / 8 * 11) + ((x >> 16) & 7));
  }
  return p;
}

void BM_InverseDct(benchmark::State& state) {
  alignas(16) int16_t in[64], out[64];
  std::memcpy(in, Coefficients(1).data(), 128);
  auto fn = TransformAt<kSlotInverseDct>();
  for (auto _ : state) {
    fn(in, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_InverseDct);

void BM_InverseDctWeighted(benchmark::State& state) {
  alignas(16) int16_t in[64], out[64];
  std::memcpy(in, Coefficients(2).data(), 128);
  auto fn = TransformAt<kSlotInverseDctWeighted>();
  for (auto _ : state) {
    fn(in, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_InverseDctWeighted);

void BM_ForwardDct(benchmark::State& state) {
  alignas(16) int16_t in[64], out[64];
  for (int i = 0; i < 64; ++i) in[i] = int16_t((i * 37) % 255);
  auto fn = TransformAt<kSlotForwardDct>();
  for (auto _ : state) {
    fn(in, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ForwardDct);

void BM_InverseDctStore(benchmark::State& state) {
  alignas(16) int16_t in[64];
  std::memcpy(in, Coefficients(3).data(), 128);
  std::vector<uint8_t> plane(64 * 16);
  for (auto _ : state) {
    InverseDctStore(4, in, plane.data(), 64);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InverseDctStore);

void BM_AddResidual8x8(benchmark::State& state) {
  alignas(16) int16_t in[64];
  std::memcpy(in, Coefficients(4).data(), 128);
  std::vector<uint8_t> plane = Picture(64, 16);
  // The plane is filled once, so whatever samples a call changes are the next call's input.
  auto fn = KernelAt<kSlotAddResidual8x8>();
  for (auto _ : state) {
    fn(plane.data(), in, 64);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AddResidual8x8);

void BM_DeringBlockInPicture(benchmark::State& state) {
  std::vector<uint8_t> plane = Picture(64, 32);
  // Overwrites rows 16..47 with a hard edge between columns 20 and 21. The call below starts at
  // row 24, column 16, so an 8x8 block there holds five dark columns (40..43) and three bright
  // ones (180).
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 64; ++c) plane[size_t(64) * (16 + r) + c] = uint8_t(c > 20 ? 180 : 40 + ((r + c) & 3));
  for (auto _ : state) {
    DeringBlockInPicture(plane.data() + 64 * 24 + 16, 64, 12, 2, 2, 8, 4, 0, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DeringBlockInPicture);

void BM_DeblockEdge(benchmark::State& state) {
  const int s = int(state.range(0));
  const bool vertical = state.range(1) != 0;
  std::vector<uint8_t> plane(64 * 32);
  // A step from 40 to 45 at column 16 or row 16, depending on the direction. The pointer passed to
  // the kernel is row 16, column 16, which lies on the step in both cases.
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 64; ++c) plane[64 * r + c] = uint8_t((vertical ? c : r) < 16 ? 40 : 45);
  auto fn = vertical ? DeblockAt<kSlotDeblockVerticalEdge>() : DeblockAt<kSlotDeblockHorizontalEdge>();
  for (auto _ : state) {
    fn(plane.data() + 64 * 16 + 16, 64, s, 0, 0, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DeblockEdge)->ArgsProduct({{8, 14}, {0, 1}})->ArgNames({"s", "vertical"});

void BM_PutFlatMacroblock(benchmark::State& state) {
  std::vector<uint8_t> plane = Picture(64, 32);
  alignas(16) int16_t values[64];
  for (int i = 0; i < 64; ++i) values[i] = int16_t(100 + i);
  const int frameCoded = int(state.range(0));
  for (auto _ : state) {
    PutFlatMacroblock(plane.data() + 64 * 24 + 16, values, 64, frameCoded);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PutFlatMacroblock)->Arg(1)->Arg(0);

// The deblocking schedule over a whole luma plane of coded intra blocks, in
// the texture decoder's block order; ns per pixel as a counter.
void BM_DeblockPlane(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const int bw = width / 8, bh = height / 8;
  std::vector<uint8_t> original = Picture(width, height), plane;
  std::vector<TextureBlock> records(size_t(bw) * bh, TextureBlock{1, 0, 9, 1, 0, 1, 0});
  for (auto _ : state) {
    // Filtering changes the plane in place, so each pass starts from a fresh copy, made with the
    // clock stopped.
    state.PauseTiming();
    plane = original;
    state.ResumeTiming();
    // Starts 32 rows down, which splits Picture's 64 extra rows evenly above and below the plane.
    uint8_t* base = plane.data() + size_t(width) * 32;
    for (int my = 0; my < bh / 2; ++my)
      for (int mx = 0; mx < bw / 2; ++mx)
        for (int k : {0, 2, 1, 3}) {
          const int bx = 2 * mx + (k >> 1), by = 2 * my + (k & 1);
          DeblockAfterBlock(&records[size_t(by) * bw + bx], base + size_t(8 * by) * width + 8 * bx, bw, bh, bx, by);
        }
    benchmark::ClobberMemory();
  }
  // The inverted rate is seconds per pixel, which the console prints with an SI suffix: a 1 ms
  // pass over 720x576 = 414720 pixels shows as about 2.41n.
  state.counters["ns_per_pixel"] = benchmark::Counter(double(width) * height * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeblockPlane)->Args({720, 576})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

}  // namespace
