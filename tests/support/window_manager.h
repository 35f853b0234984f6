// A window manager (openbox, from Debian) and a taskbar panel (tint2) on the
// test program's own virtual X server, as every desktop user has them. Both
// start once per test program, after the server, and end before it. The
// panel sits at the bottom in the layer above normal windows, light grey
// (218, 218, 218) so that what covers it shows, and lists the windows.
// Desktop starts the same on a server of a test's own (x_server.h).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_readback.h"

namespace qvtest {

// The panel's colour and height.
inline constexpr int kPanelGrey = 218, kPanelHeight = 32;

// Writes the panel's settings into the folder dir; returns the file's name.
inline std::string WritePanelConfig(const std::string& dir) {
  system(("mkdir -p '" + dir + "'").c_str());
  const std::string panel = dir + "tint2rc";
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
  return panel;
}

// Starts a program of the desktop on the display DISPLAY names, its output
// thrown away.
inline pid_t SpawnDesktopProgram(std::initializer_list<const char*> args) {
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

inline void EndDesktopProgram(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// openbox, and with `panel` the tint2 panel as WindowManager has it, on the
// X server DISPLAY names (one of the test's own), started as a person's
// session starts them; they end with the object.
class Desktop {
 public:
  explicit Desktop(bool panel) {
    if (system("command -v openbox >/dev/null 2>&1 && command -v tint2 >/dev/null 2>&1") != 0) return;
    openbox_ = SpawnDesktopProgram({"openbox", "--sm-disable"});
    for (int i = 0; i < 200 && !WindowManagerRunning(); ++i) platform::SleepMs(50);
    if (!WindowManagerRunning()) return;
    if (panel) {
      const std::string config = WritePanelConfig(ProcessTempFolder() + "desktop/");
      tint2_ = SpawnDesktopProgram({"tint2", "-c", config.c_str()});
      for (int i = 0; i < 200 && !FindDock().viewable; ++i) platform::SleepMs(50);
      if (!FindDock().viewable) return;
    }
    ok_ = true;
  }
  ~Desktop() {
    EndDesktopProgram(tint2_);
    EndDesktopProgram(openbox_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  // False without openbox or tint2, or when they do not come up.
  bool Ok() const { return ok_; }

 private:
  pid_t openbox_ = -1, tint2_ = -1;
  bool ok_ = false;
};

}  // namespace qvtest

class WindowManager {
 public:
  // The panel's colour and height.
  static constexpr int kPanelGrey = qvtest::kPanelGrey, kPanelHeight = qvtest::kPanelHeight;

  static WindowManager& Get() {
    static WindowManager m;
    return m;
  }
  // False without a server, openbox or tint2 (or when they do not come up).
  bool Ok() const { return ok_; }

 private:
  WindowManager() {
    if (!VirtualDisplay::Get().Ok()) return;
    if (system("command -v openbox >/dev/null 2>&1 && command -v tint2 >/dev/null 2>&1") != 0) return;
    const std::string panel = qvtest::WritePanelConfig(qvtest::ProcessTempFolder() + "desktop/");
    openbox_ = Spawn({"openbox", "--sm-disable"});
    for (int i = 0; i < 200 && !qvtest::WindowManagerRunning(); ++i) platform::SleepMs(50);
    if (!qvtest::WindowManagerRunning()) return;
    panelConfig_ = panel;
    ok_ = StartPanel();
  }
  // Starts the panel; true once it shows.
  bool StartPanel() {
    tint2_ = Spawn({"tint2", "-c", panelConfig_.c_str()});
    for (int i = 0; i < 200 && !qvtest::FindDock().viewable; ++i) platform::SleepMs(50);
    return qvtest::FindDock().viewable;
  }
  ~WindowManager() {
    for (pid_t pid : {tint2_, openbox_}) qvtest::EndDesktopProgram(pid);
  }
  static pid_t Spawn(std::initializer_list<const char*> args) { return qvtest::SpawnDesktopProgram(args); }
  pid_t openbox_ = -1, tint2_ = -1;
  std::string panelConfig_;
  bool ok_ = false;
};
