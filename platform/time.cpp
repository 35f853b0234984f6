#include "platform/time.h"

#include <time.h>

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

bool PeriodicTimer::Start(uint32_t periodMs, Event* event) {
  if (running_.load() || periodMs == 0 || !event) return false;
  running_.store(true);
  stop_ = std::make_unique<Event>(true, false);
  thread_ = std::make_unique<Thread>();
  Event* stop = stop_.get();
  std::atomic<bool>* running = &running_;
  bool ok = thread_->Start(
      [periodMs, event, stop, running]() {
        // Absolute deadlines: a late wake-up shortens the next wait instead of
        // pushing every later tick back.
        struct timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (running->load()) {
          next.tv_nsec += long(periodMs % 1000) * 1000000L;
          next.tv_sec += periodMs / 1000;
          if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec += 1;
          }
          while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
          }
          if (!running->load() || stop->Wait(0)) break;
          event->Set();
        }
      },
      64 * 1024, "qv-timer");
  if (!ok) {
    running_.store(false);
    thread_.reset();
  }
  return ok;
}

void PeriodicTimer::Stop() {
  if (!thread_) return;
  running_.store(false);
  stop_->Set();
  thread_->Join();
  thread_.reset();
}

}  // namespace platform
