// Jitter buffer cost per packet with few and many packets held, and FEC
// restoration speed beside ISA-L's decoder on the same group.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/log.h"
#include "transport/data_stack.h"
#include "transport/fec.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"

namespace {

void Store(uint16_t seq, uint32_t ts, const uint8_t* payload, int length) {
  TransportPacketHeader h;
  h.SequenceNumber = seq;
  h.TimeStamp = ts;
  h.Type = 0x32;
  StoreReceivedPacket(&h, payload, nullptr, length, 0);
}

// One store and one pull per iteration with `held` packets in the buffer;
// every other pair of packets arrives swapped, so the re-ordering walks too.
void BM_StoreAndPull(benchmark::State& state) {
  SetConsoleSinkForTest([](const char*) {});
  const int held = int(state.range(0));
  InitDataStack();
  ResetPacketPull();
  AUTOJITTER = int(state.range(1));
  NETWORK_JITTER = held - 1;
  FEC_SIZE = 0;
  BYTES_PREBUFFER = 1 << 30;
  EndOfFileReached = 0;
  std::vector<uint8_t> payload(1200, 0x5A);
  uint16_t seq = 0;
  uint32_t ts = 0;
  {
    platform::CsGuard guard(DataStackLock);
    for (int i = 0; i < held; i++) Store(seq++, ts++, payload.data(), int(payload.size()));
  }
  uint8_t buffer[kMaxPacketSize];
  TransportPacketHeader h;
  for (auto _ : state) {
    uint16_t s = seq++;
    if (s % 4 == 0) s++;
    else if (s % 4 == 1) s--;
    {
      platform::CsGuard guard(DataStackLock);
      Store(s, ts++, payload.data(), int(payload.size()));
    }
    benchmark::DoNotOptimize(PullOldestPacket(buffer, &h, 0));
  }
  state.SetItemsProcessed(state.iterations());
  InitDataStack();
}
BENCHMARK(BM_StoreAndPull)->Args({1000, 0})->Args({30000, 0})->Args({1000, 1})->Args({30000, 1});

struct Group {
  int k = 20, m = 4, B = 1402;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int> lost = {1, 5, 11, 17};
  std::vector<int> received;  // k rows: the data that arrived, then parity 0..3
  Group() {
    std::mt19937 rng(1);
    rows.assign(size_t(k + m), std::vector<uint8_t>(size_t(B)));
    for (int i = 0; i < k; i++)
      for (auto& b : rows[size_t(i)]) b = uint8_t(rng());
    FecInitTables();
    std::vector<uint8_t*> data;
    for (int i = 0; i < k; i++) data.push_back(rows[size_t(i)].data());
    for (int r = 0; r < m; r++) FecEncodeParity(data.data(), k, B, rows[size_t(k + r)].data(), k + r);
    for (int i = 0; i < k; i++)
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) received.push_back(i);
    for (int r = 0; r < m; r++) received.push_back(k + r);
  }
};

// Our decoder: sort, build and invert the matrix, rebuild the lost rows.
void BM_FecRestoreOurs(benchmark::State& state) {
  Group g;
  static uint8_t rows[256][kFecRowSize], outs[256][kFecRowSize];
  uint8_t* rowPtr[256];
  uint8_t* outPtr[256];
  int idx[256];
  for (auto _ : state) {
    for (int i = 0; i < g.k; i++) {
      rowPtr[i] = rows[i];
      outPtr[i] = outs[i];
      idx[i] = g.received[size_t(i)];
    }
    state.PauseTiming();
    for (int i = 0; i < g.k; i++) memcpy(rows[i], g.rows[size_t(g.received[size_t(i)])].data(), size_t(g.B));
    state.ResumeTiming();
    benchmark::DoNotOptimize(FecDecodeGroup(rowPtr, outPtr, idx, g.k, g.B));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g.k * g.B);
}
BENCHMARK(BM_FecRestoreOurs);

// ISA-L on the same group: invert the received rows' matrix, then rebuild
// the four lost rows with its vectorised dot products.
void BM_FecRestoreIsal(benchmark::State& state) {
  Group g;
  std::vector<uint8_t> a(size_t((g.k + g.m) * g.k)), sub(size_t(g.k * g.k)), inv(size_t(g.k * g.k));
  std::vector<uint8_t> decode(size_t(g.m * g.k)), tables(size_t(32 * g.k * g.m));
  std::vector<std::vector<uint8_t>> out(size_t(g.m), std::vector<uint8_t>(size_t(g.B)));
  std::vector<uint8_t*> src, dst;
  for (int i = 0; i < g.k; i++) src.push_back(g.rows[size_t(g.received[size_t(i)])].data());
  for (auto& o : out) dst.push_back(o.data());
  gf_gen_rs_matrix(a.data(), g.k + g.m, g.k);
  for (auto _ : state) {
    for (int i = 0; i < g.k; i++) memcpy(&sub[size_t(i * g.k)], &a[size_t(g.received[size_t(i)] * g.k)], size_t(g.k));
    gf_invert_matrix(sub.data(), inv.data(), g.k);
    for (int j = 0; j < g.m; j++) memcpy(&decode[size_t(j * g.k)], &inv[size_t(g.lost[size_t(j)] * g.k)], size_t(g.k));
    ec_init_tables(g.k, g.m, decode.data(), tables.data());
    ec_encode_data(g.B, g.k, g.m, tables.data(), src.data(), dst.data());
    benchmark::DoNotOptimize(dst[0][0]);
  }
  if (out[0] != g.rows[size_t(g.lost[0])]) state.SkipWithError("ISA-L rebuilt a wrong row");
  state.SetBytesProcessed(int64_t(state.iterations()) * g.k * g.B);
}
BENCHMARK(BM_FecRestoreIsal);

}  // namespace

BENCHMARK_MAIN();
