#include <gtest/gtest.h>

#include <thread>

#include "decoder/utility_routines.h"

TEST(UtilityRoutines, InstancePrefix) {
  SetInstancePrefix(0x2a);
  EXPECT_STREQ(InstancePrefix(), "0000002a_");
  EXPECT_EQ(InstanceNumber(), 0x2a);
  SetInstancePrefix(0);
  EXPECT_STREQ(InstancePrefix(), "");
  EXPECT_EQ(ReturnZero(), 0);
}

TEST(UtilityRoutines, PerfClockRunsUntilItsFlagClears) {
  PerfClockRun = 1;
  std::thread t(PerfClockThread);
  while (GetPerfClockSeconds() == 0) std::this_thread::yield();
  const double first = GetPerfClockSeconds();
  while (GetPerfClockSeconds() == first) std::this_thread::yield();
  EXPECT_GT(GetPerfClockSeconds(), first);
  PerfClockRun = 0;
  t.join();
  EXPECT_EQ(PerfClockRunning.load(), 0);
}
