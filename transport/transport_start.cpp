#include "transport/transport_start.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "platform/time.h"
#include "transport/audio/audio_decode.h"
#include "transport/data_stack.h"
#include "transport/fec.h"
#include "transport/frame_stack.h"
#include "transport/http_source.h"
#include "transport/ip_sockets.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "transport/shared_values.h"
#include "transport/standard_switch.h"
#include "transport/stream_file_local.h"
#include "transport/test_hooks.h"
#include "transport/wan_card.h"


namespace {

std::atomic<StreamFile*> g_file{nullptr};
std::unique_ptr<platform::Thread> g_checkThread;
std::unique_ptr<platform::Thread> g_receiveThreads[2];
std::atomic<bool> g_checkRunning{false};
std::atomic<bool> g_receiveRunning[2];
// Whether StartTransport starts the threads (a test can run their steps).
std::atomic<bool> g_startThreads{true};

void WaitTick() {
  platform::Event* e = SystemTimerEvent.load();
  if (e)
    e->Wait(100);
  else
    platform::SleepMs(1);
}

constexpr size_t kSmallStack = 64 * 1024;

// Starts one of the transport's threads. Where the platform refuses the
// small stack (a sanitizer's thread-local storage can need more than it
// leaves), the thread starts with the default size instead.
void StartTransportThread(std::unique_ptr<platform::Thread>& thread, std::atomic<bool>& running,
                          std::function<void()> body, size_t stack, const char* name) {
  running.store(true);
  thread = std::make_unique<platform::Thread>();
  if (thread->Start(body, stack, name)) return;
  thread = std::make_unique<platform::Thread>();
  if (stack != 0 && thread->Start(body, 0, name)) {
    LogLine("Thread %s started with the default stack size\n", name);
    return;
  }
  running.store(false);
  LogConsole("Cannot start the %s thread\n", name);
}

void ClearStandardConfirmed() { Rx().StandardConfirmed.store(0); }

// What a receive reset forgets of the stream beside the jitter buffer: its
// identity and encoder start time (a new encoder may start earlier than the
// last one), the audio-only flag, the requested encoder delay and the time
// of the last packet.
void ForgetStreamValues() {
  Rx().CurrentStreamId.store(-1);
  Rx().EncoderStartTime.store(0);
  Rx().AudioOnly.store(0);
  Rx().RequestedEncoderDelay.store(0.0f);
  Rx().LastPacketTime.store(0);
}

bool InvalidHeader(const uint8_t* h, int width, int height) {
  return !(width >= 1 && width <= 4096 && height >= 1 && height <= 4096 && h[0] == 'R' && h[1] == 'V' &&
           h[2] == 'X' && h[3] == 'Q');
}

}  // namespace

StreamFile* OpenStreamFile() { return g_file.load(); }

void AddTransportResetHooks() {
  AddReceiveResetHook(&ClearStandardConfirmed);
  AddReceiveResetHook(&ResetLastPictureNumber);
  AddReceiveResetHook(&ForgetStreamValues);
  AddReceiveResetHook(&ResetReceiveStatistics);
}

void CheckStackThreadEnded() { g_checkRunning.store(false); }
void ReceiveThreadEnded(int which) {
  if (which == 0 || which == 1) g_receiveRunning[which].store(false);
}
void SetTransportThreadsForTest(bool start) { g_startThreads.store(start); }
bool CheckStackThreadRunning() { return g_checkRunning.load(); }
bool ReceiveThreadRunning(int which) { return (which == 0 || which == 1) && g_receiveRunning[which].load(); }

int SocketsStartup() {
  // BSD sockets need no start-up; whether this process can have one at all
  // (a kernel without IPv4, no descriptor left, a sandbox that forbids
  // them) shows when one is made.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno ? errno : -1;
  ::close(fd);
  return 0;
}

int64_t TransportTime(int64_t* out) {
  int64_t t = int64_t(std::time(nullptr));
  if (out) *out = t;
  return t;
}

int StartTransport(int kind, const void* argument) {
  const uint32_t start = platform::TimeGetTime();
  // This start's state starts from its initial values; what a start carries
  // on from the last one lives with the process (RxProcess()), beside the
  // socket and datagrams a restart for a change of stream keeps.
  const std::shared_ptr<TransportContext> context = BeginTransportContext();
  Rx().TransportStop.store(0);
  Rx().TransportKind.store(kTransportNone);
  FecReset();
  // A socket an earlier restart kept is taken by the IP input's start; any
  // other input closes it.
  if (kind != kTransportIp) CloseKeptIpInput();

  if (kind == kTransportFile) {
    Rx().ReceiveCallbackA.store(nullptr);
    Rx().ReceiveCallbackB.store(nullptr);
    SetStatusLine2("File play back");
    const char* path = static_cast<const char*>(argument);
    StreamFile* f = StreamFileOpen(path, "rb");
    if (!f) return 0;
    LogConsole("Playing back local file %s !!!!!!!!!!!!\n", path);
    uint8_t h[kStreamFileHeaderSize] = {};
    const size_t got = StreamFileRead(h, 1, kStreamFileHeaderSize, f);
    const bool complete = got == size_t(kStreamFileHeaderSize);
    const int width = ReadLE16(h + 8), height = ReadLE16(h + 10);
    LogConsole("File native dimention is %dx%d MAGIC: %c%c%c%c\n", width, height, h[0] >= 32 && h[0] < 127 ? h[0] : '?',
               h[1] >= 32 && h[1] < 127 ? h[1] : '?', h[2] >= 32 && h[2] < 127 ? h[2] : '?',
               h[3] >= 32 && h[3] < 127 ? h[3] : '?');
    if (!complete || InvalidHeader(h, width, height)) {
      LogConsole("Invalid file format\n");
      LogLine("Invalid file format\n");
      if (IsHttpUrl(path)) NoteHttpReplyNotStream(h, got);
      SetStatusLine1("Invalid file format");
      StreamFileClose(f);
      return 0;
    }
    // After a restart for a format change inside this file, playback goes
    // on at the record that announced the change.
    const long long resume = StreamFileResumeOffset(path);
    if (resume > kStreamFileHeaderSize) {
      if (StreamFileSeek(f, resume))
        LogConsole("Going on from byte %lld of the file after its format change\n", resume);
      else
        ForgetStreamFileResume();
    } else if (resume < 0) {
      ForgetStreamFileResume();
    }
    Rx().StreamFileWidthRead.store(width);
    Rx().StreamFileHeightRead.store(height);
    Rx().StreamFileWidth.store(width);
    Rx().StreamFileHeight.store(height);
    g_file.store(f);
    Rx().StreamFileActive.store(1);
  } else if (kind == kTransportIp) {
    LogLine("Init Transport,IP");
    SetStatusLine2("IP init");
    const IpInputParams* p = static_cast<const IpInputParams*>(argument);
    if (!p || !InitIpTransport(p->MulticastGroup, p->SecondInterface, p->Port, p->EncoderAddress)) {
      CloseIpLayer();
      CloseKeptIpInput();
      return 0;
    }
  } else if (kind == kTransportWan) {
    Rx().ReceiveCallbackB.store(nullptr);
    const WanInputParams* p = static_cast<const WanInputParams*>(argument);
    if (!p || !DetectWanCard() || !InitWanCard(p->E1, p->E1 ? kE1Rate : kT1Rate)) return 0;
  } else {
    return 0;
  }

  Rx().TransportKind.store(kind);
  // A failed allocation fails the start instead of ending the process.
  if (!AllocateFrameStack() || !AllocateVideoPacketSlots()) {
    FreeFrameStack();
    FreeVideoPacketSlots();
    if (StreamFile* f = g_file.exchange(nullptr)) StreamFileClose(f);
    if (kind == kTransportIp) CloseIpLayer();
    if (kind == kTransportWan) CloseWanCard();
    Rx().StreamFileActive.store(0);
    Rx().TransportKind.store(kTransportNone);
    return 0;
  }
  ResetFrameStack();
  ResetParserState();
  ClearHeldFormatRestart();
  InitDataStack();
  ResetPacketPull();
  ResetStreamFileReader();

  Rx().VideoFrameCount.store(0);
  Rx().RestartForNewStream.store(false);
  AddTransportResetHooks();
  ResetReceiveState();
  ResetMetadata(0);
  Rx().MetadataChecksum.store(0);
  CleanupVideoOutput();
  // A stream file's prebuffer is set before its reader starts: the reader
  // takes the stream's own prebuffer from the first metadata it reads, and
  // that must not be overwritten afterwards (the reader would then read
  // ahead up to this megabyte).
  if (kind == kTransportFile) {
    Rx().BYTES_PREBUFFER.store(1000000);
    RxFeedback().RebufferRequest.store(1);
  }

  if (g_startThreads.load()) {
    // Each thread works on this start's context to its end, even while a
    // later start has begun.
    StartTransportThread(
        g_checkThread, g_checkRunning,
        [context] {
          TransportContextScope bind(context);
          CheckStackThread();
        },
        kSmallStack, "check-stack");
    StartTransportThread(
        g_receiveThreads[0], g_receiveRunning[0],
        [context] {
          TransportContextScope bind(context);
          ReceiveThread(0);
        },
        kSmallStack, "receive-A");
    if (Rx().ReceiveCallbackB.load())
      StartTransportThread(
          g_receiveThreads[1], g_receiveRunning[1],
          [context] {
            TransportContextScope bind(context);
            ReceiveThread(1);
          },
          0, "receive-B");
  }

  Rx().LastMetadataTime.store(ReceiveClockMs());
  LogConsole("Transport init time=%d milliseconds\n", int(platform::TimeGetTime() - start));
  PulseSystemTimer();
  return 1;
}

namespace {
std::mutex g_inputFailureMutex;
std::string g_inputFailure;
}  // namespace

std::string InputFailure() {
  std::lock_guard<std::mutex> g(g_inputFailureMutex);
  return g_inputFailure;
}

void SetInputFailure(const std::string& why) {
  std::lock_guard<std::mutex> g(g_inputFailureMutex);
  g_inputFailure = why;
}

int InitTransport() {
  SetInputFailure("");
  SetStatusLine2("Init Transport...");
  Rx().PrebufferChanged.store(1);
  LogConsole("Init Transport..ID=%d\n", int(Rx().NetworkTransport.load()));
  if (Rx().StreamFilePath[0] != 0) {
    LogConsole("Init Transport..file read %s\n", Rx().StreamFilePath);
    int ok;
    {
      platform::CsGuard g(SubsystemLock);
      ok = StartTransport(kTransportFile, Rx().StreamFilePath);
    }
    if (ok) return 1;
    if (FrameStackAllocationFailed()) {
      // Out of memory is no fault of the file: keep it for the restart.
      LogConsole("Cannot start the transport: no memory for the FrameStack\n");
      SetStatusLine1("Out of memory");
      SetStatusLine2("FrameStack");
      return 0;
    }
    char path[kDecoderTextSize];
    std::snprintf(path, sizeof path, "%s", Rx().StreamFilePath);
    Rx().StreamFilePath[0] = 0;
    Rx().StreamFilePathSet.store(0);
    if (platform::Event* e = Rx().SystemEndOfFileEvent.load()) e->Set();
    LogConsole("Cannot open file %s !\n", path);
    SetStatusLine1("Cannot open file...");
    SetStatusLine2("%s", path);
    return 0;
  }
  switch (Rx().NetworkTransport.load()) {
    case 0: {
      IpInputParams params;
      std::memset(&params, 0, sizeof params);
      char text[kSettingTextSize];
      if (ReadIntSetting(Setting::EnableMulticastIP))
        std::snprintf(params.MulticastGroup, sizeof params.MulticastGroup, "%s",
                      ReadTextSetting(Setting::MulticastIP, text));
      std::snprintf(params.SecondInterface, sizeof params.SecondInterface, "%s", ReadTextSetting(Setting::SecondIP, text));
      if (Rx().EnableReliableIP.load())
        std::snprintf(params.EncoderAddress, sizeof params.EncoderAddress, "%s",
                      ReadTextSetting(Setting::ReliableIP, text));
      params.Port = ReadIntSetting(Setting::TargetPort);
      int ok;
      {
        platform::CsGuard g(SubsystemLock);
        ok = StartTransport(kTransportIp, &params);
      }
      if (ok) return 1;
      LogConsole("Cannot initialize IP stack\n");
      SetStatusLine1("Cannot initialize");
      SetStatusLine2("IP stack");
      return 0;
    }
    case 1: {
      WanInputParams params{ReadIntSetting(Setting::E1_transport) != 0 ? 1 : 0};
      int ok;
      {
        platform::CsGuard g(SubsystemLock);
        ok = StartTransport(kTransportWan, &params);
      }
      if (ok) return 1;
      LogConsole("Cannot initialize T1/E1 stack\n");
      SetStatusLine1("Cannot initialize");
      SetStatusLine2("T1/E1 stack");
      // Starting again finds the card no better.
      if (Rx().WanCardPresent.load() != 1)
        SetInputFailure("Cannot initialize T1/E1 stack: no T1/E1 card " + WanCardPlace());
      else if (Rx().WanInterfaceVariant.load() == 1)
        SetInputFailure("Cannot initialize T1/E1 stack: the T1/E1 card answers only at an interface device, "
                        "whose input does not start");
      else
        SetInputFailure("Cannot initialize T1/E1 stack: the T1/E1 card " + WanCardPlace() +
                        " did not start (the lines above say at which step)");
      break;
    }
    case 2:
      LogConsole("T1/E1 is supported on WIN32/Transport only!\n");
      LogConsole("Cannot initialize ASI stack\n");
      SetInputFailure("T1/E1 is supported on WIN32/Transport only! (this build has no ASI input)");
      break;
    default:
      return 1;
  }
  Transport_Close();
  Rx().NetworkTransport.store(0);
  WriteIntSetting(Setting::NetworkTransport, 0);
  return 0;
}

void Transport_Close() {
  if (Rx().TransportKind.load() > 0) {
    LogLine("Transport_Close....\n");
    if (Rx().TransportStop.load() == 1) {
      LogLine("Transport_Close  early exit (error)....\n");
      return;
    }
  }
  {
    platform::CsGuard g(Rx().DataStackLock);
    Rx().TransportStop.store(1);
  }
  PulseSystemTimer();
  WakeAllLoops();
  LogLine("Terminating check stack thread...\n");
  while (g_checkRunning.load()) {
    Rx().TransportStop.store(1);
    WakeAllLoops();
    WaitTick();
  }
  LogLine("Terminating receive thread...\n");
  PulseSystemTimer();
  while (g_receiveRunning[0].load() || g_receiveRunning[1].load()) WaitTick();
  if (g_checkThread) g_checkThread->Join();
  for (auto& t : g_receiveThreads)
    if (t) t->Join();
  g_checkThread.reset();
  for (auto& t : g_receiveThreads) t.reset();

  LogLine("Transport is closing stack...");
  platform::CsGuard g(SubsystemLock);
  if (StreamFile* f = g_file.exchange(nullptr)) {
    StreamFileClose(f);
  } else if (Rx().TransportKind.load() == kTransportIp) {
    // A restart for a change of the stream keeps the socket: what comes
    // while the decoder restarts is the next start's.
    if (EmergencyExit.load() == kExitFormatChange && KeepIpInputForRestart()) {
      LogConsole("Keeping the IP socket for the restart...\n");
    } else {
      LogConsole("Closing IP layer...\n");
      CloseIpLayer();
    }
  } else if (Rx().TransportKind.load() == kTransportWan) {
    LogConsole("Closing T1/E1 card...\n");
    CloseWanCard();
  }
  Rx().ReceiveCallbackA.store(nullptr);
  Rx().ReceiveCallbackB.store(nullptr);
  Rx().StreamFileActive.store(0);
  Rx().TransportKind.store(kTransportNone);
  LogConsole("Waiting for receive threads...\n");
  CloseAudioDecoders();
  LogLine("Freeing memory...\n");
  FreeVideoPacketSlots();
  FreeDataStack();
  FreeFrameStack();
  Rx().TransportKind.store(kTransportNone);
}
