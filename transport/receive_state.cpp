/*
 * Compares the last packet's time stamp with a replaceable clock, so that a long live silence
 * releases held packets as a file's end does.
 */
#include "transport/receive_state.h"

#include <ctime>

#include "platform/time.h"
#include "transport/metadata.h"
#include "transport/test_hooks.h"


namespace {
uint32_t (*g_ms)() = nullptr;
int64_t (*g_seconds)() = nullptr;
}  // namespace

uint32_t ReceiveClockMs() { return g_ms ? g_ms() : platform::TimeGetTime(); }
int64_t ReceiveCalendarSeconds() { return g_seconds ? g_seconds() : int64_t(std::time(nullptr)); }
// Null puts the platform's clock back.
void SetReceiveClocksForTest(uint32_t (*ms)(), int64_t (*seconds)()) {
  g_ms = ms;
  g_seconds = seconds;
}

int32_t MsSinceLastPacket(uint32_t now) {
  const uint32_t last = Rx().LastPacketTime.load();
  if (last == 0) return -1;
  // Last 0xFFFFFFFF and now 5 give 6.
  const int32_t since = int32_t(now - last);
  return since < 0 ? 0 : since;
}

bool LiveInputPaused() {
  // The comparison is signed, so -1 (nothing received yet) does not count as a pause.
  return !Rx().StreamFileActive.load() && MsSinceLastPacket(ReceiveClockMs()) >= int32_t(kLivePauseMs);
}

bool ReleaseHeldPackets() { return Rx().EndOfFileReached.load() || LiveInputPaused(); }
