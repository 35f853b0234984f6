#include "platform/shared_event.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace platform {

std::string PrivateSemaphoreName(const std::string& name) {
  const size_t slash = name.find('\\');
  const std::string given = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string base;
  for (char c : given)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') base += c;
  std::string instance;
  if (const char* v = std::getenv("QUELLVANE_INSTANCE")) {
    for (const char* c = v; *c && instance.size() < 32; ++c)
      if (std::isalnum(static_cast<unsigned char>(*c))) instance += *c;
  }
  return "/quellvane." + std::to_string(getuid()) + (instance.empty() ? "" : "." + instance) + "." +
         base.substr(0, 128);
}

bool SemaphoreIsPrivate(const std::string& semName) {
  // Names are predictable: another account may have made one first, with a
  // mode that lets others set or take it. The file system shows both.
  struct stat st;
  const std::string file = "/dev/shm/sem." + semName.substr(1);
  if (::stat(file.c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::unique_ptr<SharedEvent> SharedEvent::Create(const std::string& name, bool initiallySet) {
  const std::string semName = PrivateSemaphoreName(name);
  sem_t* sem = sem_open(semName.c_str(), O_CREAT, S_IRUSR | S_IWUSR, initiallySet ? 1u : 0u);
  if (sem == SEM_FAILED) return nullptr;
  if (!SemaphoreIsPrivate(semName)) {
    sem_close(sem);
    return nullptr;
  }
  return std::unique_ptr<SharedEvent>(new SharedEvent(sem));
}

SharedEvent::~SharedEvent() { sem_close(sem_); }

void SharedEvent::Set() {
  // Set means a count above 0; a second set of a set event changes nothing
  // (two processes setting at once may leave a count of 2, which Reset
  // clears as well).
  int value = 0;
  if (sem_getvalue(sem_, &value) == 0 && value > 0) return;
  sem_post(sem_);
}

void SharedEvent::Reset() {
  while (sem_trywait(sem_) == 0) {
  }
}

bool SharedEvent::IsSet() {
  int value = 0;
  return sem_getvalue(sem_, &value) == 0 && value > 0;
}

bool SharedEvent::Wait(uint32_t timeoutMs) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) == 0) {
      sem_post(sem_);  // manual reset: waiting leaves it set
      return true;
    }
    if (errno != EINTR) return false;
  }
}

void SharedEvent::Unlink(const std::string& name) { sem_unlink(PrivateSemaphoreName(name).c_str()); }

}  // namespace platform
