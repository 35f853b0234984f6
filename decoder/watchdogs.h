// The three watchdogs of the decoder core:
//  - the start-up watchdog stops a start that does not complete in 30 s
//    (SafeExit(0), which also asks for a new start);
//  - the exit watchdog reports, about once a second, a stop that is not
//    complete 10 s after the decoder thread left its cycle;
//  - the raw-playback watchdog stops a decoder that shows no progress for
//    5 s while a "/raw" file is open. Progress is signalled by the decoder
//    thread whenever it takes a frame with video.
// Every start of a watchdog has a generation of its own: a watchdog of an
// earlier start that has not yet seen its stop ends instead of acting on a
// later start.
#pragma once

#include <cstdint>

void StartWatchDogThread();
void StopWatchDogThread();
// Whether the start-up watchdog stopped a start since the last call.
bool TakeStartupWatchdogExpiry();
// Also ends the raw-playback watchdog: the decoder run it watched is over.
void StartWatchDogThread2();
void StopWatchDogThread2();
void StartWatch3DogThread();
void StopWatch3DogThread();
// Whether the raw-playback watchdog stopped a start since the last call.
bool TakeRawPlaybackStall();
// Sets the raw-playback watchdog's alive flag.
void SignalRawPlaybackProgress();
// Whether a progress signal still waits for the raw-playback watchdog.
bool RawPlaybackProgressPending();

// Limits and what the watchdogs call (tests inject shorter limits, a clock
// and a fake stop). Null entries mean SafeExit and the millisecond clock.
struct WatchdogSettings {
  uint32_t startupLimitMs = 30000;
  uint32_t exitLimitMs = 10000;
  uint32_t exitReportEveryMs = 1000;
  uint32_t rawLimitMs = 5000;
  void (*safeExit)(int code) = nullptr;
  uint32_t (*now)() = nullptr;
};
extern WatchdogSettings WatchdogSettingsInUse;

// Watchdog threads that have not ended yet (all three kinds).
int WatchdogThreadsRunning();
// Stops every watchdog and waits for their threads (tests, process end).
void StopAllWatchdogs();
