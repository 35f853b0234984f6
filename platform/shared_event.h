// A named manual-reset event that processes of the same user share: one
// process sets it, another waits for it, resets it or looks whether it is
// set. Backed by a POSIX named semaphore that only this user may open (mode
// 0600; one that another account made, or that others may open, is not
// used). The name is per user and, when QUELLVANE_INSTANCE is set, per
// instance, as the restart request's is.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SharedEvent {
 public:
  // Opens the event of that name, creating it (set or not, as asked) when
  // no process holds it yet; an event that exists keeps its state. Null
  // when it cannot be opened privately.
  static std::unique_ptr<SharedEvent> Create(const std::string& name, bool initiallySet);
  ~SharedEvent();
  SharedEvent(const SharedEvent&) = delete;
  SharedEvent& operator=(const SharedEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet();
  // Waits up to timeoutMs for the event to be set; true when it is (the
  // event stays set).
  bool Wait(uint32_t timeoutMs);
  // Removes the name (events already open stay usable); tests clean up so.
  static void Unlink(const std::string& name);

 private:
  explicit SharedEvent(sem_t* sem) : sem_(sem) {}
  sem_t* sem_;
};

// The semaphore name of a shared event or request of this user (and
// instance): "/quellvane.<uid>[.<instance>].<base>", base being the name
// after any "Global\" prefix.
std::string PrivateSemaphoreName(const std::string& name);
// Whether the named semaphore belongs to this user and no one else may open it.
bool SemaphoreIsPrivate(const std::string& semName);

}  // namespace platform
