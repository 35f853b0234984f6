// Small routines kept with the decoder core.
#pragma once

#include <atomic>

void EmptyRoutine();
int ReturnZero();
// Stores n and the name prefix "%08x_" of n (empty for 0).
void SetInstancePrefix(int n);
int InstanceNumber();
const char* InstancePrefix();

// Performance clock: a thread pinned to the first allowed processor that
// stores the monotonic time in seconds at every tick of SystemTimerEvent.
extern std::atomic<int> PerfClockRun;      // cleared to end the thread
extern std::atomic<int> PerfClockRunning;  // cleared by the thread as it ends
void PerfClockThread();
double GetPerfClockSeconds();
