// Server mode end to end: quellvane is started with "/server" and asks a
// stream server on loopback for the stream. The server here is the test's:
// it reads each request as a stream server does (prefix, outer XML,
// deciphered body), sends a writer-made stream in real time to the address
// and port the latest connect request came from, and stops sending to a
// client that asked it to close. A stranger on another loopback address
// sends a stream of its own to the same port all the while; in server mode
// the decoder never plays it.
//
// In connect-to-server mode (the settings RandomizeUDP 1, DisableAnyPort 0)
// the decoder's socket takes a new ephemeral port at every start, and every
// close of an IP input that asked for the stream asks the server to close,
// sixteen times, from the socket that closes; with a fixed port no close
// request goes out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../transport_http/server_request_oracle.h"
#include "foundation/byte_order.h"
#include "live_test_support.h"
#include "tools/sender/sender.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

using Clock = std::chrono::steady_clock;

constexpr char kLogin[] = "ann & co";
constexpr char kPassword[] = "s3cret-Pass";
// The command line's values for the connect request, as the server reads
// them back.
constexpr char kServerOptions[] = "/s_login 'ann & co' /s_pass s3cret-Pass /rep 2 /net1 10.0.0.9 /s_proto udp "
                                  "/s_cwnd 8";

// A packet's due time in the stream, in ms from the first: the time stamps,
// moved only forward (audio and FEC packets may carry an earlier one).
std::vector<uint32_t> Schedule(const std::vector<qvw::Packet>& packets) {
  std::vector<uint32_t> due;
  uint32_t t0 = 0, latest = 0;
  for (const qvw::Packet& p : packets) {
    const uint32_t ts = p.size() >= 8 ? ReadLE32(p.data() + 4) : latest;
    if (due.empty()) t0 = latest = ts;
    if (int32_t(ts - latest) > 0) latest = ts;
    due.push_back(latest - t0);
  }
  return due;
}

std::vector<qvw::Packet> StreamPackets(const std::string& file) {
  std::vector<qvw::Packet> packets;
  std::string error;
  EXPECT_TRUE(qvw::ReadStreamFilePackets(file, &packets, &error)) << error;
  qvw::AnnounceSentRate(&packets);
  return packets;
}

int UdpSocketOn(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "cannot bind to " << address;
  const int size = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A request as the server received it.
struct Request {
  double at = 0;  // seconds since the server started
  int port = 0;   // the decoder's source port
  bool connect = false, close = false;
  std::string body;  // deciphered
  srvoracle::Received read;
};

// The stream server on 127.0.0.1 and the stranger on 127.0.0.2. The server
// starts its stream one second after the first connect request; the
// stranger starts at once, so it would be the first stream to choose.
class StreamServer {
 public:
  StreamServer(std::vector<qvw::Packet> stream, std::vector<qvw::Packet> stranger)
      : stream_(std::move(stream)), stranger_(std::move(stranger)) {
    due_ = Schedule(stream_);
    strangerDue_ = Schedule(stranger_);
    fd_ = UdpSocketOn("127.0.0.1");
    strangerFd_ = UdpSocketOn("127.0.0.2");
  }
  ~StreamServer() {
    Stop();
    ::close(fd_);
    ::close(strangerFd_);
  }
  int Port() const { return LocalPort(fd_); }
  int StrangerPort() const { return LocalPort(strangerFd_); }

  // Runs until Stop(); `doneFile` is made once the whole stream was sent.
  void Start(const std::string& doneFile) {
    thread_ = std::thread([this, doneFile] { Loop(doneFile); });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  int Sent() const { return sent_; }
  int StrangerSent() const { return strangerSent_; }

 private:
  static constexpr uint32_t kStreamDelayMs = 1000;

  void Loop(const std::string& doneFile) {
    const std::string digest = srvoracle::OpenSslMd5Hex(kPassword);
    const Clock::time_point begin = Clock::now();
    Clock::time_point start{};
    bool started = false, connected = false, done = false;
    sockaddr_in to{};
    size_t next = 0, strangerNext = 0;
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 5);
      for (;;) {
        char bytes[4096];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got =
            ::recvfrom(fd_, bytes, sizeof bytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) break;
        Request r;
        r.at = std::chrono::duration<double>(Clock::now() - begin).count();
        r.port = ntohs(from.sin_port);
        r.read = srvoracle::ReadRequest(std::string(bytes, size_t(got)), digest);
        r.body = r.read.body;
        r.connect = r.body.find("<metadata ") != std::string::npos;
        r.close = r.body.find("<command data=\"close\"/>") != std::string::npos;
        if (r.connect) {
          to = from;
          connected = true;
          if (!started) start = Clock::now(), started = true;
        } else if (r.close && from.sin_port == to.sin_port) {
          connected = false;
        }
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(std::move(r));
      }
      if (!started) continue;
      const auto now = Clock::now();
      const auto dueAt = [&](uint32_t ms) { return start + std::chrono::milliseconds(ms); };
      // A live stream runs on while nobody listens: what falls due while
      // the client is closed is not sent.
      for (; next < stream_.size() && dueAt(kStreamDelayMs + due_[next]) <= now; ++next) {
        if (!connected) continue;
        ::sendto(fd_, stream_[next].data(), stream_[next].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++sent_;
      }
      for (; strangerNext < stranger_.size() && dueAt(strangerDue_[strangerNext]) <= now; ++strangerNext) {
        const qvw::Packet& s = stranger_[strangerNext];
        ::sendto(strangerFd_, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++strangerSent_;
      }
      if (next == stream_.size() && !done) {
        done = true;
        if (std::FILE* f = std::fopen(doneFile.c_str(), "w")) std::fclose(f);
      }
    }
  }

  std::vector<qvw::Packet> stream_, stranger_;
  std::vector<uint32_t> due_, strangerDue_;
  int fd_ = -1, strangerFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0}, strangerSent_{0};
  std::mutex mu_;
  std::vector<Request> requests_;
};

// The flows of every stream the decoder chose that the log file kept
// ("Stream found" lines), as "address:port" texts. The log drops a line that
// comes while another thread writes one, so any of them may be missing.
std::vector<std::string> ChosenStreamFlows(const std::string& log) {
  std::vector<std::string> flows;
  for (size_t at = log.find("Stream found"); at != std::string::npos; at = log.find("Stream found", at + 1)) {
    // PrintStreamFlows: a dashed line, one "ip/port = " line per flow, the
    // dashed line again.
    const size_t dashes = log.find("----------------------------------------", at);
    const size_t end = dashes == std::string::npos ? std::string::npos
                                                   : log.find("----------------------------------------", dashes + 40);
    for (size_t f = log.find("ip/port = ", dashes); f != std::string::npos && f < end;
         f = log.find("ip/port = ", f + 1))
      flows.push_back(log.substr(f + 10, log.find('\n', f) - f - 10));
  }
  return flows;
}

class LiveServerMode : public livetest::LiveFolder {
 protected:
  LiveServerMode() : LiveFolder("srv") {}

  // Plays the stream from the test's server; randomizeUdp is the setting.
  void Play(int randomizeUdp) {
    UseStream("plain", std::string(livetest::kStreamArgs) + " --frames " + std::to_string(livetest::kPlainFrames));
    const std::string stranger =
        livetest::CachedStream("stranger", "--pattern bars --size 176x144 --rate 25 --gop 25 --audio gsm "
                                           "--audio-rate 48000 --frames " +
                                               std::to_string(livetest::kPlainFrames));
    ASSERT_EQ(e2e::Shell("printf '<root><settings RandomizeUDP=\"" + std::to_string(randomizeUdp) +
                         "\" DisableAnyPort=\"0\"/></root>\\n' > '" + dir_ + "/qvn_mplayer.xml'"),
              0);
    // The stranger sends as another encoder (its own stream id and start
    // time): the writer's streams would otherwise be one stream's two flows.
    std::vector<qvw::Packet> strangerPackets = StreamPackets(stranger + ".rvxq");
    for (qvw::Packet& p : strangerPackets) p = qvw::EncoderCopy(p, 1);
    StreamServer server(StreamPackets(dir_ + "/s.rvxq"), std::move(strangerPackets));
    port_ = livetest::FreePort(SOCK_DGRAM);
    server.Start(dir_ + "/done");
    Run(Scenario("/p " + std::to_string(port_) + " /server 127.0.0.1 " + std::to_string(server.Port()) + " " +
                     kServerOptions,
                 "for i in $(seq 1 1200); do [ -e done ] && break; sleep 0.1; done"));
    // The close requests went out before the decoder ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.Stop();
    requests_ = server.Requests();
    EXPECT_NE(log_.find("stopped by signal 15"), std::string::npos) << "the decoder did not stop cleanly";
    qvpLog_ = e2e::ReadFile(dir_ + "/qvp_log.txt");
    std::printf("server: %d stream packets sent, stranger %d; %zu requests received\n", server.Sent(),
                server.StrangerSent(), requests_.size());
    strangerSent_ = server.StrangerSent();
    strangerRecon_ = stranger + "-recon.y4m";
  }

  // Every request is the server's format with the command line's values.
  void CheckRequests() {
    const std::string digest = srvoracle::OpenSslMd5Hex(kPassword);
    ASSERT_FALSE(requests_.empty()) << log_;
    for (const Request& r : requests_) {
      ASSERT_TRUE(r.read.prefixed);
      ASSERT_TRUE(r.read.outer.ok) << r.read.rest;
      EXPECT_EQ(r.read.outer.Find("encrypted")->Attr("login"), kLogin);
      const xmloracle::Document body = xmloracle::Parse(r.body);
      ASSERT_TRUE(body.ok) << "does not decipher with the password's digest: " << r.body;
      EXPECT_EQ(body.Find("login")->Attr("data"), kLogin);
      EXPECT_EQ(body.Find("pass")->Attr("data"), digest);
      ASSERT_TRUE(r.connect || r.close) << r.body;
      if (r.connect) {
        const xmloracle::Element* m = body.Find("metadata");
        EXPECT_EQ(m->Attr("rep"), "2");
        EXPECT_EQ(m->Attr("net1"), "10.0.0.9");
        EXPECT_EQ(m->Attr("proto"), "udp");
        EXPECT_EQ(m->Attr("cwnd"), "8");
        EXPECT_EQ(m->Attr("psize"), "");
      }
    }
    EXPECT_EQ(log_.find(kPassword), std::string::npos);
    EXPECT_EQ(qvpLog_.find(kPassword), std::string::npos);
  }

  // One connect request per three seconds while a socket is open.
  void CheckCadence() {
    int connects = 0;
    for (size_t i = 0; i < requests_.size(); ++i) {
      if (!requests_[i].connect) continue;
      ++connects;
      for (size_t k = i + 1; k < requests_.size(); ++k) {
        if (requests_[k].port != requests_[i].port) break;
        if (!requests_[k].connect) continue;
        const double gap = requests_[k].at - requests_[i].at;
        EXPECT_GE(gap, 2.9) << "requests " << i << " and " << k;
        EXPECT_LE(gap, 6.0) << "requests " << i << " and " << k;
        break;
      }
    }
    std::printf("%d connect requests\n", connects);
    EXPECT_GE(connects, 4);
  }

  // The stranger's stream reached the decoder all the while and none of its
  // pictures was ever shown, at any start; that the server's stream played
  // CheckPictures shows. Every choice the log file kept was the server's
  // (the log may have dropped some, so none need be there).
  void CheckStrangerNotPlayed() {
    EXPECT_GE(strangerSent_, 10 * livetest::kRate) << "the stranger sent less than ten seconds of its stream";
    std::set<std::string> strangerPictures;
    for (const e2e::Video& v : livetest::HashedY4m(strangerRecon_))
      strangerPictures.insert(v.frames.begin(), v.frames.end());
    ASSERT_FALSE(strangerPictures.empty());
    int shown = 0;
    for (const e2e::Video& v : livetest::HashedY4m(dir_ + "/out.y4m"))
      for (const std::string& picture : v.frames) shown += strangerPictures.count(picture) > 0;
    EXPECT_EQ(shown, 0) << "pictures of the stranger's stream were shown";
    for (const std::string& flow : ChosenStreamFlows(qvpLog_)) EXPECT_EQ(flow.rfind("127.0.0.1:", 0), 0u) << flow;
    EXPECT_EQ(Count(qvpLog_, "not server"), 0);
  }

  int port_ = 0, strangerSent_ = 0;
  std::string strangerRecon_;
  std::vector<Request> requests_;
  std::string qvpLog_;
};

// Connect-to-server mode: the requests come from an ephemeral port, and the
// stream sent back to it plays; each close of the IP input (every restart
// and the end) sends sixteen close requests from the socket that closes,
// and none goes out before the input was first opened.
TEST_F(LiveServerMode, PlaysTheServersStreamOnAnEphemeralPortAndClosesIt) {
  ASSERT_NO_FATAL_FAILURE(Play(1));
  CheckRequests();
  CheckCadence();
  CheckStrangerNotPlayed();
  CheckPictures(livetest::kPlainFrames);

  // The requests of each opened socket: connects, then the closes (a
  // connect after closes is the next socket, should it get the same port).
  struct Socket {
    int port = 0, connects = 0, closes = 0;
  };
  std::vector<Socket> sockets;
  for (const Request& r : requests_) {
    if (sockets.empty() || sockets.back().port != r.port || (r.connect && sockets.back().closes > 0))
      sockets.push_back({r.port});
    sockets.back().connects += r.connect;
    sockets.back().closes += r.close;
  }
  const int starts = Count(log_, "Restarting the decoder") + 1;
  std::printf("%zu sockets, %d decoder starts:", sockets.size(), starts);
  for (const Socket& s : sockets) std::printf(" port %d %d connects %d closes;", s.port, s.connects, s.closes);
  std::printf("\n");
  for (const Socket& s : sockets) {
    EXPECT_NE(s.port, port_) << "connect-to-server mode binds an ephemeral port";
    EXPECT_GT(s.connects, 0) << "close requests of port " << s.port << " that never asked for the stream";
    EXPECT_EQ(s.closes, 16) << "port " << s.port;
  }
  // A start that ends before its first receive call asks nothing and
  // closes nothing.
  EXPECT_GE(sockets.size(), 1u);
  EXPECT_LE(int(sockets.size()), starts);
  EXPECT_GE(Count(log_, "StopServerStream executed on RandomizeUDP"), 1);
}

// A fixed port: the requests come from the decoder's port, the stream sent
// there plays, and no close request goes out.
TEST_F(LiveServerMode, PlaysTheServersStreamOnItsPortWithoutCloseRequests) {
  ASSERT_NO_FATAL_FAILURE(Play(0));
  CheckRequests();
  CheckCadence();
  CheckStrangerNotPlayed();
  CheckPictures(livetest::kPlainFrames);
  for (const Request& r : requests_) {
    EXPECT_EQ(r.port, port_);
    EXPECT_FALSE(r.close);
  }
  EXPECT_EQ(Count(log_, "StopServerStream executed"), 0);
}

#endif

}  // namespace
