// Fuzz target of the link-information packets. The input's first byte says
// how many packets the link carried before (0..127, their sequence numbers
// from the 16-bit number in bytes 1 and 2, each the previous one plus 1 to
// 4 as the bits of byte 3 say); the rest is the payload of one packet of
// type 0xFF, whose items are walked: names, send time and the sent-packet
// bitmap counted against the window. The payload lies in a buffer of its
// own size, so any read beyond it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "transport/link_stats.h"
#include "transport/receive_state.h"
#include "transport/test_hooks.h"

namespace {

void Quiet(const char*) {}
uint32_t g_ms = 1000;
uint32_t FakeMs() { return g_ms; }
int64_t FakeWallUs() { return int64_t(1700000000) * 1000000 + 123456; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest(&Quiet);
  SetReceiveClocksForTest(&FakeMs, nullptr);
  SetLinkStatsWallClockForTest(&FakeWallUs);
  ResetStatData();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  {
    platform::CsGuard g(Rx().InterfaceStatsLock);
    ResetInterfaceInfo(&InterfaceInfo[0]);
  }
  const int before = data[0] & 127;
  uint16_t seq = uint16_t(data[1] | data[2] << 8);
  const uint8_t steps = data[3];
  TransportPacketHeader h;
  h.StreamId = 1;
  h.Type = PT_VIDEO_420;
  for (int i = 0; i < before; ++i) {
    h.SequenceNumber = seq;
    ParseInterfaceInfo(h, nullptr, 100, 0x0100007F, 1770);
    seq = uint16_t(seq + 1 + ((steps >> (2 * (i & 3))) & 3));
    g_ms += 7;
  }
  std::vector<uint8_t> payload(data + 4, data + size);
  h.SequenceNumber = seq;
  h.Type = PT_LINK_INFO;
  ParseInterfaceInfo(h, payload.empty() ? nullptr : payload.data(), int(payload.size()), 0x0100007F, 1770);
  int sequences = 0;
  GetInterfaceLoss(0, &sequences);
  char text[300];
  GetInterfaceName(0, text, sizeof text);
  GetInterfaceProvider(0, text, sizeof text);
  GetInterfaceDelay(0);
  if ((steps & 0x80) != 0) LogInterfaceStats();
  return 0;
}
