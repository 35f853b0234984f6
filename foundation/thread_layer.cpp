#include "foundation/thread_layer.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <set>

struct ThreadRecord {
  const int32_t* detachStatePtr;  // null when created without attribute
  int32_t detachState;
  ThreadRoutine routine;
  void* argument;
  uint32_t result;
  pthread_t os;
  platform::Event done{false, false};
  platform::Event start{false, false};
};

namespace {
// Joinable threads whose record has not been freed by a join. A handle that
// is not listed (a detached thread, running or already ended and freed, or a
// thread joined before) is never dereferenced: its join returns -1.
// Never destroyed, so a thread still ending at process exit finds it.
std::mutex& joinableMutex = *new std::mutex;
std::set<const ThreadRecord*>& joinableLive = *new std::set<const ThreadRecord*>;

bool IsLiveJoinable(const ThreadRecord* t) {
  std::lock_guard<std::mutex> g(joinableMutex);
  return joinableLive.count(t) != 0;
}

// Removes the record from the list; true when it was listed (the caller now
// owns it).
bool TakeJoinable(const ThreadRecord* t) {
  std::lock_guard<std::mutex> g(joinableMutex);
  return joinableLive.erase(t) != 0;
}

void* ThreadWrapper(void* p) {
  ThreadRecord* rec = static_cast<ThreadRecord*>(p);
  rec->start.Wait();  // the handle is stored before the routine runs
  uint32_t result = rec->routine(rec->argument);
  if (rec->detachState == 1) {
    delete rec;
  } else {
    rec->result = result;
    rec->done.Set();
  }
  return nullptr;
}
}  // namespace

int ThreadAttrInit(ThreadAttr* attr) {
  attr->detachState = 0;
  return 0;
}

int ThreadAttrSetDetached(ThreadAttr* attr, int state) {
  if (state != 0 && state != 1) return -1;
  attr->detachState = state;
  return 0;
}

int ThreadAttrDestroy(ThreadAttr*) { return 0; }

int ThreadCreate(ThreadHandle* out, const ThreadAttr* attr, ThreadRoutine routine, void* argument) {
  ThreadRecord* rec = new (std::nothrow) ThreadRecord{};
  if (!rec) return 1;
  rec->detachStatePtr = attr ? &attr->detachState : nullptr;
  rec->detachState = attr ? attr->detachState : 0;
  rec->routine = routine;
  rec->argument = argument;
  if (rec->detachState != 1) {
    std::lock_guard<std::mutex> g(joinableMutex);
    joinableLive.insert(rec);
  }
  if (pthread_create(&rec->os, nullptr, &ThreadWrapper, rec) != 0) {
    TakeJoinable(rec);
    delete rec;
    return 1;
  }
  if (rec->detachState == 1) pthread_detach(rec->os);
  *out = rec;
  rec->start.Set();
  return 0;
}

int ThreadWaitResult(ThreadHandle t, uint32_t* result) {
  if (!t || !IsLiveJoinable(t)) return -1;
  t->done.Wait();
  t->done.Set();  // a later join may wait again
  if (result) *result = t->result;
  return 0;
}

int ThreadJoin(ThreadHandle t, uint32_t* result) {
  if (!t || !TakeJoinable(t)) return -1;
  t->done.Wait();
  if (result) *result = t->result;
  pthread_join(t->os, nullptr);
  delete t;
  return 0;
}

int StartDetachedThread(ThreadHandle* out, ThreadRoutine routine, void* argument) {
  ThreadAttr attr;
  ThreadAttrInit(&attr);
  ThreadAttrSetDetached(&attr, 1);
  return ThreadCreate(out, &attr, routine, argument);
}

namespace {
struct RunnableStart {
  Runnable* runnable;
  void* argument;
};
uint32_t RunRunnable(void* p) {
  RunnableStart* s = static_cast<RunnableStart*>(p);
  uint32_t r = s->runnable->Run(s->argument);
  delete s;
  return r;
}
}  // namespace

int StartRunnable(Runnable* runnable, void* argument) {
  ThreadHandle t;
  auto* s = new RunnableStart{runnable, argument};
  if (StartDetachedThread(&t, &RunRunnable, s) != 0) delete s;
  return 0;
}

int MutexInit(Mutex* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);  // the owner may take it again
  int rc = pthread_mutex_init(&m->os, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}
int MutexDestroy(Mutex* m) { return pthread_mutex_destroy(&m->os); }
int MutexLock(Mutex* m) { return pthread_mutex_lock(&m->os); }
int MutexTryLock(Mutex* m) { return pthread_mutex_trylock(&m->os); }
int MutexUnlock(Mutex* m) { return pthread_mutex_unlock(&m->os); }

int CondInit(Cond* c) {
  c->signal = std::make_unique<platform::Event>(false, false);
  c->broadcast = std::make_unique<platform::Event>(true, false);
  c->countLock = std::make_unique<platform::Event>(false, true);
  c->waiters = 0;
  return 0;
}

int CondDestroy(Cond* c) {
  c->signal.reset();
  c->broadcast.reset();
  c->countLock.reset();
  return 0;
}

int CondSignal(Cond* c) {
  c->countLock->Wait();
  if (c->waiters > 0) {
    c->signal->Set();  // the woken waiter releases the count lock
  } else {
    c->countLock->Set();
  }
  return 0;
}

int CondBroadcast(Cond* c) {
  c->countLock->Wait();
  if (c->waiters > 0) {
    c->broadcast->Set();  // the last woken waiter releases the count lock
  } else {
    c->countLock->Set();
  }
  return 0;
}

namespace {
uint32_t MillisecondsUntil(const AbsTime* until) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t nowUs = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  int64_t untilUs = until->seconds * 1000000 + until->nanoseconds / 1000;
  int64_t ms = (untilUs - nowUs) / 1000;
  if (ms < 0) ms = 0;
  if (ms >= int64_t(platform::kInfinite)) ms = int64_t(platform::kInfinite) - 1;
  return uint32_t(ms);
}

// Takes a wake-up that was handed to this waiter. 0 signal, 1 broadcast.
void TakeWakeUp(Cond* c, int which) {
  int left = c->waiters.fetch_sub(1) - 1;
  if (which == 0) {
    c->countLock->Set();
  } else if (left == 0) {
    c->broadcast->Reset();
    c->countLock->Set();
  }
}

int CondWaitFor(Cond* c, Mutex* m, uint32_t timeoutMs) {
  c->countLock->Wait();
  ++c->waiters;
  c->countLock->Set();
  MutexUnlock(m);
  platform::Event* wakeups[2] = {c->signal.get(), c->broadcast.get()};
  int got = platform::WaitForAny(wakeups, 2, timeoutMs);
  int rc = 0;
  if (got == 0 || got == 1) {
    TakeWakeUp(c, got);
  } else {
    // Timed out. A signaller may hold the count lock for us at this very
    // moment, having set a wake-up we did not see yet: take whichever comes
    // first, so neither side waits for the other forever.
    platform::Event* either[3] = {c->countLock.get(), c->signal.get(), c->broadcast.get()};
    int which = platform::WaitForAny(either, 3, platform::kInfinite);
    if (which == 0) {
      c->waiters.fetch_sub(1);
      c->countLock->Set();
      rc = kTimedWaitTimeout;
    } else {
      TakeWakeUp(c, which - 1);
    }
  }
  MutexLock(m);
  return rc;
}
}  // namespace

int CondWait(Cond* c, Mutex* m) { return CondWaitFor(c, m, platform::kInfinite); }

int CondTimedWait(Cond* c, Mutex* m, const AbsTime* until) {
  return CondWaitFor(c, m, MillisecondsUntil(until));
}

RecursiveLock::RecursiveLock() {
  MutexInit(&mutex_);
  CondInit(&cond_);
}

RecursiveLock::~RecursiveLock() {
  CondDestroy(&cond_);
  MutexDestroy(&mutex_);
}

long RecursiveLock::CurrentThreadId() { return long(syscall(SYS_gettid)); }

void RecursiveLock::SetMode(int mode) {
  MutexLock(&mutex_);
  mode_ = mode;
  MutexUnlock(&mutex_);
  CondBroadcast(&cond_);
}

void RecursiveLock::Admit(long threadId) {
  MutexLock(&mutex_);
  admitted_.insert(threadId);
  MutexUnlock(&mutex_);
  CondBroadcast(&cond_);
}

void RecursiveLock::Lock() {
  long self = CurrentThreadId();
  MutexLock(&mutex_);
  for (;;) {
    bool admitted = mode_ == 0 || (mode_ == 1 && admitted_.count(self) != 0);
    if (!admitted || (owner_ != -1 && owner_ != self)) {
      CondWait(&cond_, &mutex_);
      continue;
    }
    break;
  }
  ++count_;
  owner_ = self;
  MutexUnlock(&mutex_);
}

void RecursiveLock::Unlock() {
  MutexLock(&mutex_);
  if (--count_ <= 0) {
    count_ = 0;
    owner_ = -1;
  }
  MutexUnlock(&mutex_);
  CondBroadcast(&cond_);
}

void LowerThreadPriority() {
  using namespace platform;
  switch (GetCurrentThreadPriority()) {
    case kPriorityTimeCritical: SetCurrentThreadPriority(kPriorityHighest); break;
    case kPriorityHighest: SetCurrentThreadPriority(kPriorityAboveNormal); break;
    case kPriorityAboveNormal: SetCurrentThreadPriority(kPriorityNormal); break;
    case kPriorityNormal: SetCurrentThreadPriority(kPriorityBelowNormal); break;
    case kPriorityBelowNormal: SetCurrentThreadPriority(kPriorityLowest); break;
    case kPriorityLowest: SetCurrentThreadPriority(kPriorityIdle); break;
    default: break;  // idle stays idle
  }
}

void RaiseThreadPriority() {
  using namespace platform;
  switch (GetCurrentThreadPriority()) {
    case kPriorityHighest: SetCurrentThreadPriority(kPriorityTimeCritical); break;
    case kPriorityAboveNormal: SetCurrentThreadPriority(kPriorityHighest); break;
    case kPriorityNormal: SetCurrentThreadPriority(kPriorityAboveNormal); break;
    case kPriorityBelowNormal: SetCurrentThreadPriority(kPriorityNormal); break;
    case kPriorityLowest: SetCurrentThreadPriority(kPriorityBelowNormal); break;
    case kPriorityIdle: SetCurrentThreadPriority(kPriorityBelowNormal); break;
    default: break;  // time-critical stays
  }
}
