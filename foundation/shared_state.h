// Process-wide state that ties the decoder's threads together.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

constexpr int kMaxSlices = 8;

// The state every thread of the decoder meets, process-wide: the decoder,
// slice, output and receive threads of one process all stop, restart and
// wake on it, and the player window starts and stops them through it. Each
// member is described below under its own name, by which the code reaches it.
struct DecoderSharedState {
  std::atomic<platform::Event*> SystemTimerEvent{nullptr};
  std::atomic<bool> SystemTickOff{false};
  std::atomic<int32_t> EmergencyExit{0};
  std::atomic<int32_t> TerminateMainDecoder{1};
  std::atomic<platform::Event*> SliceDoneEvents[kMaxSlices] = {};
};
extern DecoderSharedState DecoderShared;

// The tick event every waiting loop sleeps on. Auto-reset: each pulse of the
// periodic timer releases one waiter (or stays set until the next wait); the
// other loops wake on their own time-outs. Null until the player window or
// the decoder start creates it; never destroyed.
inline constexpr auto& SystemTimerEvent = DecoderShared.SystemTimerEvent;
// True while no periodic timer pulses SystemTimerEvent: batch decoding
// (pacing off) runs without one, so that no thread wakes a thousand times a
// second, and the loops of the receive path then sleep on wake-ups of their
// own (below). False in real-time play, where the tick runs.
inline constexpr auto& SystemTickOff = DecoderShared.SystemTickOff;

// Wake-ups of the waiting loops of the receive path when no tick runs, each
// set where what its loop waits for happens: packets taken from the jitter
// buffer (the stream-file reader), packets stored (the check-stack thread
// waiting for its release depth), a frame taken from the full frame stack
// (the check-stack thread), a frame published or the buffer grown while a
// rebuffer waits (the decoder thread in its frame fetch). Every stop
// (WakeDecoderUp, the transport's close) sets them all.
enum LoopWake : int { kWakeReader, kWakePackets, kWakeFrameRoom, kWakeFrameFetch, kLoopWakeCount };
// Sets the loop's wake-up while no tick runs, or while the loop waits for
// work (WaitForWork); else nothing (the loops then sleep on the tick).
void WakeLoop(LoopWake loop);
void WakeAllLoops();
// The wait of a loop of the receive path while nothing is held for it (no
// packet, no frame), tick or not: for its wake-up, at most timeoutMs, so that
// an idle receiver sleeps until work comes instead of waking at every tick.
// `stillIdle` is asked once the wait is announced and before it begins: a
// wake-up given in between is not lost. Returns at once when it says no.
void WaitForWork(LoopWake loop, uint32_t timeoutMs, bool (*stillIdle)());
// The wait of a loop of the receive path: for the next pulse of
// SystemTimerEvent while the tick runs; otherwise for the loop's wake-up. At
// most timeoutMs either way; without a tick event at all, one millisecond.
void WaitTickOr(LoopWake loop, uint32_t timeoutMs);
// Exit or restart code (below). Any non-zero value ends the decoder-side loops.
inline constexpr auto& EmergencyExit = DecoderShared.EmergencyExit;
// Codes of EmergencyExit. The decoder thread's restart path ors kExitStop
// into the code it leaves with, so an end of file reads 17 after it.
constexpr int32_t kExitRunning = 0;
constexpr int32_t kExitStop = 1;           // stop, or restart when asked
constexpr int32_t kExitFormatChange = 3;   // the stream's format or source changed: restart
constexpr int32_t kExitEndOfFile = 16;     // the stream file ended
// Whether a stop that left `exitCode` ended a stream file's playback. The
// end-of-file event may come while the last frames are still read, before a
// change of the stream's format stops the decoder: the file then plays on
// from the restart.
constexpr bool StreamFileEndedAt(int32_t exitCode, bool endOfFileEvent) {
  return exitCode == kExitEndOfFile || exitCode == (kExitEndOfFile | kExitStop) ||
         (endOfFileEvent && exitCode != kExitFormatChange);
}
// 1 tells the decoder thread to end (1 at start).
inline constexpr auto& TerminateMainDecoder = DecoderShared.TerminateMainDecoder;
// The decoder core's two locks (process-wide: they order every thread's
// use of the decoder core and the output components).
struct DecoderCoreLocks {
  platform::CriticalSection DecoderLock;
  platform::CriticalSection SubsystemLock;
};
extern DecoderCoreLocks DecoderLocks;

// The two locks of the decoder core; lock order DecoderLock before SubsystemLock.
inline constexpr auto& DecoderLock = DecoderLocks.DecoderLock;
inline constexpr auto& SubsystemLock = DecoderLocks.SubsystemLock;
// The current output components, VideoSubsystem and AudioSubsystem, belong
// to the outputs (output/output_globals.h).
// Slice threads' done events (auto-reset), created by the decoder core.
inline constexpr auto& SliceDoneEvents = DecoderShared.SliceDoneEvents;

// Sets every existing slice done event, every loop wake-up and the stop
// wake-up, so waiting decoder-side threads look at EmergencyExit and
// TerminateMainDecoder again. Returns 0.
int WakeDecoderUp();
// Auto-reset event set by WakeDecoderUp: a loop that looks at EmergencyExit
// at intervals (the console's main loop) also waits on it, so that a stop or
// restart is seen when it is asked for.
platform::Event& StopWake();
// Sets SystemTimerEvent when it exists.
void PulseSystemTimer();
