// Decoder start-up: process-wide events and locks, settings, command line,
// outputs, codec, the slice threads and the decoder thread.
#include <signal.h>
#include <time.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "decoder/codec_port.h"
#include "decoder/control_glue.h"
#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "decoder/watchdogs.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/status_lines.h"
#include "platform/time.h"
#include "platform/x11_display.h"
#include "platform/x11_errors.h"
#include "transport/http_source.h"
#include "transport/receive_thread.h"
#include "output/pacing_mode.h"
#include "output/recording_file.h"
#include "picture/dispatch.h"

namespace {
// The longest the console waits for the decoder thread's play-out of the
// queued pictures before a stop: the thread's own 30 s bound, and 2 s more.
constexpr uint32_t kPlayOutWaitMs = 32000;

void EmptyKernel() {}

// Thread objects of the decoder-side threads. Each thread clears its own
// "handle" flag when it ends; the objects are joined later, by a thread that
// is not the one being joined.
std::mutex threadsMutex;
std::unique_ptr<platform::Thread> decoderThread;
std::unique_ptr<platform::Thread> sliceThreads[kMaxSlices];
std::vector<std::unique_ptr<platform::Thread>> retired;
std::thread::id decoderThreadId;

void Retire(std::unique_ptr<platform::Thread>& t) {
  if (t) retired.push_back(std::move(t));
}

void PrintStartupBanner() {
  ConsoleWrite("--------------------------------------------------------------------------\n");
  ConsoleWrite("Quellvane Transport Decoder.\n");
  ConsolePrintf("Build date: %s, RVX-Q7 AP, v %s \n", DecoderBuildDate(), GetDecoderVersion());
  ConsolePrintf("Registry Section name:............[%s]\n", Options.RegistrySectionName);
  ConsoleWrite("Windows version, detecting hardware ............\n");
}

}  // namespace

void ReapDecoderThreads() {
  std::vector<std::unique_ptr<platform::Thread>> done;
  {
    std::lock_guard<std::mutex> g(threadsMutex);
    // Threads whose handles are cleared are on their way out.
    for (int k = 0; k < kMaxSlices; ++k)
      if (!SliceThreadHandle[k].load()) Retire(sliceThreads[k]);
    if (!DecoderThreadHandle.load()) Retire(decoderThread);
    const bool onDecoderThread = std::this_thread::get_id() == decoderThreadId;
    for (auto it = retired.begin(); it != retired.end();) {
      // The decoder thread itself may be the one that is still running.
      if (onDecoderThread && !(*it)->HasEnded()) {
        ++it;
        continue;
      }
      done.push_back(std::move(*it));
      it = retired.erase(it);
    }
  }
  for (auto& t : done) t->Join();
}

int StartDecoder(int argc, const char* const argv[]) {
  // A device's open may wait (a recording pipe), unless a stop is asked for.
  Out().OutputOpenAbandoned.store(StopAskedFromOutside());
  // Batch decoding runs without the 1 ms tick: its loops wake when what they
  // wait for happens.
  const bool pacingOff = ReadPacingModeFromEnvironment();
  if (!SystemTimerEvent.load()) SystemTickOff.store(pacingOff);  // the tick made next is the decoder's own
  CreateProcessEvents();
  UseSystemTick(!pacingOff);
  SystemReqStartEvent.load()->Reset();
  Rx().SystemEndOfFileEvent.load()->Reset();
  initXML();
  InstallKernel<kSlotCodecHook>(&EmptyKernel);
  PrintStartupBanner();
  if (DecoderHooksInUse.panel.startPanel)
    DecoderHooksInUse.panel.startPanel();
  else
    TakeStatusLines();
  SetStatusLine1("QUELLVANE");
  SetStatusLine2("DECODER");
  ParseCommandLine(argc, argv);
  LoadResolutionSettings();
  if (DecoderHooksInUse.startWatchDog) DecoderHooksInUse.startWatchDog();
  StartAVAndDecoder();
  return 0;
}

namespace {
std::atomic<bool> g_startWithoutVideo{false};
}  // namespace

bool LastStartWithoutVideo() { return g_startWithoutVideo.load(); }

int StartAVAndDecoder() {
  int result;
  {
    // DecoderLock first, as everywhere else, although no decoder thread
    // exists yet: the stop path takes the two in this order.
    platform::CsGuard decoder(DecoderLock);
    platform::CsGuard subsystem(SubsystemLock);
    result = CreateAVSubsystems();
  }
  g_startWithoutVideo.store(result != 0);
  if (result == 0) {
    if (DecoderHooksInUse.startCodec)
      DecoderHooksInUse.startCodec();
    else if (CodecPortInUse.startCodec)
      CodecPortInUse.startCodec();
    if (DecoderHooksInUse.stopWatchDog) DecoderHooksInUse.stopWatchDog();
    StartDecoderThreads();
    return 0;
  }
  if (DecoderHooksInUse.stopWatchDog) DecoderHooksInUse.stopWatchDog();
  WaitSystemTimer(100);
  ConsoleWrite("Error initializing hardware............\n");
  ConsoleWrite("Error initializing video hardware\n");
  SetStatusLine1("ERROR: Video H/W ");
  SetStatusLine2("CHANGE V-SETTINGS");
  SetStatusLine2("ENABLE/INSTALL DIRECT-X VIDEO H/W ACCELERATION");
  return result;
}

int CreateAVSubsystems() {
  VideoBufferColorSpace = Rx().Enable2Slice == 0 ? 1 : (Rx().ColorSpace == 0 ? 0 : 1);
  LogLine(">>>>>>>>> InvertFields=%d VideoBufferColorSpace=%d Enable2Slice=%d\n", int(Rx().InvertFields),
          int(VideoBufferColorSpace), int(Rx().Enable2Slice));
  platform::CsGuard g(DecoderLock);
  Out().VideoSubsystem = nullptr;
  Out().AudioSubsystem = nullptr;
  Out().OwnPictureThisStart.store(false);
  if (!Options.DirectXFlag.load()) Options.PanelStateFlags.fetch_or(kPanelSdiVideo | kPanelSdiAudio);
  if (DecoderHooksInUse.createVideoOutput) DecoderHooksInUse.createVideoOutput(Options.DirectXFlag ? 0 : 1, 0);
  LogLine("videosubsystem=%p", static_cast<void*>(Out().VideoSubsystem.load()));
  if (Out().VideoSubsystem.load()) {
    LogLine("initializing videosubsystem");
    const int init =
        DecoderHooksInUse.initVideoOutput
            ? DecoderHooksInUse.initVideoOutput(Rx().ResW, ShownPictureHeight(Rx().ResW, Rx().ResH),
                                                IsPal, VideoBufferColorSpace)
            : 0;
    if (init != 0) {
      LogLine("initializing videosubsystem - failed");
      if (DecoderHooksInUse.deleteVideoOutput) DecoderHooksInUse.deleteVideoOutput();
      Out().VideoSubsystem = nullptr;
      LogLine("ERR: <<<<<<< Cannot initialize video hardware >>>>>>\n");
    } else {
      LogLine("initializing videosubsystem - ok, initializing audio...");
    }
    if (DecoderHooksInUse.createAudioOutput) DecoderHooksInUse.createAudioOutput();
  }
  if (Out().AudioSubsystem.load()) {
    const int started =
        DecoderHooksInUse.startAudioOutput ? DecoderHooksInUse.startAudioOutput(Rx().AudioSamplingRate, 2) : 0;
    if (started != 0) {
      if (DecoderHooksInUse.deleteAudioOutput) DecoderHooksInUse.deleteAudioOutput();
      Out().AudioSubsystem = nullptr;
    }
  }
  if (Out().VideoSubsystem.load() && !Out().AudioSubsystem.load()) SetStatusLine2("NO AUDIO HARDWARE");
  return Out().VideoSubsystem.load() ? 0 : 1;
}

int StartDecoderThreads() {
  ReapDecoderThreads();
  platform::CsGuard g(DecoderLock);
  EmergencyExit = kExitRunning;
  TerminateMainDecoder = 0;
  if (DecoderHooksInUse.resetFrameCounters) DecoderHooksInUse.resetFrameCounters();
  std::lock_guard<std::mutex> tg(threadsMutex);
  for (int k = 0; k < kMaxSlices; ++k) {
    SliceStopFlag[k] = 0;
    if (!SliceStartEvent[k].load()) SliceStartEvent[k].store(new platform::Event(false, false));
    if (!SliceDoneEvents[k].load()) SliceDoneEvents[k].store(new platform::Event(false, false));
    SliceDoneEvents[k].load()->Set();
    SliceStartEvent[k].load()->Reset();
    Retire(sliceThreads[k]);
    sliceThreads[k] = std::make_unique<platform::Thread>();
    SliceThreadHandle[k] = true;
    void (*body)(int) = DecoderHooksInUse.sliceThreadBody ? DecoderHooksInUse.sliceThreadBody : &DecodeSliceThread;
    if (!sliceThreads[k]->Start([body, k] { body(k); }, 0, "qv-slice")) SliceThreadHandle[k] = false;
  }
  Retire(decoderThread);
  decoderThread = std::make_unique<platform::Thread>();
  DecoderThreadHandle = true;
  void (*body)() = DecoderHooksInUse.decoderThreadBody ? DecoderHooksInUse.decoderThreadBody : &DecoderThread;
  if (!decoderThread->Start(
          [body] {
            {
              std::lock_guard<std::mutex> idg(threadsMutex);
              decoderThreadId = std::this_thread::get_id();
            }
            body();
          },
          0, "qv-decoder"))
    DecoderThreadHandle = false;
  return 0;
}

std::atomic<int> ConsoleStopSignal{0};

namespace {
// When the first stop signal came (CLOCK_MONOTONIC, ns; 0 before it).
std::atomic<int64_t> g_firstStopSignalAt{0};
// Signals within this time of the first are the same stop: one Ctrl+C often
// arrives twice (the terminal's and the one "timeout" passes on).
constexpr int64_t kSameStopNs = 1000000000;

int64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);  // async-signal-safe
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  // A start waiting in a device's open gives up (a lock-free atomic store:
  // safe in a signal handler).
  Out().OutputOpenAbandoned.store(true);
  const int64_t now = MonotonicNs();
  int none = 0;
  if (ConsoleStopSignal.compare_exchange_strong(none, signal)) {
    g_firstStopSignalAt.store(now);
  } else {
    // 0: the first one is being taken on another thread at this moment.
    const int64_t first = g_firstStopSignalAt.load();
    if (first != 0 && now - first >= kSameStopNs) {
      // A later one: the stop in progress does not end, so end at once,
      // with the recordings' files made whole first.
      FinishRecordingsAtSignal();
      std::signal(signal, SIG_DFL);
      std::raise(signal);
    }
  }
  errno = savedErrno;
}
}  // namespace

namespace {
// Set when the X display was lost before any stop signal came: the loss is
// then the stop's reason.
std::atomic<bool> g_displayLostFirst{false};
// Set when the user closed the program's own window; and when that came
// before any stop signal or loss of the display: the close is then the
// stop's reason.
std::atomic<bool> g_windowClosed{false};
std::atomic<bool> g_windowClosedFirst{false};

// Called once, on the thread whose X connection met the loss (the GUI
// thread, the video thread, ...), which may hold locks of its own: it only
// asks for the stop, as the signal handler does.
void OnDisplayLost(const char*) {
  if (ConsoleStopSignal.load() == 0 && !g_windowClosed.load()) g_displayLostFirst.store(true);
  Out().OutputOpenAbandoned.store(true);
  StopWake().Set();
}

// The user closed the window the video output made for itself (its close
// button, Alt+F4): called on the video thread, which may hold locks of its
// own, so it only asks for the stop.
void OnOwnWindowClosed() {
  if (ConsoleStopSignal.load() == 0 && !platform::x11::DisplayLost()) g_windowClosedFirst.store(true);
  g_windowClosed.store(true);
  Out().OutputOpenAbandoned.store(true);
  StopWake().Set();
}
}  // namespace

bool StopAskedFromOutside() {
  return ConsoleStopSignal.load() != 0 || platform::x11::DisplayLost() || g_windowClosed.load();
}

std::string DisplayLostReason() {
  std::string name;
  if (!platform::x11::DisplayLost(&name)) return std::string();
  if ((ConsoleStopSignal.load() != 0 || g_windowClosed.load()) && !g_displayLostFirst.load()) return std::string();
  return "lost the X display " + name + " (its X server ended or the connection to it broke); playback stopped";
}

void InstallConsoleStopHandlers() {
  platform::x11::SetDisplayLostHandler(&OnDisplayLost);
  platform::SetOwnWindowClosedHandler(&OnOwnWindowClosed);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A recording's reader that goes away is met as a failed write (EPIPE).
  // Sockets send with MSG_NOSIGNAL anyway; programs the command runner
  // starts get the default action back.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void DecoderMainLoop() {
  platform::Event* restart = RestartDecoderEvent.load();
  restart->Reset();
  // Every 100 ms, or at once when a stop or restart is asked for: the
  // decoder thread's own restart path (SafeExit) wakes the loop, so that the
  // next start follows its stop without waiting for the next look.
  platform::Event* const waits[2] = {restart, &StopWake()};
  for (;;) {
    if (platform::WaitForAny(waits, 2, 100) == 0) {
      EmergencyExit = kExitStop;
      WakeDecoderUp();
      LogLine(">>>>>>>>   Decoder Restart Event was received. Restarting <<<<<<<<\n");
    }
    if (StopAskedFromOutside() && EmergencyExit.load() == kExitRunning) {
      // Stopped from outside: as a restart request stops the decoder.
      EmergencyExit = kExitStop;
      WakeDecoderUp();
      if (g_windowClosedFirst.load())
        LogConsole(">>>>>>>>   Stop requested (the window was closed) <<<<<<<<\n");
      else if (ConsoleStopSignal.load() != 0)
        LogConsole(">>>>>>>>   Stop requested (signal %d) <<<<<<<<\n", ConsoleStopSignal.load());
      else
        LogConsole(">>>>>>>>   Stop requested (the X display was lost) <<<<<<<<\n");
    }
    if (EmergencyExit.load() == kExitRunning && DecoderHooksInUse.recordingFailure &&
        !DecoderHooksInUse.recordingFailure().empty()) {
      // A recording that cannot be written (a full disk): what plays is not
      // kept, so the playback ends.
      EmergencyExit = kExitStop;
      WakeDecoderUp();
    }
    if (EmergencyExit.load() != 0) break;
    if (ControlRequestPending()) break;  // a playback request of the control listener
    // A stop made by another thread while the decoder thread does not run
    // (the start-up watchdog): as the player window's timer does, the loop
    // ends for a new start.
    if (platform::Event* e = SystemReqStartEvent.load(); e && e->Wait(0)) break;
  }
  ConsolePrintf(">>>>>>>>   Main LOOP <<<<<<<< EmergencyExit=%d\n", int(EmergencyExit.load()));
}

int DecoderConsoleMain(int argc, const char* const argv[]) {
  StartDecoder(argc, argv);
  // Without a video output nothing runs, and nothing would end the loop.
  if (!LastStartWithoutVideo()) {
    DecoderMainLoop();
    // A request of the control listener stops the decoder for good; the
    // caller plays the request.
    if (StopForControlRequest()) return 0;
    // As the player window does, let the decoder thread take its own
    // restart path first (it keeps the code that stopped it), then stop
    // whatever still runs. While that path shows the pictures already
    // queued (a slow recording's reader can take many seconds for them) it
    // gets its own bound, unless a stop was asked for from outside.
    const uint32_t start = platform::TimeGetTime();
    while (DecoderThreadHandle.load() && !SafeExitInProgress()) {
      const bool playingOut = DecoderThreadPlaysOutQueue() && !StopAskedFromOutside();
      if (platform::TimeGetTime() - start >= (playingOut ? kPlayOutWaitMs : 2000u)) break;
      platform::SleepMs(1);
    }
  }
  if (DecoderHooksInUse.stopWatchDog) DecoderHooksInUse.stopWatchDog();
  SafeExit(0);
  ReapDecoderThreads();
  return 0;
}

std::atomic<int32_t> StreamFileRefused{0};

std::string DescribeUnplayableStreamFile(const char* path) {
  const std::string name = std::string("cannot play ") + path + ": ";
  if (IsHttpUrl(path)) {
    const std::string why = LastHttpFailure();
    return name + (why.empty() ? "the server sent no stream (the log says why)" : why);
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    const int error = errno;
    // "scheme://..." that is not http: a URL this decoder cannot fetch.
    const char* colon = std::strstr(path, "://");
    if (error == ENOENT && colon && colon > path &&
        std::strspn(path, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+.-") == size_t(colon - path))
      return name + std::string(path, size_t(colon - path)) +
             " URLs are not supported (only http:// URLs and local files)";
    return name + (error == ENOENT ? "no such file" : std::strerror(error));
  }
  if (S_ISDIR(st.st_mode)) return name + "it is a folder, not a stream file";
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return name + std::strerror(errno);
  unsigned char header[12];
  const size_t got = std::fread(header, 1, sizeof header, f);
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return name + "it cannot be read";
  if (got == 0) return name + "the file is empty";
  if (got < sizeof header || std::memcmp(header, "RVXQ", 4) != 0)
    return name + "not a stream file (it does not begin with the RVXQ header)";
  return name + "its stream file header is not valid";
}

namespace {

// What the next start plans from (the stored picture format, the slice
// layout, the standards and the field delay) and where in a stream file it
// goes on: a restart that leads back to a plan it led to before, at the
// same place of the file, has settled nothing.
struct RestartPlan {
  int code;
  int values[10];
  long long resume;
  bool operator<(const RestartPlan& o) const {
    if (code != o.code) return code < o.code;
    for (int k = 0; k < 10; ++k)
      if (values[k] != o.values[k]) return values[k] < o.values[k];
    return resume < o.resume;
  }
  // Whether it plans the same format as o (whatever stopped either start).
  bool SameFormat(const RestartPlan& o) const { return std::equal(values, values + 10, o.values); }
};

RestartPlan PlanAfterStop(int code, const char* file) {
  static const Setting keys[10] = {Setting::ResW,          Setting::ResH,         Setting::Enable2Slice,
                                   Setting::ColorSpace,    Setting::SliceH0,      Setting::SliceH7,
                                   Setting::InputStandard, Setting::InvertFields, Setting::VRMode,
                                   Setting::Wide};
  RestartPlan p{};
  p.code = code;
  const int current[4] = {Rx().ResW.load(), Rx().ResH.load(), Rx().Enable2Slice.load(), Rx().ColorSpace.load()};
  for (int k = 0; k < 10; ++k) p.values[k] = ReadIntSettingOr(keys[k], k < 4 ? current[k] : -1);
  p.resume = *file ? StreamFileResumeOffset(file) : -1;
  return p;
}

std::string DescribePlan(const RestartPlan& p) {
  char text[160];
  const int slices = p.values[2];
  std::snprintf(text, sizeof text, "%dx%d, %s, %s", p.values[0], p.values[1],
                slices > 0 ? (std::to_string(slices) + " slices").c_str() : "one picture a frame",
                p.values[3] == 1 ? "4:2:2" : "4:2:0");
  return text;
}

// Waits up to ms milliseconds, or less when a playback request of the
// control listener arrives; false when a stop was asked for from outside
// meanwhile.
bool PauseUnlessStopped(uint32_t ms) {
  for (uint32_t waited = 0; waited < ms && !ControlRequestPending(); waited += 100) {
    if (StopAskedFromOutside()) return false;
    platform::SleepMs(100);
  }
  return !StopAskedFromOutside();
}

// DecoderConsolePlay's result after a stop asked for from outside: the
// closed window's (playback ended as the user asked), the lost display's, or
// the stop signal's.
int OutsideStopResult(std::string* failure) {
  if (g_windowClosedFirst.load()) return kPlaybackEnded;
  if (const std::string lost = DisplayLostReason(); !lost.empty()) {
    if (failure) *failure = lost;
    return kPlaybackFailed;
  }
  if (failure) *failure = std::string("stopped by signal ") + std::to_string(ConsoleStopSignal.load());
  return kStoppedBySignal + ConsoleStopSignal.load();
}

// What a console run played: the pictures its starts took and whether the
// decoder took any media (picture or sound) since the run began.
struct RunRecord {
  uint32_t mediaBefore = Rx().LastMediaFrameTime.load();
  long long pictures = 0;
  bool Played() const { return pictures > 0 || Rx().LastMediaFrameTime.load() != mediaBefore; }
};

// Why a stream file that opened and ended gave nothing to play.
std::string DescribeStreamFileWithoutMedia(const char* path) {
  struct stat st;
  if (IsHttpUrl(path) || stat(path, &st) != 0)
    return "nothing after its stream file header could be played (no picture and no sound)";
  if (st.st_size <= 12) return "the file holds its 12-byte header and nothing else (no picture)";
  return "nothing in its " + std::to_string(static_cast<long long>(st.st_size) - 12) +
         " bytes after the header could be played (no picture and no sound)";
}

int PlayStarts(int argc, const char* const argv[], int maxStarts, std::string* failure, RunRecord* run) {
  int starts = 0;
  StreamFileRefused = 0;
  TakeRawPlaybackStall();
  // The argument of the last "/file" names the stream file ("" for live input).
  const char* file = "";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "/file") == 0) file = argv[i + 1];
  // Restarts that lead back to a plan seen before: a stream file gives up
  // after kSameRestarts of them; live input waits longer before each one.
  constexpr int kSameRestarts = 3;
  constexpr uint32_t kSettledLiveStartMs = 5000;
  std::map<RestartPlan, int> plansSeen;
  uint32_t livePause = 0;
  // The format the next start plans: what the settings hold now, then what
  // each restart left.
  RestartPlan startPlan = PlanAfterStop(0, file);
  for (;;) {
    const uint32_t startedAt = platform::TimeGetTime();
    // One start, played until the decoder stops.
    DecoderConsoleMain(argc, argv);
    ++starts;
    if (LastStartWithoutVideo()) {
      // No video output, so nothing ran: a device that cannot be opened
      // opens no better at the next start.
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", int(EmergencyExit.load()));
      // A stop signal that ended the device's open (a recording pipe nobody
      // reads), or a display lost meanwhile, is the reason.
      if (StopAskedFromOutside()) return OutsideStopResult(failure);
      const std::string why = DecoderHooksInUse.videoOutputFailure ? DecoderHooksInUse.videoOutputFailure() : "";
      if (failure) *failure = why.empty() ? "the video output could not be started" : why;
      return kPlaybackFailed;
    }
    if (ControlRequestPending()) return kPlaybackEnded;  // the caller plays the control listener's request
    run->pictures += Rx().VideoFrameCount.load();
    const int code = EmergencyExit.load();
    // The end of the stream file, a start whose input failed, or the
    // caller's limit ends playback; a change of the stream starts again.
    const bool fileEnded = StreamFileEndedAt(code, Rx().SystemEndOfFileEvent.load()->Wait(0));
    if (StopAskedFromOutside()) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      return OutsideStopResult(failure);
    }
    // A recording that could not be written is not written better by the
    // next start.
    if (const std::string rec = DecoderHooksInUse.recordingFailure ? DecoderHooksInUse.recordingFailure() : "";
        !rec.empty()) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      if (failure) *failure = rec;
      return kPlaybackFailed;
    }
    // A start the start-up watchdog stopped: a stream file cannot be played
    // (a device did not open); live input starts again, as after any stop.
    const bool startTimedOut = TakeStartupWatchdogExpiry();
    if (startTimedOut && *file) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      if (failure)
        *failure = std::string("cannot play ") + file +
                   ": the decoder's start did not complete within 30 seconds (a video or sound device did not "
                   "open)";
      return kPlaybackFailed;
    }
    // A start the raw-playback watchdog stopped: no picture came for 5 s
    // while a raw file was open. Only its header is read (the pictures come
    // from the input), so the raw file cannot be played: said, not started
    // again and again.
    if (TakeRawPlaybackStall()) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      if (failure) {
        char text[160];
        std::snprintf(text, sizeof text,
                      ": no picture for %.0f seconds (only its header is read; the pictures come from the input "
                      "the other options choose)",
                      WatchdogSettingsInUse.rawLimitMs / 1000.0);
        *failure = std::string("cannot play the raw file ") + Options.RawPlaybackPath + text;
      }
      return kPlaybackFailed;
    }
    // An input that cannot be opened (a port that cannot be bound, an input
    // this build lacks) opens no better at the next start.
    if (const std::string input = DecoderHooksInUse.inputFailure ? DecoderHooksInUse.inputFailure() : std::string();
        !input.empty()) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      if (failure) *failure = input;
      return kPlaybackFailed;
    }
    if (StreamFileRefused.load()) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      if (failure) *failure = *file ? DescribeUnplayableStreamFile(file) : "cannot play the stream file";
      return kPlaybackFailed;
    }
    if (fileEnded || (code != kExitFormatChange && code != kExitStop && !startTimedOut) ||
        (maxStarts > 0 && starts >= maxStarts)) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      // Everything up to the break was played; the file itself is damaged.
      const std::string cut =
          fileEnded && DecoderHooksInUse.streamFileCutShort ? DecoderHooksInUse.streamFileCutShort() : std::string();
      if (!cut.empty()) {
        if (failure) *failure = std::string("cannot play ") + file + " to its end: " + cut;
        return kPlaybackFailed;
      }
      if (fileEnded && *file && !run->Played()) {
        if (failure) *failure = std::string("cannot play ") + file + ": " + DescribeStreamFileWithoutMedia(file);
        return kPlaybackFailed;
      }
      return kPlaybackEnded;
    }
    // A live start that played a while had settled: the restart that ended
    // it (the encoder started over, another stream) starts counting anew.
    if (!*file && platform::TimeGetTime() - startedAt > kSettledLiveStartMs) plansSeen.clear();
    const RestartPlan plan = PlanAfterStop(code, file);
    // Nor does a live restart for a new stream (another encoder, or the one
    // that played started anew, however soon) whose format is the one the
    // start played count: an encoder that keeps starting over is no format
    // that fails to settle. Only restarts that changed the format, or were
    // asked for it, count.
    const bool newStreamOfSameFormat = !*file && Rx().RestartForNewStream.load() && plan.SameFormat(startPlan);
    startPlan = plan;
    const int seen = newStreamOfSameFormat ? 0 : ++plansSeen[plan];
    if (*file && seen >= kSameRestarts) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      if (failure)
        *failure = std::string("cannot play ") + file + ": the decoder restarted " + std::to_string(seen) +
                   " times for the same stream format (" + DescribePlan(plan) +
                   ") and could not settle on it; the file's metadata and its pictures disagree";
      return kPlaybackFailed;
    }
    ConsolePrintf("Restarting the decoder, EmergencyExit=%d\n", code);
    if (!*file) {
      // Live input: a start that ran a while begins the pauses anew; each
      // quick restart waits twice as long as the one before (at most 30 s).
      if (platform::TimeGetTime() - startedAt > 60000) livePause = 0;
      if (seen > 1) {
        livePause = livePause == 0 ? 500 : std::min<uint32_t>(livePause * 2, 30000);
        ConsolePrintf("The stream's format did not settle: starting again in %.1f s\n", livePause / 1000.0);
        if (!PauseUnlessStopped(livePause)) {
          ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
          return OutsideStopResult(failure);
        }
      }
    }
  }
}

}  // namespace

int DecoderConsolePlay(int argc, const char* const argv[], int maxStarts, std::string* failure) {
  // A run refused before it played anything (its input, its video device or
  // its stream file cannot be used) leaves the settings file as it found
  // it: the options this command line stored go with it.
  const SettingsSnapshot settingsBefore = TakeSettingsSnapshot();
  RunRecord run;
  const int result = PlayStarts(argc, argv, maxStarts, failure, &run);
  if (result == kPlaybackFailed && !run.Played()) RestoreSettingsSnapshot(settingsBefore);
  return result;
}
