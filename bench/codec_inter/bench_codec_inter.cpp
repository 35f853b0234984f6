// Decoding speed of inter and block-fill pictures at 1920x1088, as one
// picture on one thread and as eight slices on eight threads, beside intra
// pictures of the same sequence, in ns per pixel:
//   bench_codec_inter --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>


#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "../../tests/support/arena_decoder.h"
#include "codec/codec_context.h"
#include "codec/codec_pool.h"
#include "codec/decode_picture.h"
#include "codec/motion_comp.h"
#include "tools/picture_writer/sequence.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1088;

using Decoder = ArenaDecoder;

// The first frames of the writer's moving sequence (intra, inter, inter,
// inter, block-fill start, block-fill, block-fill region), one picture or eight slices each.
const std::vector<qvw::EncodedFrame>& Frames(int slices) {
  static std::map<int, std::vector<qvw::EncodedFrame>> cache;
  auto it = cache.find(slices);
  if (it == cache.end()) {
    qvw::SequenceOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.slices = slices;
    o.frames = 6;
    o.sceneCut = -1;
    // Texture only where the prediction misses clearly, so that the single
    // picture's partitions hold the same blocks as the eight slices'.
    o.textureThreshold = 800;
    it = cache.emplace(slices, qvw::EncodeSequence(o)).first;
  }
  return it->second;
}

// Decodes frame `index` over and over (each decode rotates the references,
// which changes the samples but not the work).
void DecodeFrame(benchmark::State& state, int index, int slices) {
  const std::vector<qvw::EncodedFrame>& frames = Frames(slices);
  std::vector<std::unique_ptr<Decoder>> decoders;
  const std::vector<int> heights = qvw::SliceHeights(kHeight, slices);
  for (int s = 0; s < slices; ++s) decoders.push_back(std::make_unique<Decoder>(kWidth, heights[size_t(s)]));
  for (int s = 0; s + 1 < slices; ++s) {
    decoders[size_t(s)]->c->sliceBelow = decoders[size_t(s) + 1]->c;
    decoders[size_t(s) + 1]->c->sliceAbove = decoders[size_t(s)]->c;
  }
  // Bring every decoder to the state the frame expects (block-fill mode).
  for (int f = 0; f < index; ++f)
    for (int s = 0; s < slices; ++s) {
      const auto& p = frames[size_t(f)].slices[size_t(s)];
      DecodePictureBounded(decoders[size_t(s)]->c, p.data(), p.size(), nullptr, nullptr, nullptr, 0, 0);
    }
  const qvw::EncodedFrame& frame = frames[size_t(index)];
  auto one = [&](int s) {
    const auto& p = frame.slices[size_t(s)];
    DecodePictureBounded(decoders[size_t(s)]->c, p.data(), p.size(), nullptr, nullptr, nullptr, 0, 0);
  };
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (slices == 1) {
      one(0);
    } else {
      // One thread per slice, started per frame as the slice threads are
      // released per frame (thread start-up is part of the figure).
      std::vector<std::thread> threads;
      for (int s = 0; s < slices; ++s) threads.emplace_back(one, s);
      for (auto& t : threads) t.join();
      for (auto& d : decoders) SwapReferencePictures(d->c);
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  size_t bytes = 0;
  for (const auto& p : frame.slices) bytes += p.size();
  state.counters["ns/pixel"] = ns / (double(kWidth) * kHeight * double(state.iterations()));
  state.counters["coded bytes"] = double(bytes);
}

// Motion compensation alone: the block pass over the vectors of the inter
// picture (frame 2) of one picture, on one thread, per picture.
void MotionCompensation(benchmark::State& state) {
  const std::vector<qvw::EncodedFrame>& frames = Frames(1);
  Decoder d(kWidth, kHeight);
  for (int f = 0; f <= 2; ++f) {
    const auto& p = frames[size_t(f)].slices[0];
    DecodePictureBounded(d.c, p.data(), p.size(), nullptr, nullptr, nullptr, 0, 0);
  }
  for (auto _ : state) benchmark::DoNotOptimize(MotionCompensate(d.c, d.c->targetY, d.c->targetU, d.c->targetV));
}
BENCHMARK(MotionCompensation)->Unit(benchmark::kMicrosecond);

void Intra(benchmark::State& state) { DecodeFrame(state, 0, int(state.range(0))); }
void Inter(benchmark::State& state) { DecodeFrame(state, 2, int(state.range(0))); }
void BlockFill(benchmark::State& state) { DecodeFrame(state, 4, int(state.range(0))); }
BENCHMARK(Intra)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Inter)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BlockFill)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
