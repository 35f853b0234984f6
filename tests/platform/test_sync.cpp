#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/time.h"

using namespace platform;

TEST(Event, SetWithNoWaiterStaysSignalledUntilOneWaitConsumesIt) {
  Event autoEvent(false, false);
  autoEvent.Set();
  EXPECT_TRUE(autoEvent.Wait(0));
  EXPECT_FALSE(autoEvent.Wait(0));  // consumed

  Event manual(true, false);
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

TEST(Event, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoWaiters) {
  Event e(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (e.Wait(2000)) released++;
    });
  SleepMs(100);  // both are waiting
  e.Set();
  SleepMs(200);
  EXPECT_EQ(released.load(), 1);
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_FALSE(e.Wait(0));  // both sets were consumed by the waiters
}

TEST(Event, ManualResetSetReleasesEveryWaiter) {
  Event e(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (e.Wait(5000)) released++;
    });
  SleepMs(50);
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
}

TEST(Event, WaitForAnyReturnsTheIndexOrTimeout) {
  Event a(false, false), b(false, false), c(true, false);
  Event* events[3] = {&a, &b, &c};
  EXPECT_EQ(WaitForAny(events, 3, 10), kWaitTimeout);
  b.Set();
  EXPECT_EQ(WaitForAny(events, 3, 0), 1);
  a.Set();
  c.Set();
  EXPECT_EQ(WaitForAny(events, 3, 0), 0);  // lowest index first
  EXPECT_EQ(WaitForAny(events, 3, 0), 2);
  EXPECT_EQ(WaitForAny(events, 3, 0), 2);  // manual stays set

  c.Reset();
  std::thread setter([&] {
    SleepMs(50);
    b.Set();
  });
  EXPECT_EQ(WaitForAny(events, 3, 5000), 1);
  setter.join();
  EXPECT_FALSE(b.Wait(0));
}

TEST(Event, ManySetsAndWaitersLoseNoSignal) {
  // Every Set of an auto-reset event with a waiter present is taken by
  // exactly one waiter; with 4 waiters and 4000 sets spaced so that a waiter
  // is always present, each set is counted once.
  Event e(false, false);
  Event done(true, false);
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      Event* both[2] = {&e, &done};
      while (WaitForAny(both, 2, kInfinite) == 0) taken++;
    });
  for (int i = 0; i < 4000; ++i) {
    while (taken.load() < i) std::this_thread::yield();
    e.Set();
  }
  while (taken.load() < 4000) std::this_thread::yield();
  done.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), 4000);
}

TEST(CriticalSection, TryEnterFailsFromASecondThreadAndIsRecursiveForTheOwner) {
  CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // owner again
  bool other = true;
  std::thread t([&] { other = cs.TryEnter(); });
  t.join();
  EXPECT_FALSE(other);
  cs.Leave();
  cs.Leave();
  std::thread t2([&] {
    other = cs.TryEnter();
    if (other) cs.Leave();
  });
  t2.join();
  EXPECT_TRUE(other);
}

TEST(Thread, RunsWithAStackSizeAndReportsItsEnd) {
  Thread t;
  std::atomic<int> ran{0};
  ASSERT_TRUE(t.Start([&] { ran = 1; }, 256 * 1024, "test"));
  EXPECT_TRUE(t.WaitEnded(5000));
  t.Join();
  EXPECT_EQ(ran.load(), 1);
}

// Thread-local storage larger than a requested stack: the thread still
// starts (with the default stack), since a thread that silently never runs
// leaves timers without ticks and requests unheard.
thread_local unsigned char largeThreadLocal[256 * 1024];

TEST(Thread, StartsWhenThreadLocalStorageExceedsTheRequestedStack) {
  Thread t;
  std::atomic<int> ran{0};
  ASSERT_TRUE(t.Start(
      [&] {
        largeThreadLocal[sizeof largeThreadLocal - 1] = 1;
        ran = largeThreadLocal[sizeof largeThreadLocal - 1];
      },
      64 * 1024, "test"));
  EXPECT_TRUE(t.WaitEnded(5000));
  t.Join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(Thread, PriorityIsRecordedAndAffinityStaysWithinTheAllowedSet) {
  std::thread t([] {
    SetCurrentThreadPriority(kPriorityBelowNormal);
    EXPECT_EQ(GetCurrentThreadPriority(), kPriorityBelowNormal);
    int n = AllowedCpuCount();
    EXPECT_GE(n, 1);
    // Ask for CPU 0 of the allowed set and then for a CPU that does not exist
    // (which must be refused rather than spin or fail silently).
    uint64_t previous = SetCurrentThreadAffinity(1);
    EXPECT_NE(previous, 0u);
    // Pinned to one CPU, the thread still numbers against the process's
    // whole set, so the saved mask restores it.
    EXPECT_EQ(AllowedCpuCount(), n);
    // The CPU it runs on is the one asked for, in the same numbering.
    EXPECT_EQ(CurrentCpuIndex(), 0);
    if (n >= 2) {
      EXPECT_EQ(SetCurrentThreadAffinity(2), 1u);
      EXPECT_EQ(CurrentCpuIndex(), 1);
      EXPECT_EQ(SetCurrentThreadAffinity(1), 2u);
    }
    EXPECT_EQ(SetCurrentThreadAffinity(previous), 1u);
    EXPECT_EQ(SetCurrentThreadAffinity(previous), previous);
    if (n < 64) {
      EXPECT_EQ(SetCurrentThreadAffinity(uint64_t(1) << 63), 0u);
    }
    SetCurrentThreadAffinity(previous);
  });
  t.join();
}

// A process narrowed to fewer CPUs after it started (as a benchmark limits
// itself) keeps its threads inside them: the count and the positions name
// the narrowed set, for the thread itself and for threads it starts. The
// set is the last two CPUs, or the last one where only two are allowed, so
// that its positions are not the CPUs' numbers (threads share a CPU, so one
// is enough). Only a process allowed CPU 0 alone has no such set.
TEST(Thread, AffinityStaysWithinASetNarrowedAfterStart) {
  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &before)) cpus.push_back(c);
  ASSERT_FALSE(cpus.empty());
  const std::vector<int> set(cpus.size() >= 3 ? cpus.end() - 2 : cpus.end() - 1, cpus.end());
  if (set == std::vector<int>{0})
    GTEST_SKIP() << "only CPU 0 is allowed: no set whose positions differ from the CPUs' numbers";
  const int n = int(set.size());
  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  for (int c : set) CPU_SET(c, &narrowed);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof narrowed, &narrowed), 0);
  auto runsOn = [] {
    cpu_set_t now;
    pthread_getaffinity_np(pthread_self(), sizeof now, &now);
    std::vector<int> on;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &now)) on.push_back(c);
    return on;
  };
  EXPECT_EQ(AllowedCpuCount(), n);
  std::vector<int> pinned, refused, restored;
  std::thread t([&] {
    EXPECT_EQ(AllowedCpuCount(), n);
    // The set's last position, then one past it.
    const uint64_t previous = SetCurrentThreadAffinity(uint64_t(1) << (n - 1));
    EXPECT_EQ(previous, (uint64_t(1) << n) - 1);
    pinned = runsOn();
    EXPECT_EQ(SetCurrentThreadAffinity(uint64_t(1) << n), 0u);  // no such CPU
    refused = runsOn();
    SetCurrentThreadAffinity(previous);
    restored = runsOn();
  });
  t.join();
  EXPECT_EQ(pinned, std::vector<int>{set.back()});
  EXPECT_EQ(refused, std::vector<int>{set.back()});
  EXPECT_EQ(restored, set);
  // Widened again from outside, the thread numbers against the whole set.
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof before, &before), 0);
  EXPECT_EQ(AllowedCpuCount(), int(cpus.size()));
}

TEST(NamedEvent, SameNameIsTheSameEvent) {
  Event* a = CreateNamedEvent("Global\\TestEventA", false, false);
  EXPECT_EQ(CreateNamedEvent("Global\\TestEventA", false, false), a);
  EXPECT_EQ(OpenNamedEvent("Global\\TestEventA"), a);
  EXPECT_EQ(OpenNamedEvent("Global\\NoSuchEvent"), nullptr);
}

TEST(NamedEvent, RestartRequestIsDeliveredThroughTheUserSemaphore) {
  // An instance of its own, so that other processes of this account that
  // hold the same event cannot take the request.
  setenv("QUELLVANE_INSTANCE", ("test" + std::to_string(getpid())).c_str(), 1);
  Event* restart = CreateNamedEvent("Global\\QuellvaneRestartDecoder", false, false);
  ASSERT_NE(restart, nullptr);
  EXPECT_FALSE(restart->Wait(0));
  restart->Set();
  EXPECT_TRUE(restart->Wait(5000));
  EXPECT_FALSE(restart->Wait(50));
  sem_unlink(("/quellvane." + std::to_string(getuid()) + ".test" + std::to_string(getpid()) +
              ".QuellvaneRestartDecoder").c_str());
}

TEST(NamedEvent, RestartSemaphoreMadeOpenToOthersBeforehandIsNotUsed) {
  // Someone made the semaphore first, open to every account: the restart
  // event then works inside the process only, so a post from outside does
  // not set it. Run in a fresh process (the event registry is per process).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string instance = "squat" + std::to_string(getpid());
        setenv("QUELLVANE_INSTANCE", instance.c_str(), 1);
        const std::string semName =
            "/quellvane." + std::to_string(getuid()) + "." + instance + ".QuellvaneRestartDecoder";
        mode_t old = umask(0);
        sem_t* squatter = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0666, 0);
        umask(old);
        if (squatter == SEM_FAILED) std::exit(2);
        Event* restart = CreateNamedEvent("Global\\QuellvaneRestartDecoder", false, false);
        sem_post(squatter);  // another account's request
        bool outsideSet = restart->Wait(300);
        restart->Set();
        bool insideSet = restart->Wait(1000);
        int semValue = -1;
        sem_getvalue(squatter, &semValue);
        sem_unlink(semName.c_str());
        std::exit(!outsideSet && insideSet && semValue == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "not private to this user");
}
