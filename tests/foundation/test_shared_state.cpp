#include <gtest/gtest.h>

#include <atomic>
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
