// The decoder thread: one frame per cycle from the transport, through the
// geometry check, the timing step and decoding, to the video output.
#include "decoder/decoder_thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codec/picture_format.h"
#include "decoder/codec_port.h"
#include "decoder/crash_report.h"
#include "decoder/decoder_core.h"
#include "decoder/media_ports.h"
#include "decoder/osd.h"
#include "decoder/resolution.h"
#include "decoder/slice_threads.h"
#include "decoder/standby.h"
#include "decoder/startup_settings.h"
#include "decoder/timing.h"
#include "decoder/watchdogs.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/status_lines.h"
#include "output/pacing_mode.h"
#include "output/video_output.h"
#include "picture/decoded_picture.h"
#include "platform/time.h"
#include "platform/zero_pages.h"

TransportPort TransportPortInUse;
VideoPort VideoPortInUse;
AudioPort AudioPortInUse;

std::atomic<uint32_t> ResyncTime{0};
std::atomic<int32_t> StatusHoldCycles{0};

namespace {
std::atomic<bool> g_playingOutQueue{false};
}  // namespace

bool DecoderThreadPlaysOutQueue() { return g_playingOutQueue.load(); }

namespace {

// A repeat picture of at least this many rows has its rows smoothed.
constexpr int kSmoothedRepeatMinRows = 480;
// The longest an idle receiver's cycle sleeps (NapWhileIdle).
constexpr uint32_t kIdleNapMs = 250;
// A picture of at most this many rows is field-sized: no field of it is
// delayed.
constexpr int kFieldSizedMaxRows = 288;

uint32_t Now() { return platform::TimeGetTime(); }

template <class R, class... A, class... B>
R Call(R (*fn)(A...), R fallback, B... args) {
  return fn ? fn(args...) : fallback;
}

void WaitOnePulse() {
  if (SystemTickParked())
    platform::SleepMs(1);
  else if (platform::Event* e = SystemTimerEvent.load())
    e->Wait(20);
  else
    platform::SleepMs(1);
}

// The pulse that keeps a cycle without frames from spinning. When the frame
// fetch sleeps until the next packet (nothing of a live stream held), the
// cycle has just slept the fetch's time-out and goes on without waking
// again: an idle receiver wakes once a cycle.
void WaitOnePulseUnlessFetchSleeps() {
  if (!Call(TransportPortInUse.fetchWaitsForWork, false)) WaitOnePulse();
}

// The timing step's view of the outputs and the transport.
class PortTimingIo : public TimingIo {
 public:
  bool CheckStreamTimeouts() override { return Call(TransportPortInUse.checkStreamTimeouts, false); }
  double DueTime() override { return Call(VideoPortInUse.dueTime, 0.0); }
  bool DropFrame() override { return Out().VideoSubsystem.load() && Call(VideoPortInUse.dropFrame, false); }
  bool RepeatFrame() override { return !Out().VideoSubsystem.load() || Call(VideoPortInUse.repeatFrame, true); }
  void WaitPulse() override {
    DecoderLock.Leave();
    WaitOnePulse();
    DecoderLock.Enter();
  }
  bool EmergencyExitSet() override { return EmergencyExit.load() != 0; }
  bool TerminateSet() override { return TerminateMainDecoder.load() != 0; }
  void PurgeStackReset(int32_t n) override {
    if (TransportPortInUse.purgeStackReset) TransportPortInUse.purgeStackReset(n);
  }
  void RestartAutoJitterClock() override {
    if (TransportPortInUse.restartAutoJitterClock) TransportPortInUse.restartAutoJitterClock();
  }
  void FlushAudioRing() override {
    if (AudioPortInUse.flushRing) AudioPortInUse.flushRing();
  }
  void VideoClockTakesAudioBase() override {
    if (VideoPortInUse.takeAudioClockBase) VideoPortInUse.takeAudioClockBase();
  }
  void PushAudio(const uint8_t* pcm, uint32_t bytes, uint32_t ts) override {
    if (AudioPortInUse.push) AudioPortInUse.push(pcm, bytes, ts);
  }
  bool RebufferEntered() override { return Call(TransportPortInUse.rebufferEntered, false); }
  void ClearRebufferEntered() override {
    if (TransportPortInUse.clearRebufferEntered) TransportPortInUse.clearRebufferEntered();
  }
};

TimingInputs Snapshot(const DecoderFrame& frame, double cycle) {
  (void)frame;
  TimingInputs in;
  in.hasVideoOutput = Out().VideoSubsystem.load() != nullptr;
  in.videoClock = Call(VideoPortInUse.clock, 0.0);
  in.inputRate = Call(VideoPortInUse.inputRate, float(FrameRate));
  in.outputRate = Call(VideoPortInUse.outputRate, float(FrameRate));
  in.queueDepth = Call(VideoPortInUse.depth, 0);
  in.latencyFrames = Call(VideoPortInUse.latencyFrames, 0);
  in.readyFrames = Call(VideoPortInUse.readyFrames, 0);
  in.rateConversionActive = Call(VideoPortInUse.rateConversionActive, false);
  in.hasAudioOutput = Out().AudioSubsystem.load() != nullptr;
  in.audioClock = Call(AudioPortInUse.clock, 0.0);
  in.audioRingFill = Call(AudioPortInUse.ringFill, 0);
  in.audioDeficit = Call(AudioPortInUse.deficit, false);
  in.audioOutputRate = Call(AudioPortInUse.outputRate, int32_t(Rx().AudioSamplingRate));
  in.audioOutputChannels = Call(AudioPortInUse.outputChannels, 2);
  in.audioPending = Call(AudioPortInUse.bufferedFrames, 0);
  in.newestBufferedTs = Call(TransportPortInUse.bufferedVideoTimeStamp, 0u, 1);
  in.bufferedSpan1 = Call(TransportPortInUse.bufferedTimeSpan, 0u, 1);
  in.bufferedSpan0 = Call(TransportPortInUse.bufferedTimeSpan, 0u, 0);
  in.requestedDelay = Call(TransportPortInUse.requestedDelay, 0.0f);
  in.bufferedBytes = Call(TransportPortInUse.bufferedBytes, 0);
  in.bytesPrebuffer = Call(TransportPortInUse.bytesPrebuffer, 0);
  in.autoJitter = Call(TransportPortInUse.autoJitter, false);
  in.autoJitterRestart = Call(TransportPortInUse.autoJitterRestart, false);
  in.streamFileOpen = Call(TransportPortInUse.streamFileOpen, false);
  const uint32_t lastDecode = Call(TransportPortInUse.lastDecodeTime, 0u);
  in.msSinceLastDecode = lastDecode ? Now() - lastDecode : 0xFFFFFFFFu;
  in.enableLatencyControl = Options.EnableLatencyControl != 0;
  in.audioSamplingRate = Rx().AudioSamplingRate;
  in.streamAudioChannels = Call(TransportPortInUse.streamAudioChannels, 2);
  in.audioOnly = Call(TransportPortInUse.audioOnly, false);
  in.pacingOff = Out().PacingOff.load();
  in.fix1080i = Out().Fix1080i;
  in.resW = Rx().ResW;
  in.resH = Rx().ResH;
  in.frameRate = FrameRate;
  in.cycleCounter = cycle;
  in.now = Now();
  return in;
}

}  // namespace

int SliceGeometryCheck(const uint32_t lengths[kSliceCount], const uint8_t* const headers[kSliceCount],
                       const int decoderW[kSliceCount], const int decoderH[kSliceCount], int* newW, int* newH) {
  const int count = Rx().Enable2Slice;
  int oldW[kSliceCount], oldH[kSliceCount];
  for (int k = 0; k < kSliceCount; ++k) {
    oldW[k] = Rx().SliceW[k];
    oldH[k] = Rx().SliceH[k];
  }
  int accepted = 0;
  for (int k = 0; k < kSliceCount; ++k) {
    if (lengths[k] > 12 && headers[k] && CodecPortInUse.parsePictureHeader) {
      int type = 0, w = 0, h = 0, flag = 0;
      if (CodecPortInUse.parsePictureHeader(headers[k], &type, &w, &h, &flag)) {
        Rx().SliceW[k] = w;
        Rx().SliceH[k] = h;
        ++accepted;
      }
    }
    // A slice without data takes its upper neighbour's size.
    if (k < 3) {
      Rx().SliceW[k + 1] = Rx().SliceW[k];
      Rx().SliceH[k + 1] = Rx().SliceH[k];
    }
  }
  int height = oldH[0] + oldH[1];
  for (int k = 2; k < kSliceCount && k < count; ++k) height += oldH[k];
  if (count <= 4) {
    if (height >= 720 && height < 1080)
      height = 720;
    else if (height >= 1080 && height < 2160)
      height = 1080;
    else
      height = SlicedPictureHeight(count, height);
  }
  *newW = Rx().SliceW[0];
  *newH = height;
  int r = 0;
  if (accepted >= 2 &&
      (oldW[0] != Rx().ResW || decoderW[0] != Rx().SliceW[0] || oldW[1] != Rx().SliceW[1] || (count >= 3 && oldW[2] != Rx().SliceW[2]) ||
       (count >= 4 && oldW[3] != Rx().SliceW[3])))
    r = 1;
  for (int k = 0; k < kSliceCount && k < count; ++k) {
    if (lengths[k] <= 12) continue;
    const bool differs = k == 7 ? decoderW[k] != Rx().SliceW[k] : (decoderW[k] != Rx().SliceW[k] || decoderH[k] != Rx().SliceH[k]);
    if (differs) r = 20 + k;
  }
  if (ReadIntSetting(Setting::Enable2Slice) != count) r = 3;
  // Without a restart, a slice that carried no picture data (a repeat
  // picture or nothing) keeps its planned size: the neighbour's size taken
  // above would make the slice thread refuse that slice's picture (a last
  // slice shorter than the one above it), and the slice's reference
  // pictures would then rotate without a decode.
  if (r == 0)
    for (int k = 0; k < kSliceCount; ++k)
      if (lengths[k] <= 12) {
        Rx().SliceW[k] = oldW[k];
        Rx().SliceH[k] = oldH[k];
      }
  return r;
}

namespace {

// What a stage tells the cycle: go on with the next stage, or leave the loop
// by the restart path or the plain end.
enum class Next { kGoOn, kRestart, kEnd };

// One run of the decoder thread: the frame record and its areas, the timing
// state and what the stages remember from one cycle to the next. Each cycle
// runs the stages in order; a stage that ends the run says how.
class DecoderRun {
 public:
  DecoderRun()
      : pcm_(kMaxPcmBytes), captions_(1024), ancillary_(4096), sliceAreas_(size_t(kSliceCount) * kSliceAreaBytes) {
    if (!pcm_ || !sliceAreas_) throw std::bad_alloc();
    frame_.pcm = pcm_.data();
    frame_.captions = captions_.data();
    frame_.ancillary = ancillary_.data();
    for (int k = 0; k < kSliceCount; ++k) frame_.slices[k] = sliceAreas_.data() + size_t(k) * kSliceAreaBytes;
    if (TransportPortInUse.bindFrame) TransportPortInUse.bindFrame(&frame_);
  }

  // Opens the input and prepares the pictures; false when the input does
  // not open (the run then takes the restart path).
  bool Start();
  // One cycle: every stage in order.
  Next Cycle() {
    BeginCycle();
    Next n = TakeFrame();
    if (n == Next::kGoOn) n = CheckGeometry();
    if (n == Next::kGoOn) n = RunTiming();
    if (n == Next::kGoOn) n = Decode();
    if (n != Next::kGoOn) return n;
    ChooseStandby();
    DrawOnScreen();
    ShowBuffering();
    n = Put();
    if (n == Next::kGoOn) AddCaptions();
    return n;
  }
  // Ends a run that a restart or stop code ended.
  void RestartPath();
  // Ends a run that TerminateMainDecoder ended.
  void EndPath();

 private:
  void BeginCycle();
  Next TakeFrame();
  Next CheckGeometry();
  Next CheckStatedRows();
  Next SettleHeldRestart(int code, uint32_t sinceHoldMs);
  bool PlanFromPicture();
  void PlanStandardFromHeight(int h);
  Next RunTiming();
  Next Decode();
  void DecodeSinglePicture();
  Next DecodeSlices();
  uint8_t* SlotToComposeInto(int width, int height, uint32_t* serial);
  // WorkPicture and PreviousFieldPicture, black (luma 0, chroma 128 over the
  // buffers' whole size) when first used in this start: filled then, not at
  // the start, so a start whose frames compose in place and have no field
  // delay leaves their memory untouched.
  uint8_t* Work() { return BlackAtFirstUse(WorkPicture, &workBlackPending_); }
  uint8_t* PreviousField() { return BlackAtFirstUse(PreviousFieldPicture, &previousFieldBlackPending_); }
  static uint8_t* BlackAtFirstUse(uint8_t* picture, bool* pending) {
    if (*pending && picture) {
      // The buffers' own size: ResW and ResH may have changed since they
      // were allocated.
      const size_t luma = PictureBufferBytes() / 2;
      std::memset(picture, 0, luma);
      std::memset(picture + luma, 128, luma);
    }
    *pending = false;
    return picture;
  }
  void CatchUpWorkPicture();
  void ChooseStandby();
  void NapWhileIdle(bool quiet, uint32_t standbyDelayMs);
  void DrawOnScreen();
  void ShowBuffering();
  Next Put();
  void AddCaptions();

  TimingFrame& ToTiming() {
    tf_.videoBytes = frame_.videoBytes;
    tf_.pcm = frame_.pcm;
    tf_.pcmBytes = frame_.pcmBytes;
    tf_.audioTs = frame_.audioTs;
    tf_.videoTs = frame_.videoTs;
    tf_.ignored = ignored_;
    return tf_;
  }
  void FromTiming() {
    frame_.pcmBytes = tf_.pcmBytes;
    frame_.videoTs = tf_.videoTs;
    ignored_ = tf_.ignored;
  }
  void LetGoOfDecoderLock() {
    if (holding_) {
      DecoderLock.Leave();
      holding_ = false;
    }
  }

  bool holding_ = false;
  TimingState timing_;
  DecoderFrame frame_;
  // The sound's area, zero at the start like the slices' below: a transport
  // that binds the frame to a record of its own leaves it unused.
  platform::ZeroPages pcm_;
  std::vector<uint8_t> captions_;
  std::vector<uint32_t> ancillary_;
  // The slices' areas, zero at the start: a stream's slices fill the first
  // few kilobytes of each, and the rest of the room is never made resident.
  platform::ZeroPages sliceAreas_;
  PortTimingIo io_;
  TimingFrame tf_;
  bool ignored_ = false;
  bool workBlackPending_ = false, previousFieldBlackPending_ = false;
  int badFrames_ = 0;
  // Whether this start's pictures were found to show the rows their
  // stream states (CheckStatedRows).
  bool statedRowsChecked_ = false;
  int heldSkips_ = 0;  // pictures skipped while a held restart waits
  // How long a held restart has waited on this thread's cycles, and the
  // wait since the hold its last look saw.
  uint32_t heldWaitMs_ = 0;
  uint32_t heldLastLookMs_ = 0;
  bool awaitingMetadata_ = false;  // a held restart waits for the stream's metadata
  int standardAtStart_ = 0;  // InputStandard as this start began
  int rememberedW_ = 0, rememberedH_ = 0, rememberedCs_ = -1;
  uint32_t threadStart_ = 0;
  bool previousAudioOnly_ = false;
  // Since when no video arrived (0 while video arrives).
  uint32_t StandbyStart = 0;
  double cycle_ = 0;
  uint32_t standbyPuts_ = 0;
  bool streamPicturePut_ = false;  // a picture of the stream went out in this start
  // The standby picture was the last picture that went out (its memory is
  // let go when the stream's next one does).
  bool standbyOut_ = true;
  // The last frame composed in place in a queue slot, while WorkPicture
  // lags behind it (see DecodeSlices); y is null when WorkPicture is up to
  // date.
  struct {
    const uint8_t* y = nullptr;
    int w = 0, h = 0, colorSpace = 0;
    uint32_t slotsSerial = 0;
  } inPlace_;

  // This cycle's: the picture that goes out and whether it is the standby
  // picture, whether a stream file plays, and the timing inputs.
  bool showStandby_ = false;
  // The standby picture shown is one freshly loaded (the panel's test
  // signal was -1), which counts as shown once it has gone out.
  bool freshStandby_ = false;
  const uint8_t* outY_ = nullptr;
  const uint8_t* outU_ = nullptr;
  const uint8_t* outV_ = nullptr;
  int outW_ = 0, outH_ = 0;
  bool streamFile_ = false;
  TimingInputs in_;
};

void DecoderRun::RestartPath() {
  if (DecoderHooksInUse.startWatchDog2) DecoderHooksInUse.startWatchDog2();
  ConsoleWrite("SafeExit1...\n");
  LogLine("Decoder thread  processing SafeExit1, EmergencyExit=%d\n", int(EmergencyExit.load()));
  LetGoOfDecoderLock();
  // At the end of a stream file, or at a format change inside one, the
  // pictures already queued are still shown before everything stops (at
  // most a few seconds).
  const int code = EmergencyExit.load();
  const bool fileGoesOn = code == kExitFormatChange && Call(TransportPortInUse.streamFileOpen, false);
  if ((code == kExitEndOfFile || fileGoesOn) && Out().VideoSubsystem.load() && VideoPortInUse.readyFrames) {
    // As long as the queued pictures take to show, plus half a second.
    // Unpaced, the output writes them as fast as it can, which on a busy
    // machine can be slower than their frame rate: it gets until they are
    // written (a device that takes no picture for half a minute is stuck).
    const double rate = FrameRate > 1 ? FrameRate : 25.0;
    uint32_t limit = ClampToUint32((VideoPortInUse.readyFrames() + 2) * 1000.0 / rate) + 500;
    if (limit > 5000) limit = 5000;
    if (Out().PacingOff.load()) limit = 30000;
    const uint32_t start = Now();
    g_playingOutQueue.store(true);
    // A short stream may never fill the queue to the depth the output
    // waits for after running dry: nothing more comes, so it plays out.
    while (VideoPortInUse.readyFrames() > 0 && Now() - start < limit && TerminateMainDecoder.load() == 0) {
      if (VideoPortInUse.playOutQueue) VideoPortInUse.playOutQueue();
      WaitOnePulse();
    }
    g_playingOutQueue.store(false);
  }
  // The size the stream states for its pictures goes with the geometry
  // saved: the next start shows the rows it states (640x360 of pictures
  // coded 640x368 high).
  int statedW = 0, statedH = 0;
  if (TransportPortInUse.pictureSizeAsStated && TransportPortInUse.pictureSizeAsStated(&statedW, &statedH))
    StreamStatedSize = uint32_t(statedW) << 16 | uint32_t(statedH);
  // A live stream that changed: when its metadata, kept for the next start,
  // states a size, that start opens at it (the first picture of the new
  // stream then restarts nothing).
  const bool keptSize = code == kExitFormatChange && !fileGoesOn && TransportPortInUse.keptStreamPictureSize &&
                        TransportPortInUse.keptStreamPictureSize(&statedW, &statedH);
  if (keptSize) StreamStatedSize = uint32_t(statedW) << 16 | uint32_t(statedH);
  // The slice threads of this start read the slice layout while they run:
  // the next start's is planned and saved once they have ended.
  StopSliceThreads();
  if (keptSize) PlanSlicesForStatedSize(statedW, statedH);
  EmergencyExit.fetch_or(kExitStop);
  SaveResolutionSettings();
  WaitOnePulse();
  TerminateMainDecoder = 0;
  PulseSystemTimer();
  DecoderThreadHandle = false;
  SafeExit(99);
  LogLine("Decoder thread completed. EmergencyExit=%d \n", int(EmergencyExit.load()));
  PulseSystemTimer();
}

void DecoderRun::EndPath() {
  LogLine("DecoderThread cycle done");
  if (DecoderHooksInUse.startWatchDog2) DecoderHooksInUse.startWatchDog2();
  ConsoleWrite("thread exit...\n");
  LetGoOfDecoderLock();
  EmergencyExit = kExitStop;
  TerminateMainDecoder = 0;
  DecoderThreadHandle = false;
  PulseSystemTimer();
  LogLine("Decoder thread completed.\n");
}

bool DecoderRun::Start() {
  standardAtStart_ = Out().InputStandard.load();
  const bool fileNamed = Rx().StreamFilePath[0] != 0;
  if (Call(TransportPortInUse.initTransport, 0) == 0) {
    // A stream file that does not open as one has its path emptied (one
    // that met a lack of memory keeps it for the restart).
    if (fileNamed && Rx().StreamFilePath[0] == 0) StreamFileRefused = 1;
    return false;
  }
  Rx().VideoFrameCount = 0;
  if (TransportPortInUse.clearLastDecodeTime) TransportPortInUse.clearLastDecodeTime();
  StatusHoldCycles = 0;
  { platform::CsGuard g(DecoderLock); }
  CheckFreeBanners();
  rememberedCs_ = VideoBufferColorSpace;
  rememberedW_ = Rx().ResW;
  rememberedH_ = Rx().ResH;
  CheckAllocBanners();
  LoadStandbyPicture();
  // Both start black, filled at their first use (Work, PreviousField).
  workBlackPending_ = previousFieldBlackPending_ = true;
  SetStatusLine2("WAITING FOR DATA");
  LogLine("Input file demensions Width = %d, ORG Height = %d\n", int(Rx().ResW), int(Rx().ResH));
  LogLine("Waiting for incoming data\n");
  threadStart_ = Now();
  DecoderLock.Enter();
  holding_ = true;
  LogLine("DecoderThread started!\n");
  StandbyStart = Now() - 20000;
  PrepareCrashReportStack();
  if (Options.RawPlaybackFile) StartWatch3DogThread();
  return true;
}

void DecoderRun::BeginCycle() {
  showStandby_ = false;
  freshStandby_ = false;
  ignored_ = false;
  outY_ = outU_ = outV_ = nullptr;
  outW_ = Rx().ResW;
  outH_ = Rx().ResH;
}

// Takes the next frame from the transport (after a resynchronisation when
// the stream timed out), with its counts bounded by the record's areas.
Next DecoderRun::TakeFrame() {
  DecoderLock.Leave();
  DecoderLock.Enter();
  if (EmergencyExit.load() != 0) return Next::kRestart;
  if (TerminateMainDecoder.load() != 0) return Next::kEnd;
  if (DecoderHooksInUse.panel.updateStatus) DecoderHooksInUse.panel.updateStatus();

  if (Call(TransportPortInUse.checkStreamTimeouts, false) || ResyncTime.load() == 0) {
    if (DecoderHooksInUse.panel.updateStatus) DecoderHooksInUse.panel.updateStatus();
    cycle_ = 1;
    ResyncTime = Now() ? Now() : 1;
    timing_.ClearTimers();
    const float rate = Call(VideoPortInUse.inputRate, float(FrameRate));
    frame_.videoTs = rate > 0 ? ClampToUint32((1.0 / rate + Call(VideoPortInUse.dueTime, 0.0)) * 1000.0) : 0;
    DecoderLock.Leave();
    WaitOnePulseUnlessFetchSleeps();
    DecoderLock.Enter();
  }
  frame_.videoBytes = frame_.pcmBytes = frame_.captionBytes = 0;
  streamFile_ = Call(TransportPortInUse.streamFileOpen, false);
  // A stream file is read ahead as far as the video output's queue goes.
  if (streamFile_ && VideoPortInUse.setQueueDepth) VideoPortInUse.setQueueDepth(kMaxQueueDepth);
  // A stream file's first half second is not taken, unless a restart waits
  // for the first picture (this start ends there anyway).
  if (Rx().StreamFilePathSet && threadStart_ != 0 && Now() - threadStart_ < 500 &&
      Call(TransportPortInUse.heldFormatRestart, 0, static_cast<uint32_t*>(nullptr)) == 0) {
    ResyncTime = 0;
  } else {
    threadStart_ = 0;
    DecoderLock.Leave();
    if (TransportPortInUse.getNextFrame) TransportPortInUse.getNextFrame(&frame_);
    DecoderLock.Enter();
  }
  // Counts from the transport are bounded by the record's areas.
  if (frame_.pcmBytes > kMaxPcmBytes) frame_.pcmBytes = 0;
  if (frame_.captionBytes > 1024) frame_.captionBytes = 0;
  if (frame_.ancillaryWords < 0 || frame_.ancillaryWords > 4096) frame_.ancillaryWords = 0;
  const bool hadMedia = frame_.videoBytes > 0 || frame_.pcmBytes > 0;
  if (hadMedia) Rx().LastMediaFrameTime = Now();
  if (EmergencyExit.load() != 0) return Next::kRestart;
  if (Out().AudioSubsystem.load() && AudioPortInUse.setFormat)
    AudioPortInUse.setFormat(Rx().AudioSamplingRate, Call(TransportPortInUse.streamAudioChannels, 2));
  if ((streamFile_ || Options.RawPlaybackFile) && frame_.videoBytes > 0 && StatusHoldCycles > 0) StatusHoldCycles = 0;
  cycle_ += 1;
  PulseSystemTimer();
  StatusHoldCycles.fetch_sub(1);
  if (frame_.videoBytes > 0) {
    Rx().VideoFrameCount.fetch_add(1);
    SignalRawPlaybackProgress();
  }

  in_ = Snapshot(frame_, cycle_);
  MeasureLatency(in_, timing_);
  return Next::kGoOn;
}

// How long a restart held for the stream's first picture waits for one that
// shows the stream's format, and how many pictures it skips meanwhile.
constexpr uint32_t kHeldRestartWaitMs = 3000;
constexpr int kHeldRestartSkips = 50;
// How long of that it waits for the metadata of a live stream (sent about
// once a second), so that a picture can still come after it.
constexpr uint32_t kHeldMetadataWaitMs = 2000;
// The most one look at a held restart adds to its wait: a cycle takes a few
// tens of milliseconds, and a longer gap between two looks is time this
// thread was not running (a busy machine), in which it could not have
// looked at a picture.
constexpr uint32_t kHeldLookGapMs = 250;

// Sets the decoder up for the picture in hand: its size, or with slices the
// size of each slice; false when the picture does not show them all (a
// slice missing, a header that does not read).
bool DecoderRun::PlanFromPicture() {
  if (!CodecPortInUse.parsePictureHeader) return false;
  int type = 0, flag = 0;
  if (Rx().Enable2Slice == 0) {
    int w = 0, h = 0;
    if (frame_.videoBytes <= 12 || !CodecPortInUse.parsePictureHeader(frame_.slices[0] + 4, &type, &w, &h, &flag))
      return false;
    // A picture whose header disagrees with the size the metadata states is
    // taken for a damaged one: the next picture may show the size.
    int statedW = 0, statedH = 0;
    if (TransportPortInUse.statedPictureSize && TransportPortInUse.statedPictureSize(&statedW, &statedH) &&
        (w != statedW || h != statedH)) {
      LogLine("Picture of %dx%d in a stream of %dx%d skipped\n", w, h, statedW, statedH);
      return false;
    }
    LogLine("The stream's first picture plans %dx%d (was %dx%d)\n", w, h, int(Rx().ResW), int(Rx().ResH));
    Rx().ResW = w;
    Rx().ResH = h;
    PlanStandardFromHeight(h);
    return true;
  }
  const int count = Rx().Enable2Slice;
  int w[kSliceCount] = {}, h[kSliceCount] = {};
  for (int k = 0; k < count && k < kSliceCount; ++k) {
    const uint32_t length = ReadLE32(frame_.slices[k]);
    if (length <= 12 || length > uint32_t(kSliceAreaBytes - 4) ||
        !CodecPortInUse.parsePictureHeader(frame_.slices[k] + 4, &type, &w[k], &h[k], &flag))
      return false;
  }
  // Slices share one width; all but the last of each picture (the fourth
  // and eighth) are as high as the first, and none is higher: a header
  // that breaks this is taken for a damaged one.
  for (int k = 1; k < count && k < kSliceCount; ++k) {
    if (w[k] != w[0] || h[k] > h[0] || (k != 3 && k != count - 1 && h[k] != h[0])) {
      LogLine("Slices of %dx%d and %dx%d in one picture skipped\n", w[0], h[0], w[k], h[k]);
      return false;
    }
  }
  int height = 0;
  for (int k = 0; k < count && k < kSliceCount; ++k) {
    Rx().SliceW[k] = w[k];
    Rx().SliceH[k] = h[k];
    height += h[k];
  }
  LogLine("The stream's first picture plans %d slices of %dx%d (was %dx%d)\n", count, w[0], h[0], int(Rx().ResW),
          int(Rx().ResH));
  // The restart path works the picture size out of the slices' sizes.
  height = SlicedPictureHeight(count, height);
  Rx().ResW = w[0];
  Rx().ResH = height;
  PlanStandardFromHeight(height);
  return true;
}

// The standard a planned picture height suggests (576 lines PAL, 480 NTSC),
// unless the stream's metadata has switched it in this start: its frame
// rate decides.
void DecoderRun::PlanStandardFromHeight(int h) {
  const int standard = StandardFromPictureHeight(h);
  if (standard >= 0 && Out().InputStandard.load() == standardAtStart_ && TransportPortInUse.switchVideoStandard)
    TransportPortInUse.switchVideoStandard(standard);
}

// A format restart held for the stream's first picture (see
// HoldFormatRestartForFirstPicture): the first picture that shows the
// stream's format sets the decoder up for it, then the restart is made, so
// that the next start opens the codec as the stream needs. Pictures that do
// not show it are skipped, and the sound meanwhile too; with none in time
// the restart is made as it stands. A live stream joined before its next
// metadata (the start after a stream change takes up its pictures first)
// is planned once that metadata has come, so that its frame rate and
// standard are planned as well and the next start is the stream's own.
Next DecoderRun::SettleHeldRestart(int code, uint32_t sinceHoldMs) {
  // The wait is counted on this thread's looks, from the hold on: a thread
  // held off the processor for seconds right after the hold would
  // otherwise find the time up at its first look, while the picture that
  // shows the format is the next one in the stack.
  const uint32_t gap = sinceHoldMs >= heldLastLookMs_ ? sinceHoldMs - heldLastLookMs_ : 0;
  heldWaitMs_ += std::min(gap, kHeldLookGapMs);
  heldLastLookMs_ = sinceHoldMs;
  const uint32_t waitedMs = heldWaitMs_;
  const bool awaitMetadata =
      waitedMs < kHeldMetadataWaitMs && Call(TransportPortInUse.streamMetadataAwaited, false);
  if (awaitMetadata && !awaitingMetadata_) LogLine("The restart for the stream's format waits for its metadata\n");
  awaitingMetadata_ = awaitMetadata;
  const bool planned = !awaitMetadata && frame_.videoBytes > 0 && PlanFromPicture();
  if (!planned && waitedMs < kHeldRestartWaitMs && (awaitMetadata || heldSkips_ < kHeldRestartSkips)) {
    if (frame_.videoBytes > 0) {
      if (!awaitMetadata) ++heldSkips_;
      frame_.videoBytes = 0;
    }
    // Nor is the sound played: the next start plays it again from the start
    // (and a recording would hold it twice).
    frame_.pcmBytes = 0;
    return Next::kGoOn;
  }
  if (!planned) LogLine("No picture showed the stream's format in time: restarting as set up\n");
  if (TransportPortInUse.clearHeldFormatRestart) TransportPortInUse.clearHeldFormatRestart();
  heldSkips_ = 0;
  heldWaitMs_ = 0;
  heldLastLookMs_ = 0;
  EmergencyExit = code;
  return Next::kRestart;
}

// A picture of another size, or slices of another layout, restart the
// decoder with the new geometry.
Next DecoderRun::CheckGeometry() {
  uint32_t waited = 0;
  if (const int held = Call(TransportPortInUse.heldFormatRestart, 0, &waited); held != 0)
    return SettleHeldRestart(held, waited);
  if (frame_.videoBytes <= 0) return Next::kGoOn;
  if (Rx().Enable2Slice == 0) {
    const uint8_t* area = frame_.slices[0];
    int type = 0, w = 0, h = 0, flag = 0;
    SliceDecoderInfo dec;
    const bool haveDecoder = CodecPortInUse.info && CodecPortInUse.info(0, &dec);
    const bool otherSize = frame_.videoBytes > 12 && CodecPortInUse.parsePictureHeader &&
                           CodecPortInUse.parsePictureHeader(area + 4, &type, &w, &h, &flag) &&
                           (w != Rx().ResW || h != Rx().ResH || (haveDecoder && dec.height != Rx().ResH));
    // A picture whose header disagrees with the size the stream's metadata
    // states, while the decoder is set up for that size, is taken for a
    // damaged one and skipped (restarting at its size, the metadata and the
    // next picture would restart back, again and again): only a run of such
    // pictures is a change of size.
    int statedW = 0, statedH = 0;
    if (otherSize && (w != Rx().ResW || h != Rx().ResH) && badFrames_ < 5 && TransportPortInUse.statedPictureSize &&
        TransportPortInUse.statedPictureSize(&statedW, &statedH) && statedW == Rx().ResW && statedH == Rx().ResH) {
      LogLine("Picture of %dx%d in a stream of %dx%d skipped\n", w, h, statedW, statedH);
      ++badFrames_;
      frame_.videoBytes = 0;
      return Next::kGoOn;
    }
    if (otherSize) {
      LogLine("Switching video resolution, old=%dx%d, new %dx%d  videoLen=%d\n", int(Rx().ResW), int(Rx().ResH), w, h,
              int(frame_.videoBytes));
      // The restart path saves this size as the stream's own: a picture
      // whose height is not the SD height of the input standard (240
      // lines at 25 frames a second) keeps it, so the next start opens
      // the codec at it instead of restarting here again.
      Rx().ResW = w;
      Rx().ResH = h;
      const int standard = StandardFromPictureHeight(h);
      if (standard >= 0 && TransportPortInUse.switchVideoStandard) TransportPortInUse.switchVideoStandard(standard);
      EmergencyExit = kExitFormatChange;
      return Next::kRestart;
    }
    badFrames_ = 0;
    return CheckStatedRows();
  }
  uint32_t lengths[kSliceCount];
  const uint8_t* headers[kSliceCount];
  int decW[kSliceCount] = {}, decH[kSliceCount] = {};
  for (int k = 0; k < kSliceCount; ++k) {
    lengths[k] = ReadLE32(frame_.slices[k]);
    headers[k] = lengths[k] >= 3 && lengths[k] <= uint32_t(kSliceAreaBytes - 4) ? frame_.slices[k] + 4 : nullptr;
    SliceDecoderInfo dec;
    if (CodecPortInUse.info && CodecPortInUse.info(k, &dec)) {
      decW[k] = dec.width;
      decH[k] = dec.height;
    }
  }
  int oldW[kSliceCount], oldH[kSliceCount];
  for (int k = 0; k < kSliceCount; ++k) {
    oldW[k] = Rx().SliceW[k];
    oldH[k] = Rx().SliceH[k];
  }
  int newW = 0, newH = 0;
  const int r = SliceGeometryCheck(lengths, headers, decW, decH, &newW, &newH);
  if (r != 0) {
    LogLine("Need restart on resoltion or slice change: need_restart=%d\n", r);
    LogLine("Slices data [%3d %3d %3d %3d :: %3d %3d %3d %3d]", int(lengths[0]), int(lengths[1]), int(lengths[2]),
            int(lengths[3]), int(lengths[4]), int(lengths[5]), int(lengths[6]), int(lengths[7]));
    LogLine("SliceW0=%d,SliceW1=%d,SliceW2=%d,SliceW3=%d\n", Rx().SliceW[0], Rx().SliceW[1], Rx().SliceW[2], Rx().SliceW[3]);
    LogLine("SliceH0=%d,SliceH1=%d,SliceH2=%d,SliceH3=%d\n", Rx().SliceH[0], Rx().SliceH[1], Rx().SliceH[2], Rx().SliceH[3]);
    LogLine("W0=%d,W1=%d,W2=%d,W3=%d\n", oldW[0], oldW[1], oldW[2], oldW[3]);
    LogLine("H0=%d,H1=%d,H2=%d,H3=%d\n", oldH[0], oldH[1], oldH[2], oldH[3]);
    if (Rx().ResW != newW || Rx().ResH != newH || badFrames_ >= 5) {
      LogLine("Before ADJ newW=%d,newH=%d\n", int(Rx().ResW), int(Rx().ResH));
      Rx().ResW = newW;
      Rx().ResH = newH;
      LogLine("After ADJ newW=%d,newH=%d\n", int(Rx().ResW), int(Rx().ResH));
      EmergencyExit = kExitFormatChange;
      return Next::kRestart;
    }
    ++badFrames_;
    frame_.videoBytes = 0;
    LogLine("Possible bad frame? skipping newW=%d,newH=%d\n", int(Rx().ResW), int(Rx().ResH));
  }
  if (frame_.videoBytes > 0) badFrames_ = 0;
  return CheckStatedRows();
}

// A picture of the planned geometry whose stream states other rows than
// this start shows (settings that another stream of the same coded size
// left): the decoder restarts once, and the next start sets the output up
// at the stream's own size.
Next DecoderRun::CheckStatedRows() {
  if (frame_.videoBytes <= 0 || statedRowsChecked_ || !TransportPortInUse.pictureSizeAsStated) return Next::kGoOn;
  int w = 0, h = 0;
  if (!TransportPortInUse.pictureSizeAsStated(&w, &h) || !StatedSizeFits(w, h)) return Next::kGoOn;
  statedRowsChecked_ = true;
  const int shown = ShownPictureHeight(Rx().ResW, Rx().ResH);
  const int wanted = h < Rx().ResH ? h : PaddedRowsShown(Rx().ResH);
  if (wanted == shown) return Next::kGoOn;
  LogLine("The stream states %dx%d, shown at %d rows: restarting to show its pictures so\n", w, h, shown);
  StreamStatedSize = uint32_t(w) << 16 | uint32_t(h);
  EmergencyExit = kExitFormatChange;
  return Next::kRestart;
}

// Latency control, pacing against the video output, A/V sync and the audio
// push.
Next DecoderRun::RunTiming() {
  ControlLatency(in_, timing_, ToTiming(), io_);
  FromTiming();
  if (PaceVideo(in_, timing_, ToTiming(), io_) == TimingResult::kRestart) return Next::kRestart;
  FromTiming();
  in_ = Snapshot(frame_, cycle_);
  if (SyncAudio(in_, timing_, ToTiming(), io_) == TimingResult::kEnd) return Next::kEnd;
  FromTiming();
  return Next::kGoOn;
}

Next DecoderRun::Decode() {
  if (frame_.videoBytes <= 0) return Next::kGoOn;
  if (Rx().Enable2Slice == 0) {
    DecodeSinglePicture();
    return Next::kGoOn;
  }
  return DecodeSlices();
}

// One picture: decoded, a repeat picture smoothed, 4:2:0 widened to the
// output's 4:2:2 and one field delayed where the settings ask.
void DecoderRun::DecodeSinglePicture() {
  SliceDecoderInfo dec;
  if (!CodecPortInUse.info || !CodecPortInUse.info(0, &dec)) return;
  if (CodecPortInUse.resetOutput) CodecPortInUse.resetOutput(0);
  const uint8_t* area = frame_.slices[0];
  const uint32_t length = ReadLE32(area);
  int type = 0, w = 0, h = 0, flag = 0;
  if (length >= 3 && length <= uint32_t(kSliceAreaBytes - 4) && CodecPortInUse.parsePictureHeader &&
      CodecPortInUse.parsePictureHeader(area + 4, &type, &w, &h, &flag) && w == dec.width && h == dec.height &&
      CodecPortInUse.decodePicture)
    CodecPortInUse.decodePicture(0, area, size_t(length) + 4, w, h);
  CodecPortInUse.info(0, &dec);
  outY_ = dec.current[0];
  outU_ = dec.current[1];
  outV_ = dec.current[2];
  outW_ = dec.width;
  outH_ = dec.height;
  const int outW = outW_, outH = outH_;
  const size_t luma = size_t(outW) * size_t(outH);
  bool lumaInWork = false;
  // The work picture holds what it was allocated for; a picture of
  // another size (the metadata may have changed ResW and ResH since)
  // is shown from the decoder's own planes.
  const bool inWork = luma * 2 <= PictureBufferBytes();
  if (dec.pictureType == kPictureRepeat && outH >= kSmoothedRepeatMinRows && outW == Rx().ResW && outH == Rx().ResH &&
      inWork) {
    SmoothRepeatedLuma(Work(), outY_, outW, outH);
    lumaInWork = true;
    outY_ = WorkPicture;
  }
  const bool fits = outW == Rx().ResW && outH == Rx().ResH && inWork;
  if (fits && outH <= kFieldSizedMaxRows && VideoBufferColorSpace == 1) {
    if (Rx().ColorSpace == 0) {
      CopyAs422(Work(), outY_, outU_, outV_, outW, outH, 0, !lumaInWork);
      outY_ = WorkPicture;
      outU_ = WorkPicture + luma;
      outV_ = outU_ + luma / 2;
    }
  } else if (fits && (Rx().InvertFields != 0 || (VideoBufferColorSpace == 1 && Rx().ColorSpace == 0))) {
    if (VideoBufferColorSpace == 0) LogLine("Internal ERROR: InvertFields not zero, and ColorSpace is set to 4:2:0");
    CopyAs422(Work(), outY_, outU_, outV_, outW, outH, Rx().ColorSpace, !lumaInWork);
    outY_ = WorkPicture;
    outU_ = WorkPicture + luma;
    outV_ = outU_ + luma / 2;
    // One field is shown a picture late: InvertFields 1 delays the odd
    // rows, 2 the even ones.
    if (Rx().InvertFields != 0) DelayField(Work(), PreviousField(), outW, outH, Rx().InvertFields & 1);
  }
}

// Slices: handed out to the slice threads, which compose them into the
// work picture; the decoder thread waits for all of them.
Next DecoderRun::DecodeSlices() {
  // The size is read once: the metadata may change it meanwhile.
  const int sliceW = Rx().ResW, sliceH = Rx().ResH;  // the output size the frame is composed at
  if (Rx().Enable2Slice < 2) return Next::kGoOn;
  if (size_t(sliceW) * size_t(sliceH) * 2 > PictureBufferBytes()) {
    // The output size grew after the work picture was allocated (the
    // restart that follows such a change reallocates it): skip the frame
    // rather than compose past the buffer.
    LogConsoleThrottled("Frame of %dx%d skipped: larger than the picture buffer\n", sliceW, sliceH);
    return Next::kGoOn;
  }
  const size_t luma = size_t(sliceW) * size_t(sliceH);
  uint32_t serial = 0;
  uint8_t* slot = SlotToComposeInto(sliceW, sliceH, &serial);
  if (!slot) CatchUpWorkPicture();
  uint8_t* const target = slot ? slot : Work();
  outW_ = sliceW;
  outH_ = sliceH;
  outY_ = target;
  outU_ = target + luma;
  outV_ = outU_ + (Rx().ColorSpace == 1 ? luma / 2 : luma / 4);
  SubsystemLock.Enter();
  SliceTargetPlanes[0] = target;
  SliceTargetPlanes[1] = const_cast<uint8_t*>(outU_);
  SliceTargetPlanes[2] = const_cast<uint8_t*>(outV_);
  for (int k = 0; k < kSliceCount; ++k) SliceAreaData[k] = frame_.slices[k];
  for (auto& e : SliceDoneEvents)
    if (platform::Event* d = e.load()) d->Reset();
  ReleaseSliceThreads();
  DecoderLock.Leave();
  bool stop = false;
  for (int k = 0; k < kSliceCount && !stop; ++k) {
    if (platform::Event* d = SliceDoneEvents[k].load()) d->Wait(platform::kInfinite);
    if (EmergencyExit.load() != 0) stop = true;
  }
  if (stop) {
    SubsystemLock.Leave();
    DecoderLock.Enter();
    return Next::kRestart;
  }
  // SubsystemLock is let go before DecoderLock is taken back: every
  // thread that holds both takes DecoderLock first.
  SubsystemLock.Leave();
  DecoderLock.Enter();
  if (slot) {
    inPlace_.y = slot;
    inPlace_.w = sliceW;
    inPlace_.h = sliceH;
    inPlace_.colorSpace = Rx().ColorSpace;
    inPlace_.slotsSerial = serial;
  }
  if (CodecPortInUse.swapReference) {
    CodecPortInUse.swapReference(0);
    CodecPortInUse.swapReference(1);
    if (Rx().Enable2Slice > 3) {
      CodecPortInUse.swapReference(2);
      CodecPortInUse.swapReference(3);
    }
    if (Rx().Enable2Slice == 8)
      for (int k = 4; k < 8; ++k) CodecPortInUse.swapReference(k);
  }
  return Next::kGoOn;
}

// The queue slot a frame of slices is composed into, which saves the copy
// into the queue: only when every slice of the frame is composed (a slice
// that is not keeps the previous picture at its place, which WorkPicture
// holds), no text is drawn on the picture, and the video output takes the
// picture as it is into a slot that is free now. Null otherwise.
uint8_t* DecoderRun::SlotToComposeInto(int width, int height, uint32_t* serial) {
  if (!Out().VideoSubsystem.load() || !VideoPortInUse.directFrame || OnScreenTextWanted()) return nullptr;
  for (int k = 0; k < Rx().Enable2Slice && k < kSliceCount; ++k)
    if (!SliceComposes(k, frame_.slices[k])) return nullptr;
  return VideoPortInUse.directFrame(width, height, Rx().ColorSpace, serial);
}

// WorkPicture takes the frame last composed in place, before it is composed
// into (a frame with a slice missing) or another picture goes to the queue
// (which may take that slot). A slot set made afresh since (the video was
// switched) no longer holds it: WorkPicture then keeps what it has.
void DecoderRun::CatchUpWorkPicture() {
  if (!inPlace_.y) return;
  const bool valid = VideoPortInUse.slotsSerial && VideoPortInUse.slotsSerial() == inPlace_.slotsSerial;
  const size_t luma = size_t(inPlace_.w) * size_t(inPlace_.h);
  const size_t bytes = luma + (inPlace_.colorSpace == 1 ? luma : luma / 2);
  if (valid && bytes <= PictureBufferBytes()) std::memcpy(Work(), inPlace_.y, bytes);
  inPlace_.y = nullptr;
}

// An idle receiver (a rebuffer with nothing held) sleeps until a packet
// comes, a stop, or the standby picture is due, and at most kIdleNapMs, so
// that a change of the panel's test signal or a setting is seen within it:
// nothing else a cycle looks at changes while no packet comes.
void DecoderRun::NapWhileIdle(bool quiet, uint32_t standbyDelayMs) {
  if (!quiet || PanelTestSignal.load() != 0 || Out().PacingOff.load() || !TransportPortInUse.waitForWork ||
      !Call(TransportPortInUse.fetchWaitsForWork, false) || Call(TransportPortInUse.abnInProgress, false))
    return;
  uint32_t nap = kIdleNapMs;
  if (standbyDelayMs > 0) {
    const uint32_t waited = Now() - StandbyStart;
    // The standby check below looks for a wait longer than the delay.
    nap = std::min(nap, waited > standbyDelayMs ? 0u : standbyDelayMs - waited + 1);
  }
  if (nap == 0) return;
  DecoderLock.Leave();
  TransportPortInUse.waitForWork(nap);
  DecoderLock.Enter();
}

// The standby picture instead of the stream's: while nothing comes for the
// standby delay, for audio-only streams, during a bandwidth test and for the
// panel's test signal.
void DecoderRun::ChooseStandby() {
  const bool audioOnly = Call(TransportPortInUse.audioOnly, false);
  if (Call(TransportPortInUse.abnInProgress, false)) showStandby_ = true;
  if (audioOnly) {
    if (frame_.videoBytes > 0 || !previousAudioOnly_) showStandby_ = true;
  }
  if (audioOnly != previousAudioOnly_) LoadStandbyPicture();
  previousAudioOnly_ = audioOnly;
  if (frame_.videoBytes == 0) {
    if (StandbyStart == 0) StandbyStart = Now();
    if (Now() - StandbyStart > 500) {
      DecoderLock.Leave();
      WaitOnePulseUnlessFetchSleeps();
      DecoderLock.Enter();
    }
    const int32_t delaySec = Options.StandbyDelayTimeSec;
    uint32_t delay = uint32_t(delaySec > 0 ? delaySec : 0) * 1000u;
    if (delay < 300) delay = 300;
    NapWhileIdle(frame_.pcmBytes == 0 && !audioOnly && !showStandby_, Options.EnableStandByImage ? delay : 0);
    if (Options.EnableStandByImage) {
      if (Now() - StandbyStart > delay) {
        ++standbyPuts_;
        showStandby_ = true;
        frame_.videoTs = 0;
        if (Call(VideoPortInUse.tickCount, 0) != 0) StandbyStart = 0;
      } else if (standbyPuts_) {
        standbyPuts_ = 0;
        showStandby_ = true;
      }
    }
  } else {
    StandbyStart = 0;
    // The standby picture shown once more after its puts belongs to the
    // stretch without video that put it: a stream that came at once (a
    // start that finds its stream buffered) would otherwise have it put
    // when it next pauses, in place of its last picture.
    standbyPuts_ = 0;
  }
  if (Out().VideoSubsystem.load() && Call(VideoPortInUse.queryDeviceOption, 0, -1) != 0) {
    // The output shows the panel's test signal itself: the menu's signals
    // 101 to 105 go to it as 1 to 5, anything else (no signal, or the values
    // the standby pictures and test patterns keep here) as 0.
    const int32_t signal = PanelTestSignal.load();
    if (VideoPortInUse.setDeviceOption) VideoPortInUse.setDeviceOption(signal >= 101 && signal <= 105 ? signal - 100 : 0);
  } else if (PanelTestSignal == -1 && frame_.videoBytes > 0) {
    // A freshly loaded standby picture gives way to the video that came.
    PanelTestSignal = 0;
  } else if (PanelTestSignal != 0) {
    if (frame_.videoBytes > 0 || Now() - StandbyStart > 50) {
      showStandby_ = true;
      freshStandby_ = PanelTestSignal == -1;
      if (PanelTestSignal == -1) PanelTestSignal = 0;
    }
  }
  if (!showStandby_) return;
  Out().StandbyShown = 1;
  if (Rx().ResW != rememberedW_ || Rx().ResH != rememberedH_ || VideoBufferColorSpace != rememberedCs_) {
    LogLine("RELOAD BANNER: is_direct_422=%d, VO->Direct422Mode=%d W=%d, H=%d ColorSpace=%d Enable2Slice=%d\n", 0,
            0, int(Rx().ResW), int(Rx().ResH), int(VideoBufferColorSpace), int(Rx().Enable2Slice));
    CheckFreeBanners();
    rememberedW_ = Rx().ResW;
    rememberedH_ = Rx().ResH;
    rememberedCs_ = VideoBufferColorSpace;
    CheckAllocBanners();
    LoadStandbyPicture();
  }
  // The standby picture at the size its buffer was made for (ResW and
  // ResH may change meanwhile; the next cycle reloads it).
  const size_t luma = size_t(rememberedW_) * size_t(rememberedH_);
  const uint8_t* const standby = StandbyPictureForOutput();
  outY_ = standby;
  outU_ = standby + luma;
  outV_ = outU_ + (rememberedCs_ == 1 ? luma / 2 : luma / 4);
  outW_ = rememberedW_;
  outH_ = rememberedH_;
}

// On-screen text and level bars, drawn on a copy of an outgoing picture of
// the output size.
void DecoderRun::DrawOnScreen() {
  if (outY_ && (showStandby_ || (outW_ == Rx().ResW && outH_ == Rx().ResH)))
    DecoderOnScreenStep(&outY_, &outU_, &outV_, outW_, outH_,
                        showStandby_ ? rememberedCs_ : int(VideoBufferColorSpace), threadStart_ == 0, streamFile_,
                        timing_.cl, timing_.M);
}

void DecoderRun::ShowBuffering() {
  if (StatusHoldCycles < 1 && Call(TransportPortInUse.checkStreamTimeouts, false) &&
      Call(TransportPortInUse.bufferedBytes, 0) > 0 && !Call(TransportPortInUse.statsBuffering, false)) {
    SetStatusLine1("BUFFERING");
    if (TransportPortInUse.setStatsBuffering) TransportPortInUse.setStatsBuffering();
  }
  if (frame_.videoBytes > 0) {
    if (ignored_)
      ++timing_.ignoreCounter;
    else
      timing_.ignoreCounter /= 2;
  }
}

// The picture (or the standby picture) to the video output.
Next DecoderRun::Put() {
  if ((frame_.videoBytes > 0 || showStandby_) && !ignored_ && outY_) {
    if (frame_.videoBytes > 0) Out().StandbyShown = showStandby_ ? 1 : 0;
    if (Rx().Enable2Slice == 0 && !showStandby_) {
      SliceDecoderInfo dec;
      if (!CodecPortInUse.info || !CodecPortInUse.info(0, &dec)) {
        EmergencyExit = kExitStop;
        return Next::kRestart;
      }
    }
    // Batch decoding (unpaced) records the stream's own pictures only: no
    // standby picture fills the wait for the first one.
    const bool running = EmergencyExit.load() == kExitRunning;
    // Before the stream's first picture, a standby picture goes only into
    // an empty queue: one queued behind the picture on screen would wait
    // there for the stream (the output leaves its start-up underflow only
    // with a full queue) and make the stream's first picture wait, and
    // every later one with it: the latency the start leaves stays for the
    // whole run. A test pattern is no wait for a stream: its pictures fill
    // the queue, so that the output leaves its underflow and shows it.
    const bool standbyWaits = showStandby_ && frame_.videoBytes == 0 && !streamPicturePut_ &&
                              PanelTestSignal.load() != 1 && Call(VideoPortInUse.readyFrames, 0) > 0;
    const bool mayPut = (Rx().Enable2Slice == 0 || showStandby_ ||
                         (running && !Call(TransportPortInUse.deferredExitPending, false))) &&
                        !(showStandby_ && Out().PacingOff.load()) && !standbyWaits;
    // A freshly loaded standby picture held back (pictures of a test pattern
    // still wait in the queue) goes out at a later cycle, once the queue has
    // run dry: without it the last pattern stayed on the screen.
    if (standbyWaits && freshStandby_ && PanelTestSignal.load() == 0) PanelTestSignal = -1;
    if (outY_ != inPlace_.y) CatchUpWorkPicture();
    if (frame_.videoBytes > 0 && !showStandby_) streamPicturePut_ = true;
    if (Out().VideoSubsystem.load() && VideoPortInUse.putFrame && mayPut) {
      // A picture of the start's own goes out at the size the start runs at:
      // the stream's (it passed the checks of the stream's size), a test
      // pattern or the picture of an audio-only stream. A recording into a
      // stream that the starts share takes the start's pictures from then on.
      if (!showStandby_ || PanelTestSignal.load() == 1) Out().OwnPictureThisStart.store(true);
      // A picture shows its rows without the coding's padding.
      VideoPortInUse.putFrame(outY_, outU_, outV_, outW_, ShownPictureHeight(outW_, outH_),
                              frame_.videoTs, frame_.ancillaryWords, frame_.ancillary);
      // The output copies what it is given: once the stream's pictures
      // follow the standby picture, its memory can go until it is next shown.
      if (showStandby_) {
        standbyOut_ = true;
      } else if (standbyOut_) {
        standbyOut_ = false;
        ReleaseStandbyPages();
      }
    }
  }
  if (TerminateMainDecoder.load() != 0) return Next::kEnd;
  return Next::kGoOn;
}

void DecoderRun::AddCaptions() {
  if (frame_.captionBytes > 0 && Out().VideoSubsystem.load() && VideoPortInUse.addCaptionData)
    VideoPortInUse.addCaptionData(frame_.captions, int(frame_.captionBytes));
}

}  // namespace

void DecoderThread() {
  DecoderRun run;
  if (!run.Start()) {
    run.RestartPath();
    return;
  }
  Next next = Next::kGoOn;
  while (TerminateMainDecoder.load() == 0 && next == Next::kGoOn) next = run.Cycle();
  if (next == Next::kRestart)
    run.RestartPath();
  else
    run.EndPath();
}
