// Latency control, pacing and A/V synchronisation as functions of their
// inputs, against a recording fake of the outputs and the transport.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decoder/timing.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"

namespace {

class FakeIo : public TimingIo {
 public:
  bool rebuffer = false;
  double due = 0;
  double dueStep = 0;  // due time moves by this on each repeat, back on each drop
  bool dropOk = true;
  int repeatRefusals = 0;
  bool emergencyAfterWait = false;
  bool rebufferEntered = false;
  int drops = 0, repeats = 0, waits = 0, flushes = 0, clockResets = 0, jitterRestarts = 0, pushes = 0;
  std::vector<int32_t> purges;
  uint32_t pushedBytes = 0;

  bool CheckStreamTimeouts() override { return rebuffer; }
  double DueTime() override { return due; }
  bool DropFrame() override {
    if (!dropOk) return false;
    ++drops;
    due -= dueStep;
    return true;
  }
  bool RepeatFrame() override {
    if (repeatRefusals > 0) {
      --repeatRefusals;
      return false;
    }
    ++repeats;
    due += dueStep;
    return true;
  }
  void WaitPulse() override { ++waits; }
  bool EmergencyExitSet() override { return emergencyAfterWait && waits > 0; }
  bool TerminateSet() override { return false; }
  void PurgeStackReset(int32_t n) override { purges.push_back(n); }
  void RestartAutoJitterClock() override { ++jitterRestarts; }
  void FlushAudioRing() override { ++flushes; }
  void VideoClockTakesAudioBase() override { ++clockResets; }
  void PushAudio(const uint8_t*, uint32_t bytes, uint32_t) override {
    ++pushes;
    pushedBytes = bytes;
  }
  bool RebufferEntered() override { return rebufferEntered; }
  void ClearRebufferEntered() override { rebufferEntered = false; }
};

class TimingTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogClockForTest([]() -> uint32_t { return 0; }); }
  void TearDown() override { SetLogClockForTest(nullptr); }
  TimingInputs in;
  TimingState st;
  TimingFrame frame;
  FakeIo io;
  std::vector<uint8_t> pcm = std::vector<uint8_t>(kMaxPcmBytes, 0x55);
  void WithPcm(uint32_t bytes) {
    frame.pcm = pcm.data();
    frame.pcmBytes = bytes;
  }
};

TEST_F(TimingTest, LatencyMeasurement) {
  struct Row {
    float rate;
    int depth, latencyFrames;
    float delay;
    double videoClock;
    uint32_t newest, span1, span0;
    int32_t M;
    uint32_t cl, decoderLatency;
  };
  const Row rows[] = {
      // M = max((1+3)*1000/25, ((10+1)/25 + 0.5)*1000 + 4) = max(160, 944)
      {25.0f, 10, 1, 0.5f, 10.0, 10300, 0, 0, 944, 300, 959},  // 960 less single-precision loss,
      // clock ahead of the newest time stamp: cl from the span
      {25.0f, 2, 1, 0.0f, 20.0, 19000, 120, 400, 160, 120, 720},
      // unknown input rate: the frame-length terms count as 0
      {0.0f, 10, 1, 0.25f, 1.0, 1500, 0, 0, 254, 500, 750},
      // a huge clock is clamped, not undefined; the 32-bit difference wraps
      {25.0f, 0, 0, 0.0f, 1e12, 5, 0, 0, 120, 6, 326},
  };
  for (const Row& r : rows) {
    in.inputRate = r.rate;
    in.queueDepth = r.depth;
    in.latencyFrames = r.latencyFrames;
    in.requestedDelay = r.delay;
    in.videoClock = r.videoClock;
    in.newestBufferedTs = r.newest;
    in.bufferedSpan1 = r.span1;
    in.bufferedSpan0 = r.span0;
    MeasureLatency(in, st);
    EXPECT_EQ(st.M, r.M) << r.newest;
    EXPECT_EQ(st.cl, r.cl) << r.newest;
    EXPECT_EQ(Rx().DecoderLatencyMs.load(), r.decoderLatency) << r.newest;
  }
}

TEST_F(TimingTest, LatencyControlNeedsElevenLateCyclesAndADelay) {
  in.requestedDelay = 0.5f;
  st.M = 500;
  frame.videoBytes = 1000;
  for (int i = 0; i < 10; ++i) {
    st.cl = 800;
    ControlLatency(in, st, frame, io);
  }
  EXPECT_EQ(io.drops, 0);
  st.cl = 400;  // one cycle within the limit resets the count
  ControlLatency(in, st, frame, io);
  EXPECT_EQ(st.lateCount, 0u);
  for (int i = 0; i < 11; ++i) {
    st.cl = 800;
    ControlLatency(in, st, frame, io);
  }
  EXPECT_EQ(io.drops, 1);

  // Without a requested delay nothing happens, however late.
  TimingState other;
  in.requestedDelay = 0;
  for (int i = 0; i < 50; ++i) {
    other.cl = 100000;
    ControlLatency(in, other, frame, io);
  }
  EXPECT_EQ(io.drops, 1);
  EXPECT_EQ(other.lateCount, 0u);
}

TEST_F(TimingTest, LatencyControlActions) {
  in.requestedDelay = 1.0f;
  st.M = 1000;
  st.lateCount = 20;
  frame.videoBytes = 100;

  // AUTOJITTER with a very long latency purges packets in hundreds.
  in.autoJitter = true;
  st.cl = 12345;
  ControlLatency(in, st, frame, io);
  ASSERT_EQ(io.purges.size(), 1u);
  EXPECT_EQ(io.purges[0], 123);
  EXPECT_EQ(io.drops, 0);

  // A drop adds one frame of PCM to the skip budget and starts the skip timer.
  in.autoJitter = false;
  in.autoJitterRestart = true;
  in.now = 5000;
  in.audioSamplingRate = 48000;
  in.streamAudioChannels = 2;
  in.inputRate = 25.0f;
  in.bytesPrebuffer = 0;  // no division by zero in the log line
  st.audioSkipBudget = -50;
  ControlLatency(in, st, frame, io);
  EXPECT_EQ(io.drops, 1);
  EXPECT_EQ(io.jitterRestarts, 1);
  EXPECT_EQ(st.audioSkipBudget, 7680);
  EXPECT_EQ(st.skipTimer, 5000.0);

  // A refused drop ignores the frame while the ignore counter is below 10.
  io.dropOk = false;
  st.ignoreCounter = 9;
  ControlLatency(in, st, frame, io);
  EXPECT_TRUE(frame.ignored);
  frame.ignored = false;
  st.ignoreCounter = 10;
  ControlLatency(in, st, frame, io);
  EXPECT_FALSE(frame.ignored);

  // A stream file is never latency-controlled; a frame without video gets
  // the next due time as its time stamp.
  in.streamFileOpen = true;
  frame.videoBytes = 0;
  io.due = 2.0;
  ControlLatency(in, st, frame, io);
  EXPECT_EQ(st.lateCount, 0u);
  EXPECT_EQ(frame.videoTs, 2040u);
}

// A picture the latency control leaves out (the output refused the drop)
// leaves no gap that the pacing fills with a repeat: the repeat would give
// the latency back, and the control would leave out a picture again about
// once a second for the rest of the run.
TEST_F(TimingTest, AnIgnoredFrameLeavesNoGapForThePacingToFill) {
  in.requestedDelay = 1.0f;
  in.outputRate = 25.0f;
  in.inputRate = 25.0f;
  st.M = 1400;
  st.lateCount = 11;
  io.dropOk = false;
  io.due = 10.0;  // the last picture queued: 10.000 s
  io.dueStep = 0.04;
  frame.videoBytes = 100;
  frame.videoTs = 10040;
  st.cl = 1450;
  ControlLatency(in, st, frame, io);
  ASSERT_TRUE(frame.ignored);
  PaceVideo(in, st, frame, io);
  EXPECT_EQ(io.repeats, 0);

  // The next picture, one frame after the one left out: the latency is now
  // below the limit, so the pacing may repeat, but there is nothing to fill.
  TimingFrame next;
  next.videoBytes = 100;
  next.videoTs = 10080;
  st.cl = 1390;
  ControlLatency(in, st, next, io);
  EXPECT_FALSE(next.ignored);
  PaceVideo(in, st, next, io);
  EXPECT_EQ(io.repeats, 0);

  // Once a picture is paced, the one left out is forgotten: a picture that
  // comes three frames after the last one queued is repeated for as usual.
  TimingFrame later;
  later.videoBytes = 100;
  later.videoTs = 10120;
  st.cl = 1000;
  PaceVideo(in, st, later, io);
  EXPECT_EQ(io.repeats, 2);
}

TEST_F(TimingTest, DroppedFrameBudgetEatsFollowingPcm) {
  st.skipTimer = 1;
  st.audioSkipBudget = 7680;
  WithPcm(3840);
  ControlLatency(in, st, frame, io);
  EXPECT_EQ(frame.pcmBytes, 0u);
  EXPECT_EQ(st.audioSkipBudget, 3840);
  WithPcm(3840);  // as many bytes as are left: the budget ends, the PCM stays
  ControlLatency(in, st, frame, io);
  EXPECT_EQ(frame.pcmBytes, 3840u);
  EXPECT_EQ(st.audioSkipBudget, 0);
}

TEST_F(TimingTest, Pacing) {
  struct Row {
    const char* name;
    double due;
    uint32_t videoTs;
    float outputRate;
    int repeats, drops;
  };
  // x = (ts / 1000 - due) * rate; each repeat moves the due time one frame on.
  const Row rows[] = {
      {"on time", 10.0, 10000, 25.0f, 0, 0},
      {"three frames early: repeats", 10.0, 10120, 25.0f, 2, 0},
      {"far ahead is left alone", 10.0, 13000, 25.0f, 0, 0},
      {"late: drops", 10.0, 9880, 25.0f, 0, 2},
      {"x exactly -1.5 is not a drop", 10.0, 9940, 25.0f, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeIo fio;
    TimingState s;
    s.M = 1000;
    fio.due = r.due;
    fio.dueStep = 0.04;
    TimingFrame f;
    f.videoBytes = 100;
    f.videoTs = r.videoTs;
    in.outputRate = r.outputRate;
    EXPECT_EQ(PaceVideo(in, s, f, fio), TimingResult::kContinue);
    EXPECT_EQ(fio.repeats, r.repeats);
    EXPECT_EQ(fio.drops, r.drops);
  }
}

TEST_F(TimingTest, PacingLimitsAndExits) {
  frame.videoBytes = 100;
  frame.videoTs = 20000;
  io.due = 10.0;  // x = 250: beyond the repeat range, left alone
  st.M = 1000;
  PaceVideo(in, st, frame, io);
  EXPECT_EQ(io.repeats, 0);

  // Repeats stop once the latency reaches the limit (cl grows 40 ms a repeat).
  io.due = 10.0;
  frame.videoTs = 11000;  // x = 25: repeat every pass, due time fixed
  st.cl = 900;
  PaceVideo(in, st, frame, io);
  EXPECT_EQ(io.repeats, 3);
  EXPECT_EQ(st.cl, 1020u);

  // At most 15 passes; a stream file does not count latency.
  FakeIo fio;
  fio.due = 10.0;
  in.streamFileOpen = true;
  PaceVideo(in, st, frame, fio);
  EXPECT_EQ(fio.repeats, 15);

  // A rebuffer skips pacing once and clears the flag.
  FakeIo rio;
  rio.due = 10.0;
  rio.rebufferEntered = true;
  PaceVideo(in, st, frame, rio);
  EXPECT_EQ(rio.repeats, 0);
  EXPECT_FALSE(rio.rebufferEntered);

  // A full queue makes pacing wait; a restart request ends the wait.
  FakeIo qio;
  qio.due = 10.0;
  qio.repeatRefusals = 1000;
  qio.emergencyAfterWait = true;
  EXPECT_EQ(PaceVideo(in, st, frame, qio), TimingResult::kRestart);
  EXPECT_EQ(qio.waits, 1);

  // Rate conversion in the output and 720p-on-1080i output skip pacing.
  FakeIo cio;
  cio.due = 10.0;
  in.streamFileOpen = false;
  in.rateConversionActive = true;
  PaceVideo(in, st, frame, cio);
  in.rateConversionActive = false;
  in.fix1080i = 1;
  in.resH = 720;
  in.resW = 1280;
  PaceVideo(in, st, frame, cio);
  EXPECT_EQ(cio.repeats, 0);
}

TEST_F(TimingTest, AudioSkipWhenAudioIsLate) {
  in.now = 10000;
  in.videoClock = 10.5;
  in.audioClock = 10.0;  // diff 0.5 s
  in.audioPending = 4000;
  in.audioRingFill = 100000;
  WithPcm(7680);
  SyncAudio(in, st, frame, io);  // starts the skip timer
  EXPECT_EQ(st.skipTimer, 10000.0);
  EXPECT_EQ(frame.pcmBytes, 7680u);
  EXPECT_EQ(io.pushedBytes, 7680u);

  in.now = 11001;  // persisted more than a second
  WithPcm(7680);
  SyncAudio(in, st, frame, io);
  // n = (0.5 - 0.1) * 48000 * 4 = 76800, limited to the frame's 7680 bytes
  EXPECT_EQ(frame.pcmBytes, 0u);
  EXPECT_EQ(st.skipTimer, 0.0);
  EXPECT_EQ(io.pushes, 1);  // nothing left to push the second time
  EXPECT_NEAR(AvClockDifferenceMs.load(), 500, 1);
}

TEST_F(TimingTest, AudioInsertAndItsLimits) {
  in.now = 10000;
  in.videoClock = 10.0;
  in.audioClock = 12.5;  // audio early by 2.5 s
  in.audioPending = 4000;
  st.M = 40000;          // cap 10 s: the difference decides
  WithPcm(409000);
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(st.insertTimer, 10000.0);
  in.now = 11001;
  WithPcm(409000);
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(frame.pcmBytes, kMaxPcmBytes);  // never beyond the PCM area

  WithPcm(1000);
  st.insertTimer = 1;
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(frame.pcmBytes, 1000u + 192000u);  // at most one second
  EXPECT_EQ(pcm[1000], 0);
  EXPECT_EQ(st.audioSkipBudget, 0);
}

TEST_F(TimingTest, FirstSecondsAfterDecodeUseTighterThresholds) {
  in.now = 10000;
  in.msSinceLastDecode = 1000;
  in.videoClock = 10.02;
  in.audioClock = 10.0;  // 20 ms: late by the tight threshold only
  in.audioPending = 4000;
  in.audioRingFill = 100000;
  WithPcm(7680);
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(st.skipTimer, 10000.0);
  in.now = 10150;  // 0.15 s: not yet
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(frame.pcmBytes, 7680u);
  in.now = 10201;
  SyncAudio(in, st, frame, io);
  // n = (0.02 - 0.015) * 48000 * 4 = 960
  EXPECT_NEAR(double(frame.pcmBytes), 7680.0 - 960.0, 4.0);

  TimingState loose;
  in.msSinceLastDecode = 10000;
  WithPcm(7680);
  SyncAudio(in, loose, frame, io);
  EXPECT_EQ(loose.skipTimer, 0.0);
}

TEST_F(TimingTest, AudioFarAhead) {
  in.now = 10000;
  in.videoClock = 10.0;
  in.audioClock = 15.2;
  in.audioPending = 4000;
  in.audioRingFill = 1000;
  WithPcm(3840);
  SyncAudio(in, st, frame, io);
  EXPECT_TRUE(io.purges.empty());
  in.now = 12001;
  SyncAudio(in, st, frame, io);
  ASSERT_EQ(io.purges.size(), 1u);
  EXPECT_EQ(io.purges[0], 5);
  EXPECT_EQ(io.clockResets, 1);
  in.audioRingFill = 50000;  // a full ring is flushed instead
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(io.flushes, 1);
  EXPECT_EQ(io.clockResets, 2);
}

TEST_F(TimingTest, NoCorrectionForAudioOnlyOrRebufferButPcmIsPushed) {
  in.now = 10000;
  in.videoClock = 20.0;
  in.audioClock = 10.0;
  st.skipTimer = 1;
  in.audioOnly = true;
  WithPcm(3840);
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(frame.pcmBytes, 3840u);
  EXPECT_EQ(io.pushes, 1);
  EXPECT_EQ(io.flushes, 0);

  in.audioOnly = false;
  io.rebuffer = true;
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(st.skipTimer, 0.0);
  EXPECT_EQ(io.pushes, 2);

  // No audio channels: no division by a zero sample size.
  io.rebuffer = false;
  in.streamAudioChannels = 0;
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(io.pushes, 3);
}

// QUELLVANE_PACING=off: a frame early or late is neither repeated nor
// dropped, and audio far off the video clock is pushed whole.
TEST_F(TimingTest, PacingOffNeitherPacesNorCorrectsAudio) {
  in.pacingOff = true;
  st.M = 1000;
  io.due = 10.0;
  io.dueStep = 0.04;
  frame.videoBytes = 100;
  for (uint32_t ts : {10120u, 9880u}) {
    frame.videoTs = ts;
    EXPECT_EQ(PaceVideo(in, st, frame, io), TimingResult::kContinue);
  }
  EXPECT_EQ(io.repeats + io.drops + io.waits, 0);
  in.now = 10000;
  in.videoClock = 20.0;
  in.audioClock = 10.0;
  st.skipTimer = 1;
  WithPcm(3840);
  SyncAudio(in, st, frame, io);
  EXPECT_EQ(frame.pcmBytes, 3840u);
  EXPECT_EQ(io.pushes, 1);
  EXPECT_EQ(io.flushes, 0);
}

TEST(ClampedConversions, OutOfRangeValues) {
  EXPECT_EQ(ClampToInt32(1e20), INT32_MAX);
  EXPECT_EQ(ClampToInt32(-1e20), INT32_MIN);
  EXPECT_EQ(ClampToInt32(std::nan("")), 0);
  EXPECT_EQ(ClampToInt32(-2.7), -2);
  EXPECT_EQ(ClampToUint32(-1.0), 0u);
  EXPECT_EQ(ClampToUint32(1e20), UINT32_MAX);
  EXPECT_EQ(ClampToUint32(INFINITY), UINT32_MAX);
}

}  // namespace
