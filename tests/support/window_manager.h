// A window manager (openbox, from Debian) and a taskbar panel (tint2) on the
// test program's own virtual X server, as every desktop user has them. Both
// start once per test program, after the server, and end before it (a test
// may start them on a server of its own, DesktopPrograms). The panel sits
// at the bottom in the layer above normal windows, light grey (218, 218,
// 218) so that what covers it shows, and lists the windows.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_readback.h"

// openbox and tint2 started on the X server DISPLAY names (as a session
// starts them), ended with this object. Ok() once both show.
class DesktopPrograms {
 public:
  // The panel's colour and height.
  static constexpr int kPanelGrey = 218, kPanelHeight = 32;

  DesktopPrograms() {
    if (system("command -v openbox >/dev/null 2>&1 && command -v tint2 >/dev/null 2>&1") != 0) return;
    const std::string dir = qvtest::ProcessTempFolder() + "desktop/";
    system(("mkdir -p '" + dir + "'").c_str());
    const std::string panel = dir + "tint2rc";
    {
      std::ofstream out(panel);
      out << "rounded = 0\nborder_width = 0\nbackground_color = #dadada 100\nborder_color = #dadada 100\n"
             "panel_items = T\npanel_position = bottom center horizontal\npanel_size = 100% "
          << kPanelHeight
          << "\npanel_margin = 0 0\npanel_padding = 0 0 0\npanel_layer = top\npanel_background_id = 1\n"
             "strut_policy = follow_size\nwm_menu = 0\npanel_dock = 0\nautohide = 0\n"
             "taskbar_mode = single_desktop\ntaskbar_padding = 2 2 2\ntaskbar_background_id = 0\n"
             "taskbar_active_background_id = 0\ntask_text = 1\ntask_icon = 0\ntask_centered = 1\n"
             "task_maximum_size = 200 28\ntask_padding = 4 2 4\ntask_font_color = #000000 100\n"
             "task_background_id = 0\ntask_active_background_id = 0\n";
    }
    openbox_ = Spawn({"openbox", "--sm-disable"});
    for (int i = 0; i < 200 && !qvtest::WindowManagerRunning(); ++i) platform::SleepMs(50);
    if (!qvtest::WindowManagerRunning()) return;
    panelConfig_ = panel;
    ok_ = StartPanel();
  }
  ~DesktopPrograms() {
    for (pid_t pid : {tint2_, openbox_})
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
  }
  DesktopPrograms(const DesktopPrograms&) = delete;
  DesktopPrograms& operator=(const DesktopPrograms&) = delete;
  bool Ok() const { return ok_; }

 private:
  // Starts the panel; true once it shows.
  bool StartPanel() {
    tint2_ = Spawn({"tint2", "-c", panelConfig_.c_str()});
    for (int i = 0; i < 200 && !qvtest::FindDock().viewable; ++i) platform::SleepMs(50);
    return qvtest::FindDock().viewable;
  }
  static pid_t Spawn(std::initializer_list<const char*> args) {
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      std::vector<char*> argv;
      for (const char* a : args) argv.push_back(const_cast<char*>(a));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  pid_t openbox_ = -1, tint2_ = -1;
  std::string panelConfig_;
  bool ok_ = false;
};

// The desktop's programs on the test program's own virtual X server.
class WindowManager {
 public:
  static constexpr int kPanelGrey = DesktopPrograms::kPanelGrey, kPanelHeight = DesktopPrograms::kPanelHeight;

  static WindowManager& Get() {
    static WindowManager m;
    return m;
  }
  // False without a server, openbox or tint2 (or when they do not come up).
  bool Ok() const { return programs_ && programs_->Ok(); }

 private:
  WindowManager() {
    if (VirtualDisplay::Get().Ok()) programs_ = std::make_unique<DesktopPrograms>();
  }
  std::unique_ptr<DesktopPrograms> programs_;
};
