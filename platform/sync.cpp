#include "platform/sync.h"

#include <pthread.h>

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <vector>

namespace platform {

// A thread waiting on one or more events. A Set() hands its signal straight
// to an open waiter (auto-reset: the first one only, and the event stays
// clear), so one Set() of an auto-reset event releases exactly one thread.
struct Event::Waiter {
  std::mutex m;
  std::condition_variable cv;
  int fired = -1;  // index of the event that released it; -1 open; -2 closed
};

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), signalled_(initiallySet) {}
Event::~Event() = default;

bool Event::TryConsumeLocked() {
  if (!signalled_) return false;
  if (!manual_) signalled_ = false;
  return true;
}

void Event::Set() {
  std::lock_guard<std::mutex> g(mu_);
  if (manual_) signalled_ = true;
  for (auto& [w, index] : waiters_) {
    std::lock_guard<std::mutex> wg(w->m);
    if (w->fired != -1) continue;
    w->fired = index;
    w->cv.notify_one();
    if (!manual_) return;  // handed over: the event stays clear
  }
  signalled_ = true;
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  signalled_ = false;
}

bool Event::HasWaiters() {
  std::lock_guard<std::mutex> g(mu_);
  return !waiters_.empty();
}

void Event::Attach(Waiter* w, int index) { waiters_.push_back({w, index}); }
void Event::Detach(Waiter* w) {
  waiters_.remove_if([w](const std::pair<Waiter*, int>& a) { return a.first == w; });
}

bool Event::Wait(uint32_t timeoutMs) {
  Event* self = this;
  return WaitForAny(&self, 1, timeoutMs) == 0;
}

int WaitForAny(Event* const* events, int count, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool infinite = timeoutMs == kInfinite;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  Event::Waiter waiter;
  int attachedUpTo = 0;
  auto detachAll = [&]() {
    for (int i = 0; i < attachedUpTo; ++i) {
      if (!events[i]) continue;
      std::lock_guard<std::mutex> g(events[i]->mu_);
      events[i]->Detach(&waiter);
    }
  };
  // Check each event in order and attach to it under its own lock, so that a
  // Set() between the check and the attach cannot be missed.
  for (int i = 0; i < count; ++i) {
    if (!events[i]) continue;
    std::unique_lock<std::mutex> g(events[i]->mu_);
    int got = -1;
    {
      // Event lock, then waiter lock: the order Set() uses, so the check of an
      // earlier hand-over and the consumption of this event are one step.
      std::lock_guard<std::mutex> wg(waiter.m);
      if (waiter.fired >= 0) {
        got = waiter.fired;
      } else if (events[i]->TryConsumeLocked()) {
        got = i;
        waiter.fired = -2;  // no later hand-over
      }
    }
    if (got >= 0) {
      g.unlock();
      detachAll();
      return got;
    }
    events[i]->Attach(&waiter, i);
    attachedUpTo = i + 1;
  }
  // A look without a wait (time-out 0) neither blocks nor tells a watcher.
  const bool look = !infinite && timeoutMs == 0;
  // Outside every event's lock: a watcher may take locks of its own.
  for (int i = 0; i < count && !look; ++i)
    if (events[i])
      if (Event::WaitWatcher* w = events[i]->watcher_.load()) w->OnWait();
  int result;
  {
    std::unique_lock<std::mutex> lk(waiter.m);
    if (look) {
      // A set between the attach above and here has been handed over.
    } else if (infinite) {
      waiter.cv.wait(lk, [&] { return waiter.fired != -1; });
    } else {
      waiter.cv.wait_until(lk, deadline, [&] { return waiter.fired != -1; });
    }
    if (waiter.fired == -1) waiter.fired = -2;  // timed out: close before detaching
    result = waiter.fired >= 0 ? waiter.fired : kWaitTimeout;
  }
  detachAll();
  return result;
}

// ---------------------------------------------------------------------------

namespace {
struct ThreadStart {
  std::function<void()> fn;
  std::atomic<bool>* ended;
  Event* endedEvent;
  std::string name;
};

void* ThreadTrampoline(void* arg) {
  ThreadStart* start = static_cast<ThreadStart*>(arg);
  if (!start->name.empty()) SetCurrentThreadName(start->name.c_str());
  start->fn();
  start->ended->store(true);
  start->endedEvent->Set();
  delete start;
  return nullptr;
}

thread_local int currentPriority = kPriorityNormal;

int NiceFor(int priority) {
  switch (priority) {
    case kPriorityIdle: return 19;
    case kPriorityLowest: return 10;
    case kPriorityBelowNormal: return 5;
    case kPriorityNormal: return 0;
    case kPriorityAboveNormal: return -5;
    case kPriorityHighest: return -10;
    case kPriorityTimeCritical: return -15;
    default: return 0;
  }
}

std::vector<int> CpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// The CPUs the calling thread may spread over: the set it runs on, as the
// process restricted it (before the program started, or later) and as it
// was handed down from the thread that started this one. A thread that
// narrowed itself through SetCurrentThreadAffinity keeps numbering against
// the set it had before, so a saved mask restores it; a set changed from
// outside since (the process moved to other CPUs) is taken afresh.
struct ThreadCpus {
  std::vector<int> allowed;
  cpu_set_t lastSet;  // the set this thread last gave itself
  bool narrowed = false;
};
thread_local ThreadCpus threadCpus;

const std::vector<int>& AllowedCpus() {
  ThreadCpus& t = threadCpus;
  cpu_set_t current;
  CPU_ZERO(&current);
  if (pthread_getaffinity_np(pthread_self(), sizeof current, &current) != 0) {
    if (t.allowed.empty()) t.allowed.push_back(0);
    return t.allowed;
  }
  if (!t.narrowed || !CPU_EQUAL(&current, &t.lastSet)) {
    t.allowed = CpusOf(current);
    t.narrowed = false;
  }
  return t.allowed;
}

void NoteNarrowed(const cpu_set_t& set) {
  threadCpus.lastSet = set;
  threadCpus.narrowed = true;
}

}  // namespace

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> fn, size_t stackSize, const char* name) {
  if (started_) return false;
  endedEvent_ = std::make_unique<Event>(true, false);
  ended_.store(false);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) {
    if (stackSize < size_t(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stackSize);
  }
  auto* start = new ThreadStart{std::move(fn), &ended_, endedEvent_.get(), name ? name : ""};
  pthread_t t;
  int rc = pthread_create(&t, &attr, &ThreadTrampoline, start);
  pthread_attr_destroy(&attr);
  // The C library places the program's thread-local storage on the new
  // thread's stack: when that alone exceeds the requested size the thread
  // cannot start, so it starts with the default stack instead.
  if (rc == EINVAL && stackSize) rc = pthread_create(&t, nullptr, &ThreadTrampoline, start);
  if (rc != 0) {
    delete start;
    return false;
  }
  handle_ = static_cast<unsigned long>(t);
  started_ = true;
  return true;
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

bool Thread::WaitEnded(uint32_t timeoutMs) {
  if (!started_) return true;
  return endedEvent_->Wait(timeoutMs);
}

int GetCurrentThreadPriority() { return currentPriority; }

bool SetCurrentThreadPriority(int priority) {
  currentPriority = priority;
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority)) == 0;
}

int AllowedCpuCount() {
  int n = static_cast<int>(AllowedCpus().size());
  return n > 0 ? n : 1;
}

int CurrentCpuIndex() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  const std::vector<int>& cpus = AllowedCpus();
  for (size_t k = 0; k < cpus.size(); ++k)
    if (cpus[k] == cpu) return static_cast<int>(k);
  return -1;
}

uint64_t SetCurrentThreadAffinity(uint64_t mask) {
  const std::vector<int>& cpus = AllowedCpus();
  cpu_set_t current;
  CPU_ZERO(&current);
  if (pthread_getaffinity_np(pthread_self(), sizeof(current), &current) != 0) return 0;
  uint64_t previous = 0;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  int chosen = 0;
  for (size_t k = 0; k < cpus.size() && k < 64; ++k) {
    if (CPU_ISSET(cpus[k], &current)) previous |= uint64_t(1) << k;
    if (mask & (uint64_t(1) << k)) {
      CPU_SET(cpus[k], &wanted);
      ++chosen;
    }
  }
  if (chosen == 0) return 0;
  if (pthread_setaffinity_np(pthread_self(), sizeof(wanted), &wanted) != 0) return 0;
  NoteNarrowed(wanted);
  return previous;
}

void SetCurrentThreadName(const char* name) {
  const std::string shortName = std::string(name).substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
}

void SleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = long(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform
