// Start-up with fake outputs and thread bodies.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "decoder_test_support.h"
#include "foundation/settings.h"
#include "foundation/status_lines.h"
#include "platform/time.h"

namespace {

int videoToken, audioToken;
std::atomic<int> videoInitResult{0}, audioStartResult{0};
std::atomic<int> videoCreated{0}, audioCreated{0}, audioStarted{0}, decoderBodies{0}, sliceBodies{0};
int initArgs[4];

void FakeCreateVideo(int, int) {
  ++videoCreated;
  Out().VideoSubsystem = reinterpret_cast<CVideoOutputComponent*>(&videoToken);
}
int FakeInitVideo(int w, int h, int pal, int cs) {
  initArgs[0] = w;
  initArgs[1] = h;
  initArgs[2] = pal;
  initArgs[3] = cs;
  return videoInitResult;
}
void FakeDeleteVideo() { Out().VideoSubsystem = nullptr; }
void FakeCreateAudio() {
  ++audioCreated;
  Out().AudioSubsystem = reinterpret_cast<CAudioOutputComponent*>(&audioToken);
}
int FakeStartAudio(int, int) {
  ++audioStarted;
  return audioStartResult;
}
void FakeDeleteAudio() { Out().AudioSubsystem = nullptr; }
void FakeDecoderBody() {
  ++decoderBodies;
  { platform::CsGuard g(DecoderLock); }
  DecoderThreadHandle = false;
}
void FakeSliceBody(int k) {
  ++sliceBodies;
  { platform::CsGuard g(DecoderLock); }
  SliceThreadHandle[k] = false;
}

class StartupTest : public decoder_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = DecoderHooksInUse;
    DecoderHooksInUse = DecoderHooks{};
    DecoderHooksInUse.createVideoOutput = &FakeCreateVideo;
    DecoderHooksInUse.initVideoOutput = &FakeInitVideo;
    DecoderHooksInUse.deleteVideoOutput = &FakeDeleteVideo;
    DecoderHooksInUse.createAudioOutput = &FakeCreateAudio;
    DecoderHooksInUse.startAudioOutput = &FakeStartAudio;
    DecoderHooksInUse.deleteAudioOutput = &FakeDeleteAudio;
    DecoderHooksInUse.decoderThreadBody = &FakeDecoderBody;
    DecoderHooksInUse.sliceThreadBody = &FakeSliceBody;
    videoInitResult = 0;
    audioStartResult = 0;
    videoCreated = audioCreated = audioStarted = decoderBodies = sliceBodies = 0;
  }
  void TearDown() override {
    SafeExit(-1);
    ReapDecoderThreads();
    DecoderHooksInUse = saved_;
    TempFolderTest::TearDown();
  }
  void Start(std::vector<const char*> args = {"prog"}) { StartDecoder(int(args.size()), args.data()); }
  DecoderHooks saved_;
};

TEST_F(StartupTest, SecondStartKeepsProcessObjectsAndResetsRequests) {
  Start();
  platform::Event* tick = SystemTimerEvent.load();
  platform::Event* req = SystemReqStartEvent.load();
  platform::Event* eof = Rx().SystemEndOfFileEvent.load();
  SafeExit(0);
  eof->Set();
  Start();
  EXPECT_EQ(SystemTimerEvent.load(), tick);
  EXPECT_EQ(SystemReqStartEvent.load(), req);
  EXPECT_EQ(Rx().SystemEndOfFileEvent.load(), eof);
  EXPECT_FALSE(req->Wait(0));
  EXPECT_FALSE(eof->Wait(0));
  SafeExit(-1);
  ReapDecoderThreads();
  EXPECT_EQ(decoderBodies, 2);
  EXPECT_EQ(sliceBodies, 16);
}

// The panel sits above the decoder: a start reaches it only through its port
// (which then takes the status lines), and a start without one takes the
// status lines itself, so that they still reach the window and the console.
std::atomic<int> panelStarts{0};
void FakeStartPanel() {
  ++panelStarts;
  TakeStatusLines();
}

TEST_F(StartupTest, PanelReachedThroughItsPortAndStatusLinesTakenWithout) {
  const int ready = PanelReady.load();
  for (const bool withPanel : {true, false}) {
    SCOPED_TRACE(withPanel ? "with a panel" : "without one");
    panelStarts = 0;
    PanelReady = 0;
    DecoderHooksInUse.panel = PanelPort{};
    if (withPanel) DecoderHooksInUse.panel.startPanel = &FakeStartPanel;
    Start();
    EXPECT_EQ(withPanel ? 1 : 0, panelStarts.load());
    EXPECT_EQ(1, PanelReady.load());
    SafeExit(-1);
    ReapDecoderThreads();
  }
  PanelReady = ready;
}

// Threads of this process named `name`.
int ThreadsNamed(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    n += text == name;
  }
  return n;
}

// Batch decoding runs without the 1 ms tick; a real-time start brings it
// back, and with it every wait on the tick.
TEST_F(StartupTest, PacingOffStartsWithoutTheTick) {
  for (const bool off : {true, false, true}) {
    SCOPED_TRACE(off ? "pacing off" : "pacing on");
    setenv("QUELLVANE_PACING", off ? "off" : "on", 1);
    Start();
    EXPECT_EQ(off, SystemTickOff.load());
    // The timer thread names itself once it runs, and a stopped one leaves
    // once it has seen the stop: on a busy machine either may take a while.
    const int timers = off ? 0 : 1;
    for (int waited = 0; waited < 5000 && ThreadsNamed("qv-timer") != timers; waited += 10) platform::SleepMs(10);
    EXPECT_EQ(timers, ThreadsNamed("qv-timer"));
    platform::Event* tick = SystemTimerEvent.load();
    while (tick->Wait(0)) {
    }
    // Pulsed as soon as the timer thread runs (however late that is on a
    // busy machine), or not within 50 ms.
    EXPECT_NE(off, tick->Wait(off ? 50 : 5000));
    SafeExit(-1);
    ReapDecoderThreads();
  }
  unsetenv("QUELLVANE_PACING");
  Start();
  EXPECT_FALSE(SystemTickOff.load());
}

TEST_F(StartupTest, PictureLayoutHandedToTheVideoOutput) {
  SetIntSetting("ColorSpace", 0);
  Start();
  EXPECT_EQ(initArgs[3], 1);  // single pictures always go out as 4:2:2
  SafeExit(-1);
  SetIntSetting("Enable2Slice", 2);
  SetIntSetting("ResW", 1920);
  SetIntSetting("SliceH0", 544);
  SetIntSetting("SliceH1", 544);
  Start();
  EXPECT_EQ(initArgs[3], 0);  // slices: the stream's layout
  EXPECT_EQ(initArgs[0], 1920);
  EXPECT_EQ(initArgs[1], 1080);
}

TEST_F(StartupTest, FailingVideoInitStillStartsAudioButNoThreads) {
  videoInitResult = -1;
  Start();
  EXPECT_EQ(Out().VideoSubsystem.load(), nullptr);
  EXPECT_EQ(audioCreated, 1);
  EXPECT_EQ(audioStarted, 1);
  EXPECT_EQ(StartAVAndDecoder(), 1);
  EXPECT_EQ(decoderBodies, 0);
  EXPECT_STREQ(PendingStatusLine1, "ERROR: Video H/W ");
  EXPECT_EQ(std::string(PendingStatusLine2), "ENABLE/INSTALL DIRECT-X VIDEO H/W ACCELERATION");
}

TEST_F(StartupTest, FailingAudioLeavesNoAudioAndDecodingGoesOn) {
  audioStartResult = 1;
  Start();
  EXPECT_EQ(Out().AudioSubsystem.load(), nullptr);
  EXPECT_NE(Out().VideoSubsystem.load(), nullptr);
  EXPECT_EQ(std::string(PendingStatusLine2).rfind("NO AUDIO HARDWARE", 0), 0u);
  SafeExit(-1);
  ReapDecoderThreads();
  EXPECT_EQ(decoderBodies, 1);
}

TEST_F(StartupTest, MainLoopEndsOnTheRestartEvent) {
  Start();
  EmergencyExit = 0;
  // The loop clears the event when it begins: the setter keeps setting it
  // until the loop has ended, so a set before that clear is not the only one.
  std::atomic<bool> ended{false};
  std::thread setter([&ended] {
    while (!ended.load()) {
      RestartDecoderEvent.load()->Set();
      platform::SleepMs(20);
    }
  });
  DecoderMainLoop();
  ended.store(true);
  setter.join();
  EXPECT_EQ(EmergencyExit.load(), 1);
  EXPECT_NE(decoder_test::Console().find(">>>>>>>>   Main LOOP <<<<<<<< EmergencyExit=1\n"), std::string::npos);
}

// A decoder thread that stores a planned height from a list (each start the
// next one) and restarts the decoder for a change of the stream's format,
// or ends the file once the list is done.
// A start whose entry in newStreams is true was stopped for a new stream
// (another encoder, or the one that played started anew).
std::vector<int> plannedHeights;
std::vector<bool> newStreams;
std::atomic<int> restartBodies{0};
void RestartingDecoderBody() {
  const int n = restartBodies++;
  { platform::CsGuard g(DecoderLock); }
  Rx().VideoFrameCount = 1;  // each start takes a picture
  Rx().RestartForNewStream = n < int(newStreams.size()) && newStreams[size_t(n)];
  if (n < int(plannedHeights.size())) {
    SetIntSetting("ResH", plannedHeights[size_t(n)]);
    EmergencyExit = 3;
  } else {
    EmergencyExit = 16;
  }
  DecoderThreadHandle = false;
  WakeDecoderUp();
}

class ConsolePlayTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    DecoderHooksInUse.decoderThreadBody = &RestartingDecoderBody;
    restartBodies = 0;
    newStreams.clear();
  }
};

// A stream file whose restarts lead back to plans seen before (the metadata
// and the pictures disagree on the height) ends after the third return to
// one of them, with a line that says so; one whose every restart moves on
// plays to its end.
TEST_F(ConsolePlayTest, AStreamFileThatCannotSettleEndsWithOneLine) {
  const char* args[] = {"prog", "/file", "x.rvxq"};
  plannedHeights = {1088, 1080, 1088, 1080, 1088, 1080, 1088, 1080, 1088, 1080};
  std::string failure;
  EXPECT_EQ(DecoderConsolePlay(3, args, 0, &failure), 1);
  EXPECT_EQ(restartBodies, 5);
  EXPECT_NE(failure.find("cannot play x.rvxq: the decoder restarted 3 times for the same stream format (480x1088"),
            std::string::npos)
      << failure;

  plannedHeights = {576, 720, 1080, 1088, 2160};
  restartBodies = 0;
  failure.clear();
  EXPECT_EQ(DecoderConsolePlay(3, args, 0, &failure), 0) << failure;
  EXPECT_EQ(restartBodies, 6);
}

// Live input keeps trying, waiting twice as long before each restart to a
// plan seen before, with one line each; a stop signal ends the wait.
TEST_F(ConsolePlayTest, LiveInputRetriesWithAGrowingPause) {
  const char* args[] = {"prog"};
  plannedHeights = std::vector<int>(10, 720);
  const uint32_t start = platform::TimeGetTime();
  std::string failure;
  EXPECT_EQ(DecoderConsolePlay(1, args, 5, &failure), 0) << failure;
  EXPECT_GE(platform::TimeGetTime() - start, 3500u);
  const std::string& text = decoder_test::Console();
  for (const char* line : {"starting again in 0.5 s\n", "starting again in 1.0 s\n", "starting again in 2.0 s\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("starting again in 4.0 s"), std::string::npos);

  restartBodies = 0;
  std::thread stopper([] {
    platform::SleepMs(1500);
    ConsoleStopSignal = 15;
  });
  EXPECT_EQ(DecoderConsolePlay(1, args, 0, &failure), 128 + 15);
  stopper.join();
  ConsoleStopSignal = 0;
  EXPECT_EQ(failure, "stopped by signal 15");
}

// Live restarts for a new stream of the format the start played do not
// count as a format that fails to settle, however quick they come: none
// waits. New streams that change the format count as before.
TEST_F(ConsolePlayTest, LiveRestartsForANewStreamOfTheSameFormatDoNotWait) {
  const char* args[] = {"prog"};
  SetIntSetting("ResH", 720);
  plannedHeights = std::vector<int>(8, 720);
  newStreams = std::vector<bool>(8, true);
  std::string failure;
  EXPECT_EQ(DecoderConsolePlay(1, args, 8, &failure), 0) << failure;
  EXPECT_EQ(restartBodies, 8);
  EXPECT_EQ(decoder_test::Console().find("did not settle"), std::string::npos) << decoder_test::Console();

  restartBodies = 0;
  plannedHeights = {1080, 720, 1080, 720, 1080};
  EXPECT_EQ(DecoderConsolePlay(1, args, 5, &failure), 0) << failure;
  for (const char* line : {"starting again in 0.5 s\n", "starting again in 1.0 s\n"})
    EXPECT_NE(decoder_test::Console().find(line), std::string::npos) << line << " in\n" << decoder_test::Console();
}

TEST(DecoderVersion, Text) { EXPECT_STREQ(GetDecoderVersion(), "3.164.03"); }

}  // namespace
