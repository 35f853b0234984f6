// The two status lines shown in the player's status strip and on the panel.
#pragma once

#include <atomic>

#include "platform/sync.h"

constexpr int kStatusLineSize = 1024;
constexpr int kStatusLineMinLength = 17;

// Set by the front-panel start (InitLCD), cleared by its release. Until it is
// set, status lines are dropped and LogConsole does not reach the log file.
extern std::atomic<int> PanelReady;
extern platform::CriticalSection StatusLineLock;
extern platform::CriticalSection LogLock;
extern char PendingStatusLine1[kStatusLineSize];
extern char PendingStatusLine2[kStatusLineSize];
extern char ShownStatusLine1[kStatusLineSize];
extern char ShownStatusLine2[kStatusLineSize];

void SetStatusLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetStatusLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets PanelReady and empties the pending lines: the front panel's start
// does, and the decoder's start when no panel is wired in.
void TakeStatusLines();
