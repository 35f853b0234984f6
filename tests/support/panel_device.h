// A front-panel device played on the master side of a pseudo-terminal pair:
// the program under test opens the slave side as its panel port. The device
// keeps every byte it received, shows the two 16-character lines and the
// character-generator rows as the display would, and answers each key poll
// (0xFE 0x06) with 0xFD and the next key byte of its queue (the idle byte
// when the queue is empty).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace panel_test {

class PanelDevice {
 public:
  PanelDevice() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    slavePath_ = name;
    termios t;
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    // Held open so the master never reads the end of a closed slave.
    holder_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    for (auto& line : display_) line.assign(16, ' ');
    reader_ = std::thread([this] { Read(); });
  }
  ~PanelDevice() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (holder_ >= 0) close(holder_);
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return holder_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }

  // The byte answered to key polls while the queue is empty.
  void SetIdleKey(uint8_t key) {
    std::lock_guard<std::mutex> g(mu_);
    idle_ = key;
  }
  // Key bytes answered to the next polls, one each.
  void QueueKeys(const std::vector<uint8_t>& keys) {
    std::lock_guard<std::mutex> g(mu_);
    for (uint8_t k : keys) keys_.push_back(k);
  }
  // Answer nothing at all to polls (a silent device).
  void SetSilent(bool silent) {
    std::lock_guard<std::mutex> g(mu_);
    silent_ = silent;
  }
  // The reply's first byte (0xFD; tests give others).
  void SetReplyMarker(uint8_t marker) {
    std::lock_guard<std::mutex> g(mu_);
    marker_ = marker;
  }
  // Sends bytes to the host unasked.
  bool Send(const std::vector<uint8_t>& bytes) {
    return write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  size_t QueuedKeys() {
    std::lock_guard<std::mutex> g(mu_);
    return keys_.size();
  }
  int Polls() {
    std::lock_guard<std::mutex> g(mu_);
    return polls_;
  }

  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> g(mu_);
    return bytes_;
  }
  void ClearBytes() {
    std::lock_guard<std::mutex> g(mu_);
    bytes_.clear();
  }
  std::string Line(int n) {
    std::lock_guard<std::mutex> g(mu_);
    return display_[n];
  }
  uint8_t GlyphRow(int character, int row) {
    std::lock_guard<std::mutex> g(mu_);
    return cgram_[(character * 8 + row) & 63];
  }
  int CursorColumn() {
    std::lock_guard<std::mutex> g(mu_);
    return column_;
  }
  int CursorLine() {
    std::lock_guard<std::mutex> g(mu_);
    return line_;
  }
  bool Blinking() {
    std::lock_guard<std::mutex> g(mu_);
    return blinking_;
  }
  // Waits until at least n bytes came (the writes are synchronous, yet the
  // reader thread may still be taking the last ones).
  bool WaitBytes(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return bytes_.size() >= n; });
  }
  // Waits until the bytes stop coming for quietMs.
  void WaitQuiet(int quietMs = 100) {
    size_t last = size_t(-1);
    for (int k = 0; k < 200; ++k) {
      const size_t now = Bytes().size();
      if (now == last) return;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
    }
  }

 private:
  void Read() {
    uint8_t buffer[256];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::vector<uint8_t> reply;
      {
        std::lock_guard<std::mutex> g(mu_);
        for (ssize_t k = 0; k < n; ++k) Take(buffer[k], &reply);
      }
      cv_.notify_all();
      if (!reply.empty() && write(master_, reply.data(), reply.size()) < 0) {
      }
    }
  }

  void Take(uint8_t b, std::vector<uint8_t>* reply) {
    bytes_.push_back(b);
    if (command_) {
      command_ = false;
      if (b == 0x06) {
        ++polls_;
        if (silent_) return;
        uint8_t key = idle_;
        if (!keys_.empty()) {
          key = keys_.front();
          keys_.pop_front();
        }
        reply->push_back(marker_);
        reply->push_back(key);
      } else if (b == 0x02) {
        line_ = 0, column_ = 0;
      } else if (b == 0x0D) {
        blinking_ = true;
      } else if (b >= 0xC0) {
        line_ = 1, column_ = (b - 0xC0) & 15;
      } else if (b >= 0x80) {
        line_ = 0, column_ = (b - 0x80) & 15;
      } else if (b >= 0x40) {
        cgAddress_ = b - 0x40;
        cgNext_ = true;
      }
      return;
    }
    if (b == 0xFE) {
      command_ = true;
      return;
    }
    if (cgNext_) {
      cgram_[cgAddress_ & 63] = b;
      cgNext_ = false;
      return;
    }
    if (column_ < 16) display_[line_][size_t(column_)] = char(b);
    ++column_;
  }

  int master_ = -1;
  int holder_ = -1;
  std::string slavePath_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint8_t> bytes_;
  std::deque<uint8_t> keys_;
  uint8_t idle_ = 0xBF;
  uint8_t marker_ = 0xFD;
  bool silent_ = false;
  int polls_ = 0;
  bool command_ = false;
  bool cgNext_ = false;
  int cgAddress_ = 0;
  uint8_t cgram_[64] = {};
  std::string display_[2];
  int line_ = 0, column_ = 0;
  bool blinking_ = false;
};

}  // namespace panel_test
