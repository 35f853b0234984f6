// The two status lines shown in the player's status strip and on the panel.
#pragma once

#include <atomic>

#include "platform/sync.h"

constexpr int kStatusLineSize = 1024;
constexpr int kStatusLineMinLength = 17;

// The two status lines, process-wide: the one status strip and panel of the
// process show them, and every thread writes them. Reached by their own
// names below.
struct StatusLineState {
  std::atomic<int> PanelReady{0};
  char PendingStatusLine1[kStatusLineSize];
  char PendingStatusLine2[kStatusLineSize];
  char ShownStatusLine1[kStatusLineSize];
  char ShownStatusLine2[kStatusLineSize];
};
extern StatusLineState StatusLines;

// Set by the front-panel start (InitLCD), cleared by its release. Until it is
// set, status lines are dropped and LogConsole does not reach the log file.
inline constexpr auto& PanelReady = StatusLines.PanelReady;
// The locks of the status lines and of the log (process-wide, as the lines
// and the one log file are).
struct TextOutputLocks {
  platform::CriticalSection StatusLineLock;
  platform::CriticalSection LogLock;
};
extern TextOutputLocks TextLocks;

inline constexpr auto& StatusLineLock = TextLocks.StatusLineLock;
inline constexpr auto& LogLock = TextLocks.LogLock;
inline constexpr auto& PendingStatusLine1 = StatusLines.PendingStatusLine1;
inline constexpr auto& PendingStatusLine2 = StatusLines.PendingStatusLine2;
inline constexpr auto& ShownStatusLine1 = StatusLines.ShownStatusLine1;
inline constexpr auto& ShownStatusLine2 = StatusLines.ShownStatusLine2;

void SetStatusLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetStatusLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets PanelReady and empties the pending lines: the front panel's start
// does, and the decoder's start when no panel is wired in.
void TakeStatusLines();
