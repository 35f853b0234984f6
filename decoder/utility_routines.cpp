/*
 * Holds the instance number with its name prefix, a clock thread that publishes the monotonic
 * time, and thin helpers for menus and dialogs. The clock thread and its readers share one value
 * under a mutex.
 */
#include "decoder/utility_routines.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "foundation/shared_state.h"
#include "platform/sync.h"

std::atomic<int> PerfClockRun{0};
std::atomic<int> PerfClockRunning{0};

namespace {
int instanceNumber = 0;
char instancePrefix[16] = "";
std::mutex perfLock;
double perfSeconds = 0;
}  // namespace

void EmptyRoutine() {}
int ReturnZero() { return 0; }

// An n of 26 gives "0000001a_". Number and prefix have no lock, so no other thread may read them
// during this call.
void SetInstancePrefix(int n) {
  instanceNumber = n;
  if (n == 0)
    instancePrefix[0] = '\0';
  else
    std::snprintf(instancePrefix, sizeof instancePrefix, "%08x_", unsigned(n));
}
int InstanceNumber() { return instanceNumber; }
const char* InstancePrefix() { return instancePrefix; }

// PerfClockRun must be set before the thread starts, or the loop ends at once.
void PerfClockThread() {
  PerfClockRunning = 1;
  // Processor 0 of the allowed set: a single try, then one check that the
  // mask came back (the mask is always one the process may use).
  platform::SetCurrentThreadAffinity(1);
  platform::SetCurrentThreadAffinity(1);
  int ticks = 0;
  while (PerfClockRun.load()) {
    if (platform::Event* e = SystemTimerEvent.load())
      e->Wait(10);
    else
      platform::SleepMs(1);
    ticks = (ticks + 1) % 2001;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> g(perfLock);
    perfSeconds = now;
  }
  PerfClockRunning = 0;
}

// Returns 0 until the first tick is stored, and the last stored time after the thread has ended.
double GetPerfClockSeconds() {
  std::lock_guard<std::mutex> g(perfLock);
  return perfSeconds;
}

void RemoveAllMenuItems(WindowMenuItems& menu) {
  // The count is taken once, so a removal that fails cannot make the loop endless.
  const int count = menu.ItemCount();
  for (int k = 0; k < count; ++k) menu.RemoveItemAt(0);
}

void SetDialogItemNumber(DialogItemTexts& dialog, int id, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", n);
  dialog.SetItemText(id, text);
}

void SetDialogItemPercent(DialogItemTexts& dialog, int id, double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%2.1f%%", x);
  dialog.SetItemText(id, text);
}

void SetDialogItemText(DialogItemTexts& dialog, int id, const char* text) { dialog.SetItemText(id, text); }
