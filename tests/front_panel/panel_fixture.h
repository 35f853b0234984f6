// Shared set-up of the front-panel tests: a folder of the test's own with a
// fresh settings store, the console captured, and the panel's state put
// back (port closed, sharing stopped, status mode, default panel I/O).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "panel/front_panel.h"
#include "panel/menu_engine.h"
#include "panel/test_hooks.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "tests/support/panel_device.h"

namespace panel_test {

inline std::string& Console() {
  static std::string text;
  return text;
}
inline std::mutex& ConsoleMutex() {
  static std::mutex m;
  return m;
}
// Console lines come from several threads.
inline void CaptureConsole(const char* text) {
  std::lock_guard<std::mutex> g(ConsoleMutex());
  Console() += text;
}

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvpanelXXXXXX";
    dir_ = mkdtemp(tmpl);
    char cwd[4096];
    old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    closeXML();
    SetSettingsFolderForTest(dir_ + "/");
    initXML();
    Console().clear();
    SetConsoleSinkForTest(&CaptureConsole);
    ResetPanel();
    // The device answers at once; the longer time-outs only matter on a
    // busy machine.
    Panel.LCDPortTimeouts = platform::SerialTimeouts{500, 2, 2000, 2, 2000};
  }
  void TearDown() override {
    ResetPanel();
    Panel.LCDPortTimeouts = platform::SerialTimeouts{20, 2, 50, 2, 20};
    SetConsoleSinkForTest(nullptr);
    closeXML();
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  static void ResetPanel() {
    ShutdownPanel();
    CloseLCDPort();
    ResetPanelSharingForTest();
    SetPanelIo(nullptr);
    AllowPanelDevice(false);
    Panel.PanelStatusMode = 1;
    Panel.KeypadVariant = 1;
  }
  std::string dir_, old_;
};

}  // namespace panel_test
