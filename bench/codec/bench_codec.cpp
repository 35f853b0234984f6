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
