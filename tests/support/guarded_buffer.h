// A buffer that lies flush against a page no one may touch, after its end or
// before its start, so that a kernel reaching past that side faults in any
// build, with or without the sanitizers. The bytes between the buffer and
// the page on its other side hold a known pattern: Intact() says whether a
// write strayed into them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qvtest {

class GuardedBuffer {
 public:
  enum Side { kGuardAfter, kGuardBefore };

  GuardedBuffer(size_t n, Side side, uint8_t fill = 0xEE) : size(n) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    pages_ = (n + page_ - 1) / page_;
    mapped_ = (pages_ + 2) * page_;
    void* m = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("GuardedBuffer: mmap failed");
    base_ = static_cast<uint8_t*>(m);
    uint8_t* usable = base_ + page_;
    if (pages_ && mprotect(usable, pages_ * page_, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("GuardedBuffer: mprotect failed");
    data_ = side == kGuardAfter ? usable + pages_ * page_ - n : usable;
    slack_ = side == kGuardAfter ? usable : usable + n;
    slackSize_ = pages_ * page_ - n;
    std::memset(slack_, kPattern, slackSize_);
    std::memset(data_, fill, n);
  }
  ~GuardedBuffer() { munmap(base_, mapped_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* get() { return data_; }
  const uint8_t* get() const { return data_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  // Nothing was written beside the buffer on its unguarded side.
  bool Intact() const {
    for (size_t i = 0; i < slackSize_; ++i)
      if (slack_[i] != kPattern) return false;
    return true;
  }

  const size_t size;

 private:
  static constexpr uint8_t kPattern = 0xA5;
  size_t page_ = 0, pages_ = 0, mapped_ = 0, slackSize_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  uint8_t* slack_ = nullptr;
};

}  // namespace qvtest
