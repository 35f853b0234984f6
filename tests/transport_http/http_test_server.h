// A small threaded HTTP server on loopback for the tests: it accepts
// connections on an ephemeral port, reads each request (header and, with a
// Content-Length, the body), records it and answers with what the handler
// returns. An answer may stall: the connection then stays open, silent,
// until the server is destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

struct Request {
  std::string raw;     // every byte received, header and body
  std::string method;  // "GET", "POST"
  std::string target;  // "/vod/clip.bin"
  std::string header;  // up to and including "\r\n\r\n"
  std::string body;
};

struct Reply {
  std::string bytes;   // sent as they are
  bool stall = false;  // then keep the connection open without a word
};

// "HTTP/1.0 <status>" with a Content-Length and the body.
inline Reply Answer(const std::string& body, const char* status = "200 OK") {
  return {std::string("HTTP/1.0 ") + status + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body,
          false};
}

class Server {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit Server(Handler handler) : handler_(std::move(handler)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0)
      std::abort();
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~Server() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    close(listen_);
  }

  int Port() const { return port_; }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }
  int Connections() const { return accepted_.load(); }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> g(mutex_);
    return stopping_;
  }

  void AcceptLoop() {
    while (!Stopping()) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted_.fetch_add(1);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads until the header ends and the body announced has come (or the
  // client stops sending for a while).
  static bool ReadRequest(int fd, Request* r) {
    char c[4096];
    for (;;) {
      const size_t headerEnd = r->raw.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        r->header = r->raw.substr(0, headerEnd + 4);
        size_t length = 0;
        const size_t f = r->header.find("Content-Length: ");
        if (f != std::string::npos) length = std::strtoul(r->header.c_str() + f + 16, nullptr, 10);
        if (r->raw.size() >= headerEnd + 4 + length) {
          r->body = r->raw.substr(headerEnd + 4);
          const size_t sp1 = r->header.find(' '), sp2 = r->header.find(' ', sp1 + 1);
          r->method = r->header.substr(0, sp1);
          r->target = r->header.substr(sp1 + 1, sp2 - sp1 - 1);
          return true;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = recv(fd, c, sizeof c, 0);
      if (n <= 0) return false;
      r->raw.append(c, size_t(n));
    }
  }

  void Serve(int fd) {
    Request r;
    if (ReadRequest(fd, &r)) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(r);
      }
      const Reply reply = handler_(r);
      size_t sent = 0;
      while (sent < reply.bytes.size()) {
        const ssize_t n = send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      if (reply.stall) {
        std::unique_lock<std::mutex> g(mutex_);
        wake_.wait(g, [this] { return stopping_; });
      }
    }
    close(fd);
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, then joined
};

}  // namespace httptest
