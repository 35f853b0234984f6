// Binds the decoder core's entry tables to the codec, the transport and the
// outputs, and hands the auxiliary filters' routines to the codec's tables.
// BindDecoderSubsystems() is called by the program before the first start;
// tests that use fakes do not call it.
#include "decoder/wiring.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codec/slice_decoders.h"
#include "decoder/codec_binding.h"
#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/media_ports.h"
#include "decoder/resolution.h"
#include "decoder/standby.h"
#include "decoder/startup_settings.h"
#include "decoder/timing.h"
#include "decoder/watchdogs.h"
#include "filters/install.h"
#include "foundation/log.h"
#include "foundation/status_lines.h"
#include "output/audio_output.h"
#include "output/device_audio.h"
#include "output/device_selection.h"
#include "output/device_video.h"
#include "output/direct_audio.h"
#include "output/direct_video.h"
#include "output/memory_video_device.h"
#include "output/null_audio_device.h"
#include "output/output_globals.h"
#include "output/pacing_mode.h"
#include "output/recording_file.h"
#include "output/video_output.h"
#include "picture/cubic.h"
#include "picture/output_resize.h"
#include "platform/x11_display.h"
#include "platform/zero_pages.h"
#include "transport/audio/audio_decode.h"
#include "transport/data_stack.h"
#include "transport/frame_stack.h"
#include "transport/ip_sockets.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "transport/server_request.h"
#include "transport/standard_switch.h"
#include "transport/transport_start.h"

namespace {

// ---- outputs ----
CVideoOutputComponent* Video() { return Out().VideoSubsystem.load(); }
// Null before CreateAudio has stored an output and after DeleteAudio, so the entries below test it
// and answer with a fixed value when there is none.
CAudioOutputComponent* Audio() { return Out().AudioSubsystem.load(); }

// Asks the environment for an output first. The X11 window and, without a display, the memory
// device are tried only when that gave nothing and no other device was named. A named device that
// cannot be made therefore leaves VideoSubsystem null, and the failure is reported instead of
// being hidden behind a different device.
void CreateVideo(int gdiFlag, int fullScreenFlag) {
  CVideoOutputComponent* v = CreateVideoOutputFromEnvironment();
  const char* choice = std::getenv("QUELLVANE_VIDEO_DEVICE");
  // An unset variable, an empty one and "x11" all count as no explicit choice and lead to the
  // window; any other text rules out both fallbacks.
  const bool explicitChoice = choice && *choice && std::strcmp(choice, "x11") != 0;
  if (!v && !explicitChoice) {
    if (platform::X11VideoWindow::DisplayAvailable()) {
      v = CreateDirectVideo(gdiFlag, fullScreenFlag);
    } else {
      // No display: decode on into the memory device and say so on the
      // console. The status lines go on as for any playback: their video
      // hardware error means that no picture is decoded at all.
      auto memory = std::make_unique<MemoryVideoDevice>();
      memory->KeepFrames(false);
      v = MakeDeviceVideo(std::move(memory));
      LogConsole("No display found, pictures go to the memory device\n");
    }
  }
  // The pointer stored here may be null. InitVideo then answers 1 and the V... entries return
  // their defaults.
  Out().VideoSubsystem = v;
}

int InitVideo(int w, int h, int pal, int cs) { return Video() ? Video()->Init(w, h, pal, cs) : 1; }

void DeleteVideo() {
  delete Video();
  Out().VideoSubsystem = nullptr;
}

void CreateAudio() { Out().AudioSubsystem = CreateProgramAudioOutput(); }

// Returns 0 once a device runs and non-zero otherwise. A failed start is retried once, on the null
// device, with the same rate and channel count.
int StartAudio(int rate, int channels) {
  CAudioOutputComponent* a = Audio();
  if (!a) return 1;
  if (a->Start(rate, channels) == 0) return 0;
  // No sound device: play on into the null device (the status line tells).
  const char* choice = std::getenv("QUELLVANE_AUDIO_DEVICE");
  // A device named in the environment is not replaced by the null device: the caller gets the
  // failure, so a wrong setting shows up instead of playing silently.
  if (choice && *choice) return 1;
  // The output that failed to start is owned here and has to be deleted before the pointer is
  // reused, or it would leak.
  delete a;
  a = MakeDeviceAudio(MakeNullAudioDevice());
  Out().AudioSubsystem = a;
  SetStatusLine2("NO AUDIO HARDWARE");
  LogConsole("No sound device found, sound goes to the null device\n");
  return a->Start(rate, channels);
}

void DeleteAudio() {
  delete Audio();
  Out().AudioSubsystem = nullptr;
}

// Stops the sound and closes the video before either object is deleted. Each step tests its
// pointer again, so the function also works with one output or none, and a second call finds both
// pointers null and does nothing.
void DestroyOutputs() {
  if (CAudioOutputComponent* a = Audio()) {
    LogLine("Stopping AudioSubsystem\n");
    a->Stop();
  }
  if (CVideoOutputComponent* v = Video()) {
    LogLine("Stopping VideoSubsystem\n");
    v->Close();
  }
  if (Audio()) {
    LogLine("Closing AudioSubsystem\n");
    DeleteAudio();
  }
  if (Video()) {
    LogLine("Closing VideoSubsystem\n");
    DeleteVideo();
  }
}

void WakeVideoRoom() {
  if (CVideoOutputComponent* v = Video()) v->roomEvent.Set();
}

int VideoDeviceHeight() { return Video() ? int(Video()->deviceHeight) : 0; }

// CatchUpIdle and the read share one hold of the output's lock, so the clock returned is the one
// the catch-up left and no other holder of the lock can change it in between. VDue and VTicks
// follow the same pattern; a new reader of these fields should too.
double VClock() {
  CVideoOutputComponent* v = Video();
  if (!v) return 0;
  platform::CsGuard g(v->lock);
  v->CatchUpIdle();
  return v->videoClock;
}
double VDue() {
  CVideoOutputComponent* v = Video();
  if (!v) return 0;
  platform::CsGuard g(v->lock);
  v->CatchUpIdle();
  return v->dueTime;
}
// Before an output exists both rates answer with FrameRate, so a caller that compares or divides
// them sees equal rates and no conversion.
float VInputRate() { return Video() ? Video()->inputRate : float(FrameRate); }
float VOutputRate() { return Video() ? Video()->outputRate : float(FrameRate); }
int32_t VDepth() { return Video() ? Video()->depth.load() : 0; }
int32_t VLatencyFrames() { return Video() ? Video()->latencyFrames : 0; }
int32_t VReady() { return Video() ? Video()->ready.load() : 0; }
bool VRateConversion() { return Out().PAL2NTSC.load() != 0 || Out().NTSC2PAL.load() != 0; }
int32_t VTicks() {
  CVideoOutputComponent* v = Video();
  if (!v) return 0;
  platform::CsGuard g(v->lock);
  v->CatchUpIdle();
  return v->tickCount.load();
}
// VDepth reads the depth without the lock, but the change is made under it, so code that holds the
// lock works with one depth from start to end.
void VSetDepth(int depth) {
  if (CVideoOutputComponent* v = Video()) {
    platform::CsGuard g(v->lock);
    v->depth = depth;
  }
}
// Without an output the two answers differ: no frame was dropped (false), but a repeat counts as
// done (true). Keep these defaults apart when changing either entry.
bool VDrop() { return Video() && Video()->DropFrame() != 0; }
bool VRepeat() { return !Video() || Video()->RepeatFrame() != 0; }
void VPlayOut() {
  if (Video()) Video()->PlayOutQueue();
}
// Without an output the picture is discarded and the answer is 0.
int VPut(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h, uint32_t ts, int n,
         const uint32_t* words) {
  return Video() ? Video()->PutFrame(y, u, v, w, h, ts, n, words) : 0;
}
uint8_t* VDirectFrame(int w, int h, int cs, uint32_t* serial) {
  return Video() ? Video()->DirectFrameFor(w, h, cs, serial) : nullptr;
}
uint32_t VSlotsSerial() { return Video() ? Video()->SlotsSerial() : 0; }
void VCaptions(const uint8_t* bytes, int n) {
  if (CVideoOutputComponent* v = Video()) v->AddCaptionData(bytes, n);
}
int VQueryOption(int o) { return Video() ? Video()->QueryDeviceOption(o) : 0; }
void VSetOption(int o) {
  if (CVideoOutputComponent* v = Video()) v->SetDeviceOption(o);
}
// Sets the video clock to the audio clock's base, and does nothing unless both outputs exist.
void VTakeAudioBase() {
  CAudioOutputComponent* a = Audio();
  CVideoOutputComponent* v = Video();
  if (!a || !v) return;
  // Both locks are held at once, audio first and video second. Other code that needs the two
  // together must take them in this order, or two threads can each wait for the lock the other
  // holds.
  platform::CsGuard ga(a->lock);
  platform::CsGuard gv(v->lock);
  // The catch-up has to come before the store: run afterwards, it could still change the clock
  // that was just taken over.
  v->CatchUpIdle();
  v->videoClock = a->clockBase;
}

void ASetFormat(int rate, int channels) {
  if (CAudioOutputComponent* a = Audio()) a->SetFormat(rate, channels);
}
double AClock() { return Audio() ? Audio()->GetClock() : 0; }
int32_t ARingFill() { return Audio() ? Audio()->fill : 0; }
bool ADeficit() { return Audio() && Audio()->deficit.load() != 0; }
// 48000 Hz and two channels stand in while there is no audio output, so callers get a usable
// non-zero rate and channel count to calculate with.
int32_t AOutputRate() { return Audio() ? Audio()->outputRate : 48000; }
int32_t AOutputChannels() { return Audio() ? Audio()->outputChannels : 2; }
int32_t ABuffered() { return Audio() ? Audio()->GetBufferedFrames() : 0; }
void APush(const uint8_t* pcm, uint32_t bytes, uint32_t ts) {
  if (CAudioOutputComponent* a = Audio()) a->PushAudio(const_cast<uint8_t*>(pcm), int(bytes), ts);
}
// Empties the ring by setting its fill count to 0. The samples stay where they are, and the lock
// keeps the reset from falling into the middle of another holder's update of the count.
void AFlush() {
  if (CAudioOutputComponent* a = Audio()) {
    platform::CsGuard g(a->lock);
    a->fill = 0;
  }
}

// ---- transport ----
FrameRecord* record = nullptr;

// The decoder's record, kept for the life of the process. Its areas are
// sized for the largest frame (eight slices at their most, a full sound
// area); it starts zero as pages never written, so only what frames fill
// becomes resident.
FrameRecord* NewFrameRecord() {
  void* p = platform::AllocateZeroPages(sizeof(FrameRecord));
  if (!p) throw std::bad_alloc();
  // FrameRecord is written without parentheses on purpose to be kept: "FrameRecord()" could zero
  // the whole object, which would write every page and make the full record resident at once.
  return new (p) FrameRecord;
}

// Creates the record on the first call and only clears it on later ones. The frame receives
// pointers into the record and owns none of them, so two frames bound this way share the same
// memory. NextFrame uses the record without a null test, so this call has to come first.
void BindFrame(DecoderFrame* f) {
  if (!record) record = NewFrameRecord();
  ClearFrameRecord(record);
  f->pcm = record->Pcm;
  f->captions = record->Captions;
  f->ancillary = reinterpret_cast<uint32_t*>(record->Ancillary);
  for (int k = 0; k < kSliceAreas; ++k) f->slices[k] = record->Slices[k];
}

// Lets GetNextFrame fill the record, then copies sizes and time stamps into the frame. The sample,
// caption and slice data are not copied, since the frame already points at them. The copying
// happens whatever the result is, so the caller has to look at the returned value.
int NextFrame(DecoderFrame* f) {
  const int r = GetNextFrame(record);
  // The record's sizes are signed and the frame's are not. A negative size becomes 0 here;
  // converted directly, -1 would turn into 4294967295 bytes.
  f->videoBytes = record->VideoBytes > 0 ? uint32_t(record->VideoBytes) : 0;
  f->pcmBytes = record->PcmBytes > 0 ? uint32_t(record->PcmBytes) : 0;
  f->captionBytes = record->CaptionBytes > 0 ? uint32_t(record->CaptionBytes) : 0;
  f->ancillaryWords = record->AncillaryWords;
  f->audioTs = record->AudioTimeStamp;
  // A negative time stamp means there is none to take over, and the frame keeps the videoTs it had
  // before the call.
  if (record->VideoTimeStamp >= 0) f->videoTs = uint32_t(record->VideoTimeStamp);
  return r;
}

bool Timeouts() { return CheckStreamTimeouts() != 0; }
void Purge(int n) { PurgeStackReset(n); }
int32_t Buffered() { return int32_t(Rx().BufferedBytes.load()); }
int32_t Prebuffer() { return Rx().BYTES_PREBUFFER.load(); }
float Delay() { return Rx().RequestedEncoderDelay.load(); }
bool FileOpen() { return Rx().StreamFileActive.load() != 0; }
uint32_t LastDecode() { return Rx().LastDecodeTime.load(); }
void ClearLastDecode() { Rx().LastDecodeTime = 0; }
bool IsAudioOnly() { return Rx().AudioOnly.load() != 0; }
int32_t Channels() { return Rx().StreamAudioChannels.load(); }
bool Abn() { return Rx().MetadataAbn.load() != 0; }
void Switch(int s) { SwitchVideoStandard(s); }
bool Rebuffered() { return Rx().RebufferEntered.load() != 0; }
void ClearRebuffered() { Rx().RebufferEntered = 0; }
bool IsAutoJitter() { return RxFeedback().AUTOJITTER.load() != 0; }
bool IsAutoJitterRestart() { return RxFeedback().AutoJitterRestart.load() != 0; }
int32_t BytesPrebufferForBanner() { return Rx().BYTES_PREBUFFER.load(); }
bool StatsBufferingNow() { return Rx().StatsBuffering.load() != 0; }

void SetStatsBufferingNow() { Rx().StatsBuffering.store(1); }

// Frames the audio output holds, for the receive statistics of the
// check-stack thread: read only while no output is created or destroyed.
int32_t AudioHeldFrames() {
  // TryEnter does not wait, so the statistics never hold up a start or stop that has the lock. The
  // price is that 0 can mean three things: the lock was busy, there is no output, or nothing is
  // buffered.
  if (!SubsystemLock.TryEnter()) return 0;
  const int32_t frames = Audio() ? Audio()->GetBufferedFrames() : 0;
  SubsystemLock.Leave();
  return frames;
}

// Why the start made no video output, naming the device.
std::string VideoOutputFailure() {
  // The reasons are tried from the most to the least specific: the device's own message, then the
  // device named in the environment, then the window. With no message, no named device and DISPLAY
  // set to ":0", the text ends in "on the display :0"; with DISPLAY unset it ends in "(none)".
  const std::string device = VideoDeviceFailure();
  if (!device.empty()) return device;
  const char* choice = std::getenv("QUELLVANE_VIDEO_DEVICE");
  if (choice && *choice && std::strcmp(choice, "x11") != 0)
    return std::string("QUELLVANE_VIDEO_DEVICE=") + choice + ": the device did not start";
  const char* display = std::getenv("DISPLAY");
  return std::string("the video window could not be opened on the display ") + (display ? display : "(none)");
}

// The count and both indices change under one hold of the stack's lock, so another holder sees
// either the old stack or an empty one (no frames, both indices 0), not a mixture.
void ResetFrameCounters() {
  platform::CsGuard g(Rx().FrameStackLock);
  Rx().stackFramesAvailable = 0;
  Rx().FrameStack.ReadIndex = 0;
  Rx().FrameStack.WriteIndex = 0;
}

}  // namespace

void BindDecoderSubsystems() {
  filters::InstallAuxFilters();
  BindCodec();

  // The tables mostly receive function addresses, and those functions look up the outputs and the
  // receive state when called. One binding therefore serves outputs that are created, replaced and
  // deleted later.
  DecoderHooks& h = DecoderHooksInUse;
  h.transportClose = &Transport_Close;
  h.inputFailure = &InputFailure;
  h.streamFileCutShort = &StreamFileCutShort;
  h.videoOutputFailure = &VideoOutputFailure;
  h.recordingFailure = &RecordingFailure;
  h.closeVideoCodec = [] { CloseVideoCodec(); };
  h.createVideoOutput = &CreateVideo;
  h.initVideoOutput = &InitVideo;
  h.deleteVideoOutput = &DeleteVideo;
  h.createAudioOutput = &CreateAudio;
  h.startAudioOutput = &StartAudio;
  h.deleteAudioOutput = &DeleteAudio;
  h.wakeVideoRoom = &WakeVideoRoom;
  h.destroyOutputs = &DestroyOutputs;
  h.videoDeviceHeight = &VideoDeviceHeight;
  // This entry is copied as a value, unlike its neighbours. CodecPortInUse.startCodec must be set
  // before this line, and a later change to it does not reach the hook.
  h.startCodec = CodecPortInUse.startCodec;
  h.resetFrameCounters = &ResetFrameCounters;
  h.startWatchDog = &StartWatchDogThread;
  h.stopWatchDog = &StopWatchDogThread;
  h.startWatchDog2 = &StartWatchDogThread2;
  h.stopWatchDog2 = &StopWatchDogThread2;
  h.checkFreeBanners = &CheckFreeBanners;

  SetVideoCleanupHook([] {
    // The output is looked up when the hook runs, so the hook may be installed before any output
    // exists and does nothing while there is none.
    if (CVideoOutputComponent* v = Out().VideoSubsystem.load()) v->CleanupVideo();
  });

  LinkStatsHooks& stats = LinkStatsHooksInUse;
  stats.stopInProgress = &SafeExitInProgress;
  stats.avClockDifferenceMs = [] { return int32_t(AvClockDifferenceMs.load()); };
  // The statistics get AudioHeldFrames, which takes SubsystemLock, while the audio port below gets
  // the unlocked ABuffered. Swapping them would let the check-stack thread read an output that is
  // being deleted.
  stats.audioBufferedFrames = &AudioHeldFrames;
  stats.shownPictureHeight = [](int32_t width, int32_t height) { return int32_t(ShownPictureHeight(width, height)); };

  TransportPort& t = TransportPortInUse;
  t.initTransport = &InitTransport;
  t.bindFrame = &BindFrame;
  t.getNextFrame = &NextFrame;
  t.checkStreamTimeouts = &Timeouts;
  t.bufferedVideoTimeStamp = &GetBufferedVideoTimeStamp;
  t.bufferedTimeSpan = &GetBufferedTimeSpan;
  t.purgeStackReset = &Purge;
  t.bufferedBytes = &Buffered;
  t.bytesPrebuffer = &Prebuffer;
  t.requestedDelay = &Delay;
  t.streamFileOpen = &FileOpen;
  t.lastDecodeTime = &LastDecode;
  t.clearLastDecodeTime = &ClearLastDecode;
  t.audioOnly = &IsAudioOnly;
  t.streamAudioChannels = &Channels;
  t.abnInProgress = &Abn;
  t.switchVideoStandard = &Switch;
  t.statedPictureSize = &StatedPictureSize;
  t.pictureSizeAsStated = &PictureSizeAsStated;
  t.keptStreamPictureSize = &KeptStreamPictureSize;
  t.heldFormatRestart = &HeldFormatRestart;
  t.clearHeldFormatRestart = &ClearHeldFormatRestart;
  t.streamMetadataAwaited = &StreamMetadataAwaited;
  t.rebufferEntered = &Rebuffered;
  t.clearRebufferEntered = &ClearRebuffered;
  t.autoJitter = &IsAutoJitter;
  t.autoJitterRestart = &IsAutoJitterRestart;
  t.statsBuffering = &StatsBufferingNow;
  t.setStatsBuffering = &SetStatsBufferingNow;
  t.fetchWaitsForWork = &FetchWaitsForWork;
  t.waitForWork = &WaitForFetchWork;

  VideoPort& v = VideoPortInUse;
  v.clock = &VClock;
  v.dueTime = &VDue;
  v.inputRate = &VInputRate;
  v.outputRate = &VOutputRate;
  v.depth = &VDepth;
  v.latencyFrames = &VLatencyFrames;
  v.readyFrames = &VReady;
  v.rateConversionActive = &VRateConversion;
  v.tickCount = &VTicks;
  v.deviceHeight = &VideoDeviceHeight;
  v.setQueueDepth = &VSetDepth;
  v.dropFrame = &VDrop;
  v.repeatFrame = &VRepeat;
  v.playOutQueue = &VPlayOut;
  v.putFrame = &VPut;
  v.directFrame = &VDirectFrame;
  v.slotsSerial = &VSlotsSerial;
  v.addCaptionData = &VCaptions;
  v.queryDeviceOption = &VQueryOption;
  v.setDeviceOption = &VSetOption;
  v.takeAudioClockBase = &VTakeAudioBase;

  AudioPort& a = AudioPortInUse;
  a.setFormat = &ASetFormat;
  a.clock = &AClock;
  a.ringFill = &ARingFill;
  a.deficit = &ADeficit;
  a.outputRate = &AOutputRate;
  a.outputChannels = &AOutputChannels;
  a.bufferedFrames = &ABuffered;
  a.push = &APush;
  a.flushRing = &AFlush;

  CommandLineHooksInUse.bytesPrebuffer = &BytesPrebufferForBanner;
  CommandLineHooksInUse.localHostIp = [](char* out, size_t size) { GetLocalHostIp(out, size); };

  // Server mode: the connect request follows every receive call of the IP
  // input; closing the input sends the close requests and lets the request
  // socket go.
  ServerModeStepsInUse.connectRequest = &ServerConnectRequestStep;
  ServerModeStepsInUse.stopServerStream = [](int socket) {
    StopServerStream(socket);
    CloseServerRequestSocket();
  };

  // Decoded pictures of another size than the frame slots are resized by the
  // picture library (on the decoder thread), which reads the wide-screen flag
  // and the field order of "/ford10".
  CVideoOutputComponent::ResizeOutputPictureHook = &ResizeOutputPicture;
  // Both calls pass addresses, not values, so the flags can change after binding without another
  // call here.
  BindWideFlag(&Rx().Wide);
  BindFieldOrderFlag(&Options.PalToNtscFlag);
}
