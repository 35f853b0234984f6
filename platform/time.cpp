#include "platform/time.h"

#include "platform/test_hooks.h"

#include <time.h>

#include <chrono>

namespace platform {

namespace {
std::atomic<uint32_t> clockOffset{0};
std::atomic<LocalTime (*)()> localTimeSource{nullptr};
}  // namespace

uint32_t TimeGetTime() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms) + clockOffset.load(std::memory_order_relaxed);
}

void SetClockOffsetForTest(uint32_t offset) { clockOffset.store(offset); }

LocalTime GetLocalTime() {
  if (auto source = localTimeSource.load()) return source();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     int(ts.tv_nsec / 1000000)};
}

void SetLocalTimeSourceForTest(LocalTime (*source)()) { localTimeSource.store(source); }

PeriodicTimer::~PeriodicTimer() { Stop(); }

bool PeriodicTimer::Start(uint32_t periodMs, Event* event, bool onDemand) {
  if (running_.load() || periodMs == 0 || !event) return false;
  running_.store(true);
  event_ = event;
  waited_.store(false);
  parked_.store(false);
  if (onDemand) event->SetWaitWatcher(this);
  thread_ = std::make_unique<Thread>();
  bool ok = thread_->Start(
      [this, periodMs, event, onDemand]() {
        // Absolute deadlines: a late wake-up shortens the next wait instead of
        // pushing every later tick back. The steady clock is CLOCK_MONOTONIC.
        using Clock = std::chrono::steady_clock;
        const Clock::duration period = std::chrono::milliseconds(periodMs);
        Clock::time_point next = Clock::now();
        int unwanted = 0;  // periods in a row in which nobody waited
        std::unique_lock<std::mutex> lk(mu_);
        while (running_.load()) {
          next += period;
          if (stopped_.wait_until(lk, next, [this] { return !running_.load(); })) break;
          lk.unlock();
          event->Set();
          if (onDemand) {
            // Cleared before the look, so that a wait that begins after the
            // look is seen below (it stores waited_ before it reads parked_).
            const bool waited = waited_.exchange(false);
            unwanted = waited || event->HasWaiters() ? 0 : unwanted + 1;
          }
          lk.lock();
          if (unwanted < 2) continue;
          parked_.store(true);
          wanted_.wait(lk, [this] { return waited_.load() || !running_.load(); });
          parked_.store(false);
          waited_.store(false);
          unwanted = 0;
          next = Clock::now();
        }
      },
      64 * 1024, "qv-timer");
  if (!ok) {
    if (onDemand) event->SetWaitWatcher(nullptr);
    running_.store(false);
    thread_.reset();
  }
  return ok;
}

void PeriodicTimer::OnWait() {
  // Stored before parked_ is read, as the timer stores parked_ before it
  // reads waited_: one of the two sees the other.
  waited_.store(true);
  if (parked_.load()) {
    std::lock_guard<std::mutex> g(mu_);
    wanted_.notify_one();
  }
}

void PeriodicTimer::Stop() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    running_.store(false);
  }
  stopped_.notify_all();
  wanted_.notify_all();
  thread_->Join();
  thread_.reset();
  if (event_) event_->SetWaitWatcher(nullptr);
  parked_.store(false);
}

}  // namespace platform
