// The two status lines shown in the player's status strip and on the panel.
#pragma once

#include <atomic>

#include "platform/sync.h"

constexpr int kStatusLineSize = 1024;
constexpr int kStatusLineMinLength = 17;
constexpr int kPanelLogTextSize = 1024;

// The two status lines, process-wide: the one status strip and panel of the
// process show them, and every thread writes them. Reached by their own
// names below.
struct StatusLineState {
  std::atomic<int> PanelReady{0};
  char PendingStatusLine1[kStatusLineSize];
  char PendingStatusLine2[kStatusLineSize];
  char ShownStatusLine1[kStatusLineSize];
  char ShownStatusLine2[kStatusLineSize];
  // The log lines collected for the panel while it is initialised (LogLine,
  // LogConsole): each line ends with a line feed; a line that would not fit
  // behind the others starts the text again. Guarded by PanelTextLock.
  char PanelLogText[kPanelLogTextSize];
};
extern StatusLineState StatusLines;

// Set by the front-panel start (InitLCD), cleared by its release. Until it is
// set, status lines are dropped and LogConsole does not reach the log file.
inline constexpr auto& PanelReady = StatusLines.PanelReady;
// The locks of the status lines and of the log (process-wide, as the lines
// and the one log file are), and the panel's event. Kept apart from the
// texts, which are ready before any constructor runs.
struct TextOutputLocks {
  platform::CriticalSection StatusLineLock;
  platform::CriticalSection LogLock;
  // Held only around one change or read of PanelLogText; nothing else is
  // taken while it is held.
  platform::CriticalSection PanelTextLock;
  // Auto-reset: set by every log line collected for the panel and by the
  // panel's release.
  platform::Event PanelEvent{false, false};
};
extern TextOutputLocks TextLocks;

inline constexpr auto& StatusLineLock = TextLocks.StatusLineLock;
inline constexpr auto& LogLock = TextLocks.LogLock;
inline constexpr auto& PanelTextLock = TextLocks.PanelTextLock;
inline constexpr auto& PanelLogText = StatusLines.PanelLogText;
inline constexpr auto& PanelEvent = TextLocks.PanelEvent;
inline constexpr auto& PendingStatusLine1 = StatusLines.PendingStatusLine1;
inline constexpr auto& PendingStatusLine2 = StatusLines.PendingStatusLine2;
inline constexpr auto& ShownStatusLine1 = StatusLines.ShownStatusLine1;
inline constexpr auto& ShownStatusLine2 = StatusLines.ShownStatusLine2;

void SetStatusLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetStatusLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets PanelReady and empties the pending lines: the front panel's start
// does, and the decoder's start when no panel is wired in.
void TakeStatusLines();
// While the panel is initialised (PanelReady): appends one log line (its
// trailing CR and LF dropped, cut to what the text holds) to PanelLogText
// and sets PanelEvent. LogLine and LogConsole call it.
void AppendPanelLogText(const char* line);
