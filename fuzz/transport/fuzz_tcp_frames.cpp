// Fuzz target of the TCP input's framing: an encoder's byte stream, each
// packet led by its 16-bit little-endian length, arrives over a real
// loopback connection in pieces, and the input hands out one frame per call.
//
// Input: byte 0 seeds the sizes of the pieces (1 to 64 bytes); the rest is
// the byte stream. After every piece the frames the bytes so far complete
// are taken. Checked against the framing read from the input itself: every
// frame comes out whole, in order, with its own bytes and nothing else; a
// length above the largest packet ends the connection at that frame; an
// incomplete frame at the end is never handed out. (A frame of length 0
// hands out nothing a caller can see and is passed over.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "platform/time.h"
#include "transport/ip_sockets.h"
#include "transport/shared_values.h"
#include "transport/stream_table.h"
#include "transport/test_hooks.h"

namespace {

int g_port = 0;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_tcp_frames: %s\n", what);
  std::abort();
}

// A free port of the loopback interface (the input listens on every one).
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

bool WaitForClients(int count) {
  for (int i = 0; i < 5000; ++i) {
    if (TcpClientCount() == count) return true;
    platform::SleepMs(1);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("QV_FUZZ_CONSOLE")) SetConsoleSinkForTest([](const char*) {});
  Rx().TCP.store(1);
  for (int attempt = 0; attempt < 20 && g_port == 0; ++attempt) {
    const int port = FreePort();
    if (port >= 1024 && InitIpTransport("", "", port, "") == 1) g_port = port;
  }
  if (g_port == 0) {
    std::fprintf(stderr, "fuzz_tcp_frames: cannot open the TCP input\n");
    std::abort();
  }
  // The accept thread ends before the process does.
  std::atexit([] { CloseIpLayer(); });
  return 0;
}

namespace {

// A connection to the input. Thousands a second leave as many local ports in
// TIME_WAIT; now and then none can be taken again yet (EADDRNOTAVAIL), and
// a moment later one can.
int Connect() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(g_port));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return c;
    int error = errno;
    if (error == EINTR) {
      // The fuzzer's timer signal: the connection goes on being made.
      pollfd p{c, POLLOUT, 0};
      while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
      }
      socklen_t length = sizeof error;
      if (::getsockopt(c, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return c;
    }
    ::close(c);
    if (error != EADDRNOTAVAIL) {
      std::fprintf(stderr, "fuzz_tcp_frames: cannot connect: %s\n", std::strerror(error));
      std::abort();
    }
    platform::SleepMs(1);
  }
  Check(false, "no local port for a connection within a second");
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Each input is a new encoder on an input of its own. It sends the
  // stream's metadata first, as an encoder does, and so plays at once (a
  // client without metadata is held back for its first seconds).
  ForgetTcpPlayerForTest();
  const int c = Connect();
  Check(WaitForClients(1), "the connection was not accepted");
  static uint8_t buffer[kCallbackBufferSize];
  {
    // A packet header (type 0xFD), the 10 bytes of buffer size, delay, bit
    // rate and FEC fields, then the tag list's marker and version, empty.
    const uint8_t metadata[2 + 21] = {21, 0, 0, 0, 1, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x20};
    Check(::send(c, metadata, sizeof metadata, MSG_NOSIGNAL) == ssize_t(sizeof metadata), "the metadata was not sent");
    int got = 0;
    for (int call = 0; call < 1000 && got == 0; ++call) got = ReceivePrimary(buffer);
    Check(got == 21, "the encoder's metadata was not handed out");
  }

  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  uint32_t pieces = data[0] * 2654435761u + 1;
  // Calls allowed for what is waiting to come out: each call takes out one
  // frame (frames of length 0 too, two bytes each) or reads what arrived.
  const int calls = 1000 + int(size);
  size_t sent = 0, framed = 0;  // bytes sent; bytes of the frames taken
  bool dropped = false;
  while (sent < length && !dropped) {
    pieces = pieces * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(1 + (pieces >> 16) % 64, length - sent);
    Check(::send(c, stream + sent, piece, MSG_NOSIGNAL) == ssize_t(piece), "a piece was not sent");
    sent += piece;
    // The frames the bytes sent so far complete: a frame needs its length
    // and one byte more, and all of its bytes.
    for (;;) {
      const size_t held = sent - framed;
      if (held < 3) break;
      const size_t n = ReadLE16(stream + framed);
      if (n > size_t(kCallbackDataSize)) {
        // Too long: the input ends the connection instead.
        for (int call = 0; call < calls && TcpClientCount() > 0; ++call) ReceivePrimary(buffer);
        Check(TcpClientCount() == 0, "a frame longer than a packet did not end the connection");
        dropped = true;
        break;
      }
      if (held < n + 2) break;
      if (n > 0) {
        int got = 0;
        for (int call = 0; call < calls && got == 0; ++call) got = ReceivePrimary(buffer);
        Check(got == int(n), "a complete frame was not handed out with its length");
        Check(std::memcmp(buffer, stream + framed + 2, n) == 0, "a frame was handed out with other bytes");
      }
      framed += n + 2;
    }
  }
  ::close(c);
  // The end of the connection: what is left is an incomplete frame and must
  // not come out.
  for (int call = 0; call < calls && TcpClientCount() > 0; ++call)
    Check(ReceivePrimary(buffer) == 0, "an incomplete frame was handed out");
  Check(TcpClientCount() == 0, "the closed connection was not dropped");
  return 0;
}
