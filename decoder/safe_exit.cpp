// SafeExit: the one stop path of the decoder core.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "decoder/decoder_core.h"
#include "foundation/log.h"
#include "foundation/status_lines.h"
#include "output/recording_file.h"

// Takes the running decoder down in a fixed order: decoder thread, slice threads, outputs,
// transport, codec, then possibly a request for a new start. SafeExit lets one thread at a time
// run this sequence and makes others wait for its end. Threads are not killed: the stop sets their
// flags, keeps waking them and polls until their handle flags read false. The hooks reach the
// other subsystems and are optional, so each is tested before its call.
DecoderHooks DecoderHooksInUse;

// Must be 0 again before a slice thread starts, or that thread leaves its loop at once.
std::atomic<int32_t> SliceStopFlag[kMaxSlices] = {};
std::atomic<platform::Event*> SliceStartEvent[kMaxSlices] = {};
std::atomic<bool> SliceThreadHandle[kMaxSlices] = {};
std::atomic<bool> DecoderThreadHandle{false};

namespace {
std::mutex stopMutex;
std::condition_variable stopDone;
bool stopRunning = false;
std::thread::id stopOwner;
// Lets a waiter recognise the end of the stop it met, even if another stop sets stopRunning again
// before the waiter wakes.
uint64_t stopsFinished = 0;
std::atomic<int> waitingCallers{0};

// Waits for one tick; without a tick event, sleeps a millisecond.
void WaitOneTick() {
  if (platform::Event* e = SystemTimerEvent.load())
    e->Wait(10);
  else
    platform::SleepMs(1);
}
}  // namespace

int SafeExitWaitingCallers() { return waitingCallers.load(); }

bool SafeExitInProgress() {
  std::lock_guard<std::mutex> g(stopMutex);
  return stopRunning;
}

// With a tick event ms is only an upper limit, since a tick ends the wait early.
void WaitSystemTimer(uint32_t ms) {
  if (ms == 0) return;
  if (platform::Event* e = SystemTimerEvent.load())
    e->Wait(ms);
  else
    platform::SleepMs(ms);
}

void StopSliceThreads() {
  // Flags go up before any wake: a slice thread woken with its flag still 0 would go back to
  // waiting.
  for (auto& flag : SliceStopFlag) flag.store(1);
  for (int k = 0; k < kMaxSlices; ++k) {
    while (SliceThreadHandle[k].load()) {
      if (platform::Event* e = SliceStartEvent[k].load()) e->Set();
      WaitOneTick();
    }
  }
}

void CloseDecoderAndAVSubsystem() {
  LogLine("Closing Decoder thread and A/V Subsystem....");
  TerminateMainDecoder.store(1);
  WakeDecoderUp();
  LogLine("WakeDecoderUp - done, TerminateMainDecoder=%d", int(TerminateMainDecoder.load()));
  while (DecoderThreadHandle.load()) {
    // Repeated every round, because the decoder thread may come to block on output room or on
    // slices after an earlier wake.
    if (Out().VideoSubsystem.load() && DecoderHooksInUse.wakeVideoRoom) DecoderHooksInUse.wakeVideoRoom();
    for (auto& slot : SliceDoneEvents)
      if (platform::Event* e = slot.load()) e->Set();
    WaitOneTick();
  }
  LogLine("Main Decoder thread closed....\n");
  WakeDecoderUp();
  LogLine("WakeDecoderUp - done again, TerminateMainDecoder=%d", int(TerminateMainDecoder.load()));

  StopSliceThreads();
  LogLine("DecodeSlice wakeup done\n");

  PulseSystemTimer();
  TerminateMainDecoder.store(1);
  LogLine("Closing A/V System \n");
  {
    // Taken only after the slice threads have ended: each needs DecoderLock before it clears its
    // handle, so holding it earlier would block StopSliceThreads forever.
    platform::CsGuard decoder(DecoderLock);
    platform::CsGuard subsystem(SubsystemLock);
    if (DecoderHooksInUse.destroyOutputs) {
      DecoderHooksInUse.destroyOutputs();
    } else {
      if (Out().AudioSubsystem.load() && DecoderHooksInUse.deleteAudioOutput) DecoderHooksInUse.deleteAudioOutput();
      if (Out().VideoSubsystem.load() && DecoderHooksInUse.deleteVideoOutput) DecoderHooksInUse.deleteVideoOutput();
    }
  }
  if (DecoderHooksInUse.checkFreeBanners) DecoderHooksInUse.checkFreeBanners();
  LogLine("Closing Decoder thread and A/V Subsystem closed \n");
  if (DecoderHooksInUse.stopWatchDog2) DecoderHooksInUse.stopWatchDog2();
}

void SafeExit(int code) {
  LogLine("SafeExit(%d)\n", code);
  {
    std::unique_lock<std::mutex> lock(stopMutex);
    if (stopRunning) {
      // A stop is already under way. Its own thread returns at once (a
      // nested call); anyone else waits until the stop has finished, so that
      // no restart begins while the previous stop still tears down.
      if (stopOwner == std::this_thread::get_id()) return;
      // If 4 stops have finished, this caller returns once the count is 5. Its own code goes
      // unused.
      const uint64_t seen = stopsFinished;
      waitingCallers.fetch_add(1);
      stopDone.wait(lock, [&] { return stopsFinished != seen; });
      waitingCallers.fetch_sub(1);
      return;
    }
    stopRunning = true;
    stopOwner = std::this_thread::get_id();
  }
  // A start that waits in a device's open (a recording pipe without a
  // reader) gives up, so the locks it holds come free for this stop.
  Out().OutputOpenAbandoned.store(true);

  SetStatusLine1("STOPPING DECODER");
  SetStatusLine2("PLEASE WAIT");
  LogLine("Stopping decoder...\n");
  SetStatusLine1("RESTARTING.....");
  SetStatusLine2("PLEASE WAIT");
  if (DecoderHooksInUse.onStop) DecoderHooksInUse.onStop(code);

  CloseDecoderAndAVSubsystem();

  LogLine("Stopping transport layer...\n");
  if (DecoderHooksInUse.transportClose) DecoderHooksInUse.transportClose();
  // Slice threads use the slice decoders until they end, so the codec closes after them.
  if (DecoderHooksInUse.closeVideoCodec) DecoderHooksInUse.closeVideoCodec();
  if (DecoderHooksInUse.stopWatchDog) DecoderHooksInUse.stopWatchDog();
  WaitSystemTimer(50);
  if (DecoderHooksInUse.checkFreeBanners) DecoderHooksInUse.checkFreeBanners();

  // Code -1 stops without requesting a start.
  if (code != -1)
    if (platform::Event* e = SystemReqStartEvent.load()) e->Set();
  {
    std::lock_guard<std::mutex> g(stopMutex);
    stopRunning = false;
    stopOwner = std::thread::id();
    ++stopsFinished;
  }
  stopDone.notify_all();
}
