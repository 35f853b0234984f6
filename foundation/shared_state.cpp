#include "foundation/shared_state.h"

#include "foundation/log.h"

DecoderSharedState DecoderShared;
DecoderCoreLocks DecoderLocks;

namespace {
// Auto-reset: a wake-up given while its loop is busy stays until it waits.
platform::Event loopWakes[kLoopWakeCount];
// Loops in WaitForWork, by wake-up.
std::atomic<int> workWaiters[kLoopWakeCount];
}  // namespace

void WakeLoop(LoopWake loop) {
  if (SystemTickOff.load(std::memory_order_relaxed) || workWaiters[loop].load() > 0) loopWakes[loop].Set();
}

void WaitForWork(LoopWake loop, uint32_t timeoutMs, bool (*stillIdle)()) {
  // Announced before the look: whoever makes work after the look sees the
  // waiter and sets the wake-up (a set that comes after the wait only ends
  // the loop's next wait early).
  workWaiters[loop].fetch_add(1);
  if (stillIdle()) loopWakes[loop].Wait(timeoutMs);
  workWaiters[loop].fetch_sub(1);
}

void WakeAllLoops() {
  for (platform::Event& e : loopWakes) e.Set();
}

void WaitTickOr(LoopWake loop, uint32_t timeoutMs) {
  platform::Event* tick = SystemTimerEvent.load();
  if (!tick)
    platform::SleepMs(1);
  else if (SystemTickOff.load(std::memory_order_relaxed))
    loopWakes[loop].Wait(timeoutMs);
  else
    tick->Wait(timeoutMs);
}

platform::Event& StopWake() {
  static platform::Event wake(false, false);
  return wake;
}

int WakeDecoderUp() {
  ConsoleWrite("WakeDecoderUp\n");
  for (auto& slot : SliceDoneEvents)
    if (platform::Event* e = slot.load()) e->Set();
  WakeAllLoops();
  StopWake().Set();
  return 0;
}

void PulseSystemTimer() {
  if (platform::Event* e = SystemTimerEvent.load()) e->Set();
}
