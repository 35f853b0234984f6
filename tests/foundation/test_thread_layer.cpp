/*
 * Exercises the thread, mutex, condition and recursive lock wrappers with real threads. Each case
 * brings a second thread into a known state through an atomic flag or counter, adds a short sleep
 * so that it can enter its blocking call, and then checks what the main thread's next step
 * changes. Absolute deadlines come from one helper on the realtime clock. The time limits are tied
 * to the sleeps inside the helpers, so the two have to be changed together.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/thread_layer.h"
#include "platform/sync.h"

namespace {
// The argument travels as a pointer-sized integer and is cut to 32 bits, so the 77 given to
// ThreadCreate comes back as 77 from ThreadJoin.
uint32_t ReturnArgument(void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

std::atomic<int> detachedRan{0};
// Sets its flag only after 50 ms, so a join that waited for this thread would overrun the 40 ms
// limit checked below.
uint32_t SlowDetached(void*) {
  platform::SleepMs(50);
  detachedRan = 1;
  return 0;
}

// Carries whole seconds out of the nanoseconds: with tv_nsec at 950000000 and ms at 100, ns is
// 1050000000, which gives one more second and 50000000 ns.
AbsTime AbsFromNow(int64_t ms) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t ns = int64_t(now.tv_nsec) + ms * 1000000;
  return AbsTime{now.tv_sec + ns / 1000000000, ns % 1000000000};
}
}  // namespace

TEST(ThreadLayer, AttributesJoinAndDetachedThreads) {
  ThreadAttr attr;
  ThreadAttrInit(&attr);
  EXPECT_EQ(attr.detachState, 0);
  EXPECT_EQ(ThreadAttrSetDetached(&attr, 2), -1);
  EXPECT_EQ(attr.detachState, 0);  // unchanged

  ThreadHandle t;
  ASSERT_EQ(ThreadCreate(&t, &attr, &ReturnArgument, reinterpret_cast<void*>(uintptr_t(77))), 0);
  uint32_t result = 0;
  EXPECT_EQ(ThreadJoin(t, &result), 0);
  EXPECT_EQ(result, 77u);
  EXPECT_EQ(ThreadAttrDestroy(&attr), 0);

  detachedRan = 0;
  ThreadHandle d;
  ASSERT_EQ(StartDetachedThread(&d, &SlowDetached, nullptr), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ThreadJoin(d, nullptr), -1);  // does not wait
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  while (!detachedRan.load()) platform::SleepMs(5);
  platform::SleepMs(10);  // let the detached thread free its record
  // Its handle now names freed memory: a join still answers -1 without
  // touching it (checked under AddressSanitizer), and so does a second join
  // of a joinable thread.
  EXPECT_EQ(ThreadJoin(d, nullptr), -1);
  EXPECT_EQ(ThreadJoin(t, nullptr), -1);
}

TEST(ThreadLayer, TimedWaitInThePastTimesOutWithTheMutexHeld) {
  Mutex m;
  Cond c;
  MutexInit(&m);
  CondInit(&c);
  MutexLock(&m);
  AbsTime past = AbsFromNow(-1000);
  EXPECT_EQ(CondTimedWait(&c, &m, &past), kTimedWaitTimeout);
  bool otherGot = true;
  // The try comes from another thread because only a thread that does not own the mutex can show
  // that it is held. otherGot starts as true, so the check fails unless the try really ran and was
  // refused.
  std::thread t([&] { otherGot = MutexTryLock(&m) == 0; });
  t.join();
  EXPECT_FALSE(otherGot);  // still ours
  MutexUnlock(&m);
  CondDestroy(&c);
  MutexDestroy(&m);
}

TEST(ThreadLayer, BroadcastWakesAllAndASignalWithNoWaiterIsLost) {
  Mutex m;
  Cond c;
  MutexInit(&m);
  CondInit(&c);
  CondSignal(&c);  // nobody waits: lost

  MutexLock(&m);
  AbsTime soon = AbsFromNow(100);
  EXPECT_EQ(CondTimedWait(&c, &m, &soon), kTimedWaitTimeout);  // not woken by the lost signal
  MutexUnlock(&m);

  std::atomic<int> woken{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      MutexLock(&m);
      waiting++;
      // Ten seconds bounds the damage of a missed broadcast: the waiter then returns with a
      // timeout and woken stays below 3, instead of join hanging.
      AbsTime later = AbsFromNow(10000);
      if (CondTimedWait(&c, &m, &later) == 0) woken++;
      MutexUnlock(&m);
    });
  while (waiting.load() < 3) platform::SleepMs(1);
  MutexLock(&m);  // every waiter is inside its wait once it released the mutex
  MutexUnlock(&m);
  platform::SleepMs(20);
  CondBroadcast(&c);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 3);

  // The condition is usable again: one signal wakes one waiter.
  std::thread one([&] {
    MutexLock(&m);
    // The counter still holds 3 from the waiters above, so a different value is needed to tell
    // that this thread has the mutex.
    waiting = 10;
    CondWait(&c, &m);
    MutexUnlock(&m);
  });
  while (waiting.load() != 10) platform::SleepMs(1);
  MutexLock(&m);
  MutexUnlock(&m);
  platform::SleepMs(20);
  CondSignal(&c);
  one.join();
  CondDestroy(&c);
  MutexDestroy(&m);
}

TEST(ThreadLayer, RecursiveLockIsReleasedOnlyByTheLastUnlock) {
  RecursiveLock lock;
  lock.Lock();
  lock.Lock();
  std::atomic<int> otherHas{0};
  std::thread other([&] {
    lock.Lock();
    otherHas = 1;
    lock.Unlock();
  });
  platform::SleepMs(50);
  EXPECT_EQ(otherHas.load(), 0);
  lock.Unlock();
  platform::SleepMs(50);
  EXPECT_EQ(otherHas.load(), 0);  // one level still held
  lock.Unlock();
  other.join();
  EXPECT_EQ(otherHas.load(), 1);
}

TEST(ThreadLayer, RecursiveLockAdmissionMode) {
  RecursiveLock lock;
  // In mode 1 a free lock is not enough: Lock blocks until the thread's own id has been passed to
  // Admit.
  lock.SetMode(1);
  std::atomic<int> got{0};
  std::atomic<long> otherId{0};
  std::thread other([&] {
    // Published before Lock, because the main thread needs the id to admit a thread that is
    // already blocked.
    otherId = RecursiveLock::CurrentThreadId();
    lock.Lock();  // waits until admitted
    got = 1;
    lock.Unlock();
  });
  while (otherId.load() == 0) platform::SleepMs(1);
  platform::SleepMs(30);
  EXPECT_EQ(got.load(), 0);
  lock.Admit(otherId.load());
  other.join();
  EXPECT_EQ(got.load(), 1);
}

TEST(ThreadLayer, PrioritySteps) {
  // Runs in a thread of its own, so the lowered priority ends with it and does not stay with the
  // test runner.
  std::thread t([] {
    platform::SetCurrentThreadPriority(platform::kPriorityNormal);
    LowerThreadPriority();
    EXPECT_EQ(platform::GetCurrentThreadPriority(), platform::kPriorityBelowNormal);
    LowerThreadPriority();
    LowerThreadPriority();
    EXPECT_EQ(platform::GetCurrentThreadPriority(), platform::kPriorityIdle);
    LowerThreadPriority();
    EXPECT_EQ(platform::GetCurrentThreadPriority(), platform::kPriorityIdle);
    RaiseThreadPriority();
    EXPECT_EQ(platform::GetCurrentThreadPriority(), platform::kPriorityBelowNormal);
  });
  t.join();
}
