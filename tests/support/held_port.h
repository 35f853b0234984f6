// A port of the loopback machine that another socket holds for as long as
// this object lives: a UDP port bound, or a TCP port bound without a
// listener (connections to it are refused). Tests of what the programs say
// when they cannot bind or connect, and of a start on a free port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvtest {

class HeldPort {
 public:
  explicit HeldPort(int type) : fd_(::socket(AF_INET, type, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  // The port held, 0 when none could be bound.
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A port that was free a moment ago (UDP or TCP, on every interface): one a
// HeldPort held and let go.
inline int FreePort(int type) { return HeldPort(type).Port(); }

}  // namespace qvtest
