// Process-wide state that ties the decoder's threads together.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// The tick event every waiting loop sleeps on. Auto-reset: each pulse of the
// periodic timer releases one waiter (or stays set until the next wait); the
// other loops wake on their own time-outs. Null until the player window or
// the decoder start creates it; never destroyed.
extern std::atomic<platform::Event*> SystemTimerEvent;
// Exit or restart code (below). Any non-zero value ends the decoder-side loops.
extern std::atomic<int32_t> EmergencyExit;
// Codes of EmergencyExit. The decoder thread's restart path ors kExitStop
// into the code it leaves with, so an end of file reads 17 after it.
constexpr int32_t kExitRunning = 0;
constexpr int32_t kExitStop = 1;           // stop, or restart when asked
constexpr int32_t kExitFormatChange = 3;   // the stream's format or source changed: restart
constexpr int32_t kExitEndOfFile = 16;     // the stream file ended
// 1 tells the decoder thread to end (1 at start).
extern std::atomic<int32_t> TerminateMainDecoder;
// The two locks of the decoder core; lock order DecoderLock before SubsystemLock.
extern platform::CriticalSection DecoderLock;
extern platform::CriticalSection SubsystemLock;
// The current output components, VideoSubsystem and AudioSubsystem, belong
// to the outputs (output/output_globals.h).
// Slice threads' done events (auto-reset), created by the decoder core.
constexpr int kMaxSlices = 8;
extern std::atomic<platform::Event*> SliceDoneEvents[kMaxSlices];

// Sets every existing slice done event so waiting decoder-side threads look
// at EmergencyExit and TerminateMainDecoder again. Returns 0.
int WakeDecoderUp();
// Sets SystemTimerEvent when it exists.
void PulseSystemTimer();
