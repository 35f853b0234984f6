#include "transport/ip_sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "platform/sync.h"
#include "transport/packet_header.h"
#include "transport/receive_state.h"
#include "transport/shared_values.h"
#include "transport/retransmit_channel.h"
#include "transport/stream_table.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

ServerModeSteps ServerModeStepsInUse;

namespace {

constexpr int kReceiveBufferRequest = 1024000;

std::mutex g_stateMutex;  // the state's texts and sockets (opened and closed while no receive thread runs)
IpInputState g_state;

// What a restart keeps for the next start (g_stateMutex): the primary UDP
// socket with what it was opened for, and the datagrams the stopped start
// read but did not take in, oldest first, each as the callback buffer holds
// it (its bytes, then its source address and port).
struct KeptIpInput {
  int Socket = -1;
  int Port = 0;
  char DecoderAddress[kIpTextSize] = "";
  char Group[kIpTextSize] = "";
};
KeptIpInput g_kept;
// A start that shows what it received of a stream that changed keeps what
// arrives meanwhile (seconds of an HD stream at most; 16 MB at the most).
constexpr size_t kMaxKeptDatagrams = 8192;
std::deque<std::vector<uint8_t>> g_keptDatagrams;

// ---- TCP clients
//
// One client's stream plays. A client that sends the stream's metadata (an
// encoder sends it about once a second; garbage does not) takes the role
// when it is free, or from a playing client that sent no metadata or no
// packet for kTcpPlayingHoldMs. A client that sends packets without
// metadata takes a free role only once it has sent them for
// kStreamMatureMs, as a UDP source without metadata qualifies, and only when
// no client has played since the input opened: until then its packets are
// dropped, so that one that connects before the encoder neither plays
// first nor makes the decoder restart (every restart closes the clients,
// and it would connect first again). The playing client's frames are
// handed out; the frames of every other client are read and dropped, so
// that a client that sends nothing or garbage neither slows the playing one
// nor mixes packets into its stream. The clients are read when they have
// data (one poll over all of them), never in turns.

struct TcpClient {
  int Socket = -1;
  uint32_t Address = 0;
  uint16_t Port = 0;
  std::unique_ptr<uint8_t[]> Buffer;
  int Fill = 0;
  uint32_t LastDataMs = 0;            // its last bytes (or its connect)
  uint32_t LastPacketMs = 0;          // its last frame holding a packet (when it plays)
  uint32_t FirstPacketMs = 0;         // its first frame holding a packet
  bool SentPacket = false;
  long long BytesWithoutPacket = 0;   // framed bytes since that frame
  bool SentMetadata = false;          // a metadata packet that reads as one
  bool ToldNotPlayed = false;
};

std::mutex g_tcpMutex;  // the clients, their buffers and the playing one
std::condition_variable g_clientAdded;
std::vector<std::unique_ptr<TcpClient>> g_clients;  // in connection order
size_t g_rotation = 0;
TcpClient* g_playing = nullptr;
bool g_playedSinceOpen = false;  // a client played since the input opened

struct AcceptThread {
  int Socket = -1;
  std::thread Thread;
};
std::vector<std::unique_ptr<AcceptThread>> g_acceptThreads;
std::atomic<bool> g_acceptStop{false};
std::atomic<int> g_acceptRunning{0};

void AddressText(uint32_t address, char* out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u.%u", address & 255, (address >> 8) & 255, (address >> 16) & 255,
                address >> 24);
}

void CloseSocket(int& s) {
  if (s < 0) return;
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
  s = -1;
}

bool WaitReadable(int socket, int timeoutMs) {
  pollfd p{};
  p.fd = socket;
  p.events = POLLIN;
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

void ConnectRequestStep(int socket) {
  if (ServerModeStepsInUse.connectRequest) ServerModeStepsInUse.connectRequest(socket);
}

std::string ClientText(const TcpClient* c) {
  char text[20];
  AddressText(c->Address, text, sizeof text);
  return std::string(text) + ":" + std::to_string(c->Port);
}

// Removes a client (g_tcpMutex held) and closes its socket, saying why.
void DropClient(TcpClient* c, const std::string& why) {
  LogConsole("TCP client %s %s\n", ClientText(c).c_str(), why.c_str());
  for (size_t i = 0; i < g_clients.size(); i++) {
    if (g_clients[i].get() != c) continue;
    if (g_playing == c) {
      g_playing = nullptr;
      LogConsole("TCP input: the next client that sends the stream's metadata plays\n");
    }
    CloseSocket(g_clients[i]->Socket);
    g_clients.erase(g_clients.begin() + ptrdiff_t(i));
    if (g_rotation > i) g_rotation--;
    if (g_rotation >= g_clients.size()) g_rotation = 0;
    return;
  }
}

bool IsClient(const TcpClient* c) {
  for (auto& k : g_clients)
    if (k.get() == c) return true;
  return false;
}

void CloseTcpClients() {
  std::lock_guard<std::mutex> g(g_tcpMutex);
  for (auto& c : g_clients) CloseSocket(c->Socket);
  g_clients.clear();
  g_rotation = 0;
  g_playing = nullptr;
  g_playedSinceOpen = false;
}

void StopAcceptThreads() {
  g_acceptStop.store(true);
  g_clientAdded.notify_all();
  for (auto& a : g_acceptThreads) {
    // Shutting the listener down wakes the accept thread's wait.
    if (a->Socket >= 0) ::shutdown(a->Socket, SHUT_RDWR);
    if (a->Thread.joinable()) a->Thread.join();
  }
  g_acceptThreads.clear();
}

// Milliseconds from t to now; 0 for a t a moment after now (taken by
// another thread after this one read the clock).
uint32_t Since(uint32_t now, uint32_t t) {
  const int32_t d = int32_t(now - t);
  return d > 0 ? uint32_t(d) : 0;
}

// Makes the client whose packet was just read the playing one when the
// rules above allow it (g_tcpMutex held), and says so.
void TakeRoleIfDue(TcpClient* c, uint32_t now) {
  if (g_playing == c) return;
  std::string why;
  if (!g_playing) {
    if (!c->SentMetadata) {
      if (g_playedSinceOpen || Since(now, c->FirstPacketMs) < kStreamMatureMs) return;
      why = " (no stream metadata, but packets for " + std::to_string(kStreamMatureMs) + " ms)";
    }
  } else {
    if (!c->SentMetadata) return;
    if (!g_playing->SentMetadata)
      why = " (" + ClientText(g_playing) + " sent no stream metadata)";
    else if (Since(now, g_playing->LastPacketMs) > uint32_t(kTcpPlayingHoldMs))
      why = " (" + ClientText(g_playing) + " sent no packet for " + std::to_string(kTcpPlayingHoldMs) + " ms)";
    else
      return;
    g_playing->ToldNotPlayed = false;
  }
  g_playing = c;
  g_playedSinceOpen = true;
  c->ToldNotPlayed = false;
  LogConsole("TCP client %s plays%s\n", ClientText(c).c_str(), why.c_str());
}

enum class Frame { kNone, kHandedOut, kHeld, kDropped, kClientGone };

// The next complete frame in the client's buffer (g_tcpMutex held): handed
// out into buffer when the client plays (or none has played since the input
// opened), else dropped. A frame to hand out stays in the buffer (kHeld)
// when no buffer is given. A frame longer than a packet, or more framed
// bytes than kTcpBytesWithoutPacketLimit without a packet, ends the client.
Frame TakeFrame(TcpClient* c, uint8_t* buffer, int* length, uint32_t now) {
  if (c->Fill < 2) return Frame::kNone;
  const int n = ReadLE16(c->Buffer.get());
  if (n > kCallbackDataSize) {
    DropClient(c, "sent a frame of " + std::to_string(n) + " bytes (at most " + std::to_string(kCallbackDataSize) +
                      "): connection closed");
    return Frame::kClientGone;
  }
  if (c->Fill < n + 2) return Frame::kNone;
  const bool packet = n >= kPacketHeaderSize;
  if (packet) {
    if (!c->SentPacket) c->SentPacket = true, c->FirstPacketMs = now;
    if (!c->SentMetadata && ReadStreamMetadata(c->Buffer.get() + 2, n).Valid) c->SentMetadata = true;
    TakeRoleIfDue(c, now);
  }
  const bool handOut = g_playing == c;
  if (handOut && !buffer) return Frame::kHeld;
  if (packet) {
    c->LastPacketMs = now;
    c->BytesWithoutPacket = 0;
  } else {
    c->BytesWithoutPacket += n + 2;
  }
  if (handOut) {
    std::memcpy(buffer, c->Buffer.get() + 2, size_t(n));
    WriteLE32(buffer + kCallbackDataSize, c->Address);
    WriteLE16(buffer + kCallbackDataSize + 4, c->Port);
    *length = n;
  } else if (!c->ToldNotPlayed) {
    c->ToldNotPlayed = true;
    if (g_playing)
      LogConsole("TCP client %s: its packets are dropped while %s plays\n", ClientText(c).c_str(),
                 ClientText(g_playing).c_str());
    else if (g_playedSinceOpen)
      LogConsole("TCP client %s: its packets are dropped until a client sends the stream's metadata\n",
                 ClientText(c).c_str());
    else
      LogConsole("TCP client %s: its packets are dropped until it sends the stream's metadata (or, sending none, "
                 "for its first %u ms)\n",
                 ClientText(c).c_str(), unsigned(kStreamMatureMs));
  }
  c->Fill -= n + 2;
  std::memmove(c->Buffer.get(), c->Buffer.get() + 2 + n, size_t(c->Fill));
  if (c->BytesWithoutPacket > kTcpBytesWithoutPacketLimit) {
    DropClient(c, "sent " + std::to_string(c->BytesWithoutPacket) +
                      " bytes that hold no transport packet: connection closed");
    return Frame::kClientGone;
  }
  return handOut ? Frame::kHandedOut : Frame::kDropped;
}

// A frame held by a client, the playing one first (g_tcpMutex held); its
// length, or 0. Frames of length 0 are passed over.
int TakeHeldFrame(uint8_t* buffer, uint32_t now) {
  std::vector<TcpClient*> order;
  if (g_playing) order.push_back(g_playing);
  for (size_t k = 0; k < g_clients.size(); k++) {
    TcpClient* c = g_clients[(g_rotation + k) % g_clients.size()].get();
    if (c != g_playing) order.push_back(c);
  }
  if (!g_clients.empty()) g_rotation = (g_rotation + 1) % g_clients.size();
  for (TcpClient* c : order) {
    for (;;) {
      int length = 0;
      const Frame f = TakeFrame(c, buffer, &length, now);
      if (f == Frame::kHandedOut && length > 0) return length;
      if (f == Frame::kNone || f == Frame::kClientGone) break;
    }
  }
  return 0;
}

// One read of a client that has data (g_tcpMutex held); false when the
// connection ended (the client is dropped).
bool ReadClient(TcpClient* c, uint32_t now) {
  const int room = kTcpClientBufferSize - c->Fill;
  if (room <= 0) return true;
  const ssize_t n = ::recv(c->Socket, c->Buffer.get() + c->Fill, size_t(room), MSG_DONTWAIT);
  if (n > 0) {
    c->Fill += int(n);
    c->LastDataMs = now;
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  DropClient(c, "closed the connection");
  return false;
}

// The TCP input's receive call: the next frame of the playing client (or,
// while none plays, of any client), reading whichever clients have data;
// waits up to 100 ms for data, 0 when none came.
int ReceiveTcpFrame(uint8_t* buffer) {
  for (int round = 0; round < 2; round++) {
    std::vector<pollfd> fds;
    std::vector<TcpClient*> polled;
    {
      std::unique_lock<std::mutex> g(g_tcpMutex);
      const uint32_t now = ReceiveClockMs();
      if (const int n = TakeHeldFrame(buffer, now); n > 0) {
        g.unlock();
        PulseSystemTimer();
        return n;
      }
      if (round == 1) break;
      if (g_clients.empty()) {
        // Nothing to read until a client connects.
        g_clientAdded.wait_for(g, std::chrono::milliseconds(100));
        return 0;
      }
      for (auto& c : g_clients) {
        fds.push_back(pollfd{c->Socket, POLLIN, 0});
        polled.push_back(c.get());
      }
    }
    int ready;
    do {
      ready = ::poll(fds.data(), fds.size(), 100);
    } while (ready < 0 && errno == EINTR);
    int requestSocket = -1;
    {
      std::lock_guard<std::mutex> g(g_tcpMutex);
      const uint32_t now = ReceiveClockMs();
      for (size_t i = 0; i < fds.size(); i++) {
        TcpClient* c = polled[i];
        // A client dropped meanwhile is no longer read.
        if (!fds[i].revents || !IsClient(c) || c->Socket != fds[i].fd) continue;
        if (!ReadClient(c, now)) continue;
        // Another client's frames go at once: its buffer never holds up its
        // reads. One that takes the role over stays for the hand-out.
        if (g_playing && c != g_playing) {
          int length = 0;
          while (IsClient(c) && TakeFrame(c, nullptr, &length, now) == Frame::kDropped) {
          }
        }
      }
      // The server's connect request goes out on the socket of the client
      // that plays (or the first one).
      if (g_playing)
        requestSocket = g_playing->Socket;
      else if (!g_clients.empty())
        requestSocket = g_clients.front()->Socket;
    }
    if (requestSocket >= 0) ConnectRequestStep(requestSocket);
    if (ready <= 0) return 0;
  }
  return 0;
}

bool ParseDotted(const char* text, uint32_t* out) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
  *out = a.s_addr;
  return true;
}

void PrintAdapters() {
  ConsoleWrite("===== Initializing IP transport sockets =============\n");
  ConsoleWrite("Index     Context   Ip Address   Subnet Mask\n");
  const std::string dashes = std::string(62, '-') + "\n";
  ConsoleWrite(dashes.c_str());
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    std::string line;
    char b[8];
    for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
      std::snprintf(b, sizeof b, i + 1 < ll->sll_halen ? "%.2X-" : "%.2X - ", ll->sll_addr[i]);
      line += b;
    }
    line += a->ifa_name;
    line += "\n";
    ConsoleWrite(line.c_str());
    int context = 0;
    for (ifaddrs* v = list; v; v = v->ifa_next) {
      if (!v->ifa_addr || v->ifa_addr->sa_family != AF_INET || std::strcmp(v->ifa_name, a->ifa_name) != 0) continue;
      char address[INET_ADDRSTRLEN] = "", mask[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(v->ifa_addr)->sin_addr, address, sizeof address);
      if (v->ifa_netmask)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(v->ifa_netmask)->sin_addr, mask, sizeof mask);
      ConsolePrintf("%-10.d%-10.d%-20.20s%s\n", int(if_nametoindex(a->ifa_name)), ++context, address, mask);
    }
    ConsoleWrite(dashes.c_str());
  }
  ::freeifaddrs(list);
}

// The receive buffer: 1,024,000 bytes asked for, less by sixteenths while
// the system grants less than asked.
void SetReceiveBuffer(int s) {
  int request = kReceiveBufferRequest, granted = 0;
  for (;;) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
    socklen_t n = sizeof granted;
    ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &granted, &n);
    if (granted >= request) break;
    const int next = request * 15 / 16;
    if (next <= 4096) break;
    request = next;
  }
  ConsolePrintf("TCP/IP socket buffer size=%d\n", granted);
}

// "host" or "host:port" of the reliable-IP encoder.
void SplitEncoderAddress(const char* text, std::string* host, int* port) {
  *host = text;
  *port = kDefaultEncoderPort;
  const size_t colon = host->rfind(':');
  if (colon != std::string::npos && host->find(':') == colon) {
    const std::string p = host->substr(colon + 1);
    char* end = nullptr;
    const long v = std::strtol(p.c_str(), &end, 10);
    if (!p.empty() && *end == 0 && v > 0 && v < 65536) {
      *port = int(v);
      host->resize(colon);
    }
  }
}

bool ConnectToServerMode() {
  return g_state.ServerAddress != 0 && ReadIntSetting(Setting::DisableAnyPort) == 0 &&
         ReadIntSetting(Setting::RandomizeUDP) != 0;
}

}  // namespace

IpInputState CurrentIpInput() {
  std::lock_guard<std::mutex> g(g_stateMutex);
  return g_state;
}

int TcpClientCount() {
  std::lock_guard<std::mutex> g(g_tcpMutex);
  return int(g_clients.size());
}

void ForgetTcpPlayerForTest() {
  std::lock_guard<std::mutex> g(g_tcpMutex);
  g_playing = nullptr;
  g_playedSinceOpen = false;
}

bool TcpAcceptRunning() { return g_acceptRunning.load() > 0; }

void FormatSocketError(const char* function, int code) {
  ConsolePrintf("Func=%s,err=0x%x\n%s\n", function, unsigned(code), std::strerror(code));
}

void ExitProcessNow() {
  std::fflush(nullptr);
  std::_Exit(0);
}

int GetLocalHostIp(char* text, size_t size) {
  if (!text || size == 0) return 1;
  std::snprintf(text, size, "N/A");
  char name[101] = "";
  if (::gethostname(name, sizeof name - 1) != 0) return 1;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 1;
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr, address, sizeof address);
  std::snprintf(text, size, "%s", address);
  ::freeaddrinfo(res);
  return 1;
}

int LocalInterfaceAddresses(char (*out)[kIpTextSize], int max) {
  std::vector<uint32_t> local, loopback;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
      const uint32_t v = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
      (a->ifa_flags & IFF_LOOPBACK ? loopback : local).push_back(v);
    }
    ::freeifaddrs(list);
  }
  std::vector<uint32_t> all = local;
  all.insert(all.end(), loopback.begin(), loopback.end());
  // The host name's addresses first, as long as an interface holds them.
  std::vector<uint32_t> chosen;
  char name[101] = "";
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  if (::gethostname(name, sizeof name - 1) == 0 && ::getaddrinfo(name, nullptr, &hints, &res) == 0) {
    for (addrinfo* r = res; r; r = r->ai_next) {
      const uint32_t v = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
      bool held = false, seen = false;
      for (uint32_t a : all) held = held || a == v;
      for (uint32_t c : chosen) seen = seen || c == v;
      if (held && !seen) chosen.push_back(v);
    }
    ::freeaddrinfo(res);
  }
  if (chosen.empty()) chosen = all;
  int n = 0;
  for (uint32_t v : chosen) {
    if (n >= max) break;
    in_addr a{};
    a.s_addr = v;
    inet_ntop(AF_INET, &a, out[n], kIpTextSize);
    n++;
  }
  return n;
}

int OpenSocket(const char* interfaceAddress, const char* group, int port) {
  const bool multicast = group && group[0];
  ConsolePrintf("\n...... Opening socket for interface %s:%d, %s%s ........   \n", interfaceAddress, port,
                multicast ? "MULTICAST-" : "UNICAST", multicast ? group : "");
  const bool tcp = g_state.Tcp;
  int s = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (s < 0) {
    ConsolePrintf("Cannot open socket, IP:%s, port %d\n", interfaceAddress, port);
    return -1;
  }
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  const int on = 1;
  // Address reuse lets receivers of one multicast group share its port, and
  // a TCP listener bind again at once after a restart. A unicast UDP port
  // is this decoder's alone: shared with another program, each datagram
  // would reach only one of the two, so a second one fails to bind and says
  // so instead.
  const bool reuse = multicast || tcp;
  if (reuse && ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ConsolePrintf("Cannot re-use address, IP:%s, port %d\n", interfaceAddress, port);
    ::close(s);
    return -1;
  }
  char server[INET_ADDRSTRLEN] = "";
  if (g_state.ServerAddress) {
    in_addr a{};
    a.s_addr = g_state.ServerAddress;
    inet_ntop(AF_INET, &a, server, sizeof server);
  }
  LogLine("OpenSocket(%s, %s, %d): Server_IP=%s DisableAnyPort=%d", interfaceAddress, group ? group : "", port,
          server, ReadIntSetting(Setting::DisableAnyPort));
  int bindPort = port;
  const bool anyPort = ConnectToServerMode();
  if (anyPort) {
    LogLine("Connecting to server mode, using INADDR_ANY");
    bindPort = 0;
  } else {
    LogLine("Decoder/UDP mode, using UDP listen port %d", port);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(uint16_t(bindPort));
  const bool inRange = anyPort || (bindPort >= 1 && bindPort <= 65535);
  const bool bound = inRange && ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  if (!bound) {
    const int code = inRange ? errno : EINVAL;
    ConsolePrintf("Cannot bind to IP:%s, port %d\n", interfaceAddress, port);
    // Only a refusal for want of the right says so.
    if (port < 1024 && code == EACCES) {
      ConsoleWrite("Unix systems require ROOT access for <1024 port number.\n");
      ConsoleWrite("Use /p XXXX option to change default port number.\n");
    }
    SetInputFailure(std::string("cannot receive on ") + (tcp ? "TCP" : "UDP") + " port " + std::to_string(port) + ": " +
                    std::strerror(code) + (code == EACCES && port < 1024 ? " (ports below 1024 need root)" : ""));
    ::close(s);
    return -1;
  }
  if (multicast) {
    // The socket takes the groups it joins, not every group another socket
    // of the machine joined on its port: the two inputs of the dual mode
    // share the port, and each receives its own group only.
    const int off = 0;
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    ip_mreq m{};
    bool ok = inet_pton(AF_INET, group, &m.imr_multiaddr) == 1 &&
              inet_pton(AF_INET, interfaceAddress, &m.imr_interface) == 1;
    ok = ok && ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    if (ok)
      ConsolePrintf("IP %s connected to multicast IP (%s) \n", interfaceAddress, group);
    else {
      const int error = errno;
      ConsolePrintf("ERROR: Interface:%s ADD multicast IP (%s) ,!,code=%d: cannot join the group (%s)\n",
                    interfaceAddress, group, error, std::strerror(error));
      // Said plainly where the operator looks: nothing of the group arrives.
      SetStatusLine2("CANNOT JOIN MULTICAST %s", group);
    }
  }
  SetReceiveBuffer(s);
  timeval t{};
  t.tv_usec = 1000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  if (tcp) {
    if (::listen(s, kTcpListenBacklog) != 0) {
      ConsoleWrite("Failed to listen on server socket\n");
      ::close(s);
      return -1;
    }
    auto a = std::make_unique<AcceptThread>();
    a->Socket = s;
    g_acceptStop.store(false);
    g_acceptRunning.fetch_add(1);
    a->Thread = std::thread([s, context = CurrentTransportContext()] {
      TransportContextScope bind(context);
      platform::SetCurrentThreadName("qv-tcp-accept");
      AcceptTcpClients(s);
      g_acceptRunning.fetch_sub(1);
    });
    g_acceptThreads.push_back(std::move(a));
  }
  ConsolePrintf("IP Socket is ready: IP:%s, port %d\n", interfaceAddress, port);
  std::fflush(stdout);
  return s;
}

void AcceptTcpClients(int listeningSocket) {
  while (!g_acceptStop.load()) {
    if (!WaitReadable(listeningSocket, 100)) continue;
    if (g_acceptStop.load()) break;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int c = ::accept4(listeningSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (c < 0) {
      if (g_acceptStop.load() || errno == EBADF || errno == EINVAL) break;  // the listener was closed
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      FormatSocketError("accept", errno);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::lock_guard<std::mutex> g(g_tcpMutex);
    const uint32_t now = ReceiveClockMs();
    if (g_clients.size() >= size_t(kMaxTcpClients)) {
      // The table is full: a client that has sent nothing for the hold time
      // (the longest silent one, never the playing one) makes room.
      TcpClient* idle = nullptr;
      for (auto& k : g_clients)
        if (k.get() != g_playing && Since(now, k->LastDataMs) > uint32_t(kTcpPlayingHoldMs) &&
            (!idle || Since(now, k->LastDataMs) > Since(now, idle->LastDataMs)))
          idle = k.get();
      if (idle) {
        DropClient(idle, "sent nothing for " + std::to_string(Since(now, idle->LastDataMs) / 1000) + " s and " +
                             std::to_string(kMaxTcpClients) + " clients are connected: connection closed");
      } else {
        LogConsole("TCP client %s:%d refused: %d clients are connected\n", text, int(ntohs(peer.sin_port)),
                   kMaxTcpClients);
        ::close(c);
        continue;
      }
    }
    auto client = std::make_unique<TcpClient>();
    client->Socket = c;
    client->Address = peer.sin_addr.s_addr;
    client->Port = ntohs(peer.sin_port);
    client->LastDataMs = now;
    client->Buffer = std::make_unique<uint8_t[]>(kTcpClientBufferSize);
    timeval t{};
    t.tv_usec = 1000;
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ConsoleWrite("----------------------------- TCP connection ACCEPTED!!!!!! ----------------------------- \n");
    ConsolePrintf("Client info: Soket#=%d", c);
    ConsolePrintf("            Address=%s\n", text);
    ConsolePrintf("            Port=%d\n", int(client->Port));
    g_clients.push_back(std::move(client));
    g_clientAdded.notify_all();
  }
}

int ReceiveIpPacket(int socket, uint8_t* buffer) {
  if (socket < 0) return 0;
  if (g_state.Tcp) {
    bool known = false;
    {
      std::lock_guard<std::mutex> g(g_tcpMutex);
      for (auto& c : g_clients) known = known || c->Socket == socket;
    }
    return known ? ReceiveTcpFrame(buffer) : 0;
  }
  const int length = ReceiveUdpDatagram(socket, buffer);
  ConnectRequestStep(socket);
  return length;
}

namespace {
// The oldest kept datagram into the callback buffer; 0 when none is kept.
// It was attributed to its stream when the stopped start read it.
int TakeKeptDatagram(uint8_t* buffer) {
  std::lock_guard<std::mutex> g(g_stateMutex);
  if (g_keptDatagrams.empty()) return 0;
  const std::vector<uint8_t>& d = g_keptDatagrams.front();
  const int length = int(d.size()) - 6;
  std::memcpy(buffer, d.data(), size_t(length));
  std::memcpy(buffer + kCallbackDataSize, d.data() + length, 6);
  g_keptDatagrams.pop_front();
  return length;
}

// The kept socket when it was opened for this address, group and port
// (the state's mode allowing one); any other kept socket is closed. -1 when
// none is taken (lock held).
int TakeKeptSocket(const char* decoderAddress, const char* group, int port) {
  if (g_kept.Socket < 0) return -1;
  const bool same = !g_state.Tcp && g_state.ServerAddress == 0 && g_kept.Port == port &&
                    std::strcmp(g_kept.DecoderAddress, decoderAddress) == 0 && std::strcmp(g_kept.Group, group) == 0;
  int s = g_kept.Socket;
  g_kept = KeptIpInput();
  if (!same) {
    CloseSocket(s);
    g_keptDatagrams.clear();
    return -1;
  }
  return s;
}
}  // namespace

int ReceivePrimary(uint8_t* buffer) {
  if (g_state.Tcp) return ReceiveTcpFrame(buffer);
  if (const int kept = TakeKeptDatagram(buffer)) return kept;
  return ReceiveIpPacket(g_state.PrimarySocket, buffer);
}

bool KeepDatagramForNextStart(const uint8_t* buffer, int length) {
  if (length <= 0 || length > kCallbackDataSize) return false;
  return KeepPacketForNextStart(buffer, length, ReadLE32(buffer + kCallbackDataSize),
                                ReadLE16(buffer + kCallbackDataSize + 4));
}

bool KeepPacketForNextStart(const uint8_t* packet, int length, uint32_t sourceAddress, uint16_t sourcePort) {
  std::lock_guard<std::mutex> g(g_stateMutex);
  if (g_state.PrimarySocket < 0 || g_state.Tcp || length <= 0 || length > kCallbackDataSize) return false;
  if (g_keptDatagrams.size() >= kMaxKeptDatagrams) {
    LogConsoleThrottled("%zu datagrams are kept for the next start: one more is dropped\n", kMaxKeptDatagrams);
    return false;
  }
  std::vector<uint8_t> d(packet, packet + length);
  d.resize(size_t(length) + 6);
  WriteLE32(d.data() + length, sourceAddress);
  WriteLE16(d.data() + length + 4, sourcePort);
  g_keptDatagrams.push_back(std::move(d));
  return true;
}

namespace {
// The primary socket when it is a plain UDP input, else -1 (lock held).
int PlainPrimarySocket() {
  const bool plain = !g_state.Tcp && g_state.ServerAddress == 0 && g_state.SecondSocket < 0 && !g_state.SecondGroup[0];
  return plain ? g_state.PrimarySocket : -1;
}
}  // namespace

bool PrimaryInputKeepsDatagrams() {
  std::lock_guard<std::mutex> g(g_stateMutex);
  return PlainPrimarySocket() >= 0;
}

int KeepArrivingDatagramForNextStart(uint8_t* buffer) {
  int socket = -1;
  {
    std::lock_guard<std::mutex> g(g_stateMutex);
    socket = PlainPrimarySocket();
  }
  if (socket < 0) return -1;
  const int length = ReceiveIpPacket(socket, buffer);
  if (length > 0) KeepDatagramForNextStart(buffer, length);
  return length > 0 ? length : 0;
}

bool KeepIpInputForRestart() {
  {
    std::lock_guard<std::mutex> g(g_stateMutex);
    CloseSocket(g_kept.Socket);
    g_kept = KeptIpInput();
    const bool keep = PlainPrimarySocket() >= 0;
    if (keep) {
      g_kept.Socket = g_state.PrimarySocket;
      g_kept.Port = g_state.Port;
      std::snprintf(g_kept.DecoderAddress, kIpTextSize, "%s", g_state.DecoderAddress);
      std::snprintf(g_kept.Group, kIpTextSize, "%s", g_state.PrimaryGroup);
      // The group stays joined: the socket is not closed.
      g_state.PrimarySocket = -1;
      g_state.PrimaryGroup[0] = 0;
    } else {
      g_keptDatagrams.clear();
    }
  }
  CloseIpLayer();
  return IpInputKept();
}

void CloseKeptIpInput() {
  std::lock_guard<std::mutex> g(g_stateMutex);
  if (g_kept.Socket >= 0 && g_kept.Group[0]) {
    ip_mreq m{};
    inet_pton(AF_INET, g_kept.Group, &m.imr_multiaddr);
    if (inet_pton(AF_INET, g_kept.DecoderAddress, &m.imr_interface) != 1) m.imr_interface.s_addr = htonl(INADDR_ANY);
    ::setsockopt(g_kept.Socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
  }
  CloseSocket(g_kept.Socket);
  g_kept = KeptIpInput();
  g_keptDatagrams.clear();
}

bool AnyKeptDatagram(const std::function<bool(const uint8_t*, int)>& match) {
  std::lock_guard<std::mutex> g(g_stateMutex);
  for (const std::vector<uint8_t>& d : g_keptDatagrams)
    if (match(d.data(), int(d.size()) - 6)) return true;
  return false;
}

bool IpInputKept() {
  std::lock_guard<std::mutex> g(g_stateMutex);
  return g_kept.Socket >= 0;
}

int ReceiveSecondary(uint8_t* buffer) {
  if (g_state.Tcp) return ReceiveTcpFrame(buffer);
  return ReceiveIpPacket(g_state.SecondSocket, buffer);
}

int CloseIpLayer() {
  if (ServerModeStepsInUse.stopServerStream) ServerModeStepsInUse.stopServerStream(g_state.PrimarySocket);
  StopAcceptThreads();
  std::lock_guard<std::mutex> g(g_stateMutex);
  auto closeOne = [](int& s, char* group, const char* interfaceAddress) {
    if (s < 0) return;
    if (group[0]) {
      ip_mreq m{};
      inet_pton(AF_INET, group, &m.imr_multiaddr);
      if (inet_pton(AF_INET, interfaceAddress, &m.imr_interface) != 1) m.imr_interface.s_addr = htonl(INADDR_ANY);
      if (::setsockopt(s, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m) == 0)
        ConsolePrintf("disconnected from multicast IP (%s) \n", group);
      else
        ConsolePrintf("ERROR: cannot drop multicast IP (%s) error!,code=%d\n", group, errno);
    }
    CloseSocket(s);
    group[0] = 0;
  };
  closeOne(g_state.PrimarySocket, g_state.PrimaryGroup, g_state.DecoderAddress);
  closeOne(g_state.SecondSocket, g_state.SecondGroup,
           g_state.SecondDecoderAddress[0] ? g_state.SecondDecoderAddress : g_state.DecoderAddress);
  CloseReliableChannel();
  CloseTcpClients();
  g_state = IpInputState();
  return 0;
}

int InitIpTransport(const char* group, const char* secondGroup, int port, const char* encoderAddress) {
  group = group ? group : "";
  secondGroup = secondGroup ? secondGroup : "";
  encoderAddress = encoderAddress ? encoderAddress : "";
  CloseIpLayer();
  Rx().ReceiveCallbackA.store(nullptr);
  Rx().ReceiveCallbackB.store(nullptr);
  NoteIpInputOpened();
  {
    std::lock_guard<std::mutex> g(g_stateMutex);
    g_state = IpInputState();
    g_state.Tcp = Rx().TCP.load() != 0;
    std::snprintf(g_state.PrimaryGroup, kIpTextSize, "%s", group);
    if (group[0]) std::snprintf(g_state.SecondGroup, kIpTextSize, "%s", secondGroup);
    // Server mode: set before the sockets open (connect-to-server mode binds
    // an ephemeral port).
    uint32_t server = 0;
    if (Rx().ServerAddress[0] && Rx().ServerPort.load() != 0) {
      LogLine("Server mode: %s %d", Rx().ServerAddress, int(Rx().ServerPort.load()));
      if (ParseDotted(Rx().ServerAddress, &server)) {
        g_state.ServerAddress = server;
        g_state.ServerPort = Rx().ServerPort.load();
      } else {
        LogConsole("Server mode: %s is no dotted IPv4 address\n", Rx().ServerAddress);
      }
    }
    SetStreamServerAddress(server);
  }
  // A multicast group reaches the decoder over UDP only.
  if (group[0] && Rx().TCP.load() != 0) {
    const std::string why = std::string("multicast group ") + group +
                            " is received over UDP, and TCP is on (the setting TCP, stored by an earlier /tcp; "
                            "/udp turns it off)";
    ConsolePrintf("%s\n", why.c_str());
    SetInputFailure(why);
    return 0;
  }
  PrintAdapters();

  char addresses[4][kIpTextSize];
  const int count = LocalInterfaceAddresses(addresses, 4);
  if (count == 0) {
    ConsoleWrite("IP network is down!\n");
    SetStatusLine2("NO IP address");
    platform::SleepMs(1000);
    return 0;
  }
  const bool second = secondGroup[0] != 0;
  std::snprintf(g_state.DecoderAddress, kIpTextSize, "%s", addresses[0]);
  ConsolePrintf("Decoder IP is set to %s\n", g_state.DecoderAddress);
  SetStatusLine1("IP: %s", g_state.DecoderAddress);
  if (second && count > 1) {
    std::snprintf(g_state.SecondDecoderAddress, kIpTextSize, "%s", addresses[1]);
    ConsolePrintf("Second Decoder IP is set to %s\n", g_state.SecondDecoderAddress);
    SetStatusLine1("Dual-IP: %s,%s", g_state.DecoderAddress, g_state.SecondDecoderAddress);
  }

  int primary = -1;
  {
    std::lock_guard<std::mutex> g(g_stateMutex);
    primary = TakeKeptSocket(g_state.DecoderAddress, g_state.PrimaryGroup, port);
  }
  if (primary >= 0) {
    ConsolePrintf("IP Socket is kept from the last start: IP:%s, port %d\n", g_state.DecoderAddress, port);
  } else {
    primary = OpenSocket(g_state.DecoderAddress, g_state.PrimaryGroup, port);
    if (primary < 0) return 0;
  }
  {
    std::lock_guard<std::mutex> g(g_stateMutex);
    g_state.PrimarySocket = primary;
    g_state.Port = port;
  }
  Rx().ReceiveCallbackA.store(&ReceivePrimary);

  if (second) {
    if (!g_state.SecondDecoderAddress[0]) {
      ConsoleWrite("Interface for second IP not found!\n");
      SetStatusLine2("NO SECOND IP");
      ip_mreq m{};
      bool ok = inet_pton(AF_INET, secondGroup, &m.imr_multiaddr) == 1 &&
                inet_pton(AF_INET, g_state.DecoderAddress, &m.imr_interface) == 1;
      ok = ok && ::setsockopt(primary, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
      if (ok)
        ConsolePrintf("SAME IP %s connected to multicast IP (%s) \n", g_state.DecoderAddress, secondGroup);
      else
        ConsolePrintf("ERROR: ADD multicast IP (%s) error!,code=%d\n", secondGroup, errno);
    } else {
      const int s2 = OpenSocket(g_state.SecondDecoderAddress, g_state.SecondGroup, port);
      if (s2 < 0) {
        ConsoleWrite("Cannot int 2nd IP\n");
        SetStatusLine2("SECOND IP PROBLEM");
      }
      std::lock_guard<std::mutex> g(g_stateMutex);
      g_state.SecondSocket = s2;
    }
    Rx().ReceiveCallbackB.store(&ReceiveSecondary);
  }

  if (encoderAddress[0]) {
    ConsolePrintf("initializing reliable IP socket, %s\n!", encoderAddress);
    std::string host;
    int encoderPort = kDefaultEncoderPort;
    SplitEncoderAddress(encoderAddress, &host, &encoderPort);
    OpenReliableChannel(host.c_str(), encoderPort);
  }
  ConsoleWrite("===== IP transport sockets initialized=============\n");
  std::fflush(stdout);
  return 1;
}
