#include "output/recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "platform/time.h"


std::FILE* OpenRecordingFile(const std::string& path, const char* what, std::string* why) {
  auto failed = [&](const std::string& reason) {
    LogConsole("%s: %s\n", what, reason.c_str());
    if (why) *why = reason;
    return static_cast<std::FILE*>(nullptr);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return failed("cannot open " + path + " (" + std::strerror(errno) + ")");
    return f;
  }
  bool told = false;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Writes wait for the reader from now on, as to a file.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      std::FILE* f = ::fdopen(fd, "wb");
      if (!f) ::close(fd);
      return f;
    }
    if (errno != ENXIO && errno != EINTR) return failed("cannot open " + path + " (" + std::strerror(errno) + ")");
    if (Out().OutputOpenAbandoned.load()) return failed("no reader opened the pipe " + path + "; given up");
    if (!told) {
      LogConsole("%s: waiting for a reader of the pipe %s\n", what, path.c_str());
      told = true;
    }
    platform::SleepMs(20);
  }
}
