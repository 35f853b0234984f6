// A scripted HTTP server on loopback (an ephemeral port) for the client's
// tests: each accepted connection plays the next script, a list of
// exchanges. An exchange reads one whole request (header, then a body by
// Content-Length or chunked), records its exact bytes and sends the reply
// (fixed bytes, or made from the request); it may then close the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

struct Exchange {
  using Respond = std::function<std::string(const std::string& request)>;
  Exchange(std::string reply, Respond respond = nullptr, bool closeAfter = false, bool replyAtOnce = false)
      : reply(std::move(reply)), respond(std::move(respond)), closeAfter(closeAfter), replyAtOnce(replyAtOnce) {}
  // A reply made from the request's bytes.
  static Exchange Made(Respond respond) { return Exchange("", std::move(respond)); }

  std::string reply;
  Respond respond;   // when set, the reply is made from the request
  bool closeAfter;   // close the connection after the reply
  bool replyAtOnce;  // reply without reading a request (the client's request stays unread)
};

using Script = std::vector<Exchange>;

// The request's header (through the empty line), or empty.
inline std::string HeaderOf(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(0, end + 4);
}

class Server {
 public:
  explicit Server(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0)
      std::abort();
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~Server() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The Host line of a request to this server.
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  int Connections() const { return accepted_; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }
  // The client's port of each accepted connection.
  std::vector<int> ClientPorts() {
    std::lock_guard<std::mutex> g(mutex_);
    return clientPorts_;
  }

 private:
  // Waits for the socket to be readable; false when stopping or after 10 s.
  bool WaitReadable(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Reads until text holds at least n bytes; false on close or time-out.
  bool Fill(int fd, std::string* text, size_t n) {
    char buffer[4096];
    while (text->size() < n) {
      if (!WaitReadable(fd)) return false;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      text->append(buffer, size_t(got));
    }
    return true;
  }

  // Reads until text holds the marker at or after from; its end, or npos.
  size_t FillTo(int fd, std::string* text, size_t from, const char* marker) {
    for (;;) {
      const size_t at = text->find(marker, from);
      if (at != std::string::npos) return at + std::strlen(marker);
      if (!Fill(fd, text, text->size() + 1)) return std::string::npos;
    }
  }

  // One whole request from pending (bytes already read) and the socket.
  bool ReadRequest(int fd, std::string* pending, std::string* request) {
    const size_t headerEnd = FillTo(fd, pending, 0, "\r\n\r\n");
    if (headerEnd == std::string::npos) return false;
    std::string header = pending->substr(0, headerEnd);
    for (char& c : header) c = char(tolower(static_cast<unsigned char>(c)));
    size_t end = headerEnd;
    if (header.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        const size_t lineEnd = FillTo(fd, pending, end, "\r\n");
        if (lineEnd == std::string::npos) return false;
        const size_t size = std::strtoul(pending->c_str() + end, nullptr, 16);
        end = lineEnd;
        if (size == 0) {
          end = FillTo(fd, pending, end - 2, "\r\n\r\n");
          if (end == std::string::npos) return false;
          break;
        }
        if (!Fill(fd, pending, end + size + 2)) return false;
        end += size + 2;
      }
    } else if (const size_t at = header.find("\r\ncontent-length:"); at != std::string::npos) {
      end += std::strtoul(header.c_str() + at + 17, nullptr, 10);
      if (!Fill(fd, pending, end)) return false;
    }
    *request = pending->substr(0, end);
    pending->erase(0, end);
    return true;
  }

  void Serve(int fd, const Script& script) {
    std::string pending;
    for (const Exchange& e : script) {
      std::string request;
      if (!e.replyAtOnce) {
        if (!ReadRequest(fd, &pending, &request)) return;
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(request);
      }
      const std::string reply = e.respond ? e.respond(request) : e.reply;
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
      }
      if (e.closeAfter) return;
    }
    // Keep the connection until the client closes it (or sends a request
    // nobody scripted, which is recorded) or the server stops.
    std::string request;
    while (ReadRequest(fd, &pending, &request)) {
      std::lock_guard<std::mutex> g(mutex_);
      requests_.push_back(request);
    }
  }

  void Run() {
    for (const Script& script : scripts_) {
      int fd = -1;
      while (!stop_ && fd < 0) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          sockaddr_in peer{};
          socklen_t len = sizeof peer;
          fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
          if (fd >= 0) {
            std::lock_guard<std::mutex> g(mutex_);
            clientPorts_.push_back(ntohs(peer.sin_port));
          }
        }
      }
      if (fd < 0) return;
      ++accepted_;
      Serve(fd, script);
      close(fd);
    }
  }

  std::vector<Script> scripts_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> clientPorts_;
};

}  // namespace loopback
