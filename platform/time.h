// Millisecond clock, local time and the periodic event-setting timer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync.h"

namespace platform {

// 32-bit millisecond clock that wraps every 2^32 ms (monotonic source).
uint32_t TimeGetTime();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

// Sets an event every periodMs milliseconds, on absolute deadlines (no drift).
// One thread sleeps from deadline to deadline and does nothing else per
// period but the set; Stop wakes it at once.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  bool Start(uint32_t periodMs, Event* event);
  void Stop();
  bool Running() const { return running_.load(); }

 private:
  std::atomic<bool> running_{false};
  std::unique_ptr<Thread> thread_;
  std::mutex mu_;
  std::condition_variable stopped_;
};

}  // namespace platform
