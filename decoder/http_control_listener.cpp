// HTTP control listener: the thread, its sockets and the token file.
//
// One thread accepts the connections and reads them side by side, each up to
// the blank line that ends its headers and within a time-out, so a client
// that stays silent or resets holds up nobody; complete requests are handled
// one at a time, one request per connection, and every connection is closed
// after its reply.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/control_glue.h"
#include "decoder/http_control.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "platform/sync.h"
#include "platform/time.h"

const char* const ControlTokenFileName = "qvn_control.token";

namespace {

constexpr int kBacklog = 20;
constexpr size_t kMaxClients = 16;
// After its reply a connection is read out for at most this long, so that
// the reply is not cut off by a reset for request bytes left unread.
constexpr uint32_t kDrainMs = 1000;

struct ListenerState {
  std::mutex mu;
  std::unique_ptr<platform::Thread> thread;
  ControlListenerOptions options;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::atomic<int> port{0};
  platform::Event ready{true, false};  // bound and listening, or given up
  bool running = false;
  std::atomic<bool> ended{false};  // the thread has ended (a failed start, a socket error)
  // Why the last start did not listen ("" while one listens); its own lock:
  // the thread sets it while a start waits under mu.
  std::mutex failureLock;
  std::string failure;
};

// Never destroyed: the listener thread runs until the process ends.
ListenerState& State() {
  static ListenerState* s = new ListenerState;
  return *s;
}

uint32_t Now() { return platform::TimeGetTime(); }

bool TransientAcceptError(int e) {
  switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Sends all of text within a second; false when the client went away.
bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  const uint32_t start = Now();
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Now() - start < 1000) {
      pollfd p = {fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

// The kernel's table of TCP sockets names the owner of the client's end of a
// loopback connection: true when it is the user this process runs as.
bool PeerIsSameUser(int fd) {
  sockaddr_in peer{}, self{};
  socklen_t pl = sizeof peer, sl = sizeof self;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0 || peer.sin_family != AF_INET)
    return false;
  char local4[32], remote4[32], local6[64], remote6[64];
  // Addresses as the table prints them: the raw 32-bit words in hex, the
  // port in host order; an IPv6 socket shows the IPv4-mapped form.
  std::snprintf(local4, sizeof local4, "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
  std::snprintf(remote4, sizeof remote4, "%08X:%04X", self.sin_addr.s_addr, ntohs(self.sin_port));
  std::snprintf(local6, sizeof local6, "0000000000000000FFFF0000%s", local4);
  std::snprintf(remote6, sizeof remote6, "0000000000000000FFFF0000%s", remote4);
  const uid_t me = ::geteuid();
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      char local[64], remote[64];
      unsigned long uid = 0;
      // sl local rem st tx:rx tr:when retrnsmt uid ...
      if (std::sscanf(line.c_str(), " %*s %63s %63s %*s %*s %*s %*s %lu", local, remote, &uid) != 3) continue;
      const bool v4 = std::strcmp(local, local4) == 0 && std::strcmp(remote, remote4) == 0;
      const bool v6 = std::strcmp(local, local6) == 0 && std::strcmp(remote, remote6) == 0;
      if (v4 || v6) return uid == me;
    }
  }
  return false;
}

// "sip" as a host name: the first IPv4 address in dotted form, or the text
// itself when it does not resolve.
std::string ResolveServer(const std::string& name) {
  if (name.empty()) return name;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return name;
  char text[INET_ADDRSTRLEN] = "";
  const auto* a = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(list);
  return ok ? std::string(text) : name;
}

void LogRequestValues(const ControlValues& v) {
  // The password is never written.
  LogLine("ListenToHTTP: login=%s; srv=%s; web=%s; fpath=%s; fname=%s; size=%s; port=%s; r=%s; n1=%s; n2=%s; "
          "n3=%s; drm=%s; isurl=%s fid=%s\nproto=%s; ack_to=%s; snd_to=%s; cwnd = %s; cwnd_min = %s; cwnd_max = %s "
          "psize=%s ts=%s",
          v[kKeyLogin].c_str(), v[kKeySip].c_str(), v[kKeySipWeb].c_str(), v[kKeyFpath].c_str(),
          v[kKeyFname].c_str(), v[kKeyFsize].c_str(), v[kKeySp].c_str(), v[kKeyRep].c_str(), v[kKeyNet1].c_str(),
          v[kKeyNet2].c_str(), v[kKeyNet3].c_str(), v[kKeyDrm].c_str(), v[kKeyUrl].c_str(), v[kKeyFid].c_str(),
          v[kKeyProto].c_str(), v[kKeyAckTo].c_str(), v[kKeySndTo].c_str(), v[kKeyCwnd].c_str(),
          v[kKeyCwndMin].c_str(), v[kKeyCwndMax].c_str(), v[kKeyPsize].c_str(), v[kKeyTimeshift].c_str());
}

// Answers one complete request.
void HandleRequest(int fd, const std::string& block, const ControlConfig& config) {
  ControlDecision d = DecideControlRequest(block, config);
  if (d.action == ControlAction::kControlPage && !PeerIsSameUser(fd)) {
    d.action = ControlAction::kForbidden;
    d.reason = "control page asked for by another user";
  }
  switch (d.action) {
    case ControlAction::kAccept:
      platform::SleepMs(4);
      SendAll(fd, ControlReplyAccept());
      return;
    case ControlAction::kBadRequest:
      SendAll(fd, ControlReplyBadRequest());
      return;
    case ControlAction::kNotAllowed:
      SendAll(fd, ControlReplyMethodNotAllowed());
      return;
    case ControlAction::kNotImplemented:
      SendAll(fd, ControlReplyNotImplemented());
      return;
    case ControlAction::kForbidden: {
      HttpRequestHead head;
      ParseRequestHead(block, &head);
      // The path only: the query may hold the token and a password.
      std::string path = head.path.substr(0, 64);
      for (char& c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      LogConsole("ListenToHTTP: request for %s refused: %s\n", path.c_str(), d.reason.c_str());
      SendAll(fd, ControlReplyForbidden());
      return;
    }
    case ControlAction::kControlPage:
      SendAll(fd, ControlPageReply(config));
      return;
    case ControlAction::kPlayFile:
    case ControlAction::kPlayArguments:
      break;
  }
  const ControlValues& v = d.values;
  LogRequestValues(v);
  // The listener's own page is told what became of its request.
  const bool fromPage = IsControlPageTarget(d.redirect, config);
  std::string target = d.redirect;
  if (d.action == ControlAction::kPlayFile) {
    const std::string& path = v[kKeyFpath];
    if (fromPage && LocalFileMissing(path)) {
      // A typing error on the page does not stop what plays.
      LogConsole("ListenToHTTP: %s does not exist or cannot be read: nothing started\n", path.c_str());
      SendAll(fd, ControlReplyRedirect(ControlPageResultTarget(d.redirect, "nofile", path)));
      return;
    }
    WriteTextSetting(Setting::TimeShift, v[kKeyTimeshift].c_str());
    PlayFileFromControl(path.c_str(), v[kKeyLogin].c_str(), v[kKeyPassword].c_str());
    if (fromPage) target = ControlPageResultTarget(d.redirect, "file", path);
  } else {
    const std::string server = ResolveServer(v[kKeySip]);
    const std::vector<std::string> list = BuildControlArguments(v, server);
    std::vector<const char*> argv;
    for (const std::string& a : list) argv.push_back(a.c_str());
    PlayArgumentsFromControl(int(argv.size()), argv.data());
    if (fromPage) target = ControlPageResultTarget(d.redirect, "server", v[kKeySip] + ":" + v[kKeySp]);
  }
  SendAll(fd, ControlReplyRedirect(target));
}

struct Client {
  int fd = -1;
  std::string text;
  uint32_t since = 0;
  bool draining = false;  // replied; reading what is left until the client closes
};

void CloseClient(Client& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// The connection has said all it will: reply and start the lingering close.
void Finish(Client& c, const std::string& reply) {
  if (!reply.empty()) SendAll(c.fd, reply);
  ::shutdown(c.fd, SHUT_WR);
  c.draining = true;
  c.since = Now();
  c.text.clear();
}

// Reads what the client sent; handles the request once its headers are in.
void ReadClient(Client& c, const ControlConfig& config) {
  char buf[2048];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (c.draining) continue;
      c.text.append(buf, size_t(n));
      const size_t block = HeaderBlockLength(c.text);
      if (block > 0 && block <= size_t(kControlRequestLimit)) {
        HandleRequest(c.fd, c.text.substr(0, block), config);
        Finish(c, std::string());
        continue;
      }
      if (c.text.size() > size_t(kControlRequestLimit)) {
        LogConsole("ListenToHTTP: request refused: headers longer than %d bytes\n", kControlRequestLimit);
        Finish(c, ControlReplyForbidden());
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of the connection, or a reset: whatever came stays unanswered.
    if (!c.draining) {
      if (n < 0)
        LogLine("ListenToHTTP: connection failed before a complete request (%s)", std::strerror(errno));
      else if (!c.text.empty())
        LogLine("ListenToHTTP: connection closed before a complete request");
    }
    CloseClient(c);
    return;
  }
}

// The listening socket, or -1 with the reason in why.
int OpenListeningSocket(int port, std::string* why) {
  const auto failed = [why, port](const char* step, int e) {
    *why = std::string("cannot listen for control requests on 127.0.0.1 port ") + std::to_string(port) +
           (std::strcmp(step, "bind") == 0 ? std::string() : std::string(" (") + step + ")") + ": " + std::strerror(e);
  };
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    failed("socket", errno);
    return -1;
  }
  int one = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ConsoleWrite("can't reuse\n");
  int zero = 0;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &zero, sizeof zero);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(s);
    ConsolePrintf("errno = %d\n", e);
    LogLine("ListenToHTTP failed(1)");
    failed("bind", e);
    return -1;
  }
  if (::listen(s, kBacklog) != 0) {
    const int e = errno;
    ::close(s);
    LogLine("ListenToHTTP failed(2)");
    failed("listen", e);
    return -1;
  }
  return s;
}

void RunListener(int listener, ListenerState& st) {
  ControlConfig config;
  config.port = st.port.load();
  {
    std::string error;
    config.token = LoadControlToken(st.options.tokenFolder.empty() ? SettingsFolder() : st.options.tokenFolder, &error);
    if (config.token.empty()) {
      LogConsole("ListenToHTTP: no control token (%s); the listener does not start\n", error.c_str());
      return;
    }
  }
  std::vector<Client> clients;
  uint32_t lastAcceptError = 0;
  st.ready.Set();
  while (!st.stop.load()) {
    std::vector<pollfd> fds;
    fds.push_back({st.wake[0], POLLIN, 0});
    fds.push_back({listener, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int wait = 1000;
    const uint32_t now = Now();
    for (const Client& c : clients) {
      const uint32_t limit = c.draining ? kDrainMs : st.options.readTimeoutMs;
      const uint32_t spent = now - c.since;
      wait = std::min<int>(wait, spent >= limit ? 0 : int(limit - spent));
    }
    const int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) {
      LogLine("ListenToHTTP: poll failed (%s)", std::strerror(errno));
      platform::SleepMs(10);
      continue;
    }
    if (fds[0].revents) break;
    bool readable = false;
    for (size_t i = 0; i < clients.size(); ++i) readable = readable || fds[i + 2].revents;
    if (readable) {
      // The web hosts are read again for every batch of requests, so a
      // change of the setting applies at once.
      char hosts[kSettingTextSize];
      config.webHosts = ParseWebHosts(ReadTextSetting(Setting::ControlWebHost, hosts));
    }
    for (size_t i = 0; i < clients.size(); ++i)
      if (fds[i + 2].revents) ReadClient(clients[i], config);

    // Time-outs: a silent client is let go, a drained one closed.
    const uint32_t later = Now();
    for (Client& c : clients) {
      if (c.fd < 0) continue;
      const uint32_t limit = c.draining ? kDrainMs : st.options.readTimeoutMs;
      if (later - c.since < limit) continue;
      if (!c.draining) LogLine("ListenToHTTP: no complete request within %u ms", unsigned(limit));
      CloseClient(c);
    }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });

    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        const int e = errno;
        if (!TransientAcceptError(e)) {
          LogLine("ListenToHTTP failed(3)");
          break;
        }
        if (e != EAGAIN && e != EWOULDBLOCK && Now() - lastAcceptError > 1000) {
          LogLine("ListenToHTTP: accept failed (%s), going on", std::strerror(e));
          lastAcceptError = Now();
        }
        // Out of descriptors or memory: give the others time to close.
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) platform::SleepMs(50);
        continue;
      }
      ConsoleWrite("HTTP request\n");
      for (int k = 0; k < 3; ++k) ConsoleWrite("-------------------------------\n");
      if (clients.size() >= kMaxClients) {
        // The oldest connection gives way.
        CloseClient(clients.front());
        clients.erase(clients.begin());
      }
      clients.push_back(Client{fd, std::string(), Now(), false});
    }
  }
  for (Client& c : clients) CloseClient(c);
}

}  // namespace

int ListenToHTTP(void*) {
  ListenerState& st = State();
  LogLine("Starting ListenToHTTP...");
  std::string why;
  const int listener = OpenListeningSocket(st.options.port, &why);
  {
    std::lock_guard<std::mutex> g(st.failureLock);
    st.failure = why;
  }
  if (listener < 0) {
    LogConsole("ListenToHTTP: %s\n", why.c_str());
    st.ended = true;
    st.ready.Set();
    return -1;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  st.port = ntohs(bound.sin_port);
  RunListener(listener, st);
  st.port = 0;
  ::close(listener);
  LogLine("ListenToHTTP - done!");
  st.ended = true;
  st.ready.Set();
  return -1;
}

int ControlPortFromEnvironment() {
  const char* text = std::getenv("QUELLVANE_CONTROL_PORT");
  if (!text || !*text) return kControlDefaultPort;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 65535) {
    LogConsole("QUELLVANE_CONTROL_PORT=%s is not a port; the control listener uses %d\n", text, kControlDefaultPort);
    return kControlDefaultPort;
  }
  return int(v);
}

// The pipe that wakes the listener's thread, closed when no thread reads it.
static void CloseWakePipe(ListenerState& st) {
  ::close(st.wake[0]);
  ::close(st.wake[1]);
  st.wake[0] = st.wake[1] = -1;
}

bool StartHttpControlListenerWith(const ControlListenerOptions& options) {
  ListenerState& st = State();
  std::lock_guard<std::mutex> g(st.mu);
  if (st.running && !st.ended) return false;
  // A listener that ended (its port was taken, a socket failed) is started
  // again: another program may have let its port go since.
  if (st.running) {
    st.thread->Join();
    st.thread.reset();
    CloseWakePipe(st);
    st.running = false;
  }
  if (::pipe2(st.wake, O_CLOEXEC) != 0) return false;
  st.options = options;
  st.stop = false;
  st.ended = false;
  st.port = 0;
  st.ready.Reset();
  st.thread = std::make_unique<platform::Thread>();
  if (!st.thread->Start([] { ListenToHTTP(nullptr); }, 0, "qv-control")) {
    CloseWakePipe(st);
    st.thread.reset();
    return false;
  }
  st.running = true;
  // The port is known once the socket listens (or the start has failed).
  st.ready.Wait(5000);
  return true;
}

void StartHttpControlListener() {
  ControlListenerOptions options;
  options.port = ControlPortFromEnvironment();
  StartHttpControlListenerWith(options);
}

void StopHttpControlListener() {
  ListenerState& st = State();
  std::lock_guard<std::mutex> g(st.mu);
  if (!st.running) return;
  st.stop = true;
  const char byte = 1;
  if (::write(st.wake[1], &byte, 1) < 0) {
    // The thread also looks at the flag once a second.
  }
  st.thread->Join();
  st.thread.reset();
  CloseWakePipe(st);
  st.running = false;
}

int HttpControlListenerPort() { return State().port.load(); }

std::string HttpControlListenerFailure() {
  ListenerState& st = State();
  std::lock_guard<std::mutex> g(st.failureLock);
  return st.failure;
}

std::string LoadControlToken(const std::string& folder, std::string* error) {
  const std::string path = folder + ControlTokenFileName;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return std::string();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path + " is not a regular file";
    return std::string();
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    *error = path + " belongs to another user";
    return std::string();
  }
  if ((st.st_mode & 0777) != 0600) {
    if (::fchmod(fd, 0600) != 0) {
      ::close(fd);
      *error = path + ": cannot make it private (" + std::strerror(errno) + ")";
      return std::string();
    }
    if (st.st_size > 0) LogConsole("%s was readable by others; it is now its owner's only\n", path.c_str());
  }
  char text[257];
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string token = n > 0 ? std::string(text, size_t(n)) : std::string();
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  bool valid = token.size() >= 32 && token.size() <= 128;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) valid = false;
  if (!valid) {
    unsigned char random[32];
    size_t got = 0;
    while (got < sizeof random) {
      ssize_t r = ::getrandom(random + got, sizeof random - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    if (got < sizeof random) {
      ::close(fd);
      *error = "no random bytes for a new token";
      return std::string();
    }
    token.clear();
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : random) {
      token += hex[b >> 4];
      token += hex[b & 15];
    }
    const std::string line = token + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != ssize_t(line.size()) ||
        ::fsync(fd) != 0) {
      ::close(fd);
      *error = path + ": cannot write the token (" + std::strerror(errno) + ")";
      return std::string();
    }
    LogLine("New control token written to %s", path.c_str());
  }
  ::close(fd);
  return token;
}
