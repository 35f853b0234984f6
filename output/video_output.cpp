#include "output/video_output.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "output/output_globals.h"
#include "output/standards_conversion.h"
#include "picture/dispatch.h"
#include "picture/frame_scalers.h"
#include "picture/output_resize.h"
#include "platform/time.h"

CVideoOutputComponent::CVideoOutputComponent() : clock_(platform::TimeGetTime) {}

CVideoOutputComponent::~CVideoOutputComponent() {
  // A derived device has already closed itself; this closes what is left.
  CVideoOutputComponent::Close();
}

int CVideoOutputComponent::CreateOutputWindow() { return 1; }
int CVideoOutputComponent::DevInitRes() { return 0; }
int CVideoOutputComponent::CloseDevice() { return 1; }
int CVideoOutputComponent::WaitFrameTime() { return 0; }
int CVideoOutputComponent::ShowFrame() { return 0; }
int CVideoOutputComponent::AcceptsAnySize(int, int) { return 0; }
int CVideoOutputComponent::QueryDeviceOption(int) { return 0; }
int CVideoOutputComponent::SetDeviceOption(int) { return 0; }
void CVideoOutputComponent::OnThreadStart() {}
void CVideoOutputComponent::OnThreadEnd() {}

void CVideoOutputComponent::WaitSystemTimer(uint32_t timeoutMs) {
  if (platform::Event* e = SystemTimerEvent.load())
    e->Wait(timeoutMs);
  else
    platform::SleepMs(1);
}

namespace {
// Serials of slot sets, process-wide: a new component never repeats one.
uint32_t NextSlotsSerial() {
  static std::atomic<uint32_t> last{0};
  return last.fetch_add(1) + 1;
}

// What each standard means to the output's start-up.
struct StandardRule {
  float rate;                // frames per second; 0: none of its own
  bool inputRateOwn;         // an input of this standard runs at its rate (not the picture size's)
  VideoStandard on1080i;     // the output standard a 1080i device takes instead
  float rateOn720p;          // the output rate on a 720p device; 0: the rate stands
};
constexpr StandardRule kStandardRules[] = {
    /* kStandardNtsc */ {29.97f, false, kStandardNtsc, 59.94f},
    /* kStandardPal */ {25.0f, false, kStandardPal, 50.0f},
    /* kStandard23976 */ {23.976f, true, kStandard23976, 23.976f},
    /* kStandard3 */ {0.0f, false, kStandard3, 0.0f},
    /* kStandard24 */ {24.0f, true, kStandard24, 0.0f},
    /* kStandard30 */ {30.0f, true, kStandardNtsc, 0.0f},
    /* kStandard50 */ {50.0f, true, kStandardPal, 0.0f},
    /* kStandard5994 */ {59.94f, true, kStandardNtsc, 0.0f},
    /* kStandard60 */ {60.0f, true, kStandardNtsc, 0.0f},
};
static_assert(std::size(kStandardRules) == kStandard60 + 1);

// The rule of a standard code; null for a code no standard has.
const StandardRule* RuleOf(int standard) {
  return standard >= 0 && standard < int(std::size(kStandardRules)) ? &kStandardRules[standard] : nullptr;
}
}  // namespace

int CVideoOutputComponent::Init(int width, int height, int pal, int cs) {
  Transcoder::Instance().FillWorkPictures();
  colorSpace = cs;
  palFlag = pal;
  vancLines = 0;
  inputHeight = height == 480 ? 486 : height;
  inputWidth = width;
  captionLength = 0;
  latencyFrames = 1;

  Close();
  if (CreateOutputWindow() != 0) return 1;

  lock.Enter();
  outputRate = kStandardRules[palFlag ? kStandardPal : kStandardNtsc].rate;
  if (inputHeight == 720) outputRate *= 2;
  if (inputWidth == 3840 || inputHeight == 2160) {
    Out().Fix1080i = 0;
    Out().Fix720p = 0;
  }
  if (AcceptsAnySize(inputWidth, inputHeight)) {
    // The picture's own size: a 480-line picture is not shown in the
    // 486-line frame of a device of fixed sizes.
    deviceWidth = width;
    deviceHeight = height;
  } else if (inputHeight <= 576 && inputHeight != 540 && inputWidth < 1280) {
    deviceWidth = 720;
    deviceHeight = palFlag ? 576 : 486;
  } else if (inputHeight == 2160) {
    deviceWidth = inputWidth == 4096 ? 4096 : 3840;
    deviceHeight = 2160;
  } else if (inputWidth == 3840) {
    deviceWidth = 3840;
    deviceHeight = 2160;
  } else if (inputHeight == 720) {
    deviceWidth = 1280;
    deviceHeight = 720;
  } else {
    deviceWidth = 1920;
    deviceHeight = 1080;
  }
  // Without a standard of its own the input runs at the picture size's rate.
  const StandardRule* input = RuleOf(Out().InputStandard.load());
  inputRate = input && input->inputRateOwn ? input->rate : outputRate;
  const StandardRule* output = RuleOf(Out().OutputStandard.load());
  if (output && output->rate > 0) outputRate = output->rate;
  if (Out().Fix1080i.load() == 1) {
    deviceWidth = 1920;
    deviceHeight = 1080;
    if (output) {
      Out().OutputStandard = output->on1080i;
      output = RuleOf(output->on1080i);
      if (output->rate > 0) outputRate = output->rate;
    }
  }
  if (Out().Fix720p.load() == 1) {
    deviceWidth = 1280;
    deviceHeight = 720;
    if (output && output->rateOn720p > 0) outputRate = output->rateOn720p;
  }
  Out().PAL2NTSC = (Out().InputStandard.load() == kStandardPal && Out().OutputStandard.load() == kStandardNtsc) ? 1 : 0;
  Out().NTSC2PAL = (Out().InputStandard.load() == kStandardNtsc && Out().OutputStandard.load() == kStandardPal) ? 1 : 0;
  if (inputWidth >= 3840 || inputHeight >= 2160) {
    Out().OutputAuto = 1;
    Out().PAL2NTSC = 0;
    Out().NTSC2PAL = 0;
    Out().Fix1080i = 0;
    Out().Fix720p = 0;
  } else if (Out().PAL2NTSC.load() || Out().NTSC2PAL.load()) {
    // The output runs at the rate of the standard it converts to.
    const StandardRule& to = kStandardRules[Out().PAL2NTSC.load() ? kStandardNtsc : kStandardPal];
    outputRate = deviceHeight == 720 ? to.rateOn720p : to.rate;
    palFlag = Out().NTSC2PAL.load() ? 1 : 0;
  }
  LogLine("Transcoder Status : OutputAuto=%d NTSC2PAL=%d PAL2NTSC=%d Fix1080i=%d Fix720p=%d \n",
          Out().OutputAuto.load(), Out().NTSC2PAL.load(), Out().PAL2NTSC.load(), Out().Fix1080i.load(), Out().Fix720p.load());
  depth = kMaxQueueDepth;
  devicePitch = inputWidth;
  lock.Leave();

  if (DevInitRes() == -1) {
    LogLine("ERROR: DevInitRes() failed\n");
    return -1;
  }

  lock.Enter();
  LogLine(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
  LogLine("CVideoOutputComponent::Init  %dx%d ColorSpace=%d\n", inputWidth, inputHeight, colorSpace);
  LogLine("CVideoOutputComponent::iW iH  %dx%d DevicePitch=%d\n", inputWidth, inputHeight,
          devicePitch);
  LogLine("CVideoOutputComponent::fps  %2.2f org %2.2f\n", double(outputRate), double(inputRate));
  LogLine("CVideoOutputComponent::VideoMaxFramesInBuffer  %d\n", depth.load());
  LogLine("CVideoOutputComponent::AutoFields  %d\n", Out().AutoFields.load());
  if (int add = Out().AddVideoBuffer.load()) {
    // The queue grows by the setting as far as the slots allow (one slot
    // always holds the previous picture) and never below three pictures.
    int d = std::clamp(kMaxQueueDepth + add, 3, kMaxQueueDepth);
    depth = d;
    LogConsole("VideoMaxFramesInBuffer increased to %d\n", d);
  }
  maxWidth = std::max(deviceWidth, inputWidth);
  maxHeight = std::max(deviceHeight + vancLines, inputHeight);
  lumaSize = maxWidth * maxHeight;
  chromaSize = colorSpace == 1 ? lumaSize : lumaSize / 2;
  imageSize = lumaSize + chromaSize;
  LogLine("CVideoOutputComponent::mW mH  %dx%d\n", maxWidth, maxHeight);
  LogLine("CVideoOutputComponent::VANC_lines %d\n", vancLines);
  LogLine("CVideoOutputComponent:: single image size= %d Bytes\n", imageSize);
  // The picture on screen and the previous picture get their black buffers
  // now; every other position gets one as a picture first goes there
  // (SlotBufferAt), so a queue that never fills never holds twenty pictures.
  for (int i = 0; i < kVideoSlots; ++i) {
    slotWidth[i] = deviceWidth;
    slotHeight[i] = deviceHeight;
    slotStale[i] = 1;
    if (!slotAncillary[i]) slotAncillary[i] = static_cast<uint32_t*>(std::calloc(kAncillaryBufferBytes, 1));
  }
  slotsSerial_.store(NextSlotsSerial());
  SlotBufferAt(0);
  SlotBufferAt(kVideoSlots - 1);
  ready = 0;
  underflow = 1;
  underflowReported = 0;
  loneHead_ = loneHeadPassed_ = false;
  holding_ = true;
  released_ = false;
  roomEvent.Set();
  initialised = 1;
  lock.Leave();

  fieldParity ^= 1;
  WaitFrameTime();
  lock.Enter();
  ShowFrame();
  lock.Leave();
  stopFlag = 0;
  // Set before the thread starts, which then owns both.
  fieldParity = 0;
  dueTime = 0;
  if (!threadless_) {
    thread_ = std::make_unique<platform::Thread>();
    threadRunning = 1;
    if (!thread_->Start(
            [this] {
              stopFlag = 0;
              ThreadBody();
            },
            0, "qv-video-out")) {
      threadRunning = 0;
      LogLine("CVideoOutputComponent: video-out thread could not start\n");
    }
  }
  return 0;
}

int CVideoOutputComponent::PutFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                    int width, int height, uint32_t t, int n,
                                    const uint32_t* words) {
  if (!initialised.load()) return 1;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    LogConsoleThrottled("Video output: picture of %dx%d dropped\n", width, height);
    return 0;
  }
  // What the converters below queue is resized as this picture's shape.
  putWidth_ = width;
  putHeight_ = height == 544 ? 540 : height;
  const int rc = Route(y, u, v, width, height, t, n, words);
  putWidth_ = putHeight_ = 0;
  return rc;
}

int CVideoOutputComponent::Route(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                                 uint32_t t, int n, const uint32_t* words) {
  Transcoder& tc = Transcoder::Instance();
  if (Out().PAL2NTSC.load()) return tc.Pal2NtscConvert(*this, y, u, v, width, height, t, n, words);
  if (Out().NTSC2PAL.load()) return tc.Ntsc2PalConvert(*this, y, u, v, width, height, t, n, words);
  if (Out().Fix1080i.load() == 1 && height == 720 &&
      (width == 640 || width == 800 || width == 960 || width == 1280))
    return tc.Fix1080iPair(*this, y, u, v, width, height, t, n, words);
  if (deviceHeight == 720 && height <= 576 && height != 544 && height != 400)
    return tc.UpconvertSdTo720(*this, y, u, v, width, height, t, n, words);
  if (deviceHeight == 1080 && height <= 576 && height != 400) {
    // A 540-line picture coded 544 lines high is one of 540 lines: it goes
    // the 540-line way, up-converted to 1080 lines.
    return tc.UpconvertSdTo1080(*this, y, u, v, width, height == 544 ? 540 : height, t, n, words);
  }
  PutFrameCore(y, u, v, width, height == 544 ? 540 : height, t, n, words);
  return 0;
}

namespace {
// Copies rows of `width` bytes from a source of pitch srcPitch into a plane
// packed at `width`.
void CopyPlane(uint8_t* dst, const uint8_t* src, int width, int rows, int srcPitch) {
  if (!src || width <= 0 || rows <= 0) return;
  if (srcPitch == width) {
    CallCopyBytes(dst, src, uint32_t(width) * uint32_t(rows));
    return;
  }
  for (int r = 0; r < rows; ++r)
    CallCopyBytes(dst + size_t(r) * width, src + size_t(r) * srcPitch, uint32_t(width));
}
}  // namespace

int CVideoOutputComponent::PutFrameCore(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                        int width, int height, uint32_t t, int n,
                                        const uint32_t* words) {
  for (;;) {
    lock.Enter();
    int r = ready.load();
    int d = depth.load();
    lock.Leave();
    if (r < d) break;
    PulseSystemTimer();
    roomEvent.Wait();
    if (StopRequested()) return 0;
  }
  if (StopRequested() || !initialised.load()) return 0;

  platform::CsGuard g(lock);
  CatchUpIdle();
  int r = ready.load();
  dueTime = t / 1000.0;
  videoClock = t / 1000.0 - double(r + latencyFrames + Out().AV_SyncAdjust.load()) / double(outputRate);
  uint8_t* dy = SlotBufferAt(r);
  if (!dy) return 0;
  if (underflow && r == 0 && !loneHeadPassed_) loneHead_ = true;
  slotStale[r] = 0;
  slotTimeMs[r] = t;
  uint8_t* du = dy + lumaSize;
  uint8_t* dv = du + chromaSize / 2;
  if (n > 0 && slotAncillary[r]) {
    int count = std::min(n, kAncillaryMaxWords);
    slotAncillary[r][0] = uint32_t(count);
    if (words) std::memcpy(slotAncillary[r] + 1, words, size_t(count) * 4);
  }

  bool done = false;
  if (Out().Fix1080i.load() == 1 && height == 720 && (width == 1280 || width == 960) && y && u && v &&
      deviceWidth * deviceHeight <= lumaSize) {
    Transcoder::Instance().WeaveHeldWith(*this, y, u, v, width, dy, du, dv);
    slotWidth[r] = deviceWidth;
    slotHeight[r] = deviceHeight;
    done = true;
  }
  // A 640x720 picture of its own is shown as it is (in the middle of the
  // device's frame); one a converter made of another (a 640x480 picture
  // up-converted to 640x720) is resized in its shape. So is a 540-line
  // picture the up-conversion to 1080 lines could not take (wider than its
  // work pictures): line-doubled and widened, not copied into a quarter of
  // the frame.
  const bool ownSize = putWidth_ == 0 || (putWidth_ == width && putHeight_ == height);
  if (!done && (width != deviceWidth || height != deviceHeight) && !(ownSize && height == 720 && width == 640) &&
      y && u && v) {
    SetResizeShownShape(putWidth_, putHeight_);
    const int resized = ResizeOutputPictureHook ? ResizeOutputPictureHook(dy, du, dv, deviceWidth, deviceHeight, y,
                                                                          u, v, width, height, colorSpace)
                                                : 0;
    SetResizeShownShape(0, 0);
    if (resized != 0) {
      // The resize writes the picture at the device size.
      slotWidth[r] = deviceWidth;
      slotHeight[r] = deviceHeight;
      done = true;
    }
  }
  if (!done && ((width == deviceWidth && height == deviceHeight) || AcceptsAnySize(width, height))) {
    int w = std::min(width, deviceWidth);
    int h = std::min(height, deviceHeight);
    slotWidth[r] = w;
    slotHeight[r] = h;
    int ch = colorSpace == 1 ? h : h / 2;
    // A picture composed in place (DirectFrameFor) is already here.
    if (y != dy || u != du || v != dv) {
      CopyPlane(dy, y, w, h, width);
      CopyPlane(du, u, w / 2, ch, width / 2);
      CopyPlane(dv, v, w / 2, ch, width / 2);
    }
    done = true;
  }
  if (!done && y && u && v) {
    ScalePlanarFrame(y, u, v, dy, du, dv, deviceWidth, deviceHeight, width, height, width,
                     colorSpace);
    slotWidth[r] = deviceWidth;
    slotHeight[r] = deviceHeight;
  }
  ready = r + 1;
  ++queuedSerial_;
  if (ready.load() >= depth.load()) roomEvent.Reset();
  queuedEvent.Set();
  return 0;
}

CVideoOutputComponent::ResizeFn CVideoOutputComponent::ResizeOutputPictureHook = nullptr;

uint8_t* CVideoOutputComponent::SlotBufferAt(int r) {
  if (slotBuffer[r]) return slotBuffer[r];
  // A free position further on (up to the one before the previous picture)
  // may hold a buffer already: it comes here, so the queue reuses the
  // buffers it has before it takes new memory.
  if (r >= ready.load())
    for (int j = r + 1; j < kVideoSlots - 1; ++j)
      if (slotBuffer[j]) {
        std::swap(slotBuffer[r], slotBuffer[j]);
        return slotBuffer[r];
      }
  for (int i = 0; i < kVideoSlots; ++i) {
    if (slotBlock[i]) continue;
    slotBlock[i] = static_cast<uint8_t*>(std::malloc(size_t(imageSize) + 4096));
    if (!slotBlock[i]) return nullptr;
    uintptr_t a = (reinterpret_cast<uintptr_t>(slotBlock[i]) + 4096) & ~uintptr_t(15);
    slotBuffer[r] = reinterpret_cast<uint8_t*>(a);
    CallFillBytes(slotBuffer[r], 0, uint32_t(lumaSize));
    CallFillBytes(slotBuffer[r] + lumaSize, 128, uint32_t(chromaSize));
    return slotBuffer[r];
  }
  return nullptr;
}

void CVideoOutputComponent::ExchangeHeadWithLast() {
  const int last = kVideoSlots - 1;
  std::swap(slotBuffer[0], slotBuffer[last]);
  std::swap(slotAncillary[0], slotAncillary[last]);
  std::swap(slotWidth[0], slotWidth[last]);
  std::swap(slotHeight[0], slotHeight[last]);
  std::swap(slotTimeMs[0], slotTimeMs[last]);
  slotStale[0] = slotStale[last];
  slotStale[last] = 1;
}

void CVideoOutputComponent::RetireHead() {
  std::rotate(slotBuffer, slotBuffer + 1, slotBuffer + kVideoSlots);
  std::rotate(slotAncillary, slotAncillary + 1, slotAncillary + kVideoSlots);
  std::rotate(slotWidth, slotWidth + 1, slotWidth + kVideoSlots);
  std::rotate(slotHeight, slotHeight + 1, slotHeight + kVideoSlots);
  std::rotate(slotStale, slotStale + 1, slotStale + kVideoSlots);
  std::rotate(slotTimeMs, slotTimeMs + 1, slotTimeMs + kVideoSlots);
}

bool CVideoOutputComponent::IdleNow() const {
  // Underflow with at most the held picture queued (fresh, not a repeat
  // slot), shown since the last picture was queued.
  return underflow && (ready.load() == 0 || (ready.load() == 1 && !slotStale[0])) &&
         shownSerial_ == queuedSerial_ && tickCount.load() > 0;
}

void CVideoOutputComponent::SleepWhileIdle() {
  for (;;) {
    uint32_t ms = 0;
    {
      platform::CsGuard g(lock);
      if (StopRequested() || !IdleNow() || (ms = IdleSleepMs()) == 0) return;
      // Pictures are queued under the lock: a set from before is stale, one
      // from now on ends the sleep.
      queuedEvent.Reset();
      idleSleeping_ = true;
    }
    const bool queued = queuedEvent.Wait(ms);
    {
      platform::CsGuard g(lock);
      CatchUpIdle();
      idleSleeping_ = false;
    }
    if (queued || StopRequested()) return;
    RefreshHeld();
  }
}

void CVideoOutputComponent::CatchUpIdle() {
  if (!idleSleeping_) return;
  const int64_t n = FrameTimesDue();
  if (n <= 0) return;
  SkipFrameTimes(n);
  // What n passes would have done: each moves the clock a period on; with
  // nothing queued each also repeats the held picture a period after the
  // later of the due time and the clock.
  const double p = Period();
  if (ready.load() == 0)
    dueTime = std::max(dueTime, videoClock + p) + double(n) * p;
  else
    dueTime = std::max(dueTime, videoClock + double(n) * p);
  videoClock += double(n) * p;
  tickCount.fetch_add(int32_t(std::min<int64_t>(n, INT32_MAX)));
  if (n & 1) fieldParity ^= 1;
}

bool CVideoOutputComponent::VideoOutPass() {
  if (tickCount.load() == 0) startTime = NowMs();
  SleepWhileIdle();
  PulseSystemTimer();
  fieldParity ^= 1;
  WaitFrameTime();
  if (StopRequested()) return false;
  PulseSystemTimer();

  bool repeated = false;
  lock.Enter();
  const uint32_t queued = queuedSerial_;
  tickCount.fetch_add(1);
  videoClock += Period();
  if (videoClock > dueTime) dueTime = videoClock;
  if (slotStale[0] || ready.load() == 0) {
    ExchangeHeadWithLast();
    if (ready.load() == 0) {
      ready = 1;
      underflow = 1;
      dueTime += Period();
      repeated = true;
    }
  }
  lock.Leave();

  if (!StopRequested()) ShowFrame();

  lock.Enter();
  shownSerial_ = queued;
  int u = CheckUnderflow();
  if ((u == 0 || repeated) && ready.load() > 0) {
    RetireHead();
    ready.fetch_sub(1);
  } else if (u != 0 && loneHead_ && ready.load() >= 2) {
    // The picture put into the empty queue (a standby picture while the
    // stream's first is awaited) has been shown: the picture behind it
    // takes its place now, and is the one held while the queue fills.
    // Otherwise the stream's first picture would wait behind it until
    // the queue is full.
    RetireHead();
    ready.fetch_sub(1);
    loneHead_ = false;
    loneHeadPassed_ = true;
  }
  if (!underflow) loneHead_ = loneHeadPassed_ = false;
  // While the head is held, a pass that comes late (a start that fills the
  // queue as fast as it decodes leaves a device of large pictures little
  // time) costs nothing; but its lateness would carry over to the pictures
  // that follow, each skipped until the schedule had caught up. The queue
  // moves from now on, one picture a period.
  // The first picture that moves is often the first a device takes
  // (a pipe's reader that comes late, a recording that begins with the
  // stream's own picture): its wait is a part of the start, as the hold
  // is, and the schedule starts again after it too.
  if ((u == 0 && holding_) || released_) CatchUpFrameTimes();
  released_ = u == 0 && holding_;
  holding_ = u != 0;
  lock.Leave();
  return true;
}

void CVideoOutputComponent::ThreadBody() {
  tickCount = 0;
  LogConsole("Video out thread started\n");
  threadRunning = 1;
  OnThreadStart();
  while (!StopRequested()) {
    if (!VideoOutPass()) break;
  }
  OnThreadEnd();
  ready = 0;
  underflow = 1;
  stopFlag = 0;
  LogConsole("Video-out thread completed\n");
  threadRunning = 0;
}

int CVideoOutputComponent::CheckUnderflow() {
  int r = ready.load();
  int d = depth.load();
  if (r < 1) underflow = 1;
  if (underflow) {
    if (!underflowReported) {
      LogConsole("VIDEO UNDERFLOW!\n");
      if (RxFeedback().AUTOJITTER.load() && !RxFeedback().AutoJitterRestart.load()) {
        int j = RxFeedback().NETWORK_JITTER2.fetch_add(1) + 1;
        LogConsole(
            "------------------------ New Max JITTER2 NETWORK_JITTER2=%d-------------------------\n",
            j);
      }
      RxFeedback().RebufferRequest = 1;
    }
    underflowReported = 1;
    if (r < std::max(2, d - 1)) {
      if (r < d - 1) roomEvent.Set();
    } else {
      underflow = 0;
      underflowReported = 0;
    }
  } else {
    underflowReported = 0;
  }
  if (r < d - 1) roomEvent.Set();
  return underflow;
}

int CVideoOutputComponent::DropFrame() {
  bool dropped = false;
  int after = 0;
  {
    platform::CsGuard g(lock);
    CatchUpIdle();
    if (ready.load() > 0) {
      tickCount.fetch_add(1);
      videoClock += Period();
      if (dueTime < videoClock) dueTime = videoClock;
      if (CheckUnderflow() == 0 && ready.load() >= depth.load()) {
        RetireHead();
        ready.fetch_sub(1);
        dropped = true;
      }
    }
    after = ready.load();
  }
  if (dropped) LogConsole(">>> Drop frame requested: Frames_Ready after=%d\n", after);
  return dropped ? 1 : 0;
}

void CVideoOutputComponent::PlayOutQueue() {
  platform::CsGuard g(lock);
  if (ready.load() > 0) {
    underflow = 0;
    underflowReported = 0;
  }
}

int CVideoOutputComponent::RepeatFrame() {
  if (!initialised.load() || ready.load() >= depth.load()) return 0;
  platform::CsGuard g(lock);
  CatchUpIdle();
  int r = ready.load();
  if (r > 0 && r < kMaxQueueDepth) {
    slotWidth[r] = slotWidth[r - 1];
    slotHeight[r] = slotHeight[r - 1];
    slotTimeMs[r] = slotTimeMs[r - 1];
    if (slotAncillary[r]) slotAncillary[r][0] = 0;
    slotStale[r] = 1;
    ready = r + 1;
    ++queuedSerial_;
    dueTime += Period();
    queuedEvent.Set();
  }
  return 1;
}

void CVideoOutputComponent::CleanupVideo() {
  platform::CsGuard g(lock);
  LogLine("CleanupVideo frames!\n");
  // A running video-out thread shows the head picture outside the lock, and
  // a drop meanwhile moves that picture to the last slot: those two buffers
  // stay as they are until the thread has ended (the first new picture
  // replaces the head). Every other slot is written only under the lock.
  const bool showing = threadRunning.load() != 0;
  for (int i = 0; i < kVideoSlots; ++i) {
    if (showing && (i == 0 || i == kVideoSlots - 1)) continue;
    if (!slotBlock[i] || !slotBuffer[i]) continue;
    CallFillBytes(slotBuffer[i], 0, uint32_t(lumaSize));
    CallFillBytes(slotBuffer[i] + lumaSize, 128, uint32_t(chromaSize));
  }
}

void CVideoOutputComponent::FreeSlots() {
  platform::CsGuard g(lock);
  slotsSerial_.store(NextSlotsSerial());
  // Buffers and ancillary buffers may have moved between positions; each
  // block is freed by its own index, each ancillary buffer once.
  for (int i = 0; i < kVideoSlots; ++i) {
    std::free(slotBlock[i]);
    slotBlock[i] = nullptr;
    slotBuffer[i] = nullptr;
    std::free(slotAncillary[i]);
    slotAncillary[i] = nullptr;
  }
}

int CVideoOutputComponent::Close() {
  stopFlag = 1;
  LogLine("CVideoOutputComponent::Close()");
  if (initialised.load()) {
    initialised = 0;
    while (threadRunning.load()) {
      if (deviceEvent) deviceEvent->Set();
      roomEvent.Set();
      queuedEvent.Set();
      stopFlag = 1;
      if (thread_ && thread_->WaitEnded(5)) break;
    }
    if (thread_) thread_->Join();
    thread_.reset();
    threadRunning = 0;
    CloseDevice();
    FreeSlots();
    ready = 0;
  }
  roomEvent.Set();
  CloseDevice();
  return 0;
}

int CVideoOutputComponent::Reinit(int width, int height, int pal, int force) {
  int h = height == 480 ? 486 : height;
  if (!force && width == inputWidth && h == inputHeight && pal == palFlag) return 0;
  Close();
  return Init(width, height, pal, colorSpace);
}

int CVideoOutputComponent::AddCaptionData(const uint8_t* bytes, int count) {
  platform::CsGuard g(lock);
  for (int i = 0; i < count && bytes; ++i) {
    if (captionLength > kCaptionBufferBytes - 1) break;
    captionBuffer[captionLength++] = bytes[i];
  }
  return 0;
}

int CVideoOutputComponent::GetReadyFrames() { return initialised.load() ? ready.load() : 0; }

double CVideoOutputComponent::GetShownFrameRate() {
  int ticks = 0;
  {
    platform::CsGuard g(lock);
    CatchUpIdle();
    ticks = tickCount.load();
  }
  if (ticks == 0) return 0;
  uint32_t elapsed = NowMs() - startTime;
  if (elapsed == 0) return 0;
  return ticks / (elapsed / 1000.0);
}

int CVideoOutputComponent::StepQueueDepth(int direction) {
  if (!initialised.load()) return 0;
  int d = depth.load();
  if (direction < 0) {
    if (d < 4) return 0;
    depth = d - 1;
  } else if (direction > 0) {
    if (d > 18) return 0;
    depth = d + 1;
  }
  return 1;
}

uint8_t* CVideoOutputComponent::GetDirectFrame() {
  platform::CsGuard g(lock);
  int r = ready.load();
  if (!initialised.load() || r >= kMaxQueueDepth) return nullptr;
  return SlotBufferAt(r);
}

uint8_t* CVideoOutputComponent::DirectFrameFor(int width, int height, int cs, uint32_t* serial) {
  platform::CsGuard g(lock);
  const int r = ready.load();
  // PutFrame's plain road: no standard conversion, the device's own size
  // (so no resize, scale or crop, and no 544-line picture queued as 540),
  // one picture per slot (no field weave), planes where the slot has them.
  const bool plain = !Out().PAL2NTSC.load() && !Out().NTSC2PAL.load() && !(Out().Fix1080i.load() == 1 && height == 720) &&
                     width == deviceWidth && height == deviceHeight && height != 544 && cs == colorSpace &&
                     int64_t(width) * height == lumaSize;
  if (!initialised.load() || !plain || r >= depth.load() || r >= kMaxQueueDepth) return nullptr;
  *serial = slotsSerial_.load();
  return SlotBufferAt(r);
}

void CVideoOutputComponent::FlipPlaneVertically(uint8_t* plane, int rows, int rowLength,
                                                int keepLast) {
  if (!plane || rows < 2 || rowLength <= 0) return;
  int n = keepLast ? rows - 2 : rows - 1;
  std::unique_ptr<uint8_t[]> tmp(new uint8_t[size_t(rowLength)]);
  for (int a = 0, b = n; a < b; ++a, --b) {
    uint8_t* ra = plane + size_t(a) * rowLength;
    uint8_t* rb = plane + size_t(b) * rowLength;
    std::memcpy(tmp.get(), ra, size_t(rowLength));
    std::memcpy(ra, rb, size_t(rowLength));
    std::memcpy(rb, tmp.get(), size_t(rowLength));
  }
  if (keepLast)
    std::memcpy(plane + size_t(rows - 1) * rowLength, plane + size_t(rows - 2) * rowLength,
                size_t(rowLength));
}

int CVideoOutputComponent::ShowFrameStep() { return ShowFrame(); }

int CVideoOutputComponent::WaitFrameTimeStep() {
  fieldParity ^= 1;
  return WaitFrameTime();
}

CVideoOutputComponent::SlotPicture CVideoOutputComponent::HeadPicture() {
  platform::CsGuard g(lock);
  SlotPicture p;
  if (!slotBuffer[0]) return p;
  p.y = slotBuffer[0];
  p.u = p.y + lumaSize;
  p.v = p.u + chromaSize / 2;
  p.width = slotWidth[0];
  p.height = slotHeight[0];
  p.stale = slotStale[0];
  return p;
}
