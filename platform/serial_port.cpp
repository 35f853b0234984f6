#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/time.h"

namespace platform {

namespace {

// Milliseconds left until deadline on the wrapping clock (0 when passed).
int Remaining(uint32_t deadline) {
  const int32_t left = int32_t(deadline - TimeGetTime());
  return left > 0 ? left : 0;
}

// Waits for the descriptor to become readable or writable; false on a
// time-out or an error.
bool PollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return (p.revents & events) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

int SerialPort::Open(const std::string& device, speed_t baud, const SerialTimeouts& timeouts) {
  Close();
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kOpenFailed;
  // Not shared: a second open of the device is refused while we hold it.
  // The terminal's exclusive mode keeps other programs out, but not the
  // superuser; the lock on the device keeps out every opener that takes it
  // (each of our ports does), the superuser too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return kOpenFailed;
  }
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return kGetSettingsFailed;
  }
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  raw.c_iflag &= ~(IXON | IXOFF | IXANY);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::cfsetispeed(&raw, baud);
  ::cfsetospeed(&raw, baud);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return kSetSettingsFailed;
  }
  // DTR and RTS on; a device without modem lines (a pseudo-terminal) has
  // none to set.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
  if (::tcflush(fd, TCIOFLUSH) != 0) {
    ::tcsetattr(fd, TCSANOW, &saved);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return kPurgeFailed;
  }
  fd_ = fd;
  saved_ = saved;
  timeouts_ = timeouts;
  return kOpened;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

bool SerialPort::WaitOutputDrained(uint32_t maxMs) {
  if (fd_ < 0) return false;
  const uint32_t deadline = TimeGetTime() + maxMs;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
    if (queued <= 0) return true;
    if (Remaining(deadline) == 0) return false;
    SleepMs(1);
  }
}

bool SerialPort::PurgeInput() { return fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) == 0; }

int SerialPort::Write(const uint8_t* bytes, size_t count) {
  if (fd_ < 0) return -1;
  const uint32_t deadline =
      TimeGetTime() + timeouts_.writeMultiplierMs * uint32_t(count) + timeouts_.writeConstantMs;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return -1;
    if (!PollFor(fd_, POLLOUT, Remaining(deadline))) break;
  }
  return int(done);
}

int SerialPort::Read(uint8_t* bytes, size_t count) {
  if (fd_ < 0) return -1;
  const uint32_t deadline = TimeGetTime() + timeouts_.readMultiplierMs * uint32_t(count) + timeouts_.readConstantMs;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, bytes + done, count - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return done > 0 ? int(done) : -1;
    // Nothing waiting: wait for the next byte within the total time-out
    // and, once bytes came, within the interval between bytes.
    int wait = Remaining(deadline);
    if (done > 0 && timeouts_.readIntervalMs > 0 && wait > int(timeouts_.readIntervalMs))
      wait = int(timeouts_.readIntervalMs);
    if (wait == 0 || !PollFor(fd_, POLLIN, wait)) break;
  }
  return int(done);
}

}  // namespace platform
