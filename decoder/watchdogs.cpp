// Watchdog threads of the decoder core.
#include "decoder/watchdogs.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "decoder/crash_report.h"
#include "decoder/decoder_core.h"
#include "foundation/log.h"
#include "platform/time.h"

WatchdogSettings WatchdogSettingsInUse;

namespace {

std::atomic<int> g_rawAlive{0};
std::atomic<bool> g_startupExpired{false};
std::atomic<bool> g_rawStalled{false};

// One kind of watchdog: the generation of the start that runs (0: stopped)
// and the threads of all starts that may not have ended yet.
struct Watchdog {
  std::atomic<uint64_t> running{0};
  uint64_t lastGeneration = 0;  // under g_threadsMutex
};
Watchdog g_startup, g_exit, g_raw;

std::mutex g_threadsMutex;
std::vector<std::unique_ptr<platform::Thread>> g_threads;

uint32_t Now() { return WatchdogSettingsInUse.now ? WatchdogSettingsInUse.now() : platform::TimeGetTime(); }

void CallSafeExit(int code) {
  if (WatchdogSettingsInUse.safeExit)
    WatchdogSettingsInUse.safeExit(code);
  else
    SafeExit(code);
}

// Joins threads that have ended (never the calling thread: a running one is
// not joined). Caller holds g_threadsMutex.
void ReapEnded() {
  for (auto it = g_threads.begin(); it != g_threads.end();) {
    if ((*it)->HasEnded()) {
      (*it)->Join();
      it = g_threads.erase(it);
    } else {
      ++it;
    }
  }
}

template <class Body>
void Start(Watchdog& dog, Body body, const char* name) {
  std::lock_guard<std::mutex> g(g_threadsMutex);
  ReapEnded();
  const uint64_t generation = ++dog.lastGeneration;
  dog.running.store(generation);
  // The watch runs from the moment it is asked for, however late a busy
  // machine lets its thread begin.
  const uint32_t t0 = Now();
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Start([body, generation, t0] { body(generation, t0); }, 0, name)) {
    dog.running.store(0);
    LogConsole("Cannot start the %s thread\n", name);
    return;
  }
  g_threads.push_back(std::move(thread));
}

// Ends this start's watchdog when it is still the running one; true when
// it was (the watchdog may then act, once).
bool Claim(Watchdog& dog, uint64_t generation) {
  uint64_t expected = generation;
  return dog.running.compare_exchange_strong(expected, 0);
}

void WatchDogThread(uint64_t generation, uint32_t t0) {
  InstallCrashReport();
  while (g_startup.running.load() == generation) {
    platform::SleepMs(10);
    const uint32_t elapsed = Now() - t0;
    if (elapsed > WatchdogSettingsInUse.startupLimitMs) {
      if (Claim(g_startup, generation)) {
        ConsolePrintf("WatchDogThread expired :%2.2f seconds!\n", elapsed / 1000.0);
        g_startupExpired.store(true);
        CallSafeExit(0);
      }
      break;
    }
  }
}

void WatchDogThread2(uint64_t generation, uint32_t t0) {
  LogLine("WatchDogThread2 started");
  bool reported = false;
  uint32_t lastReport = 0;
  while (g_exit.running.load() == generation) {
    platform::SleepMs(1);
    const uint32_t now = Now();
    const uint32_t elapsed = now - t0;
    // Reported once the stop is late, then about once a second.
    if (elapsed > WatchdogSettingsInUse.exitLimitMs &&
        (!reported || now - lastReport >= WatchdogSettingsInUse.exitReportEveryMs)) {
      ConsolePrintf("WatchDogThread2 expired :%2.2f seconds!\n", elapsed / 1000.0);
      reported = true;
      lastReport = now;
    }
  }
  LogLine("WatchDogThread2 done");
}

void Watch3DogThread(uint64_t generation, uint32_t t0) {
  InstallCrashReport();
  while (g_raw.running.load() == generation) {
    platform::SleepMs(10);
    if (g_rawAlive.exchange(0)) t0 = Now();
    const uint32_t elapsed = Now() - t0;
    if (elapsed > WatchdogSettingsInUse.rawLimitMs) {
      // Fires once for the stall; the next decoder run starts its own.
      if (Claim(g_raw, generation)) {
        ConsolePrintf("Watch3DogThread  hange :%2.2f seconds!\n", elapsed / 1000.0);
        g_rawStalled.store(true);
        CallSafeExit(0);
      }
      break;
    }
  }
}

struct JoinAtExit {
  ~JoinAtExit() { StopAllWatchdogs(); }
};
JoinAtExit g_joinAtExit;

}  // namespace

void StartWatchDogThread() {
  LogLine("StartWatchDogThread, SystemTimerEvent=%p", static_cast<void*>(SystemTimerEvent.load()));
  Start(g_startup, &WatchDogThread, "qv-watchdog");
}

void StopWatchDogThread() { g_startup.running.store(0); }

bool TakeStartupWatchdogExpiry() { return g_startupExpired.exchange(false); }

void StartWatchDogThread2() {
  StopWatch3DogThread();
  Start(g_exit, &WatchDogThread2, "qv-watchdog2");
}

void StopWatchDogThread2() { g_exit.running.store(0); }

void StartWatch3DogThread() {
  g_rawAlive.store(0);
  Start(g_raw, &Watch3DogThread, "qv-watchdog3");
}

void StopWatch3DogThread() { g_raw.running.store(0); }

bool TakeRawPlaybackStall() { return g_rawStalled.exchange(false); }

void SignalRawPlaybackProgress() { g_rawAlive.store(1); }
bool RawPlaybackProgressPending() { return g_rawAlive.load() != 0; }

int WatchdogThreadsRunning() {
  std::lock_guard<std::mutex> g(g_threadsMutex);
  int n = 0;
  for (const auto& t : g_threads)
    if (!t->HasEnded()) ++n;
  return n;
}

void StopAllWatchdogs() {
  g_startup.running.store(0);
  g_exit.running.store(0);
  g_raw.running.store(0);
  std::vector<std::unique_ptr<platform::Thread>> threads;
  {
    std::lock_guard<std::mutex> g(g_threadsMutex);
    threads.swap(g_threads);
  }
  for (auto& t : threads) t->Join();
}
