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

// A window's menu, as far as RemoveAllMenuItems needs it.
class WindowMenuItems {
 public:
  virtual ~WindowMenuItems() = default;
  virtual int ItemCount() = 0;
  virtual bool RemoveItemAt(int position) = 0;
};
// Removes every item, always the one at position 0, as many times as the
// menu had items.
void RemoveAllMenuItems(WindowMenuItems& menu);

// A dialog's items, as far as the three setters need them.
class DialogItemTexts {
 public:
  virtual ~DialogItemTexts() = default;
  virtual void SetItemText(int id, const char* text) = 0;
};
void SetDialogItemNumber(DialogItemTexts& dialog, int id, int n);         // "%d"
void SetDialogItemPercent(DialogItemTexts& dialog, int id, double x);     // "%2.1f%%"
void SetDialogItemText(DialogItemTexts& dialog, int id, const char* text);
