// Starts a virtual X server (Xvfb) on a free display for the test program
// (-noreset: the server must not reset when the last client leaves, or the
// next test finds it restarting).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/sync.h"
#include "platform/x11_display.h"

class VirtualDisplay {
 public:
  static VirtualDisplay& Get() {
    static VirtualDisplay d;
    return d;
  }
  bool Ok() const { return ok_; }

 private:
  VirtualDisplay() {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    for (int n = 200 + int(getpid() % 300); n < 600 && !ok_; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (access(lock.c_str(), F_OK) == 0) continue;
      std::string disp = ":" + std::to_string(n);
      pid_ = fork();
      if (pid_ == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset",
               nullptr);
        _exit(127);
      }
      setenv("DISPLAY", disp.c_str(), 1);
      for (int i = 0; i < 100 && !ok_; ++i) {
        platform::SleepMs(50);
        ok_ = platform::X11VideoWindow::DisplayAvailable();
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      }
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
