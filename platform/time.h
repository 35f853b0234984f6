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
//
// On demand, the timer sets the event only while threads wait on it: after
// two periods in which nobody waited it sets the event once more (a wait
// that comes later finds that set, as it would any set nobody took) and
// sleeps until a thread blocks on the event; the first set after that comes
// one period later, and the deadlines run from there. A waiter sees the same
// ticks either way; an idle process is not woken a thousand times a second.
// The event must not get another watcher while the timer runs.
class PeriodicTimer : private Event::WaitWatcher {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  bool Start(uint32_t periodMs, Event* event, bool onDemand = false);
  void Stop();
  bool Running() const { return running_.load(); }
  // On demand: whether it sleeps for want of a waiter.
  bool Parked() const { return parked_.load(); }

 private:
  void OnWait() override;

  std::atomic<bool> running_{false};
  std::unique_ptr<Thread> thread_;
  Event* event_ = nullptr;
  std::mutex mu_;
  std::condition_variable stopped_;
  std::condition_variable wanted_;
  std::atomic<bool> parked_{false};
  std::atomic<bool> waited_{false};  // a thread blocked on the event since the timer last looked
};

}  // namespace platform
