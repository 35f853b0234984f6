#include "platform/instance_slot.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace platform {

int TakeInstanceSlot(const std::string& kind) {
  static std::mutex lock;
  static int taken = -2;
  std::lock_guard<std::mutex> g(lock);
  if (taken != -2) return taken;
  taken = -1;
  for (int n = 0; n < 64; ++n) {
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return taken;
    // An abstract name (a leading NUL): it goes with the last socket bound to it.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = kind + "." + std::to_string(::getuid()) + "." + std::to_string(n);
    const size_t length = std::min(name.size(), sizeof a.sun_path - 2);
    std::memcpy(a.sun_path + 1, name.data(), length);
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), size) == 0) {
      // Kept open for the process's life: the number is held while it runs.
      taken = n;
      return taken;
    }
    ::close(s);
  }
  return taken;
}

}  // namespace platform
