// Decoder start-up: process-wide events and locks, settings, command line,
// outputs, codec, the slice threads and the decoder thread.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/panel_driver_minimal.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/status_lines.h"
#include "output/pacing_mode.h"
#include "picture/dispatch.h"

namespace {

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
  ConsolePrintf("Registry Section name:............[%s]\n", RegistrySectionName);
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
  CreateProcessEvents();
  SystemReqStartEvent.load()->Reset();
  SystemEndOfFileEvent.load()->Reset();
  initXML();
  ReadPacingModeFromEnvironment();
  InstallKernel<kSlotCodecHook>(&EmptyKernel);
  PrintStartupBanner();
  if (DecoderHooksInUse.registerDecoderMenu)
    DecoderHooksInUse.registerDecoderMenu();
  else
    InitLCD();
  SetStatusLine1("QUELLVANE");
  SetStatusLine2("DECODER");
  ParseCommandLine(argc, argv);
  LoadResolutionSettings();
  if (DecoderHooksInUse.startWatchDog) DecoderHooksInUse.startWatchDog();
  StartAVAndDecoder();
  return 0;
}

int StartAVAndDecoder() {
  int result;
  {
    // DecoderLock first, as everywhere else, although no decoder thread
    // exists yet: the stop path takes the two in this order.
    platform::CsGuard decoder(DecoderLock);
    platform::CsGuard subsystem(SubsystemLock);
    result = CreateAVSubsystems();
  }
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
  VideoBufferColorSpace = Enable2Slice == 0 ? 1 : (ColorSpace == 0 ? 0 : 1);
  LogLine(">>>>>>>>> InvertFields=%d VideoBufferColorSpace=%d Enable2Slice=%d\n", int(InvertFields),
          int(VideoBufferColorSpace), int(Enable2Slice));
  platform::CsGuard g(DecoderLock);
  VideoSubsystem = nullptr;
  AudioSubsystem = nullptr;
  if (DecoderHooksInUse.createVideoOutput) DecoderHooksInUse.createVideoOutput(DirectXFlag ? 0 : 1, 0);
  LogLine("videosubsystem=%p", static_cast<void*>(VideoSubsystem.load()));
  if (VideoSubsystem.load()) {
    LogLine("initializing videosubsystem");
    const int init = DecoderHooksInUse.initVideoOutput
                         ? DecoderHooksInUse.initVideoOutput(ResW, ResH, IsPal, VideoBufferColorSpace)
                         : 0;
    if (init != 0) {
      LogLine("initializing videosubsystem - failed");
      if (DecoderHooksInUse.deleteVideoOutput) DecoderHooksInUse.deleteVideoOutput();
      VideoSubsystem = nullptr;
      LogLine("ERR: <<<<<<< Cannot initialize video hardware >>>>>>\n");
    } else {
      LogLine("initializing videosubsystem - ok, initializing audio...");
    }
    if (DecoderHooksInUse.createAudioOutput) DecoderHooksInUse.createAudioOutput();
  }
  if (AudioSubsystem.load()) {
    const int started =
        DecoderHooksInUse.startAudioOutput ? DecoderHooksInUse.startAudioOutput(AudioSamplingRate, 2) : 0;
    if (started != 0) {
      if (DecoderHooksInUse.deleteAudioOutput) DecoderHooksInUse.deleteAudioOutput();
      AudioSubsystem = nullptr;
    }
  }
  if (VideoSubsystem.load() && !AudioSubsystem.load()) SetStatusLine2("NO AUDIO HARDWARE");
  return VideoSubsystem.load() ? 0 : 1;
}

int StartDecoderThreads() {
  ReapDecoderThreads();
  platform::CsGuard g(DecoderLock);
  EmergencyExit = 0;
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

void DecoderMainLoop() {
  platform::Event* restart = RestartDecoderEvent.load();
  restart->Reset();
  for (;;) {
    if (restart->Wait(100)) {
      EmergencyExit = 1;
      WakeDecoderUp();
      LogLine(">>>>>>>>   Decoder Restart Event was received. Restarting <<<<<<<<\n");
    }
    if (EmergencyExit.load() != 0) break;
  }
  ConsolePrintf(">>>>>>>>   Main LOOP <<<<<<<< EmergencyExit=%d\n", int(EmergencyExit.load()));
}

int DecoderConsoleMain(int argc, const char* const argv[]) {
  StartDecoder(argc, argv);
  DecoderMainLoop();
  if (DecoderHooksInUse.stopWatchDog) DecoderHooksInUse.stopWatchDog();
  SafeExit(0);
  ReapDecoderThreads();
  return 0;
}

int DecoderConsolePlay(int argc, const char* const argv[], int maxStarts) {
  int starts = 0;
  for (;;) {
    StartDecoder(argc, argv);
    ++starts;
    DecoderMainLoop();
    // As the player window does, let the decoder thread take its own
    // restart path first (it keeps the code that stopped it), then stop
    // whatever still runs.
    for (int waited = 0; waited < 2000 && DecoderThreadHandle.load() && !SafeExitInProgress(); ++waited)
      platform::SleepMs(1);
    if (DecoderHooksInUse.stopWatchDog) DecoderHooksInUse.stopWatchDog();
    SafeExit(0);
    ReapDecoderThreads();
    const int code = EmergencyExit.load();
    // The end of the stream file, a start whose input failed, or the
    // caller's limit ends playback; a change of the stream starts again.
    // The end-of-file event may come while the last frames are still read,
    // so a change of the stream's format (3) is played on from the start.
    const bool endOfFile = SystemEndOfFileEvent.load()->Wait(0);
    const bool fileEnded = code == 16 || code == 17 || (endOfFile && code != 3);
    if (fileEnded || (code != 3 && code != 1) || (maxStarts > 0 && starts >= maxStarts)) {
      ConsolePrintf("Playback ended, EmergencyExit=%d\n", code);
      return 0;
    }
    ConsolePrintf("Restarting the decoder, EmergencyExit=%d\n", code);
  }
}
