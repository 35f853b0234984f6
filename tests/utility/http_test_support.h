// Helpers of the HTTP client's tests: a session that closes itself, whole
// body reads, and canned replies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "utility/http_client.h"

namespace httpclient {

constexpr char kUserAgentLine[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)\r\n";

class Session {
 public:
  explicit Session(int options = 0) : s_(HttpSessionOpen(options)) {}
  ~Session() { HttpSessionClose(&s_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  operator HttpSession*() const { return s_; }

 private:
  HttpSession* s_;
};

struct Body {
  std::string bytes;
  int last = 0;  // the code that ended the reading
};

// Reads until a call returns other than 0, piece by piece.
inline Body ReadBody(HttpSession* s, uint32_t piece = 100, int timeoutSeconds = 10) {
  Body body;
  std::vector<char> buffer(piece);
  for (;;) {
    uint32_t got = 0;
    const int code = HttpReadBody(s, buffer.data(), piece, timeoutSeconds, &got);
    body.bytes.append(buffer.data(), got);
    if (code != kHttpOk) {
      body.last = code;
      return body;
    }
  }
}

// A loopback port that is free at the time of asking (0 when none is).
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    a.sin_port = 0;
  close(fd);
  return ntohs(a.sin_port);
}

inline int Status(HttpSession* s) {
  HttpSessionInfo info{};
  HttpGetInfo(s, &info);
  return info.status;
}

// "HTTP/1.1 <status>" with extra header lines, a Content-Length and the body.
inline std::string Reply(const std::string& body, const std::string& headers = "", const char* status = "200 OK",
                         const char* version = "HTTP/1.1") {
  return std::string(version) + " " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace httpclient
