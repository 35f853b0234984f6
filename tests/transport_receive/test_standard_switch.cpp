// Frame-rate standard switch, stream time-outs on a fake clock, and the
// buffer queries of the latency control.
#include <gtest/gtest.h>

#include <atomic>

#include "receive_test_support.h"
#include "transport/receive_thread.h"
#include "transport/test_hooks.h"

namespace {

uint32_t g_now = 100000;
uint32_t FakeMs() { return g_now; }
int64_t FakeSeconds() { return g_now / 1000; }

struct StandardSwitch : rtest::ReceivePath {
  void SetUp() override {
    rtest::ReceivePath::SetUp();
    Rx().StandardConfirmed.store(0);
    Out().InputStandard.store(0);
    Out().OutputStandard.store(0);
    Out().OutputAuto.store(0);
    Out().Fix1080i.store(0);
  }
};

}  // namespace

TEST_F(StandardSwitch, FollowsTheAnnouncedRate) {
  struct Case {
    const char* what;
    int in, out, autoOut, fix1080i, code;
    int result, inAfter, outAfter;
  } cases[] = {
      {"unknown code 3", 0, 0, 0, 0, 3, 0, 0, 0},
      {"NTSC already", 0, 0, 0, 0, 0, 0, 0, 0},
      {"PAL input", 0, 0, 0, 0, 1, 1, 1, 0},
      {"PAL with automatic output", 0, 0, 1, 0, 1, 1, 1, 1},
      {"NTSC with automatic output", 1, 1, 1, 0, 0, 1, 0, 0},
      {"50 frames", 1, 1, 0, 0, 6, 1, 6, 6},
      {"59.94 held back by Fix1080i", 0, 0, 0, 1, 7, 0, 0, 0},
      {"59.94 from PAL input", 1, 0, 0, 1, 7, 1, 7, 7},
      {"23.98 already", 2, 2, 0, 0, 2, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Out().InputStandard.store(c.in);
    Out().OutputStandard.store(c.out);
    Out().OutputAuto.store(c.autoOut);
    Out().Fix1080i.store(c.fix1080i);
    EmergencyExit.store(0);
    Rx().StandardConfirmed.store(0);
    EXPECT_EQ(SwitchVideoStandard(c.code), c.result);
    EXPECT_EQ(Out().InputStandard.load(), c.inAfter);
    EXPECT_EQ(Out().OutputStandard.load(), c.outAfter);
    EXPECT_EQ(EmergencyExit.load(), c.result ? 3 : 0);
    if (c.result) {
      EXPECT_EQ(GetIntSetting("InputStandard", -1), c.inAfter);
    }
  }
}

TEST_F(StandardSwitch, AStreamFileKeepsAConfirmedStandardUntilItEnds) {
  std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", "/tmp/x.rvxq");
  Rx().StreamFilePathSet.store(1);
  Out().InputStandard.store(6);
  Out().OutputStandard.store(6);
  EXPECT_EQ(SwitchVideoStandard(6), 0);
  EXPECT_EQ(Rx().StandardConfirmed.load(), 1);
  // Once confirmed, even a different rate is not looked at.
  EXPECT_EQ(SwitchVideoStandard(1), 0);
  EXPECT_EQ(Out().InputStandard.load(), 6);

  // The receive thread reaches the end of the file while the decoder thread
  // keeps running the checks that ask whether a file plays.
  std::atomic<bool> ended{false};
  std::atomic<int> polls{0};
  platform::Thread receive;
  ASSERT_TRUE(receive.Start([&] {
    while (polls.load() < 50) platform::SleepMs(0);
    EXPECT_TRUE(EndOfStreamFile());
    ended.store(true);
  }));
  while (!ended.load() || polls.load() < 100) {
    SwitchVideoStandard(6);
    CheckStreamTimeouts();
    polls++;
  }
  receive.Join();
  EXPECT_EQ(Rx().StreamFilePathSet.load(), 0);
  EXPECT_EQ(Rx().StreamFilePath[0], 0);
  // Without the file the announced rate counts again.
  EmergencyExit.store(0);
  EXPECT_EQ(SwitchVideoStandard(1), 1);
  EXPECT_EQ(Out().InputStandard.load(), 1);
}

TEST_F(StandardSwitch, ALiveStreamThatStopsWhileRebufferingIsResetOnce) {
  SetReceiveClocksForTest(&FakeMs, &FakeSeconds);
  Rx().LastMediaFrameTime.store(g_now);
  Rx().STREAM_TIMEOUT.store(15000);
  RxFeedback().RebufferRequest.store(1);
  Rx().LastPacketTime.store(g_now);
  Rx().MetadataChecksum.store(0x1234);
  g_now += 10000;
  CheckStreamTimeouts();
  EXPECT_EQ(rtest::CountConsole("Stream time-out"), 0);
  g_now += 6000;  // 16 s without packets
  EXPECT_EQ(CheckStreamTimeouts(), 1);
  EXPECT_EQ(rtest::CountConsole("Stream time-out time out 16 seconds"), 1);
  EXPECT_EQ(Rx().MetadataChecksum.load(), 0u);
  EXPECT_EQ(Rx().LastLossTime.load(), g_now);  // the loss indicator stays on
  // The reset forgot the last packet: quiet until packets come again.
  g_now += 20000;
  CheckStreamTimeouts();
  EXPECT_EQ(rtest::CountConsole("Stream time-out"), 1);
  SetReceiveClocksForTest(nullptr, nullptr);
}

// The receive thread notes a packet's time with its low bit set (0 means
// none), one millisecond after an even clock: no time-out for that.
TEST_F(StandardSwitch, APacketJustNotedIsNoStreamTimeOut) {
  SetReceiveClocksForTest(&FakeMs, &FakeSeconds);
  g_now = 200000;
  Rx().LastMediaFrameTime.store(0);
  Rx().STREAM_TIMEOUT.store(15000);
  RxFeedback().RebufferRequest.store(1);
  Rx().LastPacketTime.store(g_now | 1);
  CheckStreamTimeouts();
  EXPECT_EQ(rtest::CountConsole("Stream time-out"), 0);
  EXPECT_EQ(Rx().LastPacketTime.load(), g_now | 1);
  SetReceiveClocksForTest(nullptr, nullptr);
}

TEST_F(StandardSwitch, MetadataThatStopsArrivingIsForgottenAfterAMinute) {
  SetReceiveClocksForTest(&FakeMs, &FakeSeconds);
  RxFeedback().RebufferRequest.store(0);
  Rx().LastMediaFrameTime.store(g_now);
  Rx().MetadataChecksum.store(0x99);
  Rx().MetadataTagsLogging.store(0);
  Rx().LastMetadataTime.store(g_now);
  g_now += 60000;
  CheckStreamTimeouts();
  EXPECT_EQ(Rx().MetadataChecksum.load(), 0x99u);
  g_now += 1;
  CheckStreamTimeouts();
  EXPECT_EQ(Rx().MetadataChecksum.load(), 0u);
  EXPECT_EQ(rtest::CountConsole("Meta-data time out 60 seconds"), 1);
  SetReceiveClocksForTest(nullptr, nullptr);
}

TEST_F(StandardSwitch, BufferQueriesLookBelowTheNewestPacket) {
  Rx().EndOfFileReached.store(0);
  Rx().NETWORK_JITTER.store(0);
  RxFeedback().NETWORK_JITTER2.store(0);
  Rx().FEC_SIZE.store(0);
  uint8_t payload[20] = {};
  EXPECT_EQ(GetBufferedTimeSpan(0), 0u);
  EXPECT_EQ(GetBufferedVideoTimeStamp(0), 0u);
  const uint32_t ts[] = {0, 100, 300, 400};
  for (int i = 0; i < 4; i++) rtest::Store(uint16_t(i + 1), 0x32, ts[i], payload, 20);
  // The newest packet is not looked at and 0 does not count as the smallest.
  EXPECT_EQ(GetBufferedTimeSpan(0), 200u);
  EXPECT_EQ(GetBufferedVideoTimeStamp(0), 400u);
  // Flag 1 stops below the release depth (here 1): packets 0..1 -> 100 - 100.
  EXPECT_EQ(GetBufferedTimeSpan(1), 0u);
  // With flag 1 the answer comes from below count - depth (5 - 1): packet 3
  // (400); the newer audio packet is not looked at.
  rtest::Store(5, 0xA0, 450, payload, 20);
  EXPECT_EQ(GetBufferedVideoTimeStamp(1), 400u);
}
