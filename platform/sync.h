// Events, locks and threads with the semantics the decoder's threads rely on.
//
// Event: auto-reset or manual-reset. A Set() with no waiter leaves the event
// signalled until a wait consumes it (auto-reset) or Reset() clears it
// (manual-reset). One Set() of an auto-reset event releases exactly one waiter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Result of a wait that timed out (the value the system's callers compare with).
constexpr int kWaitTimeout = 258;

class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false);
  virtual ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  virtual void Set();
  void Reset();
  // Waits until the event is signalled or the time-out (ms) passes.
  // Returns true when signalled (an auto-reset event is consumed).
  bool Wait(uint32_t timeoutMs = kInfinite);
  bool IsManualReset() const { return manual_; }
  // Whether a thread is waiting on the event at this moment.
  bool HasWaiters();

  // Told whenever a thread is about to block on the event (after it found
  // the event clear), outside the event's lock: what sets the event only
  // while someone waits (an on-demand timer) starts again.
  class WaitWatcher {
   public:
    virtual void OnWait() = 0;

   protected:
    ~WaitWatcher() = default;
  };
  // One watcher at most; null removes it. The watcher must outlive the
  // waits that may call it.
  void SetWaitWatcher(WaitWatcher* watcher) { watcher_.store(watcher); }

 private:
  friend int WaitForAny(Event* const* events, int count, uint32_t timeoutMs);
  struct Waiter;
  bool TryConsumeLocked();
  void Attach(Waiter* w, int index);
  void Detach(Waiter* w);

  const bool manual_;
  bool signalled_;
  std::mutex mu_;
  std::list<std::pair<Waiter*, int>> waiters_;  // waiters in arrival order, with their index
  std::atomic<WaitWatcher*> watcher_{nullptr};
};

// Waits until one of the events is signalled; returns its index (the lowest
// index when several are), or kWaitTimeout. Null entries are skipped.
int WaitForAny(Event* const* events, int count, uint32_t timeoutMs);

// Recursive lock with try-enter (the owner may enter again).
class CriticalSection {
 public:
  void Enter() { mu_.lock(); }
  bool TryEnter() { return mu_.try_lock(); }
  void Leave() { mu_.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mu_;
};

class CsGuard {
 public:
  explicit CsGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CsGuard() { cs_.Leave(); }
  CsGuard(const CsGuard&) = delete;
  CsGuard& operator=(const CsGuard&) = delete;

 private:
  CriticalSection& cs_;
};

// Thread priorities in the steps the system uses.
enum ThreadPriority : int {
  kPriorityIdle = -15,
  kPriorityLowest = -2,
  kPriorityBelowNormal = -1,
  kPriorityNormal = 0,
  kPriorityAboveNormal = 1,
  kPriorityHighest = 2,
  kPriorityTimeCritical = 15,
};

// A joinable thread. Priority and affinity are best effort: a request the
// process is not allowed to make is recorded and otherwise ignored.
class Thread {
 public:
  Thread() = default;
  ~Thread();  // joins if still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts fn on a new thread; stackSize 0 means the default. False on failure.
  bool Start(std::function<void()> fn, size_t stackSize = 0, const char* name = nullptr);
  void Join();
  bool Joinable() const { return started_; }
  // Waits up to timeoutMs for the thread to end; true when it has ended.
  bool WaitEnded(uint32_t timeoutMs);
  bool HasEnded() const { return ended_.load(); }
  unsigned long NativeHandle() const { return handle_; }

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool started_ = false;
  std::atomic<bool> ended_{false};
  std::unique_ptr<Event> endedEvent_;
};

// Priority of the calling thread (the value last set, kPriorityNormal at start).
int GetCurrentThreadPriority();
// Sets the calling thread's priority; returns true when the OS accepted it
// (the value is recorded either way).
bool SetCurrentThreadPriority(int priority);
// Number of CPUs the calling thread may spread over: the process's set as
// it stands (restricted before the program started or since) and as the
// thread that started this one handed it down.
int AllowedCpuCount();
// Restricts the calling thread to the given mask of allowed-CPU positions
// (bit k = the k-th of those CPUs; a thread that narrowed itself this way
// keeps numbering against the set it had before). Returns the previous mask
// in the same numbering, or 0 when it could not be set.
uint64_t SetCurrentThreadAffinity(uint64_t mask);
// Position, in the calling thread's allowed CPUs as AllowedCpuCount counts
// them, of the CPU it runs on at this moment; -1 when unknown. A thread that
// may move can be elsewhere by the time it acts on the answer.
int CurrentCpuIndex();
void SleepMs(uint32_t ms);
// Names the calling thread (the first 15 characters), as Thread::Start does.
void SetCurrentThreadName(const char* name);

// Named events. Names are process-wide: opening an existing name returns the
// same event. A name beginning with "Global\\" and listed as cross-process
// (see named_event.cpp) is also reachable from other processes of the same user.
Event* CreateNamedEvent(const std::string& name, bool manualReset, bool initiallySet);
Event* OpenNamedEvent(const std::string& name);  // null when no such event

}  // namespace platform
