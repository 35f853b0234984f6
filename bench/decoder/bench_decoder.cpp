// Frames per second of the decoder core's slice stage: each frame of a
// writer-made 1920x1088 sequence in eight slices is handed to the eight
// slice threads, decoded by the codec and composed into the output picture,
// as the decoder thread does it. The process is limited to 1, 2 or 8
// processors, over which the slice threads spread themselves:
//   bench_decoder --benchmark_counters_tabular=true --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstring>
#include <thread>
#include <vector>

#include "decoder/codec_binding.h"
#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/slice_threads.h"
#include "foundation/byte_order.h"
#include "tools/picture_writer/sequence.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1088, kSlices = 8;

const std::vector<qvw::EncodedFrame>& Frames() {
  static const std::vector<qvw::EncodedFrame> frames = [] {
    qvw::SequenceOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.slices = kSlices;
    o.frames = 6;
    o.sceneCut = -1;
    return qvw::EncodeSequence(o);
  }();
  return frames;
}

void SliceStage(benchmark::State& state) {
  const int cpus = int(state.range(0));
  cpu_set_t old, limited;
  sched_getaffinity(0, sizeof old, &old);
  CPU_ZERO(&limited);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c)
    if (CPU_ISSET(c, &old)) {
      CPU_SET(c, &limited);
      ++taken;
    }
  if (taken < cpus) {
    state.SkipWithError("not enough processors");
    return;
  }
  sched_setaffinity(0, sizeof limited, &limited);

  const auto& frames = Frames();
  const std::vector<int> heights = qvw::SliceHeights(kHeight, kSlices);
  BindCodec();
  Rx().ResW = kWidth;
  Rx().ResH = kHeight;
  Rx().Enable2Slice = kSlices;
  Rx().ColorSpace = 0;
  for (int k = 0; k < kSlices; ++k) {
    Rx().SliceW[k] = kWidth;
    Rx().SliceH[k] = heights[size_t(k)];
  }
  // Opening the slice decoders pins this thread to each slice's processor of
  // the limited set in turn and restores it; the slice threads started below
  // inherit the limited set and bind within it.
  CodecPortInUse.startCodec();

  const size_t luma = size_t(kWidth) * kHeight;
  std::vector<uint8_t> out(luma * 2, 0);
  std::vector<std::vector<uint8_t>> areas(kSlices, std::vector<uint8_t>(kSliceAreaBytes, 0));
  platform::Event start[kSlices], done[kSlices];
  std::vector<std::thread> threads;
  EmergencyExit = 0;
  for (int k = 0; k < kSlices; ++k) {
    SliceStartEvent[k].store(&start[k]);
    SliceDoneEvents[k].store(&done[k]);
    SliceStopFlag[k] = 0;
    SliceThreadHandle[k] = true;
    SliceAreaData[k] = areas[size_t(k)].data();
  }
  SliceTargetPlanes[0] = out.data();
  SliceTargetPlanes[1] = out.data() + luma;
  SliceTargetPlanes[2] = out.data() + luma + luma / 4;
  for (int k = 0; k < kSlices; ++k) threads.emplace_back([k] { DecodeSliceThread(k); });

  size_t f = 0;
  int64_t dropped = 0;
  for (auto _ : state) {
    const auto& frame = frames[f];
    for (int k = 0; k < kSlices; ++k) {
      const auto& coded = frame.slices[size_t(k)];
      if (coded.empty())
        WriteLE32(areas[size_t(k)].data(), 0);
      else
        std::memcpy(areas[size_t(k)].data(), coded.data(), coded.size());
    }
    for (auto& e : done) e.Reset();
    for (auto& e : start) e.Set();
    for (auto& e : done) e.Wait(platform::kInfinite);
    for (int k = 0; k < kSlices; ++k) {
      SliceDecoderInfo info;
      if (CodecPortInUse.info(k, &info) && info.pictureType == 4) ++dropped;
      CodecPortInUse.swapReference(k);
    }
    // The sequence in its order, again from its intra picture. The slice
    // decoders that decoded it once refuse that intra picture as damaged
    // (with slice 0 of the next two pictures): they start afresh, outside
    // the timed part, so that every timed slice is decoded in full (their
    // fresh buffers are first touched in the timed part, as after a start).
    f = (f + 1) % frames.size();
    if (f == 0) {
      state.PauseTiming();
      CodecPortInUse.closeVideoCodec();
      CodecPortInUse.startCodec();
      sched_setaffinity(0, sizeof limited, &limited);
      state.ResumeTiming();
    }
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // Slices dropped as damaged (a repeat picture): 0 when the figure is sound.
  state.counters["dropped"] = double(dropped);
  state.counters["cpus"] = cpus;

  for (int k = 0; k < kSlices; ++k) SliceStopFlag[k] = 1;
  for (auto& e : start) e.Set();
  for (auto& t : threads) t.join();
  for (int k = 0; k < kSlices; ++k) {
    SliceStartEvent[k].store(nullptr);
    SliceDoneEvents[k].store(nullptr);
  }
  CodecPortInUse.closeVideoCodec();
  sched_setaffinity(0, sizeof old, &old);
}
BENCHMARK(SliceStage)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
