#include "platform/wan_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace platform {

namespace {

class DeviceFileDriver : public WanDriver {
 public:
  explicit DeviceFileDriver(std::function<std::string(const std::string&)> resolve) : resolve_(std::move(resolve)) {}
  ~DeviceFileDriver() override {
    for (int fd : open_) ::close(fd);
  }
  int Open(const std::string& name) override {
    const std::string path = resolve_ ? resolve_(name) : "";
    if (path.empty()) return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_SYNC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> g(mu_);
    open_.insert(fd);
    return fd;
  }
  void Close(int handle) override {
    std::lock_guard<std::mutex> g(mu_);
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

}  // namespace

std::unique_ptr<WanDriver> MakeDeviceFileWanDriver(std::function<std::string(const std::string&)> resolve) {
  return std::make_unique<DeviceFileDriver>(std::move(resolve));
}

}  // namespace platform
