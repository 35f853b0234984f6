// Jitter buffer cost per packet with few and many packets held, and FEC
// restoration speed beside ISA-L's decoder on the same group.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "transport/data_stack.h"
#include "transport/fec.h"
#include "transport/fec_rows.h"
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

// One store and one pull per iteration with `held` packets in the buffer
// (the oldest packet comes back from memory the buffer wrote long ago, so
// large payloads with many packets held pay for that read);
// every other pair of packets arrives swapped, so the re-ordering walks too.
void BM_StoreAndPull(benchmark::State& state) {
  SetConsoleSinkForTest([](const char*) {});
  const int held = int(state.range(0));
  InitDataStack();
  ResetPacketPull();
  RxFeedback().AUTOJITTER = int(state.range(1));
  Rx().NETWORK_JITTER = held - 1;
  Rx().FEC_SIZE = 0;
  Rx().BYTES_PREBUFFER = 1 << 30;
  Rx().EndOfFileReached = 0;
  std::vector<uint8_t> payload(size_t(state.range(2)), 0x5A);
  uint16_t seq = 0;
  uint32_t ts = 0;
  {
    platform::CsGuard guard(Rx().DataStackLock);
    for (int i = 0; i < held; i++) Store(seq++, ts++, payload.data(), int(payload.size()));
  }
  uint8_t buffer[kMaxPacketSize];
  TransportPacketHeader h;
  for (auto _ : state) {
    uint16_t s = seq++;
    if (s % 4 == 0) s++;
    else if (s % 4 == 1) s--;
    {
      platform::CsGuard guard(Rx().DataStackLock);
      Store(s, ts++, payload.data(), int(payload.size()));
    }
    benchmark::DoNotOptimize(PullOldestPacket(buffer, &h, 0));
  }
  state.SetItemsProcessed(state.iterations());
  InitDataStack();
}
// Arguments: packets held, AUTOJITTER (duplicate test and statistics), payload bytes.
BENCHMARK(BM_StoreAndPull)
    ->Args({1000, 0, 1200})
    ->Args({30000, 0, 1200})
    ->Args({1000, 1, 1200})
    ->Args({30000, 1, 1200})
    ->Args({1000, 0, 64})
    ->Args({30000, 0, 64});

// For comparison: the same work on plain arrays that shift down on every
// removal and scan all 35,000 duplicate signatures on every store.
struct ShiftingStack {
  int count = 0;
  std::vector<int> lengths = std::vector<int>(kStackSlots);
  std::vector<uint8_t*> blocks = std::vector<uint8_t*>(kStackSlots, nullptr);
  std::vector<TransportPacketHeader> headers = std::vector<TransportPacketHeader>(kStackSlots);
  std::vector<uint32_t> sigs = std::vector<uint32_t>(kStackSlots, 0xFFFFFFFFu);
  int sigPos = 0;
  ~ShiftingStack() {
    for (auto* b : blocks) delete[] b;
  }
  void Store(uint16_t seq, uint32_t ts, const uint8_t* payload, int length, bool scan) {
    uint32_t sig = uint32_t(seq) << 16 | (ts & 0xFFFF);
    if (scan)
      for (uint32_t s : sigs)
        if (s == sig) return;
    if (!blocks[size_t(count)]) blocks[size_t(count)] = new uint8_t[kStackBlockSize];
    memcpy(blocks[size_t(count)], payload, size_t(length));
    lengths[size_t(count)] = length;
    headers[size_t(count)] = TransportPacketHeader{seq, 0, 0x32, ts};
    sigs[size_t(sigPos)] = sig;
    sigPos = (sigPos + 1) % kStackSlots;
    int i = count++;
    while (i > 0 && IsSeqBefore(headers[size_t(i)].SequenceNumber, headers[size_t(i - 1)].SequenceNumber)) {
      std::swap(lengths[size_t(i)], lengths[size_t(i - 1)]);
      std::swap(blocks[size_t(i)], blocks[size_t(i - 1)]);
      std::swap(headers[size_t(i)], headers[size_t(i - 1)]);
      i--;
    }
  }
  int Pull(uint8_t* out) {
    int len = lengths[0];
    memcpy(out, blocks[0], size_t(len));
    uint8_t* first = blocks[0];
    memmove(&lengths[0], &lengths[1], size_t(count - 1) * sizeof(int));
    memmove(&blocks[0], &blocks[1], size_t(count - 1) * sizeof(uint8_t*));
    memmove(&headers[0], &headers[1], size_t(count - 1) * sizeof(TransportPacketHeader));
    blocks[size_t(count - 1)] = first;
    count--;
    return len;
  }
};

void BM_ShiftingArraysForComparison(benchmark::State& state) {
  const int held = int(state.range(0));
  const bool scan = state.range(1) != 0;
  ShiftingStack stack;
  std::vector<uint8_t> payload(1200, 0x5A);
  uint8_t buffer[kMaxPacketSize];
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < held; i++) stack.Store(seq++, ts++, payload.data(), int(payload.size()), false);
  for (auto _ : state) {
    uint16_t s = seq++;
    if (s % 4 == 0) s++;
    else if (s % 4 == 1) s--;
    stack.Store(s, ts++, payload.data(), int(payload.size()), scan);
    benchmark::DoNotOptimize(stack.Pull(buffer));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShiftingArraysForComparison)->Args({1000, 0})->Args({30000, 0})->Args({1000, 1})->Args({30000, 1});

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

// Selects the row form of the benchmark's argument (0 plain, 1 SSSE3, 2 AVX2,
// 3 GFNI, 4 GFNI with AVX-512) for its run; false when this processor lacks
// it.
struct RowFormScope {
  FecRowForm before = SelectedFecRowForm();
  bool ok;
  explicit RowFormScope(benchmark::State& state)
      : ok(SelectFecRowForm(FecRowForm(state.range(0)))) {
    if (!ok) state.SkipWithError("row form not available");
    else state.SetLabel(FecRowFormName(FecRowForm(state.range(0))));
  }
  ~RowFormScope() { SelectFecRowForm(before); }
};

// Our decoder: sort, build and invert the matrix, rebuild the lost rows (and
// copy the received data rows to their outputs, as the restore does).
void BM_FecRestoreOurs(benchmark::State& state) {
  RowFormScope form(state);
  if (!form.ok) return;
  Group g;
  static uint8_t rows[256][kFecRowSize], outs[256][kFecRowSize];
  uint8_t* rowPtr[256];
  uint8_t* outPtr[256];
  int idx[256];
  // The decoder reorders the row pointers, never the rows.
  for (int i = 0; i < g.k; i++) memcpy(rows[i], g.rows[size_t(g.received[size_t(i)])].data(), size_t(g.B));
  for (auto _ : state) {
    for (int i = 0; i < g.k; i++) {
      rowPtr[i] = rows[i];
      outPtr[i] = outs[i];
      idx[i] = g.received[size_t(i)];
    }
    benchmark::DoNotOptimize(FecDecodeGroup(rowPtr, outPtr, idx, g.k, g.B));
  }
  for (int j = 0; j < g.m; j++)
    if (memcmp(outs[g.lost[size_t(j)]], g.rows[size_t(g.lost[size_t(j)])].data(), size_t(g.B)) != 0)
      state.SkipWithError("a wrong row was rebuilt");
  state.SetBytesProcessed(int64_t(state.iterations()) * g.k * g.B);
}
BENCHMARK(BM_FecRestoreOurs)->DenseRange(0, 4);

// A group the decoder must refuse: two received rows name the same data row
// (a parity packet of the group whose count of data packets is wrong names a
// data row). The look-ahead offers such a group again on every pull while its
// parity packets are held, so the refusal must cost no more than a restore.
void BM_FecRefuseRepeatedRow(benchmark::State& state) {
  Group g;
  static uint8_t rows[256][kFecRowSize], outs[256][kFecRowSize];
  uint8_t* rowPtr[256];
  uint8_t* outPtr[256];
  int idx[256];
  std::vector<int> received = g.received;
  received.back() = 0;  // the last parity row names data row 0, received too
  for (int i = 0; i < g.k; i++) memcpy(rows[i], g.rows[size_t(g.received[size_t(i)])].data(), size_t(g.B));
  int rebuilt = 0;
  for (auto _ : state) {
    for (int i = 0; i < g.k; i++) {
      rowPtr[i] = rows[i];
      outPtr[i] = outs[i];
      idx[i] = received[size_t(i)];
    }
    rebuilt += FecDecodeGroup(rowPtr, outPtr, idx, g.k, g.B);
  }
  if (rebuilt) state.SkipWithError("a group with a repeated row was restored");
}
BENCHMARK(BM_FecRefuseRepeatedRow);

// The rows alone: the four lost rows as sums of the twenty received rows,
// with the coefficients of the inverse already known, in one pass over them
// (as the restore rebuilds them).
void BM_FecRowsOurs(benchmark::State& state) {
  RowFormScope form(state);
  if (!form.ok) return;
  Group g;
  std::mt19937 rng(3);
  std::vector<uint8_t> coefficients(size_t(g.m * g.k));
  for (auto& c : coefficients) c = uint8_t(1 + rng() % 255);
  std::vector<const uint8_t*> src;
  for (int i = 0; i < g.k; i++) src.push_back(g.rows[size_t(g.received[size_t(i)])].data());
  std::vector<std::vector<uint8_t>> out(size_t(g.m), std::vector<uint8_t>(size_t(g.B)));
  std::vector<uint8_t*> outs;
  for (auto& o : out) outs.push_back(o.data());
  for (auto _ : state) {
    FecDotRows(outs.data(), g.m, src.data(), coefficients.data(), g.k, g.B);
    benchmark::DoNotOptimize(out[0][0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g.k * g.B);
}
BENCHMARK(BM_FecRowsOurs)->DenseRange(0, 4);

void BM_FecRowsIsal(benchmark::State& state) {
  Group g;
  std::mt19937 rng(3);
  std::vector<uint8_t> coefficients(size_t(g.m * g.k)), tables(size_t(32 * g.k * g.m));
  for (auto& c : coefficients) c = uint8_t(1 + rng() % 255);
  ec_init_tables(g.k, g.m, coefficients.data(), tables.data());
  std::vector<uint8_t*> src, dst;
  for (int i = 0; i < g.k; i++) src.push_back(g.rows[size_t(g.received[size_t(i)])].data());
  std::vector<std::vector<uint8_t>> out(size_t(g.m), std::vector<uint8_t>(size_t(g.B)));
  for (auto& o : out) dst.push_back(o.data());
  for (auto _ : state) {
    ec_encode_data(g.B, g.k, g.m, tables.data(), src.data(), dst.data());
    benchmark::DoNotOptimize(dst[0][0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g.k * g.B);
}
BENCHMARK(BM_FecRowsIsal);

// ISA-L on the same group, with the work our decoder does: invert the
// received rows' matrix, rebuild the four lost rows with its vectorised dot
// products, and copy the received data rows to their outputs.
void BM_FecRestoreIsal(benchmark::State& state) {
  Group g;
  std::vector<uint8_t> a(size_t((g.k + g.m) * g.k)), sub(size_t(g.k * g.k)), inv(size_t(g.k * g.k));
  std::vector<uint8_t> decode(size_t(g.m * g.k)), tables(size_t(32 * g.k * g.m));
  std::vector<std::vector<uint8_t>> out(size_t(g.k), std::vector<uint8_t>(size_t(g.B)));
  std::vector<uint8_t*> src, dst;
  for (int i = 0; i < g.k; i++) src.push_back(g.rows[size_t(g.received[size_t(i)])].data());
  for (int j = 0; j < g.m; j++) dst.push_back(out[size_t(g.lost[size_t(j)])].data());
  gf_gen_rs_matrix(a.data(), g.k + g.m, g.k);
  for (auto _ : state) {
    for (int i = 0; i < g.k; i++) memcpy(&sub[size_t(i * g.k)], &a[size_t(g.received[size_t(i)] * g.k)], size_t(g.k));
    gf_invert_matrix(sub.data(), inv.data(), g.k);
    for (int j = 0; j < g.m; j++) memcpy(&decode[size_t(j * g.k)], &inv[size_t(g.lost[size_t(j)] * g.k)], size_t(g.k));
    ec_init_tables(g.k, g.m, decode.data(), tables.data());
    ec_encode_data(g.B, g.k, g.m, tables.data(), src.data(), dst.data());
    for (int i = 0; i < g.k - g.m; i++) memcpy(out[size_t(g.received[size_t(i)])].data(), src[size_t(i)], size_t(g.B));
    benchmark::DoNotOptimize(dst[0][0]);
  }
  for (int i = 0; i < g.k; i++)
    if (out[size_t(i)] != g.rows[size_t(i)]) state.SkipWithError("ISA-L rebuilt a wrong row");
  state.SetBytesProcessed(int64_t(state.iterations()) * g.k * g.B);
}
BENCHMARK(BM_FecRestoreIsal);

// The matrix step of the restores above by itself: ours sorts the received
// rows, builds their matrix and inverts it (Gauss-Jordan that skips the
// zero elements of the data rows' unit vectors); ISA-L inverts the same
// matrix with its general Gauss-Jordan.
void BM_FecInvertOurs(benchmark::State& state) {
  Group g;
  static uint8_t inverse[256 * 256];
  uint8_t* rowPtr[256];
  uint8_t* outPtr[256];
  int idx[256];
  for (auto _ : state) {
    for (int i = 0; i < g.k; i++) {
      rowPtr[i] = g.rows[size_t(g.received[size_t(i)])].data();
      outPtr[i] = nullptr;
      idx[i] = g.received[size_t(i)];
    }
    if (Sort_FEC_Erasure(rowPtr, outPtr, idx, g.k) || BuildDecoderMatrix_FEC_Erasure(inverse, rowPtr, idx, g.k))
      state.SkipWithError("the matrix did not invert");
    benchmark::DoNotOptimize(inverse[0]);
  }
}
BENCHMARK(BM_FecInvertOurs);

void BM_FecInvertIsal(benchmark::State& state) {
  Group g;
  std::vector<uint8_t> a(size_t((g.k + g.m) * g.k)), sub(size_t(g.k * g.k)), inv(size_t(g.k * g.k));
  gf_gen_rs_matrix(a.data(), g.k + g.m, g.k);
  for (auto _ : state) {
    for (int i = 0; i < g.k; i++) memcpy(&sub[size_t(i * g.k)], &a[size_t(g.received[size_t(i)] * g.k)], size_t(g.k));
    if (gf_invert_matrix(sub.data(), inv.data(), g.k) != 0) state.SkipWithError("the matrix did not invert");
    benchmark::DoNotOptimize(inv[0]);
  }
}
BENCHMARK(BM_FecInvertIsal);

}  // namespace

BENCHMARK_MAIN();
