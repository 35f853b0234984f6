// Fuzz target of the UDP input's demultiplexer: a run of datagrams from a
// handful of sources, each through ReceiveIpPacket (wrappers, the metadata
// walk and its hashes, stream attribution and replacement, selection and
// the dead time-out, acknowledgements, legacy types, the table's limits).
//
// Input: byte 0 sets server mode (bit 0) and the decoder's last media frame
// (bit 1); then records of one byte of source (bits 0-2 the address, bits
// 3-7 the port), one byte of clock step (x 50 ms), a 16-bit little-endian
// length and that many bytes of datagram. A delivered datagram must lie
// within the buffer, and every acknowledgement must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "transport/shared_values.h"
#include "transport/ip_sockets.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"
#include "transport/stream_table.h"
#include "transport/test_hooks.h"

namespace {

uint32_t g_now = 0;
uint32_t Clock() { return g_now; }
int64_t Seconds() { return 0; }
void Quiet(const char*) {}

struct Datagram {
  std::vector<uint8_t> bytes;
  uint32_t address;
  uint16_t port;
};

class FuzzDatagrams : public DatagramIo {
 public:
  std::deque<Datagram> queue;
  bool WaitReadable(int, int) override { return !queue.empty(); }
  int Receive(int, uint8_t* buffer, int size, uint32_t* address, uint16_t* port) override {
    if (queue.empty()) return 0;
    Datagram& d = queue.front();
    const int n = int(d.bytes.size());
    if (n > 0) std::memcpy(buffer, d.bytes.data(), size_t(n < size ? n : size));
    *address = d.address;
    *port = d.port;
    queue.pop_front();
    return n;
  }
  int Send(int, const uint8_t* bytes, int length, uint32_t, uint16_t) override {
    // Short (5 bytes) or long (9 + 2n bytes, n <= 32) with the ack type.
    if (length < 5 || bytes[3] != 0xF4) std::abort();
    if (length != 5 && (length < 9 || length > 9 + 64 || (length - 9) % 2 != 0)) std::abort();
    return length;
  }
};

FuzzDatagrams g_io;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest(&Quiet);
  SetReceiveClocksForTest(&Clock, &Seconds);
  SetDatagramIoForTest(&g_io);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ResetStreamTable();
  Rx().StreamChangeRequest.store(0);
  g_now = 100000;
  SetStreamServerAddress((data[0] & 1) ? 0x0100000Au : 0);
  const bool playing = (data[0] & 2) != 0;
  Rx().DecoderLatencyMs.store(uint32_t(data[0]) << 20);
  static uint8_t buffer[kCallbackBufferSize];
  size_t p = 1;
  while (p + 4 <= size) {
    const uint8_t source = data[p];
    g_now += uint32_t(data[p + 1]) * 50;
    Rx().LastMediaFrameTime.store(playing ? g_now : 0);
    const size_t n = ReadLE16(data + p + 2);
    p += 4;
    const size_t take = n < size - p ? n : size - p;
    // Addresses 10.0.0.1..8 (the server is 10.0.0.1).
    Datagram d{std::vector<uint8_t>(data + p, data + p + take), 0x0100000Au + (uint32_t(source & 7) << 24),
               uint16_t(1000 + (source >> 3))};
    p += take;
    g_io.queue.push_back(std::move(d));
    const int delivered = ReceiveIpPacket(5, buffer);
    if (delivered < 0 || delivered >= kCallbackDataSize || size_t(delivered) > take) std::abort();
    if (IncomingStreams.Count < 0 || IncomingStreams.Count > kMaxStreams) std::abort();
  }
  g_io.queue.clear();
  return 0;
}
