// Start-up with fake outputs and thread bodies.
#include <atomic>

#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "decoder_test_support.h"
#include "foundation/status_lines.h"

namespace {

int videoToken, audioToken;
std::atomic<int> videoInitResult{0}, audioStartResult{0};
std::atomic<int> videoCreated{0}, audioCreated{0}, audioStarted{0}, decoderBodies{0}, sliceBodies{0};
int initArgs[4];

void FakeCreateVideo(int, int) {
  ++videoCreated;
  VideoSubsystem = reinterpret_cast<CVideoOutputComponent*>(&videoToken);
}
int FakeInitVideo(int w, int h, int pal, int cs) {
  initArgs[0] = w;
  initArgs[1] = h;
  initArgs[2] = pal;
  initArgs[3] = cs;
  return videoInitResult;
}
void FakeDeleteVideo() { VideoSubsystem = nullptr; }
void FakeCreateAudio() {
  ++audioCreated;
  AudioSubsystem = reinterpret_cast<CAudioOutputComponent*>(&audioToken);
}
int FakeStartAudio(int, int) {
  ++audioStarted;
  return audioStartResult;
}
void FakeDeleteAudio() { AudioSubsystem = nullptr; }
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
  platform::Event* eof = SystemEndOfFileEvent.load();
  SafeExit(0);
  eof->Set();
  Start();
  EXPECT_EQ(SystemTimerEvent.load(), tick);
  EXPECT_EQ(SystemReqStartEvent.load(), req);
  EXPECT_EQ(SystemEndOfFileEvent.load(), eof);
  EXPECT_FALSE(req->Wait(0));
  EXPECT_FALSE(eof->Wait(0));
  SafeExit(-1);
  ReapDecoderThreads();
  EXPECT_EQ(decoderBodies, 2);
  EXPECT_EQ(sliceBodies, 16);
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
  EXPECT_EQ(VideoSubsystem.load(), nullptr);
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
  EXPECT_EQ(AudioSubsystem.load(), nullptr);
  EXPECT_NE(VideoSubsystem.load(), nullptr);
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

TEST(DecoderVersion, Text) { EXPECT_STREQ(GetDecoderVersion(), "3.164.03"); }

}  // namespace
