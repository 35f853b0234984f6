// Per-packet cost of the link statistics beside the jitter buffer's store
// and pull of the same packet, and the on-screen step on an HD picture
// beside a plain copy of that picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "decoder/osd.h"
#include "decoder/resolution.h"
#include "decoder/standby.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "transport/data_stack.h"
#include "transport/link_stats.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"

namespace {

// The per-link figures of one packet: the table look-up and the insertion
// into the sequence window, with every fourth pair of packets swapped.
// Sources: 1 (the common case) or 32 (the whole table in use).
void BM_LinkStatsPerPacket(benchmark::State& state) {
  SetConsoleSinkForTest([](const char*) {});
  ResetStatData();
  const int sources = int(state.range(0));
  uint8_t payload[1400] = {};
  TransportPacketHeader h;
  h.Type = 0x32;
  uint16_t seq = 0;
  for (auto _ : state) {
    uint16_t s = seq++;
    if (s % 4 == 0) s++;
    else if (s % 4 == 1) s--;
    h.SequenceNumber = s;
    ParseInterfaceInfo(h, payload, sizeof payload, 0x0100000A + (uint32_t(s % sources) << 24), 1770);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkStatsPerPacket)->Arg(1)->Arg(32);

// Anchor: what every packet already costs in the jitter buffer.
void BM_StoreAndPullPerPacket(benchmark::State& state) {
  SetConsoleSinkForTest([](const char*) {});
  InitDataStack();
  ResetPacketPull();
  Rx().NETWORK_JITTER = 99;
  Rx().BYTES_PREBUFFER = 1 << 30;
  std::vector<uint8_t> payload(1400, 0x5A);
  uint16_t seq = 0;
  TransportPacketHeader h;
  h.Type = 0x32;
  auto store = [&](uint16_t s) {
    h.SequenceNumber = s;
    h.TimeStamp = s;
    platform::CsGuard g(Rx().DataStackLock);
    StoreReceivedPacket(&h, payload.data(), nullptr, int(payload.size()), 0);
  };
  for (int i = 0; i < 100; ++i) store(seq++);
  uint8_t buffer[kMaxPacketSize];
  TransportPacketHeader out;
  for (auto _ : state) {
    uint16_t s = seq++;
    if (s % 4 == 0) s++;
    else if (s % 4 == 1) s--;
    store(s);
    benchmark::DoNotOptimize(PullOldestPacket(buffer, &out, 0));
  }
  state.SetItemsProcessed(state.iterations());
  InitDataStack();
}
BENCHMARK(BM_StoreAndPullPerPacket);

// The on-screen step on a 1920 x 1080 4:2:2 picture with the timer, the
// stream info text, three metadata texts and the eight level bars.
void BM_OnScreenStep1080(benchmark::State& state) {
  Rx().ResW = 1920, Rx().ResH = 1080;
  CheckAllocBanners();
  std::vector<uint8_t> picture(size_t(1920) * 1080 * 2, 90);
  OsdInputs in;
  in.resW = 1920, in.resH = 1080, in.layout = 1, in.firstFetchDone = true;
  in.showTimer = in.showAudioLevel = true;
  in.streamInfo = "CAMERA 2 - NORTH GATE";
  in.metadata[0] = "EVENING NEWS", in.metadata[1] = "LONDON", in.metadata[3] = "A. REPORTER";
  for (int i = 0; i < 8; ++i) in.levels[i] = 30 * i;
  for (auto _ : state) {
    const uint8_t* y = picture.data();
    const uint8_t* u = y + 1920 * 1080;
    const uint8_t* v = u + 1920 * 1080 / 2;
    ++in.videoFrameCount;
    OnScreenStep(&y, &u, &v, in);
    benchmark::DoNotOptimize(y);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
  CheckFreeBanners();
}
BENCHMARK(BM_OnScreenStep1080)->Unit(benchmark::kMicrosecond);

// Anchor: a plain copy of the same picture.
void BM_CopyPicture1080(benchmark::State& state) {
  std::vector<uint8_t> a(size_t(1920) * 1080 * 2, 90), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_CopyPicture1080)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
