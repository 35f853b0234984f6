#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/shared_event.h"
#include "platform/sync.h"

namespace platform {

namespace {

// The restart request is the one event of this registry another process may
// set. It is backed by a named semaphore that only this user can open (mode
// 0600); a watcher thread turns each post into a Set() of the in-process
// event. (The panel-sharing events are SharedEvents, shared_event.h.)
const char* const kCrossProcessNames[] = {"Global\\QuellvaneRestartDecoder"};

bool IsCrossProcess(const std::string& name) {
  for (const char* n : kCrossProcessNames)
    if (name == n) return true;
  return false;
}

class CrossProcessEvent : public Event {
 public:
  CrossProcessEvent(bool manual, bool initial, sem_t* sem) : Event(manual, initial), sem_(sem) {
    watcher_.Start([this]() { Watch(); }, 64 * 1024, "qv-namedevent");
  }
  // Never destroyed: named events live for the whole process.
  void Set() override { sem_post(sem_); }

 private:
  void Watch() {
    for (;;) {
      if (sem_wait(sem_) == 0) {
        Event::Set();
      } else if (errno != EINTR) {
        return;
      }
    }
  }
  sem_t* sem_;
  Thread watcher_;
};

std::mutex registryMutex;
std::map<std::string, Event*>& Registry() {
  static auto* registry = new std::map<std::string, Event*>();
  return *registry;
}

}  // namespace

Event* CreateNamedEvent(const std::string& name, bool manualReset, bool initiallySet) {
  std::lock_guard<std::mutex> g(registryMutex);
  auto& registry = Registry();
  auto it = registry.find(name);
  if (it != registry.end()) return it->second;
  Event* event = nullptr;
  if (IsCrossProcess(name)) {
    const std::string semName = PrivateSemaphoreName(name);
    sem_t* sem = sem_open(semName.c_str(), O_CREAT, S_IRUSR | S_IWUSR, 0);
    if (sem != SEM_FAILED && !SemaphoreIsPrivate(semName)) {
      // Another account could set or swallow the request: the event stays
      // within this process.
      std::fprintf(stderr,
                   "%s: the semaphore %s is not private to this user; requests from other processes "
                   "are not taken\n",
                   name.c_str(), semName.c_str());
      sem_close(sem);
      sem = SEM_FAILED;
    }
    if (sem != SEM_FAILED) {
      while (sem_trywait(sem) == 0) {
        // A request left over from an earlier run is not a request to this one.
      }
      event = new CrossProcessEvent(manualReset, initiallySet, sem);
    }
  }
  if (!event) event = new Event(manualReset, initiallySet);
  registry[name] = event;
  return event;
}

Event* OpenNamedEvent(const std::string& name) {
  std::lock_guard<std::mutex> g(registryMutex);
  auto& registry = Registry();
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : it->second;
}

}  // namespace platform
