#include "transport/server_request.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/xml_message.h"
#include "platform/time.h"
#include "transport/test_hooks.h"

namespace {

std::mutex g_mutex;  // guards everything below
std::string g_address;
int g_port = 0;
ServerRequestValues g_values;
// Read on every receive call without the lock.
std::atomic<bool> g_connectRequests{false};

uint32_t (*g_clock)() = nullptr;
uint32_t g_lastRequestTime = 0;
bool g_requestSent = false;
// A connect request went out since the last stop: only then is there a
// stream to close (a close before the input first opened, or a second
// close of the same input, would go out from a socket that asked nothing).
bool g_connectSinceStop = false;

int g_socket = -1;

std::string Cut(const std::string& s) { return s.size() > kServerValueMax ? s.substr(0, kServerValueMax) : s; }

uint32_t Now() { return g_clock ? g_clock() : platform::TimeGetTime(); }

// The socket to send on: the caller's, or ours (opened on first use).
int SendSocket(int socketFd) {
  if (socketFd >= 0) return socketFd;
  if (g_socket < 0) g_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return g_socket;
}

// Sends one datagram to the server; the bytes sent or -errno.
int SendToServer(int socketFd, const std::string& datagram, const std::string& address, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return -EDESTADDRREQ;
  const int fd = SendSocket(socketFd);
  if (fd < 0) return -errno;
  const ssize_t n =
      sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n < 0 ? -errno : int(n);
}

// The first pieces of both bodies: declaration, login and password digest.
std::string BodyStart(const ServerRequestValues& v) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + "<body>" + "<login data=\"" +
         XmlEscapeString(v.login) + "\"/>" + "<pass data=\"" + XmlEscapeString(ServerPasswordDigest(v.password)) +
         "\"/>";
}

}  // namespace

void SetStreamServer(const char* address, int port, const ServerRequestValues& values) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_address = Cut(address ? address : "");
  g_port = port;
  ServerRequestValues& v = g_values;
  v = values;
  for (std::string* s : {&v.login, &v.password, &v.rep, &v.net1, &v.net2, &v.net3, &v.fid, &v.proto, &v.ack_to,
                         &v.snd_to, &v.cwnd, &v.cwnd_min, &v.cwnd_max, &v.psize})
    *s = Cut(*s);
  g_connectRequests.store(!g_address.empty() && g_port != 0);
}

void ClearStreamServer() { SetStreamServer("", 0, ServerRequestValues()); }

std::string StreamServerAddressText() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_address;
}

int StreamServerPortNumber() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_port;
}

bool StreamServerSocketAddress(sockaddr_in* out) {
  std::lock_guard<std::mutex> g(g_mutex);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(g_port));
  if (g_address.empty() || inet_pton(AF_INET, g_address.c_str(), &a.sin_addr) != 1) return false;
  if (out) *out = a;
  return true;
}

// The stream server's login format, kept byte for byte because the server
// reads exactly this. Its weaknesses belong to that format and are kept
// here, in one place, on purpose:
// - the password digest is unsalted MD5, and it is also the cipher key;
// - the time value of the key is always 0, so the same login always gives
//   the same datagram (a recorded request can be sent again by anyone);
// - the cipher runs in ECB mode, block by block.
// What this side does: the password is held in memory only, never logged,
// and only its digest leaves the machine, enciphered.
std::string ServerPasswordDigest(const std::string& password) {
  return IsMd5Hex(password) ? password : Md5Hex(password);
}

std::string BuildClientRequest(const std::string& body, const ServerRequestValues& values) {
  std::string datagram = kClientRequestPrefix;
  if (values.login.empty() || values.password.empty()) return datagram;
  const std::string digest = ServerPasswordDigest(values.password);
  const int64_t time = 0;  // fixed by the server's format (see above)
  datagram += BuildEncryptedLogin(body, digest.c_str(), values.login.c_str(), &time);
  return datagram;
}

std::string BuildConnectRequestBody(const ServerRequestValues& v) {
  std::string s = BodyStart(v) + "<metadata " + "rep=\"" + XmlEscapeString(v.rep) + "\" ";
  const std::pair<const char*, const std::string*> rest[] = {
      {"net1", &v.net1},         {"net2", &v.net2},         {"net3", &v.net3},     {"fid", &v.fid},
      {"proto", &v.proto},       {"ack_to", &v.ack_to},     {"snd_to", &v.snd_to}, {"cwnd", &v.cwnd},
      {"cwnd_min", &v.cwnd_min}, {"cwnd_max", &v.cwnd_max}, {"psize", &v.psize}};
  for (const auto& [name, value] : rest) s += std::string(name) + " =\"" + XmlEscapeString(*value) + "\" ";
  return s + "/>" + "</body>";
}

std::string BuildCloseRequestBody(const ServerRequestValues& v) {
  return BodyStart(v) + "<command data=\"" + "close" + "\"/>" + "</body>";
}

bool ServerConnectRequestStep(int socketFd) {
  if (!g_connectRequests.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_address.empty() || g_port == 0) return false;
  const uint32_t now = Now();
  const int64_t since = int32_t(now - g_lastRequestTime);
  if (g_requestSent && std::llabs(since) <= int64_t(kServerRequestPeriodMs)) return false;
  g_lastRequestTime = now;
  g_requestSent = true;
  g_connectSinceStop = true;
  const int result =
      SendToServer(socketFd, BuildClientRequest(BuildConnectRequestBody(g_values), g_values), g_address, g_port);
  LogConsole("Sending request to server...result=%d\n", result);
  return true;
}

void SendCloseRequest(int socketFd) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_values.login.empty() || g_values.password.empty()) return;
  // No answer comes and a failure is not retried: the result is not used.
  SendToServer(socketFd, BuildClientRequest(BuildCloseRequestBody(g_values), g_values), g_address, g_port);
}

void StopServerStream(int socketFd) {
  if (StreamServerAddressText().empty()) return;
  if (ReadIntSetting(Setting::DisableAnyPort) != 0 || ReadIntSetting(Setting::RandomizeUDP) == 0) return;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_connectSinceStop) return;
    g_connectSinceStop = false;
  }
  ConsoleWrite("StopServerStream executed on RandomizeUDP\n");
  for (int i = 0; i < kCloseRequestRepeats; ++i) SendCloseRequest(socketFd);
}

void CloseServerRequestSocket() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_socket >= 0) close(g_socket);
  g_socket = -1;
}

void SetServerRequestClockForTest(uint32_t (*clock)()) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_clock = clock;
  g_lastRequestTime = 0;
  g_requestSent = false;
  g_connectSinceStop = false;
}
