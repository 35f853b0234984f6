// Datagrams per second through ReceiveIpPacket (the UDP input's
// demultiplexer: wrapper, metadata walk, stream attribution, selection,
// delivery), one core, with 1 and 256 streams in the table; the played
// stream is the last one, so attribution walks the whole table. The
// datagrams come from a fake source, so the figure is the demultiplexer's
// own cost. Beside it, as the anchor: one 1,400-byte datagram sent and
// received through a real loopback UDP socket, and the whole receive path
// over such a socket.
//
// A 1080p stream at 20 Mbit/s is about 1,800 datagrams a second; the
// headroom factor is datagrams_per_second / 1,800.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/shared_values.h"
#include "transport/ip_sockets.h"
#include "transport/receive_state.h"
#include "transport/stream_table.h"
#include "transport/test_hooks.h"

namespace {

constexpr size_t kPayload = 1400 - 8;

uint32_t g_now = 1000000;
uint32_t Clock() { return g_now; }
int64_t Seconds() { return 0; }
void Quiet(const char*) {}

// Serves the same datagram from the same source for ever.
class RepeatingDatagram : public DatagramIo {
 public:
  std::vector<uint8_t> bytes;
  uint32_t address = 0;
  uint16_t port = 0;
  bool WaitReadable(int, int) override { return true; }
  int Receive(int, uint8_t* buffer, int size, uint32_t* a, uint16_t* p) override {
    const int n = int(bytes.size()) < size ? int(bytes.size()) : size;
    std::memcpy(buffer, bytes.data(), size_t(n));
    *a = address;
    *p = port;
    return int(bytes.size());
  }
  int Send(int, const uint8_t*, int length, uint32_t, uint16_t) override { return length; }
};

qvw::Packet MetadataOf(uint32_t startTime) {
  qvw::MetadataFields f;
  return qvw::MakeMetadataPacket(0, 1, 0, f,
                                 {qvw::Tag16(38, 1920), qvw::Tag16(37, 1080), qvw::Tag8(113, 1),
                                  qvw::Tag16(114, 100), qvw::Tag32(48, startTime)});
}

qvw::Packet VideoPacket() {
  std::vector<uint8_t> payload(kPayload, 0x55);
  return qvw::MakeTransportPacket(1, 1, 0x32, 40, payload.data(), payload.size());
}

// Fills the table with `streams` streams (each created by its metadata from
// a source of its own); the last one is played.
void FillTable(RepeatingDatagram& io, int streams) {
  SetConsoleSinkForTest(&Quiet);
  SetReceiveClocksForTest(&Clock, &Seconds);
  SetDatagramIoForTest(&io);
  ResetStreamTable();
  static uint8_t buffer[kCallbackBufferSize];
  for (int s = 0; s < streams; s++) {
    io.bytes = MetadataOf(uint32_t(1000 + s));
    io.address = htonl(0x0A000000u + uint32_t(s) + 1);
    io.port = 5000;
    ReceiveIpPacket(3, buffer);
  }
  // The played stream is the last: the others fall silent for 5 s (still
  // in the table), then the last one is selected.
  g_now += 5000;
  ReceiveIpPacket(3, buffer);
  io.bytes = VideoPacket();
}

void BM_ReceiveIpPacket(benchmark::State& state) {
  RepeatingDatagram io;
  const int streams = int(state.range(0));
  FillTable(io, streams);
  uint8_t buffer[kCallbackBufferSize];
  if (ReceiveIpPacket(3, buffer) <= 0 || IncomingStreams.Count != streams) {
    state.SkipWithError("the played stream's datagrams are not delivered");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ReceiveIpPacket(3, buffer));
  state.counters["datagrams_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  SetDatagramIoForTest(nullptr);
  SetReceiveClocksForTest(nullptr, nullptr);
  ResetStreamTable();
}
BENCHMARK(BM_ReceiveIpPacket)->Arg(1)->Arg(256);

struct LoopbackPair {
  int rx = -1, tx = -1;
  sockaddr_in to{};
  LoopbackPair() {
    rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to);
    socklen_t n = sizeof to;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &n);
  }
  ~LoopbackPair() {
    ::close(rx);
    ::close(tx);
  }
  void Send(const qvw::Packet& p) const {
    ::sendto(tx, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

// Anchor: the kernel's cost of one datagram on loopback, sent and received.
void BM_LoopbackSocketDatagram(benchmark::State& state) {
  LoopbackPair pair;
  const qvw::Packet p = VideoPacket();
  uint8_t buffer[kCallbackBufferSize];
  for (auto _ : state) {
    pair.Send(p);
    benchmark::DoNotOptimize(::recv(pair.rx, buffer, sizeof buffer, 0));
  }
  state.counters["datagrams_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopbackSocketDatagram);

// The whole receive path over a real loopback socket, one stream.
void BM_ReceiveIpPacketFromSocket(benchmark::State& state) {
  LoopbackPair pair;
  SetConsoleSinkForTest(&Quiet);
  SetReceiveClocksForTest(&Clock, &Seconds);
  SetDatagramIoForTest(nullptr);
  ResetStreamTable();
  uint8_t buffer[kCallbackBufferSize];
  pair.Send(MetadataOf(7));
  const qvw::Packet p = VideoPacket();
  if (ReceiveIpPacket(pair.rx, buffer) <= 0) {
    state.SkipWithError("the stream's metadata was not delivered");
    return;
  }
  for (auto _ : state) {
    pair.Send(p);
    benchmark::DoNotOptimize(ReceiveIpPacket(pair.rx, buffer));
  }
  state.counters["datagrams_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  SetReceiveClocksForTest(nullptr, nullptr);
  ResetStreamTable();
}
BENCHMARK(BM_ReceiveIpPacketFromSocket);

}  // namespace

BENCHMARK_MAIN();
