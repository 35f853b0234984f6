// The IP input's sockets on loopback: UDP datagrams and their
// acknowledgements, TCP framing and clients, bind refusals and the
// reliable-IP back channel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ip_test_support.h"
#include "foundation/test_hooks.h"
#include "tests/support/held_port.h"
#include "transport/ip_sockets.h"
#include "transport/retransmit_channel.h"
#include "transport/transport_start.h"

namespace {

using iptest::Identity;
using iptest::Metadata;
using iptest::Video;
using qvtest::FreePort;
using qvw::Packet;

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

int LocalPort(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A UDP socket of a test encoder, bound to a port of its own.
int UdpSocket() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

int TcpClient(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  const int on = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return s;
}

void WriteAll(int s, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

std::vector<uint8_t> Frame(const Packet& p) {
  std::vector<uint8_t> f(2 + p.size());
  WriteLE16(f.data(), uint32_t(p.size()));
  std::copy(p.begin(), p.end(), f.begin() + 2);
  return f;
}

// Whether the peer closed the connection (within the time-out).
bool PeerClosed(int s, int timeoutMs) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char c;
  const ssize_t n = ::recv(s, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

template <typename F>
bool WaitFor(F condition, int timeoutMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class IpSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    iptest::g_console.clear();
    SetConsoleSinkForTest(&iptest::CaptureConsole);
    ResetStreamTable();
    Rx().TCP.store(0);
    Rx().ServerAddress[0] = 0;
    Rx().ServerPort.store(0);
  }
  void TearDown() override {
    CloseIpLayer();
    CloseKeptIpInput();
    if (encoder_ >= 0) ::close(encoder_);
    Rx().TCP.store(0);
    SetConsoleSinkForTest(nullptr);
    ResetStreamTable();
  }
  // A start on a free UDP port, and a test encoder whose metadata packet the
  // start has read (into buffer_, its length in read_).
  void StartWithAnEncoder() {
    port_ = FreePort(SOCK_DGRAM);
    ASSERT_EQ(InitIpTransport("", "", port_, ""), 1) << iptest::g_console;
    encoder_ = UdpSocket();
    Send(Metadata(1, Identity(111)));
    read_ = ReceiveOne();
    ASSERT_GT(read_, 0);
  }
  // One datagram from the test encoder to the start's port.
  void Send(const Packet& p) {
    const sockaddr_in to = Loopback(port_);
    ::sendto(encoder_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Calls the primary receive callback until it delivers (or the time-out).
  int ReceiveOne(int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      const int n = ReceivePrimary(buffer_);
      if (n > 0) return n;
    }
    return 0;
  }
  uint8_t buffer_[kCallbackBufferSize] = {};
  int port_ = 0;
  int encoder_ = -1;
  int read_ = 0;
};

TEST_F(IpSockets, UdpDatagramsAreDeliveredWithTheirSourceAndWrappersAcknowledged) {
  const int port = FreePort(SOCK_DGRAM);
  ASSERT_EQ(InitIpTransport("", "", port, ""), 1) << iptest::g_console;
  EXPECT_EQ(Rx().ReceiveCallbackA.load(), &ReceivePrimary);
  EXPECT_EQ(Rx().ReceiveCallbackB.load(), nullptr);
  const int encoder = UdpSocket();
  const sockaddr_in to = Loopback(port);
  const Packet meta = qvw::WrapMpudp(Metadata(1, Identity(111)), 7, 1, 0x42, false);
  ::sendto(encoder, meta.data(), meta.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ASSERT_EQ(ReceiveOne(), int(meta.size()));
  EXPECT_EQ(ReadLE32(buffer_ + kCallbackDataSize), iptest::Ip("127.0.0.1"));
  EXPECT_EQ(ReadLE16(buffer_ + kCallbackDataSize + 4), LocalPort(encoder));

  uint8_t ack[128];
  pollfd p{encoder, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  const ssize_t n = ::recv(encoder, ack, sizeof ack, 0);
  ASSERT_EQ(n, 11);
  EXPECT_EQ(ack[0], 7);
  EXPECT_EQ(ack[3], 0xF4);
  EXPECT_EQ(ack[4], 0x42);

  const Packet video = Video(1);
  ::sendto(encoder, video.data(), video.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ASSERT_EQ(ReceiveOne(), int(video.size()));
  EXPECT_TRUE(std::equal(video.begin(), video.end(), buffer_));
  ::close(encoder);
}

// A restart for a change of the stream: the datagram that announced it is
// kept with the socket, and the next start on the same port gets it first,
// then what reached the socket meanwhile, in the order it came.
TEST_F(IpSockets, DatagramsReadWhileTheKeptAreHeldGoBehindThem) {
  ASSERT_NO_FATAL_FAILURE(StartWithAnEncoder());
  const Packet announced = Video(1);
  Send(announced);
  const int n = ReceiveOne();
  ASSERT_EQ(n, int(announced.size()));
  ASSERT_TRUE(KeepDatagramForNextStart(buffer_, n));
  Send(Video(2));
  ASSERT_TRUE(KeepIpInputForRestart()) << iptest::g_console;
  EXPECT_TRUE(IpInputKept());
  EXPECT_EQ(CurrentIpInput().PrimarySocket, -1);
  Send(Video(3));  // while no start holds the input

  ASSERT_EQ(InitIpTransport("", "", port_, ""), 1) << iptest::g_console;
  EXPECT_FALSE(IpInputKept());
  EXPECT_NE(iptest::g_console.find("IP Socket is kept from the last start"), std::string::npos) << iptest::g_console;
  for (int seq = 1; seq <= 3; seq++) {
    const Packet expected = Video(uint16_t(seq));
    ASSERT_EQ(ReceiveOne(), int(expected.size())) << "datagram " << seq;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer_)) << "datagram " << seq << " in its place";
    EXPECT_EQ(ReadLE32(buffer_ + kCallbackDataSize), iptest::Ip("127.0.0.1"));
    EXPECT_EQ(ReadLE16(buffer_ + kCallbackDataSize + 4), LocalPort(encoder_)) << "datagram " << seq;
  }
}

// A kept socket goes with anything but the same port again: another port's
// start closes it (its port is free) and never hands out its datagram; a
// TCP input and a stop without an open input keep nothing.
TEST_F(IpSockets, AKeptSocketIsClosedByAStartOfAnotherInput) {
  ASSERT_NO_FATAL_FAILURE(StartWithAnEncoder());
  ASSERT_TRUE(KeepDatagramForNextStart(buffer_, read_));
  EXPECT_FALSE(KeepDatagramForNextStart(buffer_, kCallbackDataSize + 1)) << "longer than the buffer";
  ASSERT_TRUE(KeepIpInputForRestart());
  EXPECT_FALSE(KeepDatagramForNextStart(buffer_, read_)) << "no input is open";

  ASSERT_EQ(InitIpTransport("", "", FreePort(SOCK_DGRAM), ""), 1) << iptest::g_console;
  EXPECT_FALSE(IpInputKept());
  EXPECT_EQ(ReceivePrimary(buffer_), 0) << "the kept datagram went with its socket";
  const int again = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(port_);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(::bind(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the kept socket was closed";
  ::close(again);
  CloseIpLayer();
  EXPECT_FALSE(KeepIpInputForRestart()) << "nothing open";

  Rx().TCP.store(1);
  ASSERT_EQ(InitIpTransport("", "", FreePort(SOCK_STREAM), ""), 1) << iptest::g_console;
  EXPECT_FALSE(KeepIpInputForRestart()) << "a TCP input is closed";
  EXPECT_FALSE(IpInputKept());
}

class TcpInput : public IpSockets {
 protected:
  void SetUp() override {
    IpSockets::SetUp();
    Rx().TCP.store(1);
    port_ = FreePort(SOCK_STREAM);
    ASSERT_EQ(InitIpTransport("", "", port_, ""), 1) << iptest::g_console;
    ASSERT_TRUE(TcpAcceptRunning());
  }
  int Connect() {
    const int before = TcpClientCount();
    const int s = TcpClient(port_);
    EXPECT_GE(s, 0);
    EXPECT_TRUE(WaitFor([&] { return TcpClientCount() > before; }));
    return s;
  }
  // A client that sends the stream's metadata first, as an encoder does, and
  // so plays: its metadata packet is read.
  int ConnectEncoder() {
    const int s = Connect();
    const Packet meta = Metadata(1, Identity(1));
    WriteAll(s, Frame(meta));
    EXPECT_EQ(ReceiveOne(), int(meta.size()));
    return s;
  }
};

TEST_F(TcpInput, AFrameSplitOverWritesAndTwoFramesInOneWriteAreEachDeliveredWhole) {
  const int c = ConnectEncoder();
  const std::vector<uint8_t> f1 = Frame(Video(1)), f2 = Frame(Video(2)), f3 = Frame(Video(3));
  // f1 in three writes: half its length field, the rest of it with part of
  // the packet, and the remainder.
  std::thread writer([&] {
    WriteAll(c, std::vector<uint8_t>(f1.begin(), f1.begin() + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteAll(c, std::vector<uint8_t>(f1.begin() + 1, f1.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteAll(c, std::vector<uint8_t>(f1.begin() + 10, f1.end()));
  });
  ASSERT_EQ(ReceiveOne(), int(f1.size()) - 2);
  writer.join();
  EXPECT_TRUE(std::equal(f1.begin() + 2, f1.end(), buffer_));
  EXPECT_EQ(ReadLE32(buffer_ + kCallbackDataSize), iptest::Ip("127.0.0.1"));
  EXPECT_EQ(ReadLE16(buffer_ + kCallbackDataSize + 4), LocalPort(c));

  std::vector<uint8_t> both = f2;
  both.insert(both.end(), f3.begin(), f3.end());
  WriteAll(c, both);
  ASSERT_EQ(ReceiveOne(), int(f2.size()) - 2);
  EXPECT_TRUE(std::equal(f2.begin() + 2, f2.end(), buffer_));
  ASSERT_EQ(ReceivePrimary(buffer_), int(f3.size()) - 2) << "the second frame comes from the buffer, unread";
  EXPECT_TRUE(std::equal(f3.begin() + 2, f3.end(), buffer_));

  // Far more than the client's frame buffer holds in one write: every frame
  // arrives whole and in order.
  std::vector<uint8_t> many;
  std::vector<Packet> sent;
  for (int i = 0; i < 40; i++) {
    std::vector<uint8_t> payload(1500, uint8_t(i));
    sent.push_back(qvw::MakeTransportPacket(uint16_t(100 + i), 1, 0x32, 0, payload.data(), payload.size()));
    const std::vector<uint8_t> f = Frame(sent.back());
    many.insert(many.end(), f.begin(), f.end());
  }
  std::thread bulk([&] { WriteAll(c, many); });
  for (const Packet& p : sent) {
    ASSERT_EQ(ReceiveOne(), int(p.size()));
    EXPECT_TRUE(std::equal(p.begin(), p.end(), buffer_));
  }
  bulk.join();
  ::close(c);
}

TEST_F(TcpInput, AFrameLongerThanTheCallbackBufferDropsTheClient) {
  const int c = ConnectEncoder();
  // The largest frame the buffer holds is delivered.
  std::vector<uint8_t> largest(2 + kCallbackDataSize, 0x5A);
  WriteLE16(largest.data(), kCallbackDataSize);
  WriteAll(c, largest);
  ASSERT_EQ(ReceiveOne(), kCallbackDataSize);

  std::vector<uint8_t> oversized(2 + kCallbackDataSize + 1, 0x5A);
  WriteLE16(oversized.data(), kCallbackDataSize + 1);
  WriteAll(c, oversized);
  EXPECT_EQ(ReceiveOne(1000), 0);
  EXPECT_EQ(TcpClientCount(), 0);
  EXPECT_EQ(iptest::Count(iptest::g_console, "sent a frame of 2049 bytes"), 1) << iptest::g_console;
  EXPECT_TRUE(PeerClosed(c, 1000));
  ::close(c);
}

TEST_F(TcpInput, EndedClientsLeaveTheRotationAndThe101stIsRefused) {
  std::vector<int> clients;
  for (int i = 0; i < kMaxTcpClients; i++) clients.push_back(Connect());
  const int extra = TcpClient(port_);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(PeerClosed(extra, 3000)) << "the 101st client is closed";
  EXPECT_EQ(TcpClientCount(), kMaxTcpClients);
  EXPECT_EQ(iptest::Count(iptest::g_console, "refused"), 1) << iptest::g_console;

  // All but two clients end; the rotation drops each ended one when it
  // comes to it (a live client without data costs the rotation 100 ms).
  for (size_t i = 2; i < clients.size(); i++) ::close(clients[i]);
  for (int turn = 0; turn < 2 * kMaxTcpClients && TcpClientCount() > 2; turn++) ReceivePrimary(buffer_);
  EXPECT_EQ(TcpClientCount(), 2);
  // A live client is still read.
  WriteAll(clients[1], Frame(Metadata(1, Identity(1))));
  WriteAll(clients[1], Frame(Video(7)));
  EXPECT_EQ(ReceiveOne(), int(Metadata(1, Identity(1)).size()));
  EXPECT_EQ(ReceiveOne(), int(Video(7).size()));
  ::close(clients[0]);
  ::close(clients[1]);
  ::close(extra);
}

// Beside the client whose stream plays, one client that sends nothing and
// one that sends garbage (packets of another stream, and frames too short
// for a packet): every packet of the playing client comes out, in order,
// as soon as it is there (the others are read only when they have data, so
// no call waits on them), and nothing of the others.
TEST_F(TcpInput, OnlyThePlayingClientsPacketsComeOutAndTheOthersHoldNothingUp) {
  const int player = ConnectEncoder();
  EXPECT_EQ(iptest::Count(iptest::g_console, " plays\n"), 1) << iptest::g_console;
  const int silent = Connect();
  const int garbage = Connect();
  std::vector<uint8_t> junk;
  for (int i = 0; i < 40; i++) {
    const std::vector<uint8_t> f = Frame(Video(uint16_t(500 + i), 9, 0xFA));
    junk.insert(junk.end(), f.begin(), f.end());
    junk.insert(junk.end(), {3, 0, 1, 2, 3});  // a frame of 3 bytes
  }
  WriteAll(garbage, junk);
  std::vector<uint8_t> stream;
  for (int i = 2; i <= 30; i++) {
    const std::vector<uint8_t> f = Frame(Video(uint16_t(i)));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  WriteAll(player, stream);
  int calls = 0;
  for (int i = 2; i <= 30; i++) {
    const Packet p = Video(uint16_t(i));
    int n = 0;
    while (n == 0 && calls < 200) {
      n = ReceivePrimary(buffer_);
      calls++;
    }
    ASSERT_EQ(n, int(p.size())) << "packet " << i;
    ASSERT_TRUE(std::equal(p.begin(), p.end(), buffer_)) << "packet " << i << " is the playing client's";
  }
  // One call a packet, and a few that read what arrived.
  EXPECT_LE(calls, 29 + 6);
  EXPECT_EQ(ReceiveOne(300), 0) << "nothing of the other clients comes out";
  EXPECT_EQ(iptest::Count(iptest::g_console, "its packets are dropped while 127.0.0.1:"), 1) << iptest::g_console;
  EXPECT_EQ(TcpClientCount(), 3);
  ::close(silent);
  ::close(garbage);
  ::close(player);
}

// A client that sends the stream's metadata plays at once; one that sends
// packets without it only once it has sent them for kStreamMatureMs. After
// the first client
// played only a client that sends the stream's metadata takes the role:
// when the playing one has left, sent no metadata, or sent no packet for
// kTcpPlayingHoldMs. A client whose frames hold no packet is closed after
// kTcpBytesWithoutPacketLimit bytes; with the table full, a new client takes
// the place of the longest silent one.
TEST_F(TcpInput, TheRolePassesOnlyToAnEncoderAndClientsThatHoldPlacesForNothingAreClosed) {
  iptest::g_now = 1000000;
  SetReceiveClocksForTest(&iptest::TestClock, &iptest::TestSeconds);
  struct RestoreClock {
    ~RestoreClock() { SetReceiveClocksForTest(nullptr, nullptr); }
  } restore;
  const Packet meta2 = Metadata(2, Identity(2)), meta3 = Metadata(3, Identity(3));
  const int first = Connect(), second = Connect();
  WriteAll(first, Frame(Video(1)));
  EXPECT_EQ(ReceiveOne(300), 0) << "a client without metadata is held back";
  EXPECT_EQ(iptest::Count(iptest::g_console, "its packets are dropped until it sends the stream's metadata"), 1)
      << iptest::g_console;
  iptest::g_now += kStreamMatureMs - 1;
  WriteAll(first, Frame(Video(2)));
  EXPECT_EQ(ReceiveOne(300), 0);
  iptest::g_now += 1;
  WriteAll(first, Frame(Video(3)));
  ASSERT_EQ(ReceiveOne(), int(Video(3).size())) << "six seconds of its packets, and none played: it plays";
  WriteAll(second, Frame(Video(2, 2)));
  EXPECT_EQ(ReceiveOne(300), 0) << "the second client does not play beside the first";
  // The first sent no metadata: the second's metadata takes the role over.
  WriteAll(second, Frame(meta2));
  ASSERT_EQ(ReceiveOne(), int(meta2.size()));
  EXPECT_EQ(buffer_[2], 2);
  WriteAll(first, Frame(Video(3)));
  EXPECT_EQ(ReceiveOne(300), 0);
  // A third client's packets, its metadata too, wait while the second plays.
  const int third = Connect();
  WriteAll(third, Frame(Video(4, 3)));
  WriteAll(third, Frame(meta3));
  EXPECT_EQ(ReceiveOne(300), 0);
  // The second falls silent for longer than the hold time: the third, which
  // sent the stream's metadata, takes the role with its next packet.
  iptest::g_now += kTcpPlayingHoldMs + 1;
  WriteAll(third, Frame(Video(5, 3)));
  ASSERT_EQ(ReceiveOne(), int(Video(5, 3).size()));
  EXPECT_EQ(buffer_[2], 3);
  // The third leaves: the free role goes to the next metadata, not to the
  // first packet that comes.
  ::close(third);
  WriteAll(first, Frame(Video(6)));
  EXPECT_EQ(ReceiveOne(300), 0);
  WriteAll(second, Frame(meta2));
  ASSERT_EQ(ReceiveOne(), int(meta2.size()));
  EXPECT_EQ(buffer_[2], 2);
  int roles = 0;
  for (size_t at = 0, end; at < iptest::g_console.size(); at = end + 1) {
    end = std::min(iptest::g_console.find('\n', at), iptest::g_console.size());
    const std::string line = iptest::g_console.substr(at, end - at);
    roles += line.rfind("TCP client ", 0) == 0 && line.find(" plays") != std::string::npos &&
             line.find("dropped") == std::string::npos;
  }
  EXPECT_EQ(roles, 4) << iptest::g_console;
  EXPECT_EQ(iptest::Count(iptest::g_console, "(no stream metadata, but packets for 6000 ms)"), 1) << iptest::g_console;
  EXPECT_EQ(iptest::Count(iptest::g_console, "sent no stream metadata)"), 1) << iptest::g_console;
  EXPECT_EQ(iptest::Count(iptest::g_console, "sent no packet for 5000 ms)"), 1) << iptest::g_console;

  // Frames of length 0 are read as fast as they come, but carry nothing.
  const int empty = Connect();
  WriteAll(empty, std::vector<uint8_t>(kTcpBytesWithoutPacketLimit + 2, 0));
  EXPECT_TRUE(WaitFor([&] {
    ReceivePrimary(buffer_);
    return PeerClosed(empty, 1);
  }));
  EXPECT_EQ(iptest::Count(iptest::g_console, " bytes that hold no transport packet: connection closed"), 1)
      << iptest::g_console;
  ::close(empty);

  // A full table: a new client is refused while no client has been silent
  // for the hold time, and then takes the place of the longest silent one,
  // never the playing one.
  std::vector<int> clients;
  while (TcpClientCount() < kMaxTcpClients) clients.push_back(Connect());
  const int refused = TcpClient(port_);
  EXPECT_TRUE(PeerClosed(refused, 3000)) << "none has been silent for the hold time";
  ::close(refused);
  iptest::g_now += kTcpPlayingHoldMs + 1;
  WriteAll(first, Frame(Video(7)));
  EXPECT_EQ(ReceiveOne(300), 0);
  const int newcomer = TcpClient(port_);
  EXPECT_TRUE(WaitFor([&] { return iptest::Count(iptest::g_console, " s and 100 clients are connected") == 1; }))
      << iptest::g_console;
  EXPECT_FALSE(PeerClosed(second, 100)) << "the playing client stays";
  EXPECT_FALSE(PeerClosed(first, 100)) << "a client that sent a moment ago stays";
  EXPECT_TRUE(PeerClosed(clients[0], 3000)) << "the longest silent client made room";
  WriteAll(second, Frame(Video(8, 2)));
  ASSERT_EQ(ReceiveOne(), int(Video(8, 2).size()));
  for (int c : clients) ::close(c);
  ::close(newcomer);
  ::close(first);
  ::close(second);
}

TEST_F(TcpInput, ClosingTheInputEndsTheAcceptThreadAndClosesClientsAndARestartListensAgain) {
  const int c = Connect();
  CloseIpLayer();
  EXPECT_FALSE(TcpAcceptRunning());
  EXPECT_EQ(TcpClientCount(), 0);
  EXPECT_TRUE(PeerClosed(c, 2000)) << "the client's socket is closed with the input";
  ::close(c);

  ASSERT_EQ(InitIpTransport("", "", port_, ""), 1) << iptest::g_console;
  EXPECT_TRUE(TcpAcceptRunning());
  const int again = ConnectEncoder();
  WriteAll(again, Frame(Video(9)));
  EXPECT_EQ(ReceiveOne(), int(Video(9).size()));
  ::close(again);
}

// What the accept thread prints, read while it runs.
std::mutex g_acceptConsoleMutex;
std::string g_acceptConsole;
void CaptureAcceptConsole(const char* text) {
  std::lock_guard<std::mutex> g(g_acceptConsoleMutex);
  g_acceptConsole += text;
}
std::string AcceptConsole() {
  std::lock_guard<std::mutex> g(g_acceptConsoleMutex);
  return g_acceptConsole;
}

// An accept that fails (here for want of a file descriptor: the process may
// open none beyond those it holds) prints the call's name, the error code
// and the system's text for it (FormatSocketError), and the input goes on:
// the client waiting in the backlog is taken once descriptors are free.
TEST_F(TcpInput, AFailedAcceptPrintsTheSystemsTextAndTheInputGoesOn) {
  {
    std::lock_guard<std::mutex> g(g_acceptConsoleMutex);
    g_acceptConsole.clear();
  }
  SetConsoleSinkForTest(&CaptureAcceptConsole);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in a = Loopback(port_);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int connectError = errno;
  char expected[160];
  std::snprintf(expected, sizeof expected, "Func=accept,err=0x%x\n%s\n", unsigned(EMFILE), std::strerror(EMFILE));
  const bool printed = WaitFor([&] { return AcceptConsole().find(expected) != std::string::npos; });
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0) << std::strerror(connectError);
  EXPECT_TRUE(printed) << AcceptConsole();
  EXPECT_EQ(TcpClientCount(), 0);
  EXPECT_TRUE(TcpAcceptRunning()) << "a failed accept does not end the input";
  EXPECT_TRUE(WaitFor([] { return TcpClientCount() == 1; })) << AcceptConsole();
  SetConsoleSinkForTest(&iptest::CaptureConsole);
  ::close(client);
}

int g_connectRequests = 0, g_connectSocket = -1, g_stopRequests = 0, g_stopSocket = -1;
bool CountConnectRequest(int socket) {
  g_connectRequests++;
  g_connectSocket = socket;
  return true;
}
void CountStop(int socket) {
  g_stopRequests++;
  g_stopSocket = socket;
}

// Server mode with a random UDP port: the sockets bind an ephemeral port,
// each receive call ends in the connect-request step, and closing the input
// in the stop step.
TEST_F(IpSockets, ConnectToServerModeBindsAnEphemeralPortAndRunsTheServerSteps) {
  iptest::OpenTestSettings();
  SetIntSetting("RandomizeUDP", 1);
  std::snprintf(Rx().ServerAddress, sizeof Rx().ServerAddress, "127.0.0.1");
  Rx().ServerPort.store(9000);
  ServerModeStepsInUse.connectRequest = &CountConnectRequest;
  ServerModeStepsInUse.stopServerStream = &CountStop;
  g_connectRequests = g_stopRequests = 0;
  ASSERT_EQ(InitIpTransport("", "", 4000, ""), 1) << iptest::g_console;
  g_stopRequests = 0;  // the start closes what was open first
  const IpInputState state = CurrentIpInput();
  EXPECT_EQ(state.ServerAddress, iptest::Ip("127.0.0.1"));
  EXPECT_EQ(StreamServerAddressValue(), iptest::Ip("127.0.0.1"));
  EXPECT_NE(LocalPort(state.PrimarySocket), 4000);
  EXPECT_EQ(ReceivePrimary(buffer_), 0);
  EXPECT_EQ(g_connectRequests, 1);
  EXPECT_EQ(g_connectSocket, state.PrimarySocket);
  CloseIpLayer();
  EXPECT_EQ(g_stopRequests, 1);
  EXPECT_EQ(g_stopSocket, state.PrimarySocket) << "the close requests go out on the primary socket";
  ServerModeStepsInUse = ServerModeSteps();
  Rx().ServerAddress[0] = 0;
  Rx().ServerPort.store(0);
  SetIntSetting("RandomizeUDP", 0);
}

// A second multicast group: on a second interface address where the host
// has one, else joined by the first socket too.
TEST_F(IpSockets, ASecondGroupUsesTheSecondAddressOrTheFirstSocket) {
  char addresses[4][kIpTextSize];
  const int count = LocalInterfaceAddresses(addresses, 4);
  ASSERT_GE(count, 1);
  const int port = FreePort(SOCK_DGRAM);
  ASSERT_EQ(InitIpTransport("239.255.11.1", "239.255.11.2", port, ""), 1) << iptest::g_console;
  EXPECT_EQ(Rx().ReceiveCallbackB.load(), &ReceiveSecondary);
  const IpInputState state = CurrentIpInput();
  if (count == 1) {
    EXPECT_EQ(iptest::Count(iptest::g_console, "Interface for second IP not found!"), 1) << iptest::g_console;
    EXPECT_EQ(iptest::Count(iptest::g_console, std::string("SAME IP ") + addresses[0] +
                                                   " connected to multicast IP (239.255.11.2)"),
              1)
        << iptest::g_console;
    EXPECT_EQ(state.SecondSocket, -1);
  } else {
    EXPECT_EQ(iptest::Count(iptest::g_console, std::string("Second Decoder IP is set to ") + addresses[1]), 1)
        << iptest::g_console;
    EXPECT_GE(state.SecondSocket, 0);
  }
}

// A group the system does not let the socket join (here an address that
// is no group) is named with the system's reason in one console line.
TEST_F(IpSockets, AGroupThatCannotBeJoinedSaysWhy) {
  InitIpTransport("10.255.0.1", "", FreePort(SOCK_DGRAM), "");
  EXPECT_EQ(iptest::Count(iptest::g_console, "ADD multicast IP (10.255.0.1) ,!,code=" + std::to_string(EINVAL) +
                                                 ": cannot join the group (Invalid argument)\n"),
            1)
      << iptest::g_console;
  EXPECT_EQ(iptest::Count(iptest::g_console, "connected to multicast IP"), 0) << iptest::g_console;
}

// A privileged port is refused with a hint, whoever runs the decoder; a
// port in use is refused without it.
// A port that cannot be bound says why, on the console and in the input's
// failure (the program's last line); the hint about root only where the
// system refused for want of the right. Root binds a port below 1024.
TEST_F(IpSockets, BindRefusalsSayWhy) {
  const char kRoot[] = "Unix systems require ROOT access for <1024 port number.";
  const char kUse[] = "Use /p XXXX option to change default port number.";
  iptest::g_console.clear();
  EXPECT_EQ(InitIpTransport("", "", 0, ""), 0);
  EXPECT_EQ(iptest::Count(iptest::g_console, "Cannot bind to IP:"), 1) << iptest::g_console;
  EXPECT_EQ(iptest::Count(iptest::g_console, kRoot), 0);
  EXPECT_EQ(InputFailure(), "cannot receive on UDP port 0: Invalid argument");
  // A free port below 1024: bound by root, refused with the hints otherwise.
  int low = 0;
  for (int p = 1023; p >= 900 && low == 0; --p) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(p);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool used = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(probe);
    if (!used) low = p;
  }
  ASSERT_NE(low, 0);
  iptest::g_console.clear();
  if (geteuid() == 0) {
    EXPECT_EQ(InitIpTransport("", "", low, ""), 1) << iptest::g_console;
    CloseIpLayer();
  } else {
    EXPECT_EQ(InitIpTransport("", "", low, ""), 0);
    EXPECT_EQ(iptest::Count(iptest::g_console, kRoot), 1);
    EXPECT_EQ(iptest::Count(iptest::g_console, kUse), 1);
    EXPECT_NE(InputFailure().find("(ports below 1024 need root)"), std::string::npos) << InputFailure();
  }
  // A TCP port another program listens on.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  Rx().TCP.store(1);
  iptest::g_console.clear();
  EXPECT_EQ(InitIpTransport("", "", LocalPort(taken), ""), 0);
  EXPECT_EQ(iptest::Count(iptest::g_console, "Cannot bind to IP:"), 1) << iptest::g_console;
  EXPECT_EQ(iptest::Count(iptest::g_console, kRoot), 0);
  EXPECT_EQ(InputFailure(), "cannot receive on TCP port " + std::to_string(LocalPort(taken)) + ": Address already in use");
  ::close(taken);
  // A multicast group over TCP cannot work: refused before any socket opens.
  iptest::g_console.clear();
  EXPECT_EQ(InitIpTransport("239.1.2.3", "", FreePort(SOCK_STREAM), ""), 0);
  EXPECT_EQ(InputFailure().rfind("multicast group 239.1.2.3 is received over UDP, and TCP is on", 0), 0u);
  Rx().TCP.store(0);
}

TEST_F(IpSockets, RetransmissionRequestsGoToTheEncoderAddressAndPort) {
  const int encoder = UdpSocket();
  const int port = FreePort(SOCK_DGRAM);
  const std::string address = "127.0.0.1:" + std::to_string(LocalPort(encoder));
  ASSERT_EQ(InitIpTransport("", "", port, address.c_str()), 1) << iptest::g_console;
  const uint8_t request[7] = {0xFB, 101, 0, 3, 0, 0, 0};
  EXPECT_EQ(SendReliable(request, 7), 7);
  uint8_t got[16];
  pollfd p{encoder, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  ASSERT_EQ(::recv(encoder, got, sizeof got, 0), 7);
  EXPECT_TRUE(std::equal(request, request + 7, got));
  CloseIpLayer();
  EXPECT_EQ(SendReliable(request, 7), 0) << "nothing is sent without the back channel";
  ::close(encoder);
}

// The process ends at once with code 0 while another thread still runs,
// and what was printed before the end is not lost in a stream buffer.
TEST(IpSocketsDeathTest, ExitProcessNowEndsWithCodeZeroAndFlushesTheConsole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }).detach();
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("last words before the exit\n", stderr);
        ExitProcessNow();
      },
      ::testing::ExitedWithCode(0), "last words before the exit");
}

}  // namespace
