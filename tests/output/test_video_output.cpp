// Video queue: slots, pacing, underflow, drops and repeats, driven one pass
// at a time with a fake clock and the memory device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "output/device_video.h"
#include "output/memory_video_device.h"
#include "output/output_globals.h"
#include "output/video_output.h"
#include "output_test_support.h"

using output_test::ConsoleCapture;
using output_test::FieldPicture;
using output_test::Picture;

namespace {

class VideoQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_test::ResetGlobals();
    Out().InputStandard = 1;  // 25 Hz in and out
    Out().OutputStandard = 1;
    auto device = std::make_unique<MemoryVideoDevice>([this] { return now_.load(); });
    device_ = device.get();
    out_ = std::make_unique<CDeviceVideo>(std::move(device));
    out_->SetClock([this] { return now_.load(); });
    out_->SetPacingWait([this] { now_ += 1; });
    out_->SetThreadless(true);
  }
  void TearDown() override { out_.reset(); }

  void Start(int w = 32, int h = 16) { ASSERT_EQ(0, out_->Init(w, h, 1, 0)); }

  // Queues a flat picture whose luma value is its id.
  void Put(uint8_t id, int w = 32, int h = 16) {
    Picture p = FieldPicture(w, h, 0, id, id);
    ASSERT_EQ(0, out_->PutFrame(p.y(), p.u(), p.v(), w, h, 1000u + id * 40u, 0, nullptr));
  }

  // Luma value of the top-left sample of every presented frame.
  std::vector<int> Shown() {
    std::vector<int> ids;
    for (const auto& f : device_->Frames()) ids.push_back(f.bytes[0]);
    return ids;
  }

  // Picture blocks allocated so far (they are made as first used).
  int Blocks() const { return int(std::count_if(std::begin(out_->slotBlock), std::end(out_->slotBlock),
                                                [](uint8_t* b) { return b != nullptr; })); }

  // Every allocated picture block is in exactly one position of the ring;
  // the positions left have none yet.
  void ExpectPermutation() {
    std::multiset<uint8_t*> buffers(std::begin(out_->slotBuffer), std::end(out_->slotBuffer));
    EXPECT_EQ(size_t(kVideoSlots - Blocks()), buffers.count(nullptr));
    for (int i = 0; i < kVideoSlots; ++i) {
      if (!out_->slotBlock[i]) continue;
      uintptr_t a = (reinterpret_cast<uintptr_t>(out_->slotBlock[i]) + 4096) & ~uintptr_t(15);
      EXPECT_EQ(1u, buffers.count(reinterpret_cast<uint8_t*>(a))) << "block " << i;
    }
  }

  void Passes(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(out_->VideoOutPass());
      ExpectPermutation();
    }
  }

  std::atomic<uint32_t> now_{5000};
  MemoryVideoDevice* device_ = nullptr;
  std::unique_ptr<CDeviceVideo> out_;
};

TEST_F(VideoQueueTest, PresentsInOrderThenRepeatsLastAndRaisesRebufferOnce) {
  Start();
  EXPECT_EQ(kMaxQueueDepth, out_->depth.load());
  for (int id = 1; id <= 18; ++id) Put(uint8_t(id));
  ExpectPermutation();
  Passes(18);
  std::vector<int> expected;
  for (int id = 1; id <= 18; ++id) expected.push_back(id);
  EXPECT_EQ(expected, Shown());

  RxFeedback().RebufferRequest = 0;
  RxFeedback().AUTOJITTER = 1;
  RxFeedback().NETWORK_JITTER2 = 5;
  ConsoleCapture console;
  Passes(10);
  EXPECT_EQ(1, console.Count("VIDEO UNDERFLOW!"));
  EXPECT_EQ(1, RxFeedback().RebufferRequest.load());
  EXPECT_EQ(6, RxFeedback().NETWORK_JITTER2.load());  // one step per underflow episode
  EXPECT_EQ(kMaxQueueDepth, out_->depth.load());
  std::vector<int> shown = Shown();
  ASSERT_EQ(28u, shown.size());
  EXPECT_TRUE(std::all_of(shown.begin() + 18, shown.end(), [](int v) { return v == 18; }));

  // In underflow a picture stays at the head until max(2, depth - 1) are queued.
  Put(50);
  Passes(3);
  EXPECT_EQ(1, out_->ready.load());
  EXPECT_EQ(50, Shown().back());
}

// A start waits for its stream with a picture put into the empty queue (the
// standby picture): once shown, it makes way for the stream's first picture
// at the next pass instead of holding it back until the queue is full, and
// that picture is then the one held while the queue fills. Only the first
// picture of an underflow makes way so.
TEST_F(VideoQueueTest, APictureWaitingInTheEmptyQueueMakesWayForTheNextOne) {
  Start();
  Passes(2);  // nothing queued yet
  Put(7);
  Passes(2);
  Put(8);
  Passes(2);
  Put(9);
  Passes(2);
  const std::vector<int> shown = Shown();
  ASSERT_GE(shown.size(), 6u);
  EXPECT_EQ((std::vector<int>{7, 7, 7, 8, 8, 8}), std::vector<int>(shown.end() - 6, shown.end()));
  EXPECT_EQ(2, out_->ready.load()) << "the stream's first picture is held while the queue fills";
  // The queue fills: the output leaves the underflow and plays on in order.
  for (int id = 10; out_->ready.load() < out_->depth.load(); ++id) Put(uint8_t(id));
  Passes(3);
  const std::vector<int> after = Shown();
  EXPECT_EQ((std::vector<int>{8, 9, 10}), std::vector<int>(after.end() - 3, after.end()));
}

TEST_F(VideoQueueTest, PacesOnePictureEachPeriodOfTheFakeClock) {
  Start();
  for (int id = 1; id <= 18; ++id) Put(uint8_t(id));
  Passes(18);
  auto frames = device_->Frames();
  ASSERT_EQ(18u, frames.size());
  for (size_t i = 1; i < frames.size(); ++i) {
    int d = int(frames[i].timeMs - frames[i - 1].timeMs);
    EXPECT_GE(d, 39);
    EXPECT_LE(d, 41);
  }
  // The clock moves one period per tick; the due time follows the newest picture.
  // Last picture at 1.72 s with 17 ahead of it: clock 1.72 - 18 / 25, plus 18 ticks.
  EXPECT_NEAR(1.72, out_->videoClock, 1e-9);
}

// A device that takes time to present: each picture it presents moves the
// fixture's clock on by costMs.
class SlowDeviceOutput : public CDeviceVideo {
 public:
  SlowDeviceOutput(std::unique_ptr<MemoryVideoDevice> device, std::atomic<uint32_t>* now)
      : CDeviceVideo(std::move(device)), device_(static_cast<MemoryVideoDevice*>(Device())), now_(now) {}
  int ShowFrame() override {
    const size_t before = device_->FrameCount();
    const int r = CDeviceVideo::ShowFrame();
    if (device_->FrameCount() > before) *now_ += costMs;
    return r;
  }
  uint32_t costMs = 0;

 private:
  MemoryVideoDevice* device_;
  std::atomic<uint32_t>* now_;
};

// A start fills the queue while its device is slow (large pictures, and a
// decoder that takes the processors to fill the queue): the passes that
// show the held picture come later and later. Once the queue moves, its
// pictures are shown from then on, one a period, none skipped for the
// lateness of the passes before; a pass that comes late while the queue
// moves still skips its picture.
TEST_F(VideoQueueTest, LatePassesWhileTheQueueFillsSkipNoPictureOnceItMoves) {
  auto device = std::make_unique<MemoryVideoDevice>([this] { return now_.load(); });
  device_ = device.get();
  auto owned = std::make_unique<SlowDeviceOutput>(std::move(device), &now_);
  SlowDeviceOutput* slow = owned.get();
  out_ = std::move(owned);
  out_->SetClock([this] { return now_.load(); });
  out_->SetPacingWait([this] { now_ += 1; });
  out_->SetThreadless(true);
  Start();
  Put(1);
  Passes(1);
  // 70 ms a picture of a 40 ms period, one picture queued each pass: more
  // than half a second behind the schedule when the queue is full.
  slow->costMs = 70;
  for (int id = 2;; ++id) {
    Put(uint8_t(id));
    if (out_->ready.load() >= out_->depth.load() - 1) break;
    Passes(1);
  }
  Passes(1);
  ASSERT_EQ(0, out_->underflow) << "the queue moves";
  const size_t held = Shown().size();
  slow->costMs = 10;
  Passes(6);
  const std::vector<int> all = Shown();
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8}), std::vector<int>(all.begin() + ptrdiff_t(held), all.end()))
      << "the pictures after the held one (2), each once";
  // From the first moving picture on, one a period (its follower may come
  // 5 ms early).
  const auto frames = device_->Frames();
  for (size_t k = held + 1; k < frames.size(); ++k)
    EXPECT_NEAR(40.0, double(frames[k].timeMs - frames[k - 1].timeMs), 5.0) << "picture " << frames[k].bytes[0];

  // A picture that takes long to present while the queue moves: the next
  // one comes more than a period late and is not shown.
  slow->costMs = 90;
  Passes(1);
  slow->costMs = 10;
  Passes(2);
  const std::vector<int> after = Shown();
  EXPECT_EQ((std::vector<int>{8, 9, 11}), std::vector<int>(after.end() - 3, after.end()));
}

TEST_F(VideoQueueTest, ThreeRepeatsShowTheLastPictureFourPeriods) {
  Start();
  for (int id = 1; id <= 16; ++id) Put(uint8_t(id));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, out_->RepeatFrame());
  EXPECT_EQ(0, out_->RepeatFrame());  // full
  Passes(1);
  Put(17);
  Passes(19);
  std::vector<int> shown = Shown();
  EXPECT_EQ(4, std::count(shown.begin(), shown.end(), 16));
  EXPECT_EQ(17, shown[19]);
  EXPECT_EQ(16, shown[18]);
}

TEST_F(VideoQueueTest, DropOnlyWhenFullButClockAlwaysAdvances) {
  Start();
  for (int id = 1; id <= 18; ++id) Put(uint8_t(id));
  double clock = out_->videoClock;
  int ticks = out_->tickCount.load();
  EXPECT_EQ(0, out_->DropFrame());
  EXPECT_EQ(18, out_->ready.load());
  EXPECT_NEAR(clock + 0.04, out_->videoClock, 1e-9);
  EXPECT_EQ(ticks + 1, out_->tickCount.load());

  Put(19);
  ConsoleCapture console;
  EXPECT_EQ(1, out_->DropFrame());
  EXPECT_EQ(18, out_->ready.load());
  EXPECT_EQ(1, console.Count(">>> Drop frame requested: Frames_Ready after=18"));
  ExpectPermutation();
  Passes(1);
  EXPECT_EQ(2, Shown().front());  // picture 1 was dropped
}

TEST_F(VideoQueueTest, SmallerPictureIsShownAtItsStoredSizeNotSheared) {
  Start(64, 48);
  // 32 x 16 picture whose samples encode their position.
  Picture p = FieldPicture(32, 16, 0, 0, 0);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 32; ++x) p.y()[r * 32 + x] = uint8_t(r * 8 + x % 8 + 1);
  for (int i = 0; i < 18; ++i)
    ASSERT_EQ(0, out_->PutFrame(p.y(), p.u(), p.v(), 32, 16, 100, 0, nullptr));
  Passes(1);
  auto f = device_->Frames().back();
  ASSERT_EQ(platform::SurfaceFormat::I420, f.format);
  ASSERT_EQ(64, f.width);
  for (int r = 0; r < 48; ++r)
    for (int x = 0; x < 64; ++x) {
      int want = (r < 16 && x < 32) ? r * 8 + x % 8 + 1 : 0;
      ASSERT_EQ(want, f.bytes[size_t(r) * 64 + x]) << r << "," << x;
    }
}

TEST_F(VideoQueueTest, WiderPictureIsCutToTheDeviceRowByRow) {
  Start(32, 16);
  Picture p = FieldPicture(48, 16, 0, 0, 0);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 48; ++x) p.y()[r * 48 + x] = uint8_t(r * 10 + (x < 32 ? 1 : 200));
  ASSERT_EQ(0, out_->PutFrame(p.y(), p.u(), p.v(), 48, 16, 0, 0, nullptr));
  EXPECT_EQ(32, out_->slotWidth[0]);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(r * 10 + 1, out_->slotBuffer[0][r * 32 + x]);
}

TEST_F(VideoQueueTest, PicturesWithoutASizeAreDropped) {
  Start(32, 16);
  Picture p = FieldPicture(32, 16, 0, 5, 5);
  const int sizes[][2] = {{0, 16}, {-8, 16}, {32, 0}, {32, -2}, {20000, 16}};
  for (const auto& wh : sizes)
    EXPECT_EQ(0, out_->PutFrame(p.y(), p.u(), p.v(), wh[0], wh[1], 0, 0, nullptr));
  EXPECT_EQ(0, out_->ready.load());
}

TEST_F(VideoQueueTest, ReinitOnlyOnChangeAndCleanupPaintsBlack) {
  Start(32, 16);
  Put(77);
  EXPECT_EQ(0, out_->Reinit(32, 16, 1, 0));  // same size and standard: nothing happens
  EXPECT_EQ(1, out_->ready.load());
  out_->CleanupVideo();
  for (int i = 0; i < kVideoSlots; ++i) {
    if (!out_->slotBuffer[i]) continue;
    EXPECT_EQ(0, out_->slotBuffer[i][0]);
    EXPECT_EQ(128, out_->slotBuffer[i][out_->lumaSize]);
  }
  EXPECT_EQ(0, out_->Reinit(32, 16, 1, 1));  // forced: a fresh, empty queue
  EXPECT_EQ(0, out_->ready.load());
  EXPECT_EQ(0, out_->Reinit(64, 32, 1, 0));
  EXPECT_EQ(64, out_->deviceWidth);
  ExpectPermutation();
}

// A queue shown as fast as it fills (batch decoding) keeps reusing the
// buffers it has; a full queue has all twenty.
TEST_F(VideoQueueTest, SlotBuffersAreMadeAsFirstUsedAndReused) {
  Start();
  EXPECT_EQ(2, Blocks());  // the picture on screen and the previous one, black
  EXPECT_EQ(0, out_->slotBuffer[0][0]);
  EXPECT_EQ(128, out_->slotBuffer[0][out_->lumaSize]);
  for (int id = 1; id <= 30; ++id) {
    Put(uint8_t(id));
    out_->PlayOutQueue();
    Passes(1);
  }
  EXPECT_EQ(2, Blocks());
  std::vector<int> shown = Shown();
  ASSERT_EQ(30u, shown.size());
  for (int id = 1; id <= 30; ++id) EXPECT_EQ(id, shown[size_t(id - 1)]);
  for (int id = 31; id < 31 + kMaxQueueDepth; ++id) Put(uint8_t(id));
  EXPECT_EQ(kVideoSlots, Blocks());
  ExpectPermutation();
}

// A picture composed in place in the next slot is queued without a copy and
// shown as composed; the slot is offered only where PutFrame takes the
// picture as it is, and while there is room.
TEST_F(VideoQueueTest, APictureComposedInItsSlotIsQueuedInPlace) {
  Start(32, 16);
  uint32_t serial = 0;
  EXPECT_EQ(nullptr, out_->DirectFrameFor(48, 16, 0, &serial));  // another size: scaled or cut
  EXPECT_EQ(nullptr, out_->DirectFrameFor(32, 16, 1, &serial));  // another chroma layout
  uint8_t* slot = out_->DirectFrameFor(32, 16, 0, &serial);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(serial, out_->SlotsSerial());
  for (int i = 0; i < 32 * 16; ++i) slot[i] = uint8_t(i % 200 + 1);
  std::fill(slot + 32 * 16, slot + 32 * 16 * 3 / 2, uint8_t(90));
  ASSERT_EQ(0, out_->PutFrame(slot, slot + 32 * 16, slot + 32 * 16 * 5 / 4, 32, 16, 1000, 0, nullptr));
  EXPECT_EQ(1, out_->ready.load());
  out_->PlayOutQueue();
  Passes(1);
  const auto frames = device_->Frames();
  ASSERT_EQ(1u, frames.size());
  for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(i % 200 + 1, frames[0].bytes[size_t(i)]) << i;
  EXPECT_EQ(90, frames[0].bytes[32 * 16]);
  // A full queue has no slot to offer; a new slot set has a new serial.
  for (int id = 1; id <= kMaxQueueDepth; ++id) Put(uint8_t(id), 32, 16);
  EXPECT_EQ(nullptr, out_->DirectFrameFor(32, 16, 0, &serial));
  EXPECT_EQ(0, out_->Reinit(32, 16, 1, 1));
  EXPECT_NE(serial, out_->SlotsSerial());
}

TEST_F(VideoQueueTest, QueueDepthStepsAndRowFlips) {
  EXPECT_EQ(0, out_->StepQueueDepth(1));  // not initialised
  Start();
  struct Step {
    int direction, result, depth;
  } steps[] = {{1, 0, 19}, {0, 1, 19}, {-1, 1, 18}, {1, 1, 19}};
  for (const Step& st : steps) {
    EXPECT_EQ(st.result, out_->StepQueueDepth(st.direction));
    EXPECT_EQ(st.depth, out_->depth.load());
  }
  out_->depth = 3;
  EXPECT_EQ(0, out_->StepQueueDepth(-1));

  uint8_t rows[5] = {0, 1, 2, 3, 4};
  CVideoOutputComponent::FlipPlaneVertically(rows, 5, 1, 0);
  EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1, 0}), std::vector<uint8_t>(rows, rows + 5));
  uint8_t keep[5] = {0, 1, 2, 3, 4};
  CVideoOutputComponent::FlipPlaneVertically(keep, 5, 1, 1);
  EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 0, 0}), std::vector<uint8_t>(keep, keep + 5));
}

// The shown frame rate counts the video-out thread's periods on its clock;
// the slot for decoding in place is the one the next PutFrame fills.
TEST_F(VideoQueueTest, ShownFrameRateAndTheSlotForDecodingInPlace) {
  EXPECT_EQ(0.0, out_->GetShownFrameRate());
  EXPECT_EQ(nullptr, out_->GetDirectFrame());  // not initialised
  Start();
  EXPECT_EQ(0.0, out_->GetShownFrameRate()) << "before the first tick";
  for (int id = 1; id <= 3; ++id) Put(uint8_t(id));
  uint32_t serial = 0;
  uint8_t* slot = out_->GetDirectFrame();
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(slot, out_->DirectFrameFor(32, 16, 0, &serial));
  EXPECT_EQ(slot, out_->slotBuffer[3]);
  std::fill(slot, slot + 32 * 16, uint8_t(77));
  std::fill(slot + 32 * 16, slot + 32 * 16 * 3 / 2, uint8_t(128));
  ASSERT_EQ(0, out_->PutFrame(slot, slot + 32 * 16, slot + 32 * 16 * 5 / 4, 32, 16, 1160, 0, nullptr));
  for (int id = 5; out_->ready.load() < out_->depth.load(); ++id) Put(uint8_t(id));
  Passes(50);  // 25 Hz: 40 ms of the fake clock each
  const std::vector<int> shown = Shown();
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 77}), std::vector<int>(shown.begin(), shown.begin() + 4));
  EXPECT_NEAR(25.0, out_->GetShownFrameRate(), 1.0);
}

TEST_F(VideoQueueTest, PutFrameRefusedBeforeInitAndAfterClose) {
  Picture p = FieldPicture(32, 16, 0, 1, 1);
  EXPECT_EQ(1, out_->PutFrame(p.y(), p.u(), p.v(), 32, 16, 0, 0, nullptr));
  Start();
  EXPECT_EQ(0, out_->PutFrame(p.y(), p.u(), p.v(), 32, 16, 0, 0, nullptr));
  out_->Close();
  EXPECT_EQ(1, out_->PutFrame(p.y(), p.u(), p.v(), 32, 16, 0, 0, nullptr));
  EXPECT_EQ(0, out_->GetReadyFrames());
}

TEST_F(VideoQueueTest, AddVideoBufferFollowsTheSettingWithinTheSlots) {
  struct Case {
    int add, depth;
  } cases[] = {{0, 19}, {3, 19}, {-5, 14}, {-30, 3}};
  for (const Case& c : cases) {
    Out().AddVideoBuffer = c.add;
    ConsoleCapture console;
    Start();
    EXPECT_EQ(c.depth, out_->depth.load()) << c.add;
    if (c.add != 0) {
      EXPECT_EQ(1, console.Count("VideoMaxFramesInBuffer increased to " + std::to_string(c.depth)));
    }
    out_->Close();
  }
}

TEST_F(VideoQueueTest, AncillaryWordsAndCaptionsAreKeptAndBounded) {
  Start();
  std::vector<uint32_t> words(5000, 7);
  Picture p = FieldPicture(32, 16, 0, 1, 1);
  out_->PutFrame(p.y(), p.u(), p.v(), 32, 16, 0, int(words.size()), words.data());
  EXPECT_EQ(uint32_t(kAncillaryMaxWords), out_->slotAncillary[0][0]);
  std::vector<uint8_t> cc(1500, 0x41);
  out_->AddCaptionData(cc.data(), 1000);
  out_->AddCaptionData(cc.data(), 500);
  EXPECT_EQ(kCaptionBufferBytes, out_->captionLength);
}

TEST_F(VideoQueueTest, CloseWakesAProducerWaitingForRoomOnTheRunningThread) {
  out_->SetThreadless(false);
  // The thread's clock runs fast so that nothing here waits for real time.
  out_->SetPacingWait([this] { now_ += 10; });
  Out().AddVideoBuffer = -16;  // depth 3
  Start();
  std::atomic<int> queued{0};
  std::thread producer([&] {
    Picture p = FieldPicture(32, 16, 0, 9, 9);
    for (int i = 0; i < 200; ++i) {
      out_->PutFrame(p.y(), p.u(), p.v(), 32, 16, uint32_t(i * 40), 0, nullptr);
      ++queued;
    }
  });
  while (queued.load() < 20) std::this_thread::yield();
  out_->Close();
  producer.join();
  EXPECT_FALSE(out_->ThreadRunning());
  EXPECT_GT(device_->FrameCount(), 0u);
}

// A device output that sleeps while it holds a picture already shown, on
// the fixture's fake clock (its pacing wait moves that clock on).
class SleepingOutput : public CDeviceVideo {
 public:
  using CDeviceVideo::CDeviceVideo;
  int ShowFrame() override {
    ++passes;
    return CDeviceVideo::ShowFrame();
  }
  std::atomic<int> passes{0};

 protected:
  uint32_t IdleSleepMs() override { return platform::kInfinite; }
};

// Against the fixture's output, which passes every frame time: an output that
// sleeps while idle keeps the same clock, due time, pass count and field
// parity, presents the held picture once, and shows the next picture at the
// same frame time. Both an empty queue (the last picture repeated) and a
// picture held in the start-up underflow.
TEST_F(VideoQueueTest, AnIdleOutputSleepsAndKeepsTheClockOfOneThatPassesEveryFrameTime) {
  struct Case {
    int queuedFirst;     // pictures queued before the passes begin
    int passesAwake;     // pictures presented before it sleeps (Init's blank one too)
    int nextShown;       // what the pass after the next put shows
  };
  // One picture stays held in the start-up underflow (and stays at the head
  // until the queue fills); a full queue plays out, repeats its last picture
  // once and then holds it with nothing queued.
  for (const Case c : {Case{1, 2, 1}, Case{18, 20, 99}}) {
    SCOPED_TRACE(c.queuedFirst);
    now_ = 5000;
    SetUp();
    std::atomic<uint32_t> idleNow{5000};
    auto owned = std::make_unique<MemoryVideoDevice>([&] { return idleNow.load(); });
    MemoryVideoDevice* idleDevice = owned.get();
    SleepingOutput idle(std::move(owned));
    idle.SetClock([&] { return idleNow.load(); });
    idle.SetPacingWait([&] { idleNow += 1; });
    idle.SetThreadless(true);
    Start();
    ASSERT_EQ(0, idle.Init(32, 16, 1, 0));
    for (int id = 1; id <= c.queuedFirst; ++id) {
      Put(uint8_t(id));
      Picture p = FieldPicture(32, 16, 0, uint8_t(id), uint8_t(id));
      ASSERT_EQ(0, idle.PutFrame(p.y(), p.u(), p.v(), 32, 16, 1000u + id * 40u, 0, nullptr));
    }
    std::atomic<bool> ended{false};
    std::thread thread([&] {
      while (idle.VideoOutPass()) {
      }
      ended = true;
    });
    // A stop: the thread may look at the stop flag just before it is set
    // and clear the wake-up set after it, so the wake-up is set until the
    // thread has ended (as Close does).
    const auto stop = [&] {
      idle.stopFlag = 1;
      while (!ended.load()) {
        idle.queuedEvent.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      thread.join();
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!idle.IdleSleeping() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    if (!idle.IdleSleeping()) {
      stop();
      FAIL() << "it never slept";
    }
    EXPECT_EQ(c.passesAwake, idle.passes.load());
    const size_t framesAsleep = idleDevice->FrameCount();

    // A hundred frame times later by the fake clocks.
    Passes(c.passesAwake + 100);
    idleNow = now_.load();
    {
      platform::CsGuard g(idle.lock);
      idle.CatchUpIdle();
      EXPECT_EQ(out_->tickCount.load(), idle.tickCount.load());
      EXPECT_NEAR(out_->videoClock, idle.videoClock, 1e-9);
      EXPECT_NEAR(out_->dueTime, idle.dueTime, 1e-9);
      EXPECT_EQ(out_->fieldParity, idle.fieldParity);
    }
    EXPECT_TRUE(idle.IdleSleeping());
    EXPECT_EQ(c.passesAwake, idle.passes.load());
    EXPECT_EQ(framesAsleep, idleDevice->FrameCount());  // the held picture is not presented again

    // The next picture wakes it; its pass presents at the same frame time as
    // the output that passed every one.
    Put(99);
    Picture p = FieldPicture(32, 16, 0, 99, 99);
    ASSERT_EQ(0, idle.PutFrame(p.y(), p.u(), p.v(), 32, 16, 5000u, 0, nullptr));
    Passes(1);
    while (idleDevice->FrameCount() <= framesAsleep) std::this_thread::yield();
    stop();
    const auto frames = idleDevice->Frames();
    EXPECT_EQ(c.nextShown, frames[framesAsleep].bytes[0]);
    EXPECT_EQ(c.nextShown, device_->Frames().back().bytes[0]);
    EXPECT_EQ(device_->Frames().back().timeMs, frames[framesAsleep].timeMs);
    idle.Close();
  }
}

// The start-up rules of the device size, frame rates and conversion switches.
class BareOutput : public CVideoOutputComponent {
 public:
  BareOutput() { SetThreadless(true); }
  ~BareOutput() override { Close(); }
  int CreateOutputWindow() override { return 0; }
};

TEST(VideoInitTest, SizeRateAndSwitches) {
  struct Case {
    int w, h, pal, input, output, fix1080, fix720;
    int devW, devH, inH;
    float outRate, inRate;
    int pal2ntsc, ntsc2pal, auto_;
  } cases[] = {
      {720, 480, 0, 0, 0, 0, 0, 720, 486, 486, 29.97f, 29.97f, 0, 0, 1},
      {720, 576, 1, 1, 1, 0, 0, 720, 576, 576, 25.0f, 25.0f, 0, 0, 1},
      {1280, 720, 1, 1, 1, 0, 0, 1280, 720, 720, 25.0f, 50.0f, 0, 0, 1},
      {1280, 720, 0, 0, 2, 0, 1, 1280, 720, 720, 23.976f, 59.94f, 0, 0, 1},
      {1280, 720, 0, 0, 7, 1, 0, 1920, 1080, 720, 29.97f, 59.94f, 0, 0, 1},
      {1920, 1080, 1, 1, 0, 0, 0, 1920, 1080, 1080, 29.97f, 25.0f, 1, 0, 1},
      {1920, 1080, 0, 0, 1, 0, 0, 1920, 1080, 1080, 25.0f, 29.97f, 0, 1, 1},
      {3840, 2160, 1, 1, 0, 1, 1, 3840, 2160, 2160, 29.97f, 25.0f, 0, 0, 1},
      {4096, 2160, 0, 0, 0, 0, 0, 4096, 2160, 2160, 29.97f, 29.97f, 0, 0, 1},
  };
  for (const Case& c : cases) {
    output_test::ResetGlobals();
    Out().InputStandard = c.input;
    Out().OutputStandard = c.output;
    Out().Fix1080i = c.fix1080;
    Out().Fix720p = c.fix720;
    Out().OutputAuto = 0;
    BareOutput out;
    ASSERT_EQ(0, out.Init(c.w, c.h, c.pal, 0));
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(c.devW, out.deviceWidth);
    EXPECT_EQ(c.devH, out.deviceHeight);
    EXPECT_EQ(c.inH, out.inputHeight);
    EXPECT_FLOAT_EQ(c.outRate, out.outputRate);
    EXPECT_FLOAT_EQ(c.inRate, out.inputRate);
    EXPECT_EQ(c.pal2ntsc, Out().PAL2NTSC.load());
    EXPECT_EQ(c.ntsc2pal, Out().NTSC2PAL.load());
    if (c.w >= 3840) {
      EXPECT_EQ(1, Out().OutputAuto.load());
      EXPECT_EQ(0, Out().Fix1080i.load());
      EXPECT_EQ(0, Out().Fix720p.load());
    }
  }
}

TEST(VideoInitTest, FailuresOfWindowAndDevice) {
  output_test::ResetGlobals();
  struct NoWindow : CVideoOutputComponent {
  } a;
  a.SetThreadless(true);
  EXPECT_EQ(1, a.Init(720, 576, 1, 0));
  struct BadDevice : BareOutput {
    int DevInitRes() override { return -1; }
  } b;
  EXPECT_EQ(-1, b.Init(720, 576, 1, 0));
  Picture p = FieldPicture(32, 16, 0, 1, 1);
  EXPECT_EQ(1, b.PutFrame(p.y(), p.u(), p.v(), 32, 16, 0, 0, nullptr));
}

}  // namespace
