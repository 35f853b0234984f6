/*
 * Lets the program reach WAN card devices in two ways: through local device files, which can be
 * opened and closed but refuse every transfer, or through a process at the other end of a Unix
 * socket. In the socket case each method packs its arguments into one message, and a shared
 * exchange step connects if needed, sends it and waits for the single answer. The serving loop
 * does the reverse: it unpacks a message, calls a real driver and sends back the result. Both ends
 * must agree on the header layout and the block limit, and calls on one connection run strictly
 * one after another.
 */
#include "platform/wan_device.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

namespace {

class DeviceFileDriver : public WanDriver {
 public:
  explicit DeviceFileDriver(std::function<std::string(const std::string&)> resolve) : resolve_(std::move(resolve)) {}
  ~DeviceFileDriver() override {
    // Handles the caller never closed are released here.
    for (int fd : open_) ::close(fd);
  }
  int Open(const std::string& name) override {
    const std::string path = resolve_ ? resolve_(name) : "";
    if (path.empty()) return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_SYNC);
    if (fd < 0) return -1;
    // The resolver and the open run before the lock is taken, so a slow device does not hold up
    // other threads; the lock guards only the set.
    std::lock_guard<std::mutex> g(mu_);
    open_.insert(fd);
    return fd;
  }
  void Close(int handle) override {
    std::lock_guard<std::mutex> g(mu_);
    // Only a descriptor still in the set is closed. A second Close of the same handle does
    // nothing, so it cannot hit an unrelated file that has since been given the same number.
    if (open_.erase(handle)) ::close(handle);
  }
  // No Linux driver speaks the card's control protocol.
  bool Control(int, uint32_t, uint8_t*, size_t) override { return Unsupported(); }
  bool Read(int, uint8_t*, size_t) override { return Unsupported(); }
  bool Write(int, const uint8_t*, size_t) override { return Unsupported(); }

 private:
  static bool Unsupported() {
    errno = ENOTTY;
    return false;
  }
  std::function<std::string(const std::string&)> resolve_;
  std::mutex mu_;
  std::set<int> open_;
};

// The socket driver's messages. A call: the operation (1 byte), the handle
// (32-bit), the control code (32-bit), a size (32-bit), then the bytes: the
// device name (open), the buffer (control, write) or none (read, whose size
// is that of the reader's buffer). Its answer: success (1 byte), a value
// (32-bit: the handle of an open), then the bytes: the buffer as the call
// left it (control) or the block read (read, at most size bytes). Fields are
// in the machine's byte order: both ends are on one machine.
enum WanOp : uint8_t { kWanOpOpen = 1, kWanOpClose, kWanOpControl, kWanOpRead, kWanOpWrite };
// 1 + 4 + 4 + 4 bytes, unpadded: the operation is at offset 0, the handle at 1, the code at 5 and
// the size at 9.
constexpr size_t kCallHeader = 13;
constexpr size_t kAnswerHeader = 5;
constexpr uint32_t kLargestBlock = 65536;

struct Call {
  uint8_t op = 0;
  int32_t handle = -1;
  uint32_t code = 0;
  uint32_t size = 0;
};

void Put32(std::vector<uint8_t>* m, uint32_t v) {
  const size_t at = m->size();
  m->resize(at + 4);
  std::memcpy(m->data() + at, &v, 4);
}
// Copies instead of casting because the fields start at odd offsets such as 1 and 5, where a
// 32-bit load may be misaligned.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

class SocketDriver : public WanDriver {
 public:
  explicit SocketDriver(std::string path) : path_(std::move(path)) {}
  ~SocketDriver() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int Open(const std::string& name) override {
    int32_t handle = -1;
    std::vector<uint8_t> none;
    if (!Exchange({kWanOpOpen, -1, 0, uint32_t(name.size())}, reinterpret_cast<const uint8_t*>(name.data()),
                  &handle, &none))
      return -1;
    return handle < 0 ? -1 : handle;
  }
  void Close(int handle) override {
    int32_t value;
    std::vector<uint8_t> none;
    Exchange({kWanOpClose, handle, 0, 0}, nullptr, &value, &none);
  }
  bool Control(int handle, uint32_t code, uint8_t* buffer, size_t size) override {
    int32_t value;
    std::vector<uint8_t> answer;
    // On failure the caller's buffer is left as it was; it is overwritten only after a successful
    // answer of exactly the same size.
    if (size > kLargestBlock || !Exchange({kWanOpControl, handle, code, uint32_t(size)}, buffer, &value, &answer))
      return false;
    if (answer.size() != size) return Malformed();
    std::memcpy(buffer, answer.data(), size);
    return true;
  }
  bool Read(int handle, uint8_t* buffer, size_t size) override {
    int32_t value;
    std::vector<uint8_t> answer;
    // A larger buffer is not an error: with size 100000, 65536 bytes are asked for and the rest of
    // the buffer stays untouched.
    const uint32_t asked = uint32_t(std::min<size_t>(size, kLargestBlock));
    if (!Exchange({kWanOpRead, handle, 0, asked}, nullptr, &value, &answer)) return false;
    // Must come before the copy, as the other end decides the answer's length.
    if (answer.size() > asked) return Malformed();
    std::memcpy(buffer, answer.data(), answer.size());
    return true;
  }
  bool Write(int handle, const uint8_t* buffer, size_t size) override {
    int32_t value;
    std::vector<uint8_t> none;
    return size <= kLargestBlock && Exchange({kWanOpWrite, handle, 0, uint32_t(size)}, buffer, &value, &none);
  }

 private:
  static bool Malformed() {
    errno = EPROTO;
    return false;
  }
  bool Connect() {
    if (fd_ >= 0) return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed structure still ends it with a
    // null byte.
    if (path_.empty() || path_.size() >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    // Sequenced packets keep message boundaries: one send matches one receive, so no length prefix
    // or reassembly is needed.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    // Set only once connected, so a failed attempt leaves -1 and the next call tries again.
    fd_ = fd;
    return true;
  }
  // Sends the call with its bytes (call.size of them for open, control and
  // write) and takes its answer: success, the value and the answer's bytes.
  bool Exchange(const Call& call, const uint8_t* bytes, int32_t* value, std::vector<uint8_t>* answer) {
    // Held from send to receive, so that no other thread can take this call's answer. Connect and
    // Lost rely on it too, as they change fd_.
    std::lock_guard<std::mutex> g(mu_);
    if (!Connect()) return false;
    std::vector<uint8_t> m{call.op};
    Put32(&m, uint32_t(call.handle));
    Put32(&m, call.code);
    Put32(&m, call.size);
    if (call.op != kWanOpRead && bytes) m.insert(m.end(), bytes, bytes + call.size);
    if (::send(fd_, m.data(), m.size(), MSG_NOSIGNAL) != ssize_t(m.size())) return Lost();
    // One byte more than the largest valid answer: an oversized one then shows up as 65537 bytes
    // instead of being cut to a length that looks valid.
    std::vector<uint8_t> in(kAnswerHeader + kLargestBlock + 1);
    const ssize_t n = ::recv(fd_, in.data(), in.size(), 0);
    // Covers an error or timeout (-1), a closed peer (0) and an answer too short for its header.
    if (n < ssize_t(kAnswerHeader)) return Lost();
    *value = int32_t(Get32(&in[1]));
    answer->assign(in.begin() + kAnswerHeader, in.begin() + n);
    // A refused call returns false but keeps the connection, unlike the failures that go through
    // Lost.
    return in[0] == 1;
  }
  // The connection is of no further use (a late answer would be taken for
  // the next call's): the next call connects again.
  bool Lost() {
    // Saved first, since close may change errno.
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    errno = e ? e : EPROTO;
    return false;
  }

  std::string path_;
  std::mutex mu_;
  int fd_ = -1;
};

}  // namespace

void ServeWanDriverCalls(int fd, WanDriver& driver) {
  std::vector<uint8_t> in(kCallHeader + kLargestBlock + 1);
  for (;;) {
    const ssize_t n = ::recv(fd, in.data(), in.size(), 0);
    // The descriptor is not closed on any return from this loop; that stays with the caller.
    if (n <= 0) return;
    if (size_t(n) < kCallHeader) return;
    Call call;
    call.op = in[0];
    call.handle = int32_t(Get32(&in[1]));
    call.code = Get32(&in[5]);
    call.size = Get32(&in[9]);
    const size_t carried = size_t(n) - kCallHeader;
    const bool carries = call.op == kWanOpOpen || call.op == kWanOpControl || call.op == kWanOpWrite;
    // A write of 100 bytes must arrive as 113 bytes, while a read asking for 100 arrives as the
    // bare 13. This check keeps the uses of call.size below within the received bytes, and bounds
    // the block a read allocates.
    if (call.size > kLargestBlock || carried != (carries ? call.size : 0)) return;
    uint8_t* bytes = in.data() + kCallHeader;
    std::vector<uint8_t> answer(kAnswerHeader, 0);
    bool ok = true;
    int32_t value = 0;
    switch (call.op) {
      case kWanOpOpen:
        value = driver.Open(std::string(reinterpret_cast<const char*>(bytes), call.size));
        ok = value >= 0;
        break;
      case kWanOpClose:
        driver.Close(call.handle);
        break;
      case kWanOpControl:
        ok = driver.Control(call.handle, call.code, bytes, call.size);
        // The driver worked in place on the receive buffer, so its answer is copied from there,
        // even when the call failed.
        answer.insert(answer.end(), bytes, bytes + call.size);
        break;
      case kWanOpRead: {
        // Read reports no count, so the full size asked for is sent back, with zeros wherever the
        // driver wrote nothing.
        std::vector<uint8_t> block(call.size, 0);
        ok = driver.Read(call.handle, block.data(), block.size());
        answer.insert(answer.end(), block.begin(), block.end());
        break;
      }
      case kWanOpWrite:
        ok = driver.Write(call.handle, bytes, call.size);
        break;
      default:
        // An unknown operation ends the service without an answer.
        return;
    }
    answer[0] = ok ? 1 : 0;
    std::memcpy(&answer[1], &value, 4);
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) return;
  }
}

// The path is not checked here; an unusable one makes the first call fail.
std::unique_ptr<WanDriver> MakeSocketWanDriver(const std::string& path) {
  return std::make_unique<SocketDriver>(path);
}

std::unique_ptr<WanDriver> MakeDeviceFileWanDriver(std::function<std::string(const std::string&)> resolve) {
  return std::make_unique<DeviceFileDriver>(std::move(resolve));
}

}  // namespace platform
