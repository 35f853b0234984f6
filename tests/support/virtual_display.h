// The test program's virtual X server (Xvfb): one of its own (x_server.h),
// which DISPLAY then names for the whole program.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/sync.h"
#include "platform/x11_display.h"
#include "tests/support/test_needs.h"
#include "tests/support/x_server.h"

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
  explicit VirtualDisplay(const char* screen) : server_(screen) {
    if (!server_.Ok()) return;
    setenv("DISPLAY", server_.Name().c_str(), 1);
    for (int i = 0; i < 100 && !ok_; ++i) {
      ok_ = platform::X11VideoWindow::DisplayAvailable();
      if (!ok_) platform::SleepMs(50);
    }
  }
  qvtest::XServer server_;
  bool ok_ = false;
};
