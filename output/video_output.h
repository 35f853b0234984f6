// CVideoOutputComponent: the device-independent video sink.
//
// The decoder thread queues decoded planar pictures with their time stamps
// (PutFrame); a video-out thread presents one of the 20 frame slots per frame
// period through the device operations a derived class supplies, keeps the
// video clock, re-shows the previous picture when the queue runs dry and then
// raises the transport's rebuffer request.
//
// Ring positions: slot 0 is the picture on screen, slots 1..ready-1 are
// queued in display order, slot 19 holds the last retired picture. Picture
// buffers move between positions by exchanging the per-slot fields; the
// blocks they live in never move.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync.h"

class Transcoder;

constexpr int kVideoSlots = 20;
constexpr int kAncillaryBufferBytes = 16384;
constexpr int kAncillaryMaxWords = kAncillaryBufferBytes / 4 - 1;
constexpr int kCaptionBufferBytes = 1024;
constexpr int kMaxQueueDepth = kVideoSlots - 1;

class CVideoOutputComponent {
 public:
  CVideoOutputComponent();
  CVideoOutputComponent(const CVideoOutputComponent&) = delete;
  CVideoOutputComponent& operator=(const CVideoOutputComponent&) = delete;

  // The device operations, in this order.
  virtual ~CVideoOutputComponent();
  // 0 on success, 1 when no window could be made, -1 on device failure.
  virtual int Init(int width, int height, int pal, int colorSpace);
  virtual int CreateOutputWindow();
  virtual int DevInitRes();
  virtual int CloseDevice();
  virtual int WaitFrameTime();
  virtual int ShowFrame();
  virtual int AcceptsAnySize(int width, int height);
  virtual int QueryDeviceOption(int option);
  virtual int SetDeviceOption(int option);
  virtual void OnThreadStart();
  virtual void OnThreadEnd();

  // Queues one decoded picture (through the standard converters). Returns 1
  // when the component is not initialised, else 0. Blocks while full.
  int PutFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
               uint32_t timeMs, int ancillaryCount, const uint32_t* ancillaryWords);
  int PutFrameCore(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                   uint32_t timeMs, int ancillaryCount, const uint32_t* ancillaryWords);
  int DropFrame();
  int RepeatFrame();
  // Nothing more is coming (the end of a stream file): the pictures queued
  // are shown even while the queue is below the depth the output waits for
  // after running dry.
  void PlayOutQueue();
  int CheckUnderflow();  // call with the lock held
  void CleanupVideo();
  int Close();
  int Reinit(int width, int height, int pal, int force);
  int AddCaptionData(const uint8_t* bytes, int count);
  int GetReadyFrames();
  double GetShownFrameRate();
  int StepQueueDepth(int direction);
  uint8_t* GetDirectFrame();
  // The buffer of the next queue slot, for a producer to compose a picture
  // of width x height in colour layout cs into it in place (then handed to
  // PutFrame, which finds it in place and copies nothing); null unless the
  // slot is free now and PutFrame would queue such a picture as it is (no
  // conversion, scaling or cropping, planes at the slot's own offsets).
  // *serial is the slots' serial: while it stays, the buffer stays.
  uint8_t* DirectFrameFor(int width, int height, int cs, uint32_t* serial);
  // Changes whenever the slot buffers are made or freed (Init, Close).
  uint32_t SlotsSerial() const { return slotsSerial_.load(); }
  static void FlipPlaneVertically(uint8_t* plane, int rows, int rowLength, int keepLast);
  int ShowFrameStep();      // one call of ShowFrame
  int WaitFrameTimeStep();  // toggles the field parity and waits for the frame time

  // One pass of the video-out thread's loop; false when the stop flag ended it.
  // While the output holds a picture it has shown and nothing new is queued
  // (an idle receiver), a device that allows it lets the pass sleep until a
  // picture is queued (IdleSleepMs) instead of repeating the picture at every
  // frame time.
  bool VideoOutPass();
  // While the thread sleeps so, the frame times it sleeps through count as
  // passes that repeated the picture held: the clock, the due time, the
  // pass count and the field parity are brought up to now (lock held).
  // Every reader of those fields from another thread calls it first.
  void CatchUpIdle();
  bool IdleSleeping() {
    platform::CsGuard g(lock);
    return idleSleeping_;
  }
  // Tests drive the loop themselves: Init then starts no thread.
  void SetThreadless(bool threadless) { threadless_ = threadless; }
  // The millisecond clock (platform::TimeGetTime unless replaced).
  void SetClock(std::function<uint32_t()> clock) { clock_ = std::move(clock); }
  uint32_t NowMs() const { return clock_(); }
  bool ThreadRunning() const { return threadRunning.load(); }

  // Slot 0's picture: planes packed at its stored width.
  struct SlotPicture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int width = 0, height = 0;
    int stale = 0;
  };
  SlotPicture HeadPicture();  // takes the lock

  // Resizing of a decoded picture to the device size by the picture layer
  // (non-zero when it produced the picture); null while none is installed.
  using ResizeFn = int (*)(uint8_t* dy, uint8_t* du, uint8_t* dv, int deviceWidth,
                           int deviceHeight, const uint8_t* sy, const uint8_t* su,
                           const uint8_t* sv, int width, int height, int colorSpace);
  static ResizeFn ResizeOutputPictureHook;

  // ---- fields (the decoder core reads several of them directly) ----
  int32_t imageSize = 0, lumaSize = 0, chromaSize = 0;
  int32_t colorSpace = 0;
  double dueTime = 0;     // seconds: time stamp of the newest queued picture
  double videoClock = 0;  // seconds: time stamp of the picture on screen
  std::atomic<int32_t> depth{kMaxQueueDepth};
  std::atomic<int32_t> ready{0};
  int32_t underflow = 1, underflowReported = 0;
  std::atomic<int32_t> initialised{0};
  std::atomic<int32_t> tickCount{0};

  // Allocated as first used: a position without a picture yet may have no
  // buffer (null).
  uint8_t* slotBlock[kVideoSlots] = {};       // allocation; freed by slot index
  uint8_t* slotBuffer[kVideoSlots] = {};      // 16-byte aligned picture inside a block
  int32_t slotWidth[kVideoSlots] = {};
  int32_t slotHeight[kVideoSlots] = {};
  int32_t slotStale[kVideoSlots] = {};
  uint32_t* slotAncillary[kVideoSlots] = {};  // word count, then the words
  uint32_t slotTimeMs[kVideoSlots] = {};      // time stamp the picture was queued with

  platform::CriticalSection lock;
  platform::Event roomEvent{false, false};
  // Set whenever a picture is queued (and by Close): what a device that
  // shows pictures as they come waits for.
  platform::Event queuedEvent{false, false};
  platform::Event* deviceEvent = nullptr;  // the device's own, set by Close

  int32_t inputWidth = 0, inputHeight = 0;
  int32_t deviceWidth = 0, deviceHeight = 0;
  int32_t maxWidth = 0, maxHeight = 0;
  int32_t palFlag = 0;
  float outputRate = 25.0f, inputRate = 25.0f;
  std::atomic<int32_t> stopFlag{0};
  std::atomic<int32_t> threadRunning{0};
  int32_t captionLength = 0;
  uint8_t captionBuffer[kCaptionBufferBytes] = {};
  int32_t latencyFrames = 1;
  int32_t vancLines = 0;
  int32_t devicePitch = 0;
  uint32_t startTime = 0;
  int32_t fieldParity = 0;
  uint8_t firstPicture = 1;

 protected:
  bool StopRequested() const { return stopFlag.load() != 0; }
  // How long the thread may sleep while it holds a picture already shown
  // and nothing new is queued (platform::kInfinite: until a picture is
  // queued); 0 when the device wants every frame time passed (the default).
  virtual uint32_t IdleSleepMs() { return 0; }
  // The frame times already due and not yet waited for, and their skipping
  // (both called with the lock held, while the thread sleeps idle).
  virtual int64_t FrameTimesDue() { return 0; }
  virtual void SkipFrameTimes(int64_t) {}
  // After an idle sleep that timed out: the held picture shown again.
  virtual void RefreshHeld() {}
  // The queue moves on after holding its head (the first picture of a
  // start, or after running dry): frame times the device is behind on are
  // let go, so the next picture is due at the latest now (lock held,
  // video-out thread).
  virtual void CatchUpFrameTimes() {}
  // Waits for one pulse of SystemTimerEvent (a short sleep when there is none).
  static void WaitSystemTimer(uint32_t timeoutMs);

 private:
  friend class Transcoder;
  void ThreadBody();
  // PutFrame's choice of conversion for the picture (the steps after the
  // check of its size).
  int Route(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, uint32_t t, int n,
            const uint32_t* words);
  // The picture buffer at ring position r (lock held), allocated and painted
  // black when the position has none yet; null when memory runs out.
  uint8_t* SlotBufferAt(int r);
  void RetireHead();           // lock held
  void ExchangeHeadWithLast();  // lock held
  void FreeSlots();
  double Period() const { return 1.0 / double(outputRate); }
  // The held picture shown, nothing queued since: the thread may sleep (lock held).
  bool IdleNow() const;
  void SleepWhileIdle();

  bool threadless_ = false;
  // The size of the picture PutFrame is queueing, as the stream shows it
  // (0 x 0 outside PutFrame): what its converters hand PutFrameCore may be
  // another (a 640x360 picture up-converted to 640x720). Decoder thread.
  int putWidth_ = 0, putHeight_ = 0;
  bool idleSleeping_ = false;   // the thread sleeps in SleepWhileIdle (lock)
  uint32_t queuedSerial_ = 0;   // counts pictures queued (lock)
  uint32_t shownSerial_ = ~0u;  // queuedSerial_ when the head was last shown (lock)
  // In an underflow: the head is a picture put into the empty queue (it
  // makes way for the next picture once shown), and whether one made way
  // already in this underflow (only the first does) (lock).
  bool loneHead_ = false;
  bool loneHeadPassed_ = false;
  // The last pass ended in an underflow: its head was held (lock).
  bool holding_ = true;
  // The last pass ended a hold: this pass shows the first picture that
  // moves, which a device may take long over (lock).
  bool released_ = false;
  std::atomic<uint32_t> slotsSerial_{0};
  std::function<uint32_t()> clock_;
  std::unique_ptr<platform::Thread> thread_;
};
