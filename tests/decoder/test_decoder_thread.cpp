// The decoder thread and the slice threads against a scripted transport, a
// fake codec and a recording video output.
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/decoder_thread.h"
#include "decoder/media_ports.h"
#include "decoder/resolution.h"
#include "decoder/slice_threads.h"
#include "decoder/startup_settings.h"
#include "decoder/wiring.h"
#include "decoder_test_support.h"
#include "foundation/byte_order.h"
#include "output/video_output.h"

namespace {

int W = 32, H = 32;  // picture size of the current test

// Frames the transport delivers: one value per frame (0: a frame without
// video); after the last one the transport reports the end of the file.
std::vector<int> script;
size_t next = 0;
int sliceCount = 0;  // 0: single pictures

int FakeGetNextFrame(DecoderFrame* f) {
  if (next >= script.size()) {
    EmergencyExit = 16;
    WakeDecoderUp();
    return 1;
  }
  int value = script[next++];
  // A negative value: the frame of -value with its slice 1 missing.
  const bool sliceMissing = value < 0;
  if (sliceMissing) value = -value;
  f->pcmBytes = 0;
  f->videoTs = 40 * uint32_t(next);
  if (value == 0) {
    f->videoBytes = 0;
    return 1;
  }
  const int areas = sliceCount == 0 ? 1 : sliceCount;
  const int sliceH = sliceCount == 0 ? H : H / sliceCount;
  f->videoBytes = 0;
  for (int k = 0; k < areas; ++k) {
    uint8_t* a = f->slices[k];
    if (sliceMissing && k == 1) {
      WriteLE32(a, 0);
      continue;
    }
    WriteLE32(a, 16);
    a[4] = 0xD7;
    a[5] = W;
    a[6] = uint8_t(sliceH / 16);
    a[7] = uint8_t(value + k);  // what the fake codec "decodes"
    f->videoBytes += 20;
  }
  return 1;
}

int FakeInit() { return 1; }

// A format restart the transport holds for the first picture.
int heldCode = 0;
uint32_t heldWaitedMs = 0;
uint32_t heldStepMs = 0;  // how far the clock moves from one look to the next
int heldClears = 0;
int FakeHeld(uint32_t* waitedMs) {
  if (waitedMs) {
    heldWaitedMs += heldStepMs;
    *waitedMs = heldWaitedMs;
  }
  return heldCode;
}
void FakeClearHeld() {
  heldCode = 0;
  ++heldClears;
}

// Slice decoders whose pictures are filled with the byte the coded data holds.
struct Dec {
  int w = 0, h = 0;
  std::vector<uint8_t> planes[3];
};
Dec decs[8];

bool FakeInfo(int k, SliceDecoderInfo* out) {
  Dec& d = decs[k];
  if (d.w == 0) return false;
  out->width = d.w;
  out->height = d.h;
  out->pictureType = 1;
  for (int p = 0; p < 3; ++p) out->current[p] = out->target[p] = d.planes[p].data();
  return true;
}
int FakeParse(const uint8_t* h, int* type, int* w, int* hh, int* flag) {
  if (h[0] != 0xD7) return 0;
  *type = 1;
  *w = h[1];
  *hh = h[2] * 16;
  *flag = 0;
  return 3;
}
int FakeDecode(int k, const uint8_t* coded, size_t, int, int) {
  Dec& d = decs[k];
  const uint8_t v = coded[7];
  std::memset(d.planes[0].data(), v, d.planes[0].size());
  // Chroma rows carry their row number, so widening can be checked.
  const int cw = d.w / 2;
  for (int p = 1; p < 3; ++p)
    for (size_t i = 0; i < d.planes[p].size(); ++i) d.planes[p][i] = uint8_t(100 + i / cw);
  return 7;
}

struct Put {
  std::vector<uint8_t> y, u;
  int w, h;
  uint32_t ts;
  const uint8_t* at;
};
std::mutex putsMutex;
std::vector<Put> puts;
int FakePut(const uint8_t* y, const uint8_t* u, const uint8_t*, int w, int h, uint32_t ts, int, const uint32_t*) {
  std::lock_guard<std::mutex> g(putsMutex);
  puts.push_back(Put{std::vector<uint8_t>(y, y + w * h), std::vector<uint8_t>(u, u + w / 2 * h), w, h, ts, y});
  return 1;
}

// Queue slots offered for composing in place: two buffers in turn.
std::vector<uint8_t> slots[2];
int nextSlot = 0;
uint8_t* FakeDirectFrame(int w, int h, int, uint32_t* serial) {
  *serial = 7;
  std::vector<uint8_t>& b = slots[nextSlot++ % 2];
  b.assign(size_t(w) * h * 2, 0xEE);
  return b.data();
}
uint32_t FakeSlotsSerial() { return 7; }

int videoToken;

class DecoderThreadTest : public decoder_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    savedHooks_ = DecoderHooksInUse;
    savedCodec_ = CodecPortInUse;
    savedTransport_ = TransportPortInUse;
    savedVideo_ = VideoPortInUse;
    savedAudio_ = AudioPortInUse;
    DecoderHooksInUse = DecoderHooks{};
    CodecPortInUse = CodecPort{};
    CodecPortInUse.info = &FakeInfo;
    CodecPortInUse.parsePictureHeader = &FakeParse;
    CodecPortInUse.decodePicture = &FakeDecode;
    TransportPortInUse = TransportPort{};
    TransportPortInUse.initTransport = &FakeInit;
    TransportPortInUse.getNextFrame = &FakeGetNextFrame;
    VideoPortInUse = VideoPort{};
    VideoPortInUse.putFrame = &FakePut;
    AudioPortInUse = AudioPort{};
    CreateProcessEvents();
    Out().VideoSubsystem = reinterpret_cast<CVideoOutputComponent*>(&videoToken);
    Out().AudioSubsystem = nullptr;
    puts.clear();
    next = 0;
    Rx().StreamFilePathSet = 0;
    ResyncTime = 1;
    Rx().InvertFields = 0;
    Options.EnableStandByImage = 0;
    PanelTestSignal = 0;
    for (auto& d : decs) d = Dec{};
  }
  void TearDown() override {
    Out().VideoSubsystem = nullptr;
    DecoderHooksInUse = savedHooks_;
    CodecPortInUse = savedCodec_;
    TransportPortInUse = savedTransport_;
    VideoPortInUse = savedVideo_;
    AudioPortInUse = savedAudio_;
    Rx().Enable2Slice = 0;
    TempFolderTest::TearDown();
  }
  void SetUpDecoders(int slices, int colorSpace) {
    sliceCount = slices;
    Rx().Enable2Slice = slices;
    SetIntSetting("Enable2Slice", slices);
    Rx().ColorSpace = colorSpace;
    Rx().ResW = W;
    Rx().ResH = H;
    const int n = slices == 0 ? 1 : slices;
    for (int k = 0; k < n; ++k) {
      Dec& d = decs[k];
      d.w = W;
      d.h = H / n;
      d.planes[0].assign(size_t(W) * d.h, 0);
      const int ch = colorSpace == 1 ? d.h : d.h / 2;
      d.planes[1].assign(size_t(W / 2) * ch, 128);
      d.planes[2].assign(size_t(W / 2) * ch, 128);
      Rx().SliceW[k] = W;
      Rx().SliceH[k] = d.h;
    }
    VideoBufferColorSpace = slices == 0 ? 1 : colorSpace;
  }
  // Runs the threads until the scripted end of file has stopped them.
  void Play() {
    SystemReqStartEvent.load()->Reset();
    StartDecoderThreads();
    ASSERT_TRUE(SystemReqStartEvent.load()->Wait(20000));
    ReapDecoderThreads();
  }
  DecoderHooks savedHooks_;
  CodecPort savedCodec_;
  TransportPort savedTransport_;
  VideoPort savedVideo_;
  AudioPort savedAudio_;
};

TEST_F(DecoderThreadTest, SinglePictures420GoOutAs422AndTheFileEndIs17) {
  SetUpDecoders(0, 0);
  script = {11, 12, 13};
  Play();
  EXPECT_EQ(EmergencyExit.load(), 17);
  ASSERT_EQ(puts.size(), 3u);
  for (size_t i = 0; i < puts.size(); ++i) {
    EXPECT_EQ(puts[i].y[5], 11 + i);
    EXPECT_EQ(puts[i].w, W);
    // Each 4:2:0 chroma row serves two output rows.
    for (int row = 0; row < H; ++row) EXPECT_EQ(puts[i].u[size_t(row) * (W / 2)], 100 + row / 2) << row;
  }
}

// Before the stream's first picture the standby picture goes only into an
// empty queue: a second one queued behind it would wait there for the
// stream (the output leaves its start-up underflow only with a full queue),
// and the stream's pictures would all be shown one frame later than they
// could be, for the whole run.
int QueuedPictures() {
  std::lock_guard<std::mutex> g(putsMutex);
  return int(puts.size());  // the output shows none of them yet
}
int OutputTicked() { return 1; }

TEST_F(DecoderThreadTest, NoSecondStandbyPictureWaitsAheadOfTheStream) {
  SetUpDecoders(0, 0);
  Options.EnableStandByImage = 1;
  VideoPortInUse.readyFrames = &QueuedPictures;
  VideoPortInUse.tickCount = &OutputTicked;
  script = {0, 0, 0, 11, 12};
  Play();
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0].ts, 0u) << "the standby picture";
  EXPECT_EQ(puts[1].y[5], 11);
  EXPECT_EQ(puts[2].y[5], 12);
}

// A stream that comes right after the start's standby picture went out
// (its frames were buffered already): when it pauses, its last picture
// stays; the standby picture comes only after the standby delay.
TEST_F(DecoderThreadTest, AStreamThatFollowsTheStandbyAtOnceKeepsItsLastPictureWhenItPauses) {
  SetUpDecoders(0, 0);
  Options.EnableStandByImage = 1;
  Options.StandbyDelayTimeSec = 10;
  VideoPortInUse.readyFrames = &QueuedPictures;
  VideoPortInUse.tickCount = &OutputTicked;
  script = {0, 11, 12, 0, 0};
  Play();
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0].ts, 0u) << "the standby picture";
  EXPECT_EQ(puts[1].y[5], 11);
  EXPECT_EQ(puts[2].y[5], 12);
}

// A video output with a device option (the window device has none): the
// decoder thread asks it through the wiring with -1 and, as it reports one,
// hands it the menu's test signal (101 to 105) less 100 in every cycle, and 0
// for no signal or for the values the standby pictures keep in the same
// variable (a fresh standby picture, -1; a loaded test pattern, 1); the
// stream's pictures go on where the output would otherwise be given the
// standby picture. The option's setting is the component's own form, which
// takes any value and returns 0.
// The panel's signal as the menu sets it while the decoder runs (its start
// loads the standby picture, which sets the variable too).
int panelSignal = 0;
int GetNextFrameUnderSignal(DecoderFrame* f) {
  PanelTestSignal = panelSignal;
  return FakeGetNextFrame(f);
}

class OptionOutput : public CVideoOutputComponent {
 public:
  int QueryDeviceOption(int option) override {
    std::lock_guard<std::mutex> g(mu);
    queried.push_back(option);
    return option == -1 ? 1 : 0;
  }
  int SetDeviceOption(int option) override {
    const int result = CVideoOutputComponent::SetDeviceOption(option);
    std::lock_guard<std::mutex> g(mu);
    set.push_back({option, result});
    return result;
  }
  std::mutex mu;
  std::vector<int> queried;
  std::vector<std::pair<int, int>> set;  // option, what the component returned
};

// Binds the whole wiring once, so a suite of its own (a process of its own).
class DeviceOptionTest : public DecoderThreadTest {};

TEST_F(DeviceOptionTest, TheTestSignalGoesToAVideoOutputThatReportsADeviceOption) {
  SetUpDecoders(0, 0);
  // The wiring's device option calls on the output that VideoSubsystem
  // points at; everything else as this fixture scripts it.
  const DecoderHooks hooks = DecoderHooksInUse;
  const CodecPort codec = CodecPortInUse;
  const TransportPort transport = TransportPortInUse;
  const VideoPort video = VideoPortInUse;
  const AudioPort audio = AudioPortInUse;
  BindDecoderSubsystems();
  const VideoPort wired = VideoPortInUse;
  DecoderHooksInUse = hooks;
  CodecPortInUse = codec;
  TransportPortInUse = transport;
  VideoPortInUse = video;
  AudioPortInUse = audio;
  VideoPortInUse.queryDeviceOption = wired.queryDeviceOption;
  VideoPortInUse.setDeviceOption = wired.setDeviceOption;
  ASSERT_NE(VideoPortInUse.queryDeviceOption, nullptr);
  ASSERT_NE(VideoPortInUse.setDeviceOption, nullptr);
  OptionOutput output;
  Out().VideoSubsystem = &output;

  struct Case {
    int signal;
    int option;
  };
  TransportPortInUse.getNextFrame = &GetNextFrameUnderSignal;
  for (const Case c : {Case{103, 3}, Case{101, 1}, Case{0, 0}, Case{105, 5}, Case{-1, 0}, Case{1, 0}, Case{106, 0}}) {
    SCOPED_TRACE(c.signal);
    panelSignal = c.signal;
    script = {11, 12, 13};
    next = 0;
    puts.clear();
    EmergencyExit = 0;
    {
      std::lock_guard<std::mutex> g(output.mu);
      output.queried.clear();
      output.set.clear();
    }
    Play();
    std::lock_guard<std::mutex> g(output.mu);
    ASSERT_GE(output.set.size(), 3u);
    // The cycles before the first fetch saw the start's own value.
    output.set.erase(output.set.begin(), output.set.end() - 3);
    for (const auto& [option, result] : output.set) {
      EXPECT_EQ(option, c.option);
      EXPECT_EQ(result, 0);
    }
    EXPECT_GE(output.queried.size(), output.set.size());
    for (int q : output.queried) EXPECT_EQ(q, -1);
    // The test signal is the output's: no standby picture in place of the stream.
    ASSERT_EQ(puts.size(), 3u);
    for (size_t i = 0; i < puts.size(); ++i) EXPECT_EQ(puts[i].y[5], 11 + i);
    EXPECT_EQ(PanelTestSignal.load(), c.signal);
  }
  Out().VideoSubsystem = nullptr;
}

TEST_F(DecoderThreadTest, FieldDelayShowsTheEvenRowsOnePictureLate) {
  H = 320;  // pictures of at most 288 lines go out as decoded
  SetUpDecoders(0, 1);
  Rx().InvertFields = 2;
  script = {10, 20};
  Play();
  ASSERT_EQ(puts.size(), 2u);
  // Even rows (s = 0) of the first picture come from the black start picture.
  EXPECT_EQ(puts[0].y[0], 0);
  EXPECT_EQ(puts[0].y[W], 10);
  EXPECT_EQ(puts[1].y[0], 10);
  EXPECT_EQ(puts[1].y[W], 20);
  H = 32;
}

TEST_F(DecoderThreadTest, EachCycleComposesItsOwnSlices) {
  SetUpDecoders(2, 0);
  script = {30, 40, 50};
  Play();
  ASSERT_EQ(puts.size(), 3u);
  for (size_t i = 0; i < puts.size(); ++i) {
    const int v = 30 + 10 * int(i);
    EXPECT_EQ(puts[i].y[0], v) << i;                           // slice 0 rows
    EXPECT_EQ(puts[i].y[size_t(H - 1) * W], v + 1) << i;       // slice 1 rows
  }
}

// Frames whose slices all compose go straight into a queue slot; a frame
// with a slice missing still shows the previous picture at that slice's
// place (taken back from the slot it was composed in).
TEST_F(DecoderThreadTest, FramesComposedInTheirSlotKeepThePreviousPictureUnderAMissingSlice) {
  SetUpDecoders(2, 0);
  VideoPortInUse.directFrame = &FakeDirectFrame;
  VideoPortInUse.slotsSerial = &FakeSlotsSerial;
  nextSlot = 0;
  script = {30, -40, 50, -60};
  Play();
  ASSERT_EQ(puts.size(), 4u);
  EXPECT_EQ(puts[0].at, slots[0].data());
  EXPECT_EQ(puts[2].at, slots[1].data());
  EXPECT_NE(puts[1].at, slots[0].data());
  EXPECT_NE(puts[1].at, slots[1].data());
  const int previous[4] = {31, 31, 51, 51};
  for (size_t i = 0; i < puts.size(); ++i) {
    EXPECT_EQ(puts[i].y[0], 30 + 10 * int(i)) << i;                      // slice 0 rows
    EXPECT_EQ(puts[i].y[size_t(H - 1) * W], previous[i]) << i;           // slice 1 rows
    EXPECT_EQ(puts[i].u[0], 100) << i;
  }
}

TEST_F(DecoderThreadTest, SliceLayoutChangeRestartsWithCode3) {
  SetUpDecoders(2, 0);
  SetIntSetting("Enable2Slice", 4);  // the setting no longer matches the slices in use
  // The geometry stays, so five frames are skipped as possibly bad first.
  script = {30, 40, 50, 60, 70, 80, 90};
  Play();
  // No decoded picture is put; a skipped frame leaves the cycle without
  // video, so the freshly loaded (black) standby picture may show once.
  for (const Put& p : puts) EXPECT_EQ(p.y[0], 0);
  EXPECT_EQ(EmergencyExit.load(), 3);
  EXPECT_EQ(next, 6u);  // the sixth frame restarted
}

TEST_F(DecoderThreadTest, SingleResolutionChangeRestartsWithCode3) {
  SetUpDecoders(0, 1);
  Rx().ResW = 64;  // the pictures are 32 wide
  script = {30};
  Play();
  EXPECT_TRUE(puts.empty());
  EXPECT_EQ(EmergencyExit.load(), 3);
  EXPECT_EQ(Rx().ResW, 32);
  EXPECT_EQ(GetIntSetting("ResW", 0), 32);  // saved for the next start
}

// A restart held for the stream's first picture: a frame with a slice
// missing is skipped; the first whole one sets up the slice count and
// layout it shows, saved for the next start, and the restart is made with
// the held code, before any picture is put. Without a picture in time the
// restart is made as set up.
TEST_F(DecoderThreadTest, HeldRestartWaitsForAPictureThatShowsTheLayout) {
  H = 128;
  // The decoder set up for single pictures while the stream sends
  // `streamSlices` slices (as the parser has seen); a restart is held whose
  // wait stands at `waitedMs` and moves `stepMs` at each look (`resW`, when
  // not 0, is the width set up). The restart is made with the held code and
  // no picture is decoded before it.
  auto playHeld = [&](int streamSlices, uint32_t waitedMs, uint32_t stepMs, std::vector<int> frames, int resW = 0) {
    SetUpDecoders(0, 1);
    if (resW != 0) Rx().ResW = resW;
    sliceCount = streamSlices;
    Rx().Enable2Slice = streamSlices;
    TransportPortInUse.heldFormatRestart = &FakeHeld;
    TransportPortInUse.clearHeldFormatRestart = &FakeClearHeld;
    heldCode = 3;
    heldWaitedMs = waitedMs;
    heldStepMs = stepMs;
    heldClears = 0;
    next = 0;
    puts.clear();
    EmergencyExit = 0;
    script = std::move(frames);
    Play();
    EXPECT_EQ(EmergencyExit.load(), 3);
    EXPECT_EQ(heldClears, 1);
    for (const Put& p : puts) EXPECT_EQ(p.y[0], 0) << "no picture is decoded before the restart";
  };

  // Four slices of 32 lines: the frame with a slice missing is skipped, the
  // whole one restarts with its layout saved.
  playHeld(4, 0, 0, {0, -30, 40, 50});
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(GetIntSetting("Enable2Slice", 0), 4);
  for (const char* key : {"SliceH0", "SliceH1", "SliceH2", "SliceH3"}) EXPECT_EQ(GetIntSetting(key, 0), 32) << key;
  EXPECT_EQ(GetIntSetting("SliceW3", 0), 32);
  EXPECT_EQ(GetIntSetting("ResW", 0), 32);
  EXPECT_EQ(GetIntSetting("ResH", 0), 128);

  // A live stream joined before its next metadata: whole frames are
  // skipped until it has come (here with the third frame), and the next
  // one plans the layout, so the metadata's frame rate is planned too.
  TransportPortInUse.streamMetadataAwaited = [] { return next < 3; };
  playHeld(4, 0, 0, {40, 50, 60, 70});
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(GetIntSetting("Enable2Slice", 0), 4);
  TransportPortInUse.streamMetadataAwaited = nullptr;

  // No picture in time: the frame at which the wait (100 ms a cycle) is up
  // restarts as set up.
  playHeld(0, 0, 100, std::vector<int>(40, 0));
  EXPECT_EQ(next, 30u);

  // A decoder thread kept off the processor for seconds after the hold
  // (a busy machine) still plans from the next picture and saves its
  // width, not the one set up: the time it could not look at pictures is
  // not counted as waiting for one.
  playHeld(0, 5000, 20, {0, 30}, 64);
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(GetIntSetting("ResW", 0), 32);
  heldStepMs = 0;
  H = 32;
}

// A stream held more than ten seconds ahead of the pictures while the
// jitter is learnt: the decoder thread has the transport drop the oldest
// packets, a hundred for each tenth of a second held.
std::vector<int> purges;
void FakePurge(int hundreds) { purges.push_back(hundreds); }

TEST_F(DecoderThreadTest, LatencyOverTenSecondsWithAutoJitterPurgesTheTransportsStack) {
  SetUpDecoders(0, 0);
  purges.clear();
  Options.EnableLatencyControl = 1;
  TransportPortInUse.bufferedVideoTimeStamp = [](int) { return 12345u; };  // the clock stands at 0
  TransportPortInUse.requestedDelay = [] { return 1.0f; };
  TransportPortInUse.autoJitter = [] { return true; };
  TransportPortInUse.purgeStackReset = &FakePurge;
  // Late with more than ten frames of video: from the eleventh on, each purges.
  script.assign(14, 11);
  Play();
  TransportPortInUse.purgeStackReset = nullptr;
  ASSERT_FALSE(purges.empty());
  EXPECT_LE(purges.size(), 4u);
  for (int n : purges) EXPECT_EQ(n, 123);
}

TEST_F(DecoderThreadTest, InputThatCannotOpenRestarts) {
  SetUpDecoders(0, 1);
  TransportPortInUse.initTransport = [] { return 0; };
  Play();
  EXPECT_EQ(EmergencyExit.load(), 1);
  EXPECT_TRUE(puts.empty());
}

class SliceGeometryTest : public decoder_test::TempFolderTest {};

TEST_F(SliceGeometryTest, RestartReasons) {
  const uint8_t same[3] = {0xD7, 120, 17};  // FakeParse: 120 x 272
  const uint8_t narrower[3] = {0xD7, 112, 17};
  struct Row {
    const char* name;
    const uint8_t* header1;
    uint32_t length1;
    int decoderH0;
    int setting;
    int expected;
  };
  const Row rows[] = {
      {"unchanged", same, 100, 17, 2, 0},
      {"slice 1 narrower: its decoder differs last", narrower, 100, 17, 2, 21},
      {"slice 0's decoder has another height", same, 100, 16, 2, 20},
      {"an empty slice 1 takes slice 0's size", narrower, 10, 17, 2, 0},
      {"slice count setting changed", same, 100, 17, 4, 3},
  };
  CodecPort saved = CodecPortInUse;
  CodecPortInUse.parsePictureHeader = &FakeParse;
  Rx().Enable2Slice = 2;
  Rx().ResW = 120;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetIntSetting("Enable2Slice", r.setting);
    for (int k = 0; k < 8; ++k) {
      Rx().SliceW[k] = 120;
      Rx().SliceH[k] = 272;
    }
    const uint8_t* headers[8] = {same, r.header1};
    uint32_t lengths[8] = {100, r.length1};
    int decW[8] = {120, 120}, decH[8] = {r.decoderH0 * 16, 272};
    int newW = 0, newH = 0;
    EXPECT_EQ(SliceGeometryCheck(lengths, headers, decW, decH, &newW, &newH), r.expected);
    EXPECT_EQ(newW, 120);
    EXPECT_EQ(newH, 544);
  }
  CodecPortInUse = saved;
  Rx().Enable2Slice = 0;
}

// A frame of repeat pictures (3 bytes each) in a 720-line layout of four
// slices whose last one is shorter: no restart, and every slice keeps its
// planned size, so the slice threads still take the last slice's picture.
TEST_F(SliceGeometryTest, RepeatFrameKeepsTheShorterLastSlice) {
  const uint8_t repeat[3] = {0xD7, 80, 12};  // FakeParse: 80 x 192
  CodecPort saved = CodecPortInUse;
  CodecPortInUse.parsePictureHeader = &FakeParse;
  Rx().Enable2Slice = 4;
  Rx().ResW = 80;
  SetIntSetting("Enable2Slice", 4);
  const int planned[4] = {192, 192, 192, 144};
  for (int k = 0; k < 8; ++k) {
    Rx().SliceW[k] = 80;
    Rx().SliceH[k] = planned[k < 4 ? k : 3];
  }
  const uint8_t* headers[8] = {repeat, repeat, repeat, repeat};
  uint32_t lengths[8] = {3, 3, 3, 3};
  int decW[8] = {80, 80, 80, 80}, decH[8] = {192, 192, 192, 144};
  int newW = 0, newH = 0;
  EXPECT_EQ(SliceGeometryCheck(lengths, headers, decW, decH, &newW, &newH), 0);
  EXPECT_EQ(newH, 720);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Rx().SliceH[k], planned[k]) << k;
    EXPECT_TRUE(SliceHasExpectedSize(k, decW[k], decH[k])) << k;
  }
  CodecPortInUse = saved;
  Rx().Enable2Slice = 0;
}

}  // namespace
