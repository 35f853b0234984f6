// Portable threads, mutexes, condition variables and a recursive lock with an
// admission mode. Every operation returns 0 for success unless stated.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "platform/sync.h"

constexpr int kTimedWaitTimeout = 258;

struct ThreadAttr {
  int32_t detachState;  // 0 joinable, 1 detached
};
struct ThreadRecord;
using ThreadHandle = ThreadRecord*;
using ThreadRoutine = uint32_t (*)(void* argument);

int ThreadAttrInit(ThreadAttr* attr);
int ThreadAttrSetDetached(ThreadAttr* attr, int state);  // -1 for a state other than 0 or 1
int ThreadAttrDestroy(ThreadAttr* attr);
int ThreadCreate(ThreadHandle* out, const ThreadAttr* attr, ThreadRoutine routine, void* argument);
// -1 for a detached thread (running or ended) or one joined already; otherwise
// waits, stores the result, frees the record.
int ThreadJoin(ThreadHandle thread, uint32_t* result);
// Waits and reports the result without freeing the record.
int ThreadWaitResult(ThreadHandle thread, uint32_t* result);
int StartDetachedThread(ThreadHandle* out, ThreadRoutine routine, void* argument);

class Runnable {
 public:
  virtual uint32_t Run(void* argument) = 0;
  virtual ~Runnable() = default;
};
// Starts a detached thread that calls runnable->Run(argument); returns 0.
int StartRunnable(Runnable* runnable, void* argument);

struct Mutex {
  pthread_mutex_t os;
};
int MutexInit(Mutex* m);
int MutexDestroy(Mutex* m);
int MutexLock(Mutex* m);
int MutexTryLock(Mutex* m);  // non-zero when another thread holds it
int MutexUnlock(Mutex* m);

struct Cond {
  std::unique_ptr<platform::Event> signal;     // auto-reset
  std::unique_ptr<platform::Event> broadcast;  // manual-reset
  std::unique_ptr<platform::Event> countLock;  // binary semaphore (auto-reset, starts set)
  std::atomic<int> waiters{0};  // woken waiters leave it concurrently
};
struct AbsTime {
  int64_t seconds;      // since 1970-01-01 UTC
  int64_t nanoseconds;
};
int CondInit(Cond* c);
int CondDestroy(Cond* c);
int CondSignal(Cond* c);
int CondBroadcast(Cond* c);
int CondWait(Cond* c, Mutex* m);
// 0 when woken, kTimedWaitTimeout when the time passed; the mutex is held again either way.
int CondTimedWait(Cond* c, Mutex* m, const AbsTime* until);

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  void Lock();
  void Unlock();
  // Mode 0: any thread may take it; 1: only admitted threads; other modes admit none.
  void SetMode(int mode);
  void Admit(long threadId);
  static long CurrentThreadId();

 private:
  Mutex mutex_;
  Cond cond_;
  long owner_ = -1;
  int count_ = 0;
  std::set<long> admitted_;
  int mode_ = 0;
};

void LowerThreadPriority();
void RaiseThreadPriority();
