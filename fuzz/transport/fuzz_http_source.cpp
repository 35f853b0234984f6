// Fuzz target of the HTTP stream source: the URL checks and the requests
// built from a URL, and the reading of a web server's replies through a real
// loopback connection (status line, header fields, Content-Length, the time
// reply, the body handed out in records).
//
// Input: byte 0 holds flags: bit 0 asks for the time request first (the
// stream's path lies in a folder and a login is given), bits 1-3 the record
// size less one, bit 4 a skip forward (bits 5-7 times 9 bytes) before
// reading. Byte 1 and 2: the
// length (little-endian) of the URL text that follows; the rest is the
// server's replies: with the time request, a 16-bit little-endian length and
// the time reply, then the stream reply; else the stream reply alone. The
// server sends a reply and closes its side, so no read waits for a time-out.
//
// Checked: an accepted URL keeps within its bounds and makes requests of one
// request line and whole header lines (nothing in the URL ends a line or the
// header); a refused reply opens nothing; an opened stream hands out the
// reply's body from its first byte on, whole records only, never more than
// the body: all of it, or as much as its Content-Length tells.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_state.h"
#include "foundation/test_hooks.h"
#include "transport/http_source.h"
#include "transport/transport_start.h"

namespace {

void Quiet(const char*) {}

void Check(bool ok) {
  if (!ok) std::abort();
}

// A web server on loopback that answers each connection with the next reply
// of the current input: it reads the request (header and Content-Length
// body), sends the reply, closes its sending side and waits for the client
// to close.
class ReplyServer {
 public:
  ReplyServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0) std::abort();
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    std::thread([this] { Loop(); }).detach();
  }
  int Port() const { return port_; }

  void SetReplies(std::vector<std::string> replies) {
    std::lock_guard<std::mutex> g(mu_);
    replies_ = std::move(replies);
    next_ = 0;
    requests_.clear();
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  // Waits until every connection so far was served and closed.
  void WaitIdle() {
    std::unique_lock<std::mutex> g(mu_);
    idle_.wait(g, [this] { return busy_ == 0; });
  }

 private:
  void Loop() {
    for (;;) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string reply;
      {
        std::lock_guard<std::mutex> g(mu_);
        ++busy_;
        if (next_ < replies_.size()) reply = replies_[next_];
        ++next_;
      }
      const std::string request = ReadRequest(fd);
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      shutdown(fd, SHUT_WR);
      char sink[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0 || recv(fd, sink, sizeof sink, 0) <= 0) break;
      }
      close(fd);
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(request);
      --busy_;
      idle_.notify_all();
    }
  }

  static std::string ReadRequest(int fd) {
    std::string r;
    size_t want = std::string::npos;
    char chunk[4096];
    while (r.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      r.append(chunk, size_t(n));
      const size_t end = r.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        want = end + 4;
        const size_t field = r.find("Content-Length: ");
        if (field != std::string::npos && field < end) want += std::strtoul(r.c_str() + field + 16, nullptr, 10);
      }
    }
    return r;
  }

  int listen_ = -1, port_ = 0;
  std::mutex mu_;
  std::condition_variable idle_;
  std::vector<std::string> replies_, requests_;
  size_t next_ = 0;
  int busy_ = 0;
};

ReplyServer* g_server = nullptr;

// A request as sent: one request line "METHOD TARGET HTTP/1.1", header
// lines, the blank line, and for a POST the body of its Content-Length.
void CheckRequest(const std::string& request, const char* method) {
  const size_t end = request.find("\r\n\r\n");
  Check(end != std::string::npos);
  const std::string head = request.substr(0, end + 2);
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  Check(line.compare(0, std::strlen(method) + 1, std::string(method) + " ") == 0);
  Check(line.size() > 9 && line.compare(line.size() - 9, 9, " HTTP/1.1") == 0);
  const std::string target = line.substr(std::strlen(method) + 1, line.size() - 9 - std::strlen(method) - 1);
  Check(!target.empty() && (target[0] == '/' || target[0] == '\\'));
  for (unsigned char c : target) Check(c > 0x20 && c < 0x7F);
  // Every header line is "Name: value" without a line break inside.
  for (size_t at = lineEnd + 2; at < head.size();) {
    const size_t next = head.find("\r\n", at);
    const std::string field = head.substr(at, next - at);
    Check(field.find(": ") != std::string::npos && field.find(": ") > 0);
    for (unsigned char c : field) Check(c != '\r' && c != '\n' && c != 0);
    at = next + 2;
  }
  const std::string body = request.substr(end + 4);
  if (std::strcmp(method, "POST") == 0) {
    const size_t field = head.find("\r\nContent-Length: ");
    Check(field != std::string::npos);
    Check(std::strtoull(head.c_str() + field + 18, nullptr, 10) == body.size());
  } else {
    Check(body.empty());
  }
}

// The URL checks and the requests of an accepted URL.
void FuzzUrl(std::string text) {
  text.resize(std::strlen(text.c_str()));  // as a C string
  HttpUrl url;
  std::string why;
  const bool isUrl = IsHttpUrl(text.c_str());
  const bool accepted = SplitHttpUrl(text.c_str(), &url, &why);
  Check(!accepted || isUrl);
  if (!accepted) {
    Check(!why.empty());
    return;
  }
  Check(url.url == text);
  Check(strncasecmp(text.c_str(), "http://", 7) == 0);
  Check(text.compare(7, std::string::npos, url.host + url.path) == 0);
  Check(url.host.size() < kHttpUrlPartLimit && url.path.size() < kHttpUrlPartLimit);
  Check(!url.hostName.empty() && url.port >= 1 && url.port <= 65535);
  Check(url.host.find('/') == std::string::npos && url.host.find('\\') == std::string::npos);
  Check(url.host.find('@') == std::string::npos);
  Check(url.host == url.hostName || url.host.compare(0, url.hostName.size() + 1, url.hostName + ":") == 0);
  for (unsigned char c : text) Check(c > 0x20 && c != 0x7F);
  Check(url.path.empty() || url.path.compare(0, url.firstSegment.size(), url.firstSegment) == 0);
  CheckRequest(BuildGetRequest(url), "GET");
  CheckRequest(BuildTimeRequest(url), "GET");
  const std::string field = BuildPlaybackField(url, "ann", "0123456789abcdef", 12345, "");
  for (char c : field) Check(c >= 'A' && c <= 'z');
  CheckRequest(BuildPostRequest(url, BuildMultipartBody(field)), "POST");
}

// The reply parsers on any text.
void FuzzReplyParsers(const std::string& reply) {
  const int status = HttpStatusCode(reply);
  Check(status == -1 || (status >= 0 && status <= 999));
  std::string value;
  // A field's value ends at its line's end.
  if (HttpHeaderField(reply, "Content-Length", &value)) Check(value.find("\r\n") == std::string::npos);
  uint32_t time = 0;
  FindServerTime(reply, &time);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("QV_FUZZ_CONSOLE")) SetConsoleSinkForTest(&Quiet);
  SetIntSetting("HttpTimeoutMs", 2000);
  // The decoder runs: a stop would end every wait on the server at once.
  TerminateMainDecoder.store(0);
  Rx().TransportStop.store(0);
  g_server = new ReplyServer;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int flags = data[0];
  const size_t urlLength = std::min<size_t>(size_t(data[1]) | size_t(data[2]) << 8, size - 3);
  FuzzUrl(std::string(reinterpret_cast<const char*>(data) + 3, urlLength));

  const uint8_t* rest = data + 3 + urlLength;
  size_t left = size - 3 - urlLength;
  const bool timeFirst = (flags & 1) != 0;
  std::vector<std::string> replies;
  if (timeFirst) {
    if (left < 2) return 0;
    const size_t n = std::min<size_t>(size_t(rest[0]) | size_t(rest[1]) << 8, left - 2);
    replies.emplace_back(reinterpret_cast<const char*>(rest) + 2, n);
    rest += 2 + n;
    left -= 2 + n;
  }
  const std::string reply(reinterpret_cast<const char*>(rest), left);
  replies.push_back(reply);
  for (const std::string& r : replies) FuzzReplyParsers(r);

  g_server->SetReplies(replies);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(g_server->Port()) + (timeFirst ? "/live/s.rvxq" : "/s.rvxq");
  HttpSource* source =
      OpenHttpStream(url.c_str(), timeFirst ? "ann" : nullptr, timeFirst ? "0123456789abcdef" : nullptr);

  // The stream reply: header up to the blank line, then the body.
  const size_t headerEnd = reply.find("\r\n\r\n");
  const bool success = reply.size() >= 12 && reply.compare(0, 5, "HTTP/") == 0 && reply[9] == '2';
  if (!success || headerEnd == std::string::npos || headerEnd + 4 > kHttpReplyLimit) Check(source == nullptr);
  if (source) {
    const std::string body = reply.substr(headerEnd + 4);
    const size_t record = size_t((flags >> 1) & 7) + 1;
    std::string got;
    if (flags & 16) {
      const long long skip = (flags >> 5) * 9;
      if (HttpSourceSkipTo(source, skip)) got.assign(body, 0, size_t(skip));
      Check(HttpSourceTell(source) <= (long long)body.size());
    }
    std::vector<char> buffer(record * 7);
    for (int guard = 0; guard < 100000; ++guard) {
      const size_t n = ReadHttp(source, buffer.data(), record, 7);
      Check(n <= 7);
      got.append(buffer.data(), n * record);
      if (n < 7) break;
    }
    Check(HttpSourceEof(source) != 0);
    Check(got.size() <= body.size() && body.compare(0, got.size(), got) == 0);
    // Without a length the body runs to the close: every whole record of it.
    std::string header = reply.substr(0, headerEnd);
    for (char& c : header) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!(flags & 16) && header.find("content-length") == std::string::npos)
      Check(got.size() == body.size() - body.size() % record);
    // With a length: the body up to it, in whole records.
    const size_t field = (header + "\r\n").find("\r\ncontent-length:");
    if (!(flags & 16) && field != std::string::npos) {
      const size_t from = field + 17, to = (header + "\r\n").find("\r\n", from);
      std::string value = header.substr(from, to - from);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      Check(!value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos);
      const size_t expected = size_t(std::min<unsigned long long>(std::stoull(value), body.size()));
      Check(got.size() == expected - expected % record);
    }
    CloseHttpSource(source);
  }
  g_server->WaitIdle();
  const std::vector<std::string> requests = g_server->Requests();
  for (size_t i = 0; i < requests.size(); ++i) {
    const bool post = requests[i].compare(0, 5, "POST ") == 0;
    CheckRequest(requests[i], post ? "POST" : "GET");
  }
  return 0;
}
