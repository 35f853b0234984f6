#include "foundation/shared_state.h"

#include "foundation/log.h"

std::atomic<platform::Event*> SystemTimerEvent{nullptr};
std::atomic<int32_t> EmergencyExit{0};
std::atomic<int32_t> TerminateMainDecoder{1};
platform::CriticalSection DecoderLock;
platform::CriticalSection SubsystemLock;
std::atomic<platform::Event*> SliceDoneEvents[kMaxSlices] = {};

int WakeDecoderUp() {
  ConsoleWrite("WakeDecoderUp\n");
  for (auto& slot : SliceDoneEvents)
    if (platform::Event* e = slot.load()) e->Set();
  return 0;
}

void PulseSystemTimer() {
  if (platform::Event* e = SystemTimerEvent.load()) e->Set();
}
