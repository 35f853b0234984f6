#include "transport/receive_state.h"

#include <ctime>

#include "platform/time.h"
#include "transport/metadata.h"
#include "transport/test_hooks.h"

std::atomic<int> NETWORK_JITTER{5};
std::atomic<int> AUTOJITTERTIMEOUT{10};
std::atomic<int> AutoJitterSecondsLeft{0};
std::atomic<int> FEC_SIZE{0};
std::atomic<int> BYTES_PREBUFFER{0};
std::atomic<int> FEC_P_Enable{0};
std::atomic<int> FEC_Distance{0};
std::atomic<int> FEC_Packets{1};
std::atomic<int> FEC_Shuffle{1};
std::atomic<int> FecDecayCount{0};
std::atomic<int> FirstRebuffer{1};
std::atomic<uint32_t> RebufferStartTime{0};
std::atomic<int> MetadataMinJitter1{0};
std::atomic<int> MetadataMinJitter2{0};
std::atomic<int> MetadataAbn{0};
std::atomic<int> EnableReliableIP{0};
std::atomic<int> StreamFileActive{0};
std::atomic<int> EndOfFileReached{0};
std::atomic<int> MetadataTagsLogging{0};
std::atomic<int> FramesWaiting{0};
std::atomic<int> ParserSliceId{0};
ReceiveCounters ReceiveStats;

namespace {
uint32_t (*g_ms)() = nullptr;
int64_t (*g_seconds)() = nullptr;
}  // namespace

uint32_t ReceiveClockMs() { return g_ms ? g_ms() : platform::TimeGetTime(); }
int64_t ReceiveCalendarSeconds() { return g_seconds ? g_seconds() : int64_t(std::time(nullptr)); }
void SetReceiveClocksForTest(uint32_t (*ms)(), int64_t (*seconds)()) {
  g_ms = ms;
  g_seconds = seconds;
}

int32_t MsSinceLastPacket(uint32_t now) {
  const uint32_t last = LastPacketTime.load();
  if (last == 0) return -1;
  const int32_t since = int32_t(now - last);
  return since < 0 ? 0 : since;
}

bool LiveInputPaused() {
  return !StreamFileActive.load() && MsSinceLastPacket(ReceiveClockMs()) >= int32_t(kLivePauseMs);
}

bool ReleaseHeldPackets() { return EndOfFileReached.load() || LiveInputPaused(); }
