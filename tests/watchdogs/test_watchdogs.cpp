// The watchdogs with injected limits, clock and stop; the raw-playback
// watchdog fed by the decoder thread; the power actions through a recording
// driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/decoder_thread.h"
#include "decoder/media_ports.h"
#include "panel/power_actions.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "decoder/watchdogs.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_state.h"
#include "foundation/test_hooks.h"
#include "output/device_selection.h"
#include "output/recording_file.h"
#include "platform/time.h"

namespace {

std::mutex g_mutex;
std::vector<int> g_stops;  // codes the watchdogs stopped the decoder with
std::atomic<uint32_t> g_clock{0};
std::string g_console;

void FakeSafeExit(int code) {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_stops.push_back(code);
  }
  // As SafeExit does: the start-up watchdog is stopped.
  StopWatchDogThread();
}
std::vector<int> Stops() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_stops;
}
int ConsoleCount(const std::string& what) {
  std::lock_guard<std::mutex> g(g_mutex);
  int n = 0;
  for (size_t p = g_console.find(what); p != std::string::npos; p = g_console.find(what, p + 1)) ++n;
  return n;
}

// Waits (up to a generous limit for a loaded machine) until done() holds.
template <class F>
bool WaitFor(F done, int limitMs = 5000) {
  for (int waited = 0; waited < limitMs; waited += 5) {
    if (done()) return true;
    platform::SleepMs(5);
  }
  return done();
}

class Watchdogs : public ::testing::Test {
 protected:
  void SetUp() override {
    StopAllWatchdogs();
    {
      std::lock_guard<std::mutex> g(g_mutex);
      g_stops.clear();
      g_console.clear();
    }
    SetConsoleSinkForTest([](const char* t) {
      std::lock_guard<std::mutex> g(g_mutex);
      g_console += t;
    });
    WatchdogSettingsInUse = WatchdogSettings{};
    WatchdogSettingsInUse.safeExit = &FakeSafeExit;
  }
  void TearDown() override {
    StopAllWatchdogs();
    WatchdogSettingsInUse = WatchdogSettings{};
    SetConsoleSinkForTest(nullptr);
  }
  static void UseFakeClock(uint32_t start) {
    g_clock = start;
    WatchdogSettingsInUse.now = [] { return g_clock.load(); };
  }
};

TEST_F(Watchdogs, AStartThatHangsIsStoppedOnce) {
  WatchdogSettingsInUse.startupLimitMs = 50;
  StartWatchDogThread();
  ASSERT_TRUE(WaitFor([] { return !Stops().empty(); }));
  ASSERT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 0; }));
  EXPECT_EQ(Stops(), std::vector<int>{0});
  EXPECT_EQ(ConsoleCount("WatchDogThread expired :"), 1);
}

// A start that waits in the video device's open (a recording pipe without a
// reader) while it holds the decoder's locks, as the outputs' creation
// does: the watchdog's stop makes the open give up, and the stop completes.
TEST_F(Watchdogs, AStartWaitingInADevicesOpenIsStoppedByTheWatchdog) {
  char tmpl[] = "/tmp/qv-wd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string pipe = std::string(tmpl) + "/out.y4m";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const DecoderHooks hooks = DecoderHooksInUse;
  DecoderHooksInUse = DecoderHooks{};
  WatchdogSettingsInUse.safeExit = nullptr;  // the real stop path
  WatchdogSettingsInUse.startupLimitMs = 100;
  TakeStartupWatchdogExpiry();
  Out().OutputOpenAbandoned = false;
  std::atomic<bool> startDone{false};
  bool opened = true;
  std::thread start([&] {
    platform::CsGuard decoder(DecoderLock);
    platform::CsGuard subsystem(SubsystemLock);
    opened = VideoDeviceFromChoice("y4m:" + pipe) != nullptr;
    startDone = true;
  });
  StartWatchDogThread();
  EXPECT_TRUE(WaitFor([&] { return startDone.load(); }));
  start.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(WaitFor([] { return !SafeExitInProgress(); }));
  EXPECT_TRUE(TakeStartupWatchdogExpiry());
  EXPECT_EQ(ConsoleCount("WatchDogThread expired :"), 1);
  DecoderHooksInUse = hooks;
  Out().OutputOpenAbandoned = false;
  std::system(("rm -rf " + std::string(tmpl)).c_str());
}

TEST_F(Watchdogs, AStartThatCompletesEndsItsWatchdog) {
  StartWatchDogThread();
  platform::SleepMs(20);
  StopWatchDogThread();
  EXPECT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 0; }));
  EXPECT_TRUE(Stops().empty());
}

TEST_F(Watchdogs, AStaleWatchdogNeverStopsTheNextStart) {
  UseFakeClock(1000);
  StartWatchDogThread();  // start 1 at t = 1000
  platform::SleepMs(20);
  g_clock = 30000;  // start 1 completes just in time ...
  StopWatchDogThread();
  StartWatchDogThread();  // ... and start 2 follows at once, at t = 30000
  g_clock = 31500;        // start 1 would have expired now, start 2 is 1.5 s old
  ASSERT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 1; }));
  platform::SleepMs(50);
  EXPECT_TRUE(Stops().empty());
  g_clock = 70000;  // start 2 hangs: its own watchdog stops it
  ASSERT_TRUE(WaitFor([] { return !Stops().empty(); }));
  EXPECT_EQ(Stops(), std::vector<int>{0});
}

TEST_F(Watchdogs, ALateStopIsReportedAboutOnceASecond) {
  UseFakeClock(0);
  StartWatchDogThread2();
  platform::SleepMs(20);
  EXPECT_EQ(ConsoleCount("WatchDogThread2 expired"), 0);
  g_clock = 10001;
  ASSERT_TRUE(WaitFor([] { return ConsoleCount("WatchDogThread2 expired :10.00 seconds!") == 1; }));
  platform::SleepMs(30);  // some thirty passes of 1 ms
  g_clock = 10900;
  platform::SleepMs(30);
  EXPECT_EQ(ConsoleCount("WatchDogThread2 expired"), 1);
  g_clock = 11001;
  ASSERT_TRUE(WaitFor([] { return ConsoleCount("WatchDogThread2 expired") == 2; }));
  StopWatchDogThread2();
  EXPECT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 0; }));
  EXPECT_TRUE(Stops().empty());  // it only reports
}

// A busy machine may begin a watchdog's thread late: the watch still runs
// from the moment it was asked for, not from when its thread began.
TEST_F(Watchdogs, TheWatchRunsFromTheMomentItWasAskedFor) {
  UseFakeClock(0);
  StartWatchDogThread2();
  g_clock = 10001;  // at once, before its thread has (most likely) begun
  EXPECT_TRUE(WaitFor([] { return ConsoleCount("WatchDogThread2 expired :10.00 seconds!") == 1; }));
  StopWatchDogThread2();
  EXPECT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 0; }));
}

TEST_F(Watchdogs, RawPlaybackStallStopsOnceAndProgressKeepsItQuiet) {
  UseFakeClock(0);
  TakeRawPlaybackStall();
  StartWatch3DogThread();
  for (uint32_t t = 1000; t <= 9000; t += 1000) {
    SignalRawPlaybackProgress();
    // The clock moves on only once the watchdog has taken the signal (a busy
    // machine may not run it within any fixed time).
    ASSERT_TRUE(WaitFor([] { return !RawPlaybackProgressPending(); }));
    g_clock = t;
  }
  platform::SleepMs(30);
  EXPECT_TRUE(Stops().empty());
  EXPECT_FALSE(TakeRawPlaybackStall());
  g_clock = 9000 + 5001;  // no progress for five seconds
  ASSERT_TRUE(WaitFor([] { return !Stops().empty(); }));
  ASSERT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 0; }));
  g_clock = 30000;
  platform::SleepMs(30);
  EXPECT_EQ(Stops(), std::vector<int>{0});  // once for the stall
  EXPECT_EQ(ConsoleCount("Watch3DogThread  hange :"), 1);
  // The console program learns that the stall stopped the start, once.
  EXPECT_TRUE(TakeRawPlaybackStall());
  EXPECT_FALSE(TakeRawPlaybackStall());
}

TEST_F(Watchdogs, LeavingTheDecoderCycleEndsTheRawPlaybackWatchdog) {
  StartWatch3DogThread();
  StartWatchDogThread2();
  StopWatchDogThread2();
  EXPECT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 0; }));
  EXPECT_TRUE(Stops().empty());
}

// ---- the decoder thread signals progress for every frame with video ----

int g_videoFrames = 0;  // frames with video still to deliver; then empty ones
int FakeNextFrame(DecoderFrame* f) {
  platform::SleepMs(10);
  f->pcmBytes = 0;
  f->videoBytes = 0;
  if (g_videoFrames > 0) {
    --g_videoFrames;
    WriteLE32(f->slices[0], 16);
    f->slices[0][4] = 0xD7;
    f->videoBytes = 20;
  }
  return 1;
}
uint8_t g_planes[3][32 * 32];
bool FakeInfo(int k, SliceDecoderInfo* out) {
  if (k != 0) return false;
  out->width = out->height = 32;
  out->pictureType = 1;
  for (int p = 0; p < 3; ++p) out->current[p] = out->target[p] = g_planes[p];
  return true;
}
int FakeParse(const uint8_t* h, int* type, int* w, int* hh, int* flag) {
  if (h[0] != 0xD7) return 0;
  *type = 1, *w = 32, *hh = 32, *flag = 0;
  return 3;
}
int FakeDecode(int, const uint8_t*, size_t, int, int) { return 7; }
int FakePut(const uint8_t*, const uint8_t*, const uint8_t*, int, int, uint32_t, int, const uint32_t*) { return 1; }
int g_videoToken;

TEST_F(Watchdogs, TheDecoderCycleSignalsRawPlaybackProgress) {
  char tmpl[] = "/tmp/qv-raw-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  Options.RawPlaybackFile = std::fopen(tmpl, "rb");
  const DecoderHooks hooks = DecoderHooksInUse;
  const CodecPort codec = CodecPortInUse;
  const TransportPort transport = TransportPortInUse;
  const VideoPort video = VideoPortInUse;
  DecoderHooksInUse = DecoderHooks{};
  DecoderHooksInUse.startWatchDog2 = &StartWatchDogThread2;
  CodecPortInUse = CodecPort{};
  CodecPortInUse.info = &FakeInfo;
  CodecPortInUse.parsePictureHeader = &FakeParse;
  CodecPortInUse.decodePicture = &FakeDecode;
  TransportPortInUse = TransportPort{};
  TransportPortInUse.initTransport = [] { return 1; };
  TransportPortInUse.getNextFrame = &FakeNextFrame;
  VideoPortInUse = VideoPort{};
  VideoPortInUse.putFrame = &FakePut;
  CreateProcessEvents();
  Out().VideoSubsystem = reinterpret_cast<CVideoOutputComponent*>(&g_videoToken);
  Rx().ResW = 32, Rx().ResH = 32, Rx().Enable2Slice = 0, Rx().InvertFields = 0, Options.EnableStandByImage = 0;
  EmergencyExit = 0, TerminateMainDecoder = 0, ResyncTime = 1;
  Rx().StreamFilePathSet = 0;
  WatchdogSettingsInUse.rawLimitMs = 1000;
  g_videoFrames = 80;  // about 0.8 s of frames with video, then none

  std::thread decoder([] { DecoderThread(); });
  EXPECT_TRUE(WaitFor([] { return g_videoFrames == 0; }, 20000));
  EXPECT_TRUE(Stops().empty()) << "frames with video kept the watchdog quiet";
  EXPECT_TRUE(WaitFor([] { return !Stops().empty(); }));
  EXPECT_EQ(Stops(), std::vector<int>{0});
  TerminateMainDecoder = 1;
  WakeDecoderUp();
  decoder.join();
  StopWatchDogThread2();  // as the stop path does
  EXPECT_TRUE(WaitFor([] { return WatchdogThreadsRunning() == 0; }));

  Out().VideoSubsystem = nullptr;
  DecoderHooksInUse = hooks;
  CodecPortInUse = codec;
  TransportPortInUse = transport;
  VideoPortInUse = video;
  std::fclose(Options.RawPlaybackFile);
  Options.RawPlaybackFile = nullptr;
  std::remove(tmpl);
}

// ---- power actions ----

struct RecordingPower : PowerActionDriver {
  std::vector<std::string> calls;
  bool result = true;
  bool Shutdown() override { return Record("shutdown"); }
  bool Reboot() override { return Record("reboot"); }
  bool Logoff() override { return Record("logoff"); }
  bool Record(const char* what) {
    calls.emplace_back(what);
    return result;
  }
};

TEST(PowerActions, KindsReachTheDriverAndOthersDoNothing) {
  RecordingPower fake;
  SetPowerActionDriver(&fake);
  EXPECT_EQ(SystemPowerAction(1), 1);
  EXPECT_EQ(SystemPowerAction(2), 1);
  EXPECT_EQ(SystemPowerAction(3), 1);
  EXPECT_EQ(SystemPowerAction(4), 1);
  EXPECT_EQ(SystemPowerAction(0), 1);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"shutdown", "reboot", "logoff"}));
  fake.result = false;
  EXPECT_EQ(SystemPowerAction(2), 0);
  SetPowerActionDriver(nullptr);
}

// The driver that acts on the machine, over a command runner that runs
// nothing: the exact commands, and what their outcome makes of the action.
TEST(PowerActions, TheMachineDriverRunsTheSystemsCommands) {
  struct Runner : platform::CommandRunner {
    std::vector<std::vector<std::string>> runs;
    platform::CommandResult next;
    platform::CommandResult Run(const std::vector<std::string>& argv, uint32_t timeoutMs) override {
      runs.push_back(argv);
      EXPECT_GT(timeoutMs, 0u);
      return next;
    }
    platform::CommandResult Start(const std::vector<std::string>& argv) override { return Run(argv, 1); }
    bool Available(const std::string&) override { return true; }
  } runner;
  runner.next.started = true;
  runner.next.exitCode = 0;
  const std::unique_ptr<PowerActionDriver> machine = MakeMachinePowerActions(runner);
  SetPowerActionDriver(machine.get());
  EXPECT_EQ(SystemPowerAction(kPowerShutdown), 1);
  EXPECT_EQ(SystemPowerAction(kPowerReboot), 1);
  EXPECT_EQ(SystemPowerAction(kPowerLogoff), 1);
  EXPECT_EQ(SystemPowerAction(4), 1);
  const std::string uid = std::to_string(getuid());
  EXPECT_EQ(runner.runs, (std::vector<std::vector<std::string>>{{"systemctl", "poweroff", "--check-inhibitors=no"},
                                                                {"systemctl", "reboot", "--check-inhibitors=no"},
                                                                {"loginctl", "terminate-user", uid}}));
  // A command that fails, cannot start or outlasts its time: the action failed.
  platform::CommandResult failed = runner.next, missing, late = runner.next;
  failed.exitCode = 1;
  missing.startError = ENOENT;
  late.timedOut = true;
  late.exitCode = -1;
  for (const platform::CommandResult& r : {failed, missing, late}) {
    runner.next = r;
    EXPECT_EQ(SystemPowerAction(kPowerReboot), 0);
  }
  SetPowerActionDriver(nullptr);
}

TEST(PowerActions, ThisBuildOnlyLogs) {
  if (PowerActionsEnabled()) GTEST_SKIP() << "this build acts on the machine: not called from a test";
  std::string console;
  static std::string* sink = &console;
  SetConsoleSinkForTest([](const char* t) { *sink += t; });
  EXPECT_EQ(SystemPowerAction(2), 1);
  SetConsoleSinkForTest(nullptr);
  EXPECT_NE(console.find("would reboot the machine"), std::string::npos) << console;
}

}  // namespace
