// Starts a virtual X server (Xvfb) of the test program's own. The server
// picks a free display itself and reports its number through a pipe
// (-displayfd), so test programs started together never share, or kill, one
// another's server. -noreset: the server must not reset when the last client
// leaves, or the next test finds it restarting.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/sync.h"
#include "platform/x11_display.h"
#include "tests/support/test_needs.h"

class VirtualDisplay {
 public:
  // The first call of the program starts the server, with a screen of that
  // call's size (width x height x depth): a test that shows windows larger
  // than 1920x1200 asks for its screen first.
  static VirtualDisplay& Get(const char* screen = "1920x1200x24") {
    static VirtualDisplay d(screen);
    return d;
  }
  // False without a server, and for a test that CTest runs without the
  // label x11 (which then fails).
  bool Ok() const { return ok_ && qvtest::ExpectNeedDeclared("x11", "a virtual X server"); }

 private:
  explicit VirtualDisplay(const char* screen) {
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
    if (number.empty() || pid_ <= 0) return;
    std::string disp = ":" + number;
    setenv("DISPLAY", disp.c_str(), 1);
    for (int i = 0; i < 100 && !ok_; ++i) {
      ok_ = platform::X11VideoWindow::DisplayAvailable();
      if (!ok_) platform::SleepMs(50);
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  bool ok_ = false;
};
