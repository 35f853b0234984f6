#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/log.h"
#include "foundation/shared_state.h"

TEST(SharedState, InitialValues) {
  EXPECT_EQ(TerminateMainDecoder.load(), 1);
  EXPECT_EQ(EmergencyExit.load(), 0);
}

TEST(SharedState, WakeDecoderUpSetsOnlyExistingDoneEvents) {
  for (auto& e : SliceDoneEvents) e.store(nullptr);
  EXPECT_EQ(WakeDecoderUp(), 0);  // nothing started yet: sets nothing

  platform::Event done0(false, false), done5(false, false);
  SliceDoneEvents[0] = &done0;
  SliceDoneEvents[5] = &done5;
  // A decoder thread waiting for its slices sees the exit code at once.
  std::atomic<int> sawExit{0};
  std::thread decoder([&] {
    platform::Event* events[2] = {&done0, &done5};
    while (platform::WaitForAny(events, 2, 5000) != platform::kWaitTimeout) {
      if (EmergencyExit.load() != 0) {
        sawExit = EmergencyExit.load();
        return;
      }
    }
  });
  platform::SleepMs(20);
  EmergencyExit = 3;
  EXPECT_EQ(WakeDecoderUp(), 0);
  decoder.join();
  EXPECT_EQ(sawExit.load(), 3);
  EmergencyExit = 0;
  for (auto& e : SliceDoneEvents) e.store(nullptr);
}

// Without a tick, a loop of the receive path sleeps until its own wake-up
// (given before or while it waits), and a stop wakes every loop; with the
// tick, it sleeps on the tick and the wake-ups are not kept.
TEST(SharedState, LoopsWakeOnTheirOwnEventWhenNoTickRuns) {
  platform::Event tick(false, false);
  SystemTimerEvent = &tick;
  SystemTickOff = true;
  for (int k = 0; k < kLoopWakeCount; ++k) WaitTickOr(LoopWake(k), 0);  // wake-ups left by earlier tests
  auto waitedMs = [](LoopWake loop) {
    const auto start = std::chrono::steady_clock::now();
    WaitTickOr(loop, 5000);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  WakeLoop(kWakeReader);
  EXPECT_LT(waitedMs(kWakeReader), 1000);  // kept until the loop waits
  std::thread waker([] {
    platform::SleepMs(20);
    WakeLoop(kWakeFrameFetch);
    platform::SleepMs(20);
    WakeDecoderUp();
  });
  tick.Set();  // no tick wakes these loops
  const auto fetch = waitedMs(kWakeFrameFetch);
  EXPECT_GE(fetch, 15);
  EXPECT_LT(fetch, 1000);
  EXPECT_LT(waitedMs(kWakePackets), 1000);
  waker.join();
  WaitTickOr(kWakeFrameRoom, 0);  // WakeDecoderUp's wake-ups of the other loops
  WaitTickOr(kWakeReader, 0);

  SystemTickOff = false;
  WakeLoop(kWakeReader);  // not kept while the tick runs
  EXPECT_TRUE(tick.Wait(0));  // the pulse given above, which no loop took
  const auto start = std::chrono::steady_clock::now();
  WaitTickOr(kWakeReader, 30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  tick.Set();
  EXPECT_LT(waitedMs(kWakeReader), 1000);  // the tick
  SystemTimerEvent = nullptr;
}
