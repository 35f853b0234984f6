// Arithmetic decoding speed in bins per second.
//   bench_codec --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codec/partitions.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

// Bins with a given share of ones over a few hundred models, as texture
// partitions spread their decisions.
struct BinStream {
  std::vector<int> models;
  std::vector<uint8_t> code;
  BinStream(int percentOnes, int count) {
    std::mt19937 rng(1);
    qvw::BinEncoder encoder;
    for (int k = 0; k < count; ++k) {
      const int model = int(rng() % 300);
      models.push_back(model);
      encoder.Encode(model, int(rng() % 100) < percentOnes);
    }
    encoder.Finish(&code);
  }
};

void BinDecoding(benchmark::State& state) {
  const BinStream stream(int(state.range(0)), 1 << 16);
  BinDecoder* decoder = new BinDecoder;
  int sink = 0;
  for (auto _ : state) {
    PartitionReader reader;
    reader.data = stream.code.data();
    reader.size = stream.code.size();
    InitBinDecoder(decoder, &reader);
    for (int model : stream.models) sink += DecodeBin(decoder, model);
  }
  benchmark::DoNotOptimize(sink);
  delete decoder;
  state.counters["bins/s"] =
      benchmark::Counter(double(stream.models.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["code bytes"] = double(stream.code.size());
}
BENCHMARK(BinDecoding)->Arg(5)->Arg(25)->Arg(50);

void CodedPartitionDecoding(benchmark::State& state) {
  std::mt19937 rng(2);
  std::vector<uint8_t> data(60000);
  const int spread = int(state.range(0));
  for (auto& b : data) b = uint8_t(rng() % uint32_t(spread));
  std::vector<uint8_t> partition;
  qvw::AppendCodedPartition(partition, data.data(), data.size());
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        DecodeCodedPartition(partition.data(), partition.data() + partition.size(), out.data(), nullptr, 0));
  }
  state.counters["bins/s"] =
      benchmark::Counter(8.0 * double(data.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["code bytes"] = double(partition.size());
}
BENCHMARK(CodedPartitionDecoding)->Arg(4)->Arg(256);

}  // namespace

// Intra picture decoding, plain kernels, one thread, in ns per pixel.
#include <sys/mman.h>

#include <cmath>

#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "tools/picture_writer/intra_writer.h"

namespace {

qvw::PlanarImage BenchImage(int w, int h) {
  qvw::PlanarImage img;
  img.Allocate(w, h, 0);
  uint32_t noise = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      double v = 30 + 180.0 * x / w + 25 * std::sin(y * 0.05) + double((noise >> 16) % 9);
      if ((x / 64 + y / 48) % 5 == 0) v = 235;
      img.y[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v > 255 ? 255 : v);
    }
  for (size_t i = 0; i < img.u.size(); ++i) {
    img.u[i] = uint8_t(128 + 50 * std::sin(double(i % size_t(img.ChromaWidth())) * 0.02));
    img.v[i] = uint8_t(100 + (i / size_t(img.ChromaWidth())) % 60);
  }
  return img;
}

void IntraDecoding(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), q = int(state.range(2));
  qvw::IntraOptions o;
  o.quantIndex = q;
  const std::vector<uint8_t> picture = qvw::EncodeIntraPicture(BenchImage(w, h), o, nullptr);
  const size_t size = EstimateDecoderMemory(w, h, 0);
  void* arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  CodecContext* c = CreateDecoderContext(CodecPoolInitZeroed(arena, size), 0);
  OpenDecoder(c, w, h);
  for (auto _ : state) {
    if (DecodePictureBounded(c, picture.data(), picture.size(), nullptr, nullptr, nullptr, w, h) == 0)
      state.SkipWithError("picture not decoded");
  }
  const double gigapixels = double(w) * double(h) * double(state.iterations()) / 1e9;
  state.counters["ns/pixel"] =
      benchmark::Counter(gigapixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = double(picture.size());
  munmap(arena, size);
}
BENCHMARK(IntraDecoding)
    ->Args({720, 576, 3})
    ->Args({1280, 720, 3})
    ->Args({1920, 1088, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
