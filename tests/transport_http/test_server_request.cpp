// Requests to a stream server, received by a UDP "server" on loopback: the
// datagram's prefix, the enciphered login read back with libxml2 and
// deciphered with the key the server derives (MD5 by OpenSSL), the request
// cadence on a fake clock, and the close requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../transport_receive/receive_test_support.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "transport/server_request.h"
#include "transport/test_hooks.h"
#include "server_request_oracle.h"

namespace {

using srvoracle::OpenSslMd5Hex;
using srvoracle::ReadRequest;
using srvoracle::Received;

// A UDP socket bound to an ephemeral loopback port.
struct UdpSocket {
  int fd = -1;
  int port = 0;
  UdpSocket() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~UdpSocket() { close(fd); }
  // The next datagram within waitMs (false when none came), with the port it
  // came from.
  bool Receive(std::string* out, int waitMs = 3000, int* fromPort = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    std::vector<char> buf(70000);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    out->assign(buf.data(), size_t(n));
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return true;
  }
  int Drain() {
    int n = 0;
    std::string d;
    while (Receive(&d, 200)) ++n;
    return n;
  }
};

uint32_t g_now = 0;
uint32_t FakeNow() { return g_now; }

ServerRequestValues PlainValues() {
  ServerRequestValues v;
  v.login = "ann";
  v.password = "pw";
  v.rep = "1";
  v.net1 = "n1";
  v.net2 = "n2";
  v.net3 = "n3";
  v.proto = "udp";
  v.ack_to = "20";
  v.snd_to = "30";
  v.cwnd = "8";
  v.cwnd_min = "2";
  v.cwnd_max = "64";
  v.psize = "1316";
  return v;
}

struct ServerRequest : ::testing::Test {
  UdpSocket server;
  void SetUp() override {
    rtest::OpenTestSettings();
    rtest::CaptureConsole();
    SetServerRequestClockForTest(&FakeNow);
    g_now = 1000;
    SetStreamServer("127.0.0.1", server.port, PlainValues());
  }
  void TearDown() override {
    SetServerRequestClockForTest(nullptr);
    ClearStreamServer();
    CloseServerRequestSocket();
    SetIntSetting("RandomizeUDP", 0);
    SetIntSetting("DisableAnyPort", 0);
    SetConsoleSinkForTest(nullptr);
  }
};

TEST_F(ServerRequest, ConnectAndCloseRequestsAreTheServersFormat) {
  const std::string digest = OpenSslMd5Hex("pw");
  const std::string start =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><login data=\"ann\"/><pass data=\"" + digest + "\"/>";

  ASSERT_TRUE(ServerConnectRequestStep(-1));
  std::string datagram;
  ASSERT_TRUE(server.Receive(&datagram));
  Received r = ReadRequest(datagram, digest);
  ASSERT_TRUE(r.prefixed);
  ASSERT_TRUE(r.outer.ok) << r.rest;
  const xmloracle::Element* e = r.outer.Find("encrypted");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Names(), (std::vector<std::string>{"enc_data", "login"}));
  EXPECT_EQ(e->Attr("login"), "ann");
  EXPECT_EQ(r.body, start +
                        "<metadata rep=\"1\" net1 =\"n1\" net2 =\"n2\" net3 =\"n3\" fid =\"\" proto =\"udp\" "
                        "ack_to =\"20\" snd_to =\"30\" cwnd =\"8\" cwnd_min =\"2\" cwnd_max =\"64\" psize =\"1316\" "
                        "/></body>");
  EXPECT_EQ(rtest::CountConsole("Sending request to server...result=" + std::to_string(datagram.size())), 1);

  SendCloseRequest();
  ASSERT_TRUE(server.Receive(&datagram));
  r = ReadRequest(datagram, digest);
  EXPECT_EQ(r.body, start + "<command data=\"close\"/></body>");
  // Time value 0: the same request gives the same datagram every time.
  std::string again;
  SendCloseRequest();
  ASSERT_TRUE(server.Receive(&again));
  EXPECT_EQ(again, datagram);
}

// Values with XML's special characters come back unchanged through the
// server's parser; the login also travels outside the cipher.
TEST_F(ServerRequest, EveryFieldReadsBackThroughAnXmlParser) {
  ServerRequestValues v;
  v.login = "o'brien & \"co\" <x>";
  v.password = "p@ss word";
  v.rep = "a<b";
  v.net1 = "10.0.0.1&x";
  v.net2 = "'2'";
  v.net3 = "\"3\"";
  v.proto = "tcp>";
  v.ack_to = "100";
  v.snd_to = "200";
  v.cwnd = "16";
  v.cwnd_min = "4";
  v.cwnd_max = "256";
  v.psize = "1400";
  SetStreamServer("127.0.0.1", server.port, v);
  ASSERT_TRUE(ServerConnectRequestStep(-1));
  std::string datagram;
  ASSERT_TRUE(server.Receive(&datagram));
  const Received r = ReadRequest(datagram, OpenSslMd5Hex(v.password));
  ASSERT_TRUE(r.outer.ok);
  EXPECT_EQ(r.outer.Find("encrypted")->Attr("login"), v.login);
  const xmloracle::Document body = xmloracle::Parse(r.body);
  ASSERT_TRUE(body.ok) << r.body;
  EXPECT_EQ(body.elements[0].name, "body");
  EXPECT_EQ(body.Find("login")->Attr("data"), v.login);
  EXPECT_EQ(body.Find("pass")->Attr("data"), OpenSslMd5Hex(v.password));
  const xmloracle::Element* m = body.Find("metadata");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Names(), (std::vector<std::string>{"rep", "net1", "net2", "net3", "fid", "proto", "ack_to", "snd_to",
                                                  "cwnd", "cwnd_min", "cwnd_max", "psize"}));
  const std::pair<const char*, std::string> expected[] = {
      {"rep", v.rep},   {"net1", v.net1},         {"net2", v.net2},         {"net3", v.net3},
      {"fid", ""},      {"proto", v.proto},       {"ack_to", v.ack_to},     {"snd_to", v.snd_to},
      {"cwnd", v.cwnd}, {"cwnd_min", v.cwnd_min}, {"cwnd_max", v.cwnd_max}, {"psize", v.psize}};
  for (const auto& [name, value] : expected) EXPECT_EQ(m->Attr(name), value) << name;
  // The password goes out only as its digest, and nothing is logged of it.
  EXPECT_EQ(datagram.find(v.password), std::string::npos);
  EXPECT_EQ(rtest::CountConsole(v.password), 0);
}

// The digest is the password itself when it already is 32 lower-case hex
// digits; anything else is hashed, upper-case hex digits included.
TEST_F(ServerRequest, PasswordDigest) {
  const std::string lower = OpenSslMd5Hex("secret");
  std::string upper = lower;
  for (char& c : upper) c = char(toupper(c));
  const struct {
    std::string password, digest;
  } cases[] = {
      {"secret", lower}, {lower, lower}, {upper, OpenSslMd5Hex(upper)}, {lower + "0", OpenSslMd5Hex(lower + "0")}};
  for (const auto& c : cases) {
    ServerRequestValues v = PlainValues();
    v.password = c.password;
    SetStreamServer("127.0.0.1", server.port, v);
    SendCloseRequest();
    std::string datagram;
    ASSERT_TRUE(server.Receive(&datagram));
    const Received r = ReadRequest(datagram, c.digest);
    const xmloracle::Document body = xmloracle::Parse(r.body);
    ASSERT_TRUE(body.ok) << "not deciphered with the expected key: " << c.password;
    EXPECT_EQ(body.Find("pass")->Attr("data"), c.digest) << c.password;
  }
}

// One request per three seconds: more than 3,000 ms in either direction
// (a signed 32-bit difference, so the clock may wrap), the first at once.
TEST_F(ServerRequest, ThreeSecondCadenceOnAFakeClock) {
  const struct {
    uint32_t now;
    bool sends;
  } steps[] = {{1000, true},         {1001, false},        {2500, false},       {4000, false},
               {4001, true},         {7001, false},        {7002, true},        {3000, true},  // went back 4,002 ms
               {0xFFFFF000u, true},  {0xFFFFFB00u, false}, {0x00000300u, true},                // across the wrap
               {0x00000EB8u, false}, {0x00000EB9u, true}};
  int sent = 0;
  for (const auto& s : steps) {
    g_now = s.now;
    EXPECT_EQ(ServerConnectRequestStep(-1), s.sends) << "at " << s.now;
    sent += s.sends;
  }
  int received = 0;
  std::string d;
  while (server.Receive(&d, 500)) ++received;
  EXPECT_EQ(received, sent);
}

// The request goes out on the socket the receive call serves, so that the
// server's stream comes back to that socket.
TEST_F(ServerRequest, SentFromTheReceiveSocket) {
  UdpSocket receiveSocket;
  ASSERT_TRUE(ServerConnectRequestStep(receiveSocket.fd));
  std::string datagram;
  int from = 0;
  ASSERT_TRUE(server.Receive(&datagram, 3000, &from));
  EXPECT_EQ(from, receiveSocket.port);
}

// Without login or password the connect request is the bare prefix and no
// close request goes out; without a port, no connect request at all.
TEST_F(ServerRequest, MissingLoginPasswordOrPort) {
  for (int missing = 0; missing < 2; ++missing) {
    ServerRequestValues v = PlainValues();
    (missing == 0 ? v.login : v.password).clear();
    SetStreamServer("127.0.0.1", server.port, v);
    SetServerRequestClockForTest(&FakeNow);
    ASSERT_TRUE(ServerConnectRequestStep(-1));
    std::string datagram;
    ASSERT_TRUE(server.Receive(&datagram));
    EXPECT_EQ(datagram, "QUELLVANE_TRANSPORT_CLIENT_REQUEST");
    SendCloseRequest();
    EXPECT_EQ(server.Drain(), 0);
  }
  SetStreamServer("127.0.0.1", 0, PlainValues());
  SetServerRequestClockForTest(&FakeNow);
  EXPECT_FALSE(ServerConnectRequestStep(-1));
  EXPECT_EQ(server.Drain(), 0);
  ClearStreamServer();
  EXPECT_FALSE(ServerConnectRequestStep(-1));
}

// When the IP layer closes: sixteen close requests in connect-to-server mode
// (RandomizeUDP on, DisableAnyPort off) after a connect request, none
// otherwise. The input is closed before it first opens, and a stop may
// follow a stop: those have nothing to close.
TEST_F(ServerRequest, StopServerStreamSendsSixteenCloseRequests) {
  const struct {
    int randomize, disableAnyPort;
    bool connect;
    int expected;
  } cases[] = {{1, 0, true, 16}, {1, 0, false, 0}, {0, 0, true, 0}, {1, 1, true, 0}};
  for (const auto& c : cases) {
    SetIntSetting("RandomizeUDP", c.randomize);
    SetIntSetting("DisableAnyPort", c.disableAnyPort);
    if (c.connect) {
      SetServerRequestClockForTest(nullptr);
      ASSERT_TRUE(ServerConnectRequestStep(-1));
      std::string connect;
      ASSERT_TRUE(server.Receive(&connect));
    }
    StopServerStream();
    int closes = 0;
    std::string d;
    while (server.Receive(&d, 500)) {
      EXPECT_NE(ReadRequest(d, OpenSslMd5Hex("pw")).body.find("<command data=\"close\"/>"), std::string::npos);
      ++closes;
    }
    EXPECT_EQ(closes, c.expected) << "RandomizeUDP=" << c.randomize << " DisableAnyPort=" << c.disableAnyPort
                                  << " connect=" << c.connect;
    EXPECT_EQ(rtest::CountConsole("StopServerStream executed on RandomizeUDP"), c.expected ? 1 : 0);
    rtest::CaptureConsole();
  }
}

}  // namespace
