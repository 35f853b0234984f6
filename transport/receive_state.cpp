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

bool LiveInputPaused() {
  const uint32_t last = LastPacketTime.load();
  if (StreamFileActive.load() || last == 0) return false;
  // The receive thread notes its clock with the low bit set (0 means
  // nothing yet), so a packet stored in this very millisecond lies one
  // after the clock read here: that is no pause.
  const int32_t silent = int32_t(ReceiveClockMs() - last);
  return silent >= int32_t(kLivePauseMs);
}

bool ReleaseHeldPackets() { return EndOfFileReached.load() || LiveInputPaused(); }
