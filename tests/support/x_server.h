// An X server (Xvfb) of the caller's own. The server picks a free display
// itself and reports its number through a pipe (-displayfd), so test
// programs started together never share, or kill, one another's server.
// -noreset: the server must not reset when the last client leaves, or the
// next client finds it restarting. A test may end it under the programs it
// serves (End).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace qvtest {

class XServer {
 public:
  // A screen of width x height x depth. Ok() tells whether it listens.
  explicit XServer(const char* screen = "1920x1200x24") {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             "-noreset", nullptr);
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The server writes its display number and a newline once it listens.
    std::string number;
    for (int waited = 0; waited < 10000;) {
      pollfd p{fds[0], POLLIN, 0};
      int r = poll(&p, 1, 100);
      if (r < 0) break;
      if (r == 0) {
        waited += 100;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        continue;
      }
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty() && pid_ > 0) name_ = ":" + number;
  }
  ~XServer() { End(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool Ok() const { return pid_ > 0 && !name_.empty(); }
  // The display's name for DISPLAY (":N"; "" without a server).
  const std::string& Name() const { return name_; }
  // Ends the server as a session's end does (SIGTERM) and waits for it.
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A server as above, started again when it does not come up (a machine
// busy with other work has let one miss its start), at most `tries` times;
// the last one made, which Ok() tells of.
inline std::unique_ptr<XServer> StartXServer(const char* screen = "1920x1200x24", int tries = 3) {
  std::unique_ptr<XServer> server;
  for (int k = 0; k < tries && !(server && server->Ok()); ++k) {
    server.reset();
    server = std::make_unique<XServer>(screen);
  }
  return server;
}

// Puts DISPLAY back as it was when made, at the end of a scope in which a
// test points it at a server of its own.
struct DisplayKept {
  const char* before = std::getenv("DISPLAY");
  const std::string display = before ? before : "";
  DisplayKept() = default;
  DisplayKept(const DisplayKept&) = delete;
  DisplayKept& operator=(const DisplayKept&) = delete;
  ~DisplayKept() {
    if (before)
      setenv("DISPLAY", display.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
};

}  // namespace qvtest
