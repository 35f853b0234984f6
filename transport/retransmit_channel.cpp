/*
 * Keeps one UDP socket and its target address for the process, both under one mutex, so opening,
 * sending and closing may come from different threads. Opening replaces socket and target
 * together, sending uses the pair that is current, and closing leaves -1, which turns later sends
 * into a plain 0.
 */
#include "transport/retransmit_channel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/log.h"

namespace {
std::mutex g_mutex;
int g_socket = -1;
sockaddr_in g_target{};
}  // namespace

int OpenReliableChannel(const char* address, int port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The previous socket goes first, so a failure further down leaves the channel closed instead of
  // still sending to the old target.
  if (g_socket >= 0) {
    ::close(g_socket);
    g_socket = -1;
  }
  if (!address || port <= 0 || port > 65535) {
    LogConsole("Reliable IP: bad encoder address or port %d\n", port);
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  // Text that is not dotted IPv4 goes to the resolver; the AF_INET hint is what makes the
  // sockaddr_in cast below valid.
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(address, nullptr, &hints, &res) != 0 || !res) {
      LogConsole("Reliable IP: cannot resolve the encoder address %s\n", address);
      return 0;
    }
    to.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    ConsoleWrite("Cannot open reliable IP socket!\n");
    return 0;
  }
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    ConsoleWrite("Cannot bind reliable IP socket!\n");
    ::close(s);
    return 0;
  }
  // Stored only after the bind succeeded, so every failure return above leaves -1 here.
  g_socket = s;
  g_target = to;
  return 1;
}

void CloseReliableChannel() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_socket >= 0) {
    ::shutdown(g_socket, SHUT_RDWR);
    ::close(g_socket);
  }
  g_socket = -1;
}

int SendReliable(const uint8_t* bytes, int length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_socket < 0) return 0;
  // MSG_DONTWAIT makes a full send buffer return -1 at once instead of blocking the caller.
  ssize_t n = ::sendto(g_socket, bytes, size_t(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&g_target),
                       sizeof g_target);
  return n < 0 ? -1 : int(n);
}
