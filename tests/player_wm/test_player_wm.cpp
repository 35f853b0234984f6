// quellvane-player on a desktop with a window manager (openbox) and a
// taskbar panel (tint2): what a person does with a window there, driven with
// xdotool, and what the screen then shows read back from the server. The
// keys are pressed with the pointer away from the player: under the window
// manager they go to the window that has the keyboard focus.
#include <algorithm>

#include "tests/player_window/player_program.h"
#include "tests/support/window_manager.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

using namespace playertest;

class PlayerUnderWindowManager : public PlayerProgram {
 protected:
  void SetUp() override {
    PlayerProgram::SetUp();
    if (IsSkipped()) return;
    if (!WindowManager::Get().Ok()) GTEST_SKIP() << "openbox and tint2 are not installed or do not start";
  }
  // Settings of a player that waits for data on a port nobody sends to, its
  // console text in the log.
  void WriteQuietSettings(const std::string& extra = "") {
    WriteSettings(extra, "QuellvaneTransport /p " + std::to_string(FreePort()));
  }
  // The status strip at the window's size (video width w): its colour with
  // the status text on it.
  bool StripDrawn(int videoWidth) {
    const auto win = Window();
    if (!win.viewable) return false;
    const Picture strip = Screen(win.x + 3, win.y + 30, videoWidth, 16);
    return strip.CountNear(93, 93, 115) > int(strip.Pixels() / 2) && strip.CountNear(210, 210, 210, 40) > 20;
  }
  static void ParkPointer() { Xdo("mousemove 1900 400"); }
  // Starts the player and waits until its decoder has started (its input
  // is open, the strip drawn): before that, full screen is not offered.
  void StartAndWait(int videoWidth = 1280) {
    Start();
    ParkPointer();
    ASSERT_TRUE(WaitFor(
        [&] { return StripDrawn(videoWidth) && Log().find("IP Socket is ready") != std::string::npos; }, 30000))
        << Log();
    // The keys go to the window with the keyboard focus, which the player
    // asks the window manager for when its window first shows.
    ASSERT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == Window().id; }, 15000))
        << "the player has not the keyboard";
  }
  static bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  static Picture Panel() {
    const auto dock = qvtest::FindDock();
    return Screen(dock.x, dock.y, dock.w, dock.h);
  }
  static constexpr int kPanelGrey = WindowManager::kPanelGrey;
};

TEST_F(PlayerUnderWindowManager, TaskbarEntryMinimiseRestoreAndTheKeyboardAfterADialog) {
  WriteQuietSettings();
  const Picture emptyPanel = Panel();
  ASSERT_GT(emptyPanel.CountNear(kPanelGrey, kPanelGrey, kPanelGrey, 3), int(emptyPanel.Pixels() * 9 / 10));
  StartAndWait();
  // Listed by the window manager, not left out of the taskbar, and the panel
  // shows its button (the title's dark letters on the grey).
  const unsigned long id = Window().id;
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto list = qvtest::ClientList();
        return std::count(list.begin(), list.end(), id) == 1 &&
               !Has(qvtest::WindowStateNames(id), "_NET_WM_STATE_SKIP_TASKBAR");
      },
      10000))
      << "the window is not in the taskbar";
  // The panel lists the window as it first reads its state.
  EXPECT_TRUE(WaitFor([&] { return Panel().CountNear(0, 0, 0, 60) > 30; }, 10000)) << "no button on the panel";

  // Minimised, then restored from outside (as the taskbar does): the strip
  // is drawn again.
  Xdo("windowminimize " + std::to_string(id));
  ASSERT_TRUE(WaitFor([&] { return !Window().viewable; }, 10000));
  Xdo("windowactivate " + std::to_string(id));
  ASSERT_TRUE(WaitFor([&] { return Window().viewable; }, 10000));
  ParkPointer();
  EXPECT_TRUE(WaitFor([&] { return StripDrawn(1280); }, 10000)) << "the strip is not drawn after the restore";

  // A dialog by its key, closed by Escape: the keys reach the player again
  // at once, and the strip stays drawn.
  Xdo("key alt+j");
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow("Network Jitter").viewable; }, 10000)) << Log();
  Xdo("key Escape");
  ASSERT_TRUE(WaitFor([] { return !qvtest::FindXWindow("Network Jitter").viewable; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == id; }, 5000)) << "the player has not the keyboard";
  Xdo("key alt+2");
  // The video moves into the smaller frame first, which waits for the
  // renderer's frames (slow on a busy machine without a graphics card).
  EXPECT_TRUE(WaitFor([&] { return Window().w == 444; }, 30000)) << "Alt+2 after the dialog did nothing";
  EXPECT_TRUE(WaitFor([&] { return StripDrawn(428); }, 10000)) << "the strip is not drawn after the dialog";
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

TEST_F(PlayerUnderWindowManager, FullScreenCoversThePanelAndTakesTheKeys) {
  // Entered from the 50% size.
  WriteQuietSettings("Wide=\"1\" window_size=\"2\"");
  StartAndWait(428);
  const auto dock = qvtest::FindDock();
  Xdo("key alt+f");
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow("FullScreen_bgr").viewable; }, 10000)) << Log();
  // The full-screen window lies over the panel: none of its grey is left.
  EXPECT_TRUE(WaitFor(
      [&] {
        const Picture p = Screen(dock.x, dock.y, dock.w, dock.h);
        return !p.rgb.empty() && p.CountNear(kPanelGrey, kPanelGrey, kPanelGrey, 3) == 0;
      },
      10000))
      << "the panel stays over the full-screen picture";
  const auto bg = qvtest::FindXWindow("FullScreen_bgr");
  EXPECT_EQ(bg.w, 1920);
  EXPECT_EQ(bg.h, 1200);
  // Any key, without a click first, ends full screen at window size 1
  // (100%), whatever size it was entered from.
  Xdo("key space");
  ASSERT_TRUE(WaitFor([&] { return Window().viewable; }, 10000)) << "space did nothing";
  EXPECT_TRUE(WaitFor([&] { return Window().w == 1293; }, 10000)) << "back at " << Window().w << " wide";
  // And it stays there.
  EXPECT_FALSE(WaitFor([&] { return Window().w != 1293; }, 1500)) << "back at " << Window().w << " wide";
  EXPECT_TRUE(WaitFor([] { return !qvtest::FindXWindow("FullScreen_bgr").found; }, 5000));
  // The panel shows again, and the player has the keys.
  EXPECT_TRUE(WaitFor([&] { return Panel().CountNear(kPanelGrey, kPanelGrey, kPanelGrey, 3) > 1000; }, 10000));
  Xdo("key alt+3");
  EXPECT_TRUE(WaitFor([&] { return Window().w == 337; }, 10000)) << "the keys do not reach the player";
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// A person starts the player from a terminal: the command typed into the
// shell that has the keyboard, then Enter. The window shows with its button
// on the panel (neither the window manager nor the panel ever sees it
// marked as one the taskbar leaves out) and takes the keyboard from the
// terminal by itself: a key typed next reaches the player.
TEST_F(PlayerUnderWindowManager, StartedFromATerminalItHasATaskbarButtonAndTheKeys) {
  if (system("command -v xterm >/dev/null 2>&1") != 0) GTEST_SKIP() << "xterm is not installed";
  WriteQuietSettings();
  {
    std::ofstream script(dir_ + "start.sh");
    script << "export QUELLVANE_AUDIO_DEVICE=none QUELLVANE_INSTANCE=playerterminal$$ QUELLVANE_CONTROL_PORT=" << port_
           << "\necho $$ >player.pid\nexec ./quellvane-player >player.log 2>&1\n";
  }
  qvtest::WindowStateWatch watch;
  struct Terminal {
    Terminal() {
      pid = fork();
      if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("xterm", "xterm", "-title", "terminal", "-geometry", "60x10+1200+900", "-e", "sh", nullptr);
        _exit(127);
      }
    }
    ~Terminal() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid_t pid;
  } terminal;
  ASSERT_TRUE(WaitFor(
      [] {
        const auto t = qvtest::FindXWindow("terminal");
        return t.viewable && qvtest::ActiveWindow() == t.id;
      },
      20000))
      << "the terminal has not the keyboard";
  // The terminal's own button.
  ASSERT_TRUE(WaitFor([&] { return Panel().CountNear(0, 0, 0, 60) > 30; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int panelInk = Panel().CountNear(0, 0, 0, 60);
  Xdo("type --delay 2 \"cd " + dir_ + " && sh start.sh; echo \\$? >exit.txt\"");
  Xdo("key Return");
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow(kTitle).viewable; }, 30000)) << Log();
  const unsigned long id = Window().id;
  pid_ = std::atoi(ReadText(dir_ + "player.pid").c_str());
  EXPECT_TRUE(WaitFor([&] { return Panel().CountNear(0, 0, 0, 60) > panelInk + 30; }, 10000))
      << "no button on the panel";
  EXPECT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == id; }, 10000)) << "the terminal kept the keyboard";
  Xdo("key alt+2");
  EXPECT_TRUE(WaitFor([&] { return Window().w == 444; }, 30000)) << "Alt+2 did not reach the player";
  // What the window manager and the panel could read of the window's state.
  const auto sightings = watch.Of(id);
  EXPECT_TRUE(std::any_of(sightings.begin(), sightings.end(), [](const auto& s) { return s.when == "mapped"; }));
  for (const auto& s : sightings)
    EXPECT_FALSE(Has(s.state, "_NET_WM_STATE_SKIP_TASKBAR")) << "left out of the taskbar when " << s.when;
  // The shell it was started from hears how it ended.
  ASSERT_GT(pid_, 0);
  kill(pid_, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return ReadText(dir_ + "exit.txt") == "0\n"; }, 30000))
      << ReadText(dir_ + "exit.txt") << Log();
  pid_ = -1;
}

// The player's dialogs open over it as its dialogs: the Open File dialog
// centred on the player, Configure Channel too, and a message box over the
// dialog it belongs to, titled as the application, sized to its text and
// title, with no size of its own to change.
TEST_F(PlayerUnderWindowManager, DialogsOpenOverTheirOwnerAsItsDialogs) {
  WriteQuietSettings();
  StartAndWait();
  const auto player = Window();
  const auto centredOn = [](const qvtest::XWindowState& w, const qvtest::XWindowState& owner) {
    // The window manager's frame shifts a framed window by its title bar.
    return std::abs((w.x + w.w / 2) - (owner.x + owner.w / 2)) <= 40 &&
           std::abs((w.y + w.h / 2) - (owner.y + owner.h / 2)) <= 40;
  };
  Xdo("key alt+o");
  qvtest::XWindowState open;
  ASSERT_TRUE(WaitFor([&] { return (open = qvtest::FindXWindow("Open")).viewable; }, 10000)) << Log();
  EXPECT_TRUE(centredOn(open, player)) << "Open at " << open.x << "," << open.y << " " << open.w << "x" << open.h;
  EXPECT_EQ(qvtest::TransientFor(open.id), player.id);
  EXPECT_TRUE(Has(qvtest::WindowAtomNames(open.id, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == open.id; }, 10000));
  Xdo("key Escape");
  ASSERT_TRUE(WaitFor([] { return !qvtest::FindXWindow("Open").viewable; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == player.id; }, 10000));

  Xdo("key ctrl+1");
  qvtest::XWindowState dialog;
  ASSERT_TRUE(WaitFor([&] { return (dialog = qvtest::FindXWindow("Configure Channel #1")).viewable; }, 10000))
      << Log();
  EXPECT_TRUE(centredOn(dialog, player));
  EXPECT_EQ(qvtest::TransientFor(dialog.id), player.id);
  ASSERT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == dialog.id; }, 10000));
  // The channel's name emptied (the field has the keyboard), then OK.
  std::string erase = "key End";
  for (int k = 0; k < 40; ++k) erase += " BackSpace";
  Xdo(erase);
  Xdo("key Return");
  qvtest::XWindowState box;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& w : qvtest::FindXWindows(kTitle))
          if (w.id != player.id && w.viewable) {
            box = w;
            return true;
          }
        return false;
      },
      10000))
      << "no box titled " << kTitle;
  EXPECT_EQ(qvtest::TransientFor(box.id), dialog.id);
  EXPECT_TRUE(Has(qvtest::WindowAtomNames(box.id, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_TRUE(centredOn(box, dialog)) << "box at " << box.x << "," << box.y;
  EXPECT_GE(box.w, 250) << "too narrow for its title";
  // The window manager offers what the box allows: a close, no maximise, no resize.
  std::vector<std::string> actions;
  ASSERT_TRUE(WaitFor([&] { return Has(actions = qvtest::WindowAtomNames(box.id, "_NET_WM_ALLOWED_ACTIONS"),
                                       "_NET_WM_ACTION_CLOSE"); }, 5000));
  EXPECT_FALSE(Has(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
  EXPECT_FALSE(Has(actions, "_NET_WM_ACTION_RESIZE"));
  Xdo("key Return");
  EXPECT_TRUE(WaitFor([&] { return !qvtest::ReadXWindow(box.id).viewable; }, 10000));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

int DistanceToBox(int px, int py, const Tip& t) {
  const int dx = std::max({t.x - px, 0, px - (t.x + t.w - 1)});
  const int dy = std::max({t.y - py, 0, py - (t.y + t.h - 1)});
  return std::max(dx, dy);
}

TEST_F(PlayerUnderWindowManager, TooltipOpensAtThePointerAndGoesWithIt) {
  WriteQuietSettings();
  StartAndWait();
  const auto win = Window();
  // Channel buttons 2 and 3 of the row at size 1 (x 836 + 32 and + 64, y 796).
  const struct {
    int button;
    int awayX, awayY;  // where the pointer goes next
    const char* away;
  } moves[] = {{2, win.x + 640, win.y + 400, "the video"}, {3, 1800, 100, "the desktop"}};
  for (const auto& m : moves) {
    const int px = win.x + 836 + 32 * (m.button - 1) + 16, py = win.y + 796 + 8;
    Xdo("mousemove " + std::to_string(px) + " " + std::to_string(py));
    Tip tip;
    ASSERT_TRUE(WaitFor([&] { return (tip = FindTip()).shown; }, 8000)) << "no tooltip over button " << m.button;
    EXPECT_LE(DistanceToBox(px, py, tip), 32)
        << "pointer " << px << "," << py << ", tooltip at " << tip.x << "," << tip.y << " " << tip.w << "x" << tip.h;
    Xdo("mousemove " + std::to_string(m.awayX) + " " + std::to_string(m.awayY));
    const auto left = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([] { return !FindTip().shown; }, 1000))
        << "the tooltip stays after the pointer left for " << m.away;
    EXPECT_LE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(1100));
  }
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

TEST_F(PlayerUnderWindowManager, ShortcutsWorkOverTheVrPicture) {
  WriteQuietSettings("VR=\"1\"");
  // Mesa's GLX keeps 112 bytes past its unloading (as in test_vr_window):
  // the player's leaks are not checked here.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string saved = asan ? asan : "";
  setenv("ASAN_OPTIONS", (saved.empty() ? "detect_leaks=0" : saved + ":detect_leaks=0").c_str(), 1);
  StartAndWait();
  if (asan)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  // The VR picture covers the video area with a window of its own, drawn
  // (the renderer counts its frames in its title).
  const auto frame = Window();
  ASSERT_TRUE(WaitFor([&] { return Log().find("framerate") != std::string::npos; }, 60000)) << Log();
  Xdo("mousemove " + std::to_string(frame.x + 640) + " " + std::to_string(frame.y + 400));
  Xdo("key alt+2");
  // The video moves into the smaller frame first, which waits for the
  // renderer's frames (slow on a busy machine without a graphics card).
  EXPECT_TRUE(WaitFor([&] { return Window().w == 444; }, 30000))
      << "Alt+2 over the VR picture did nothing; active " << qvtest::ActiveWindow() << ", the player " << frame.id
      << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// The name typed into Open File, key by key, in a folder whose files share
// their first letters: the field holds what was typed (read back through
// the clipboard, as another program pastes it), and that file plays.
TEST_F(PlayerUnderWindowManager, OpenFileTakesANameTypedKeyByKeyAndEndsWithTheProgram) {
  const std::string clip = qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH,
                                                "--pattern moving --frames 50 --size 320x180 --rate 25", "clip.rvxq");
  ASSERT_FALSE(clip.empty());
  if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  WriteQuietSettings();
  std::filesystem::copy_file(clip, dir_ + "clip.rvxq");
  // Others beginning as it does, one of them with its whole name before more.
  for (const char* other : {"c.rvxq", "clap.rvxq", "cloud.rvxq", "clip.rvxq.old.rvxq", "clipper.rvxq"})
    std::ofstream(dir_ + other) << "x";
  StartAndWait();
  // The file's name alone: the dialog is in the program's folder.
  Xdo("key alt+o");
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow("Open").viewable; }, 10000)) << Log();
  ASSERT_TRUE(WaitFor([] { return qvtest::ActiveWindow() == qvtest::FindXWindow("Open").id; }, 10000))
      << "the dialog has not the keyboard";
  Xdo("type --delay 120 clip.rvxq");
  Xdo("key ctrl+a ctrl+c");
  std::string field;
  EXPECT_TRUE(WaitFor(
      [&] {
        field = ReadCommand("xclip -selection clipboard -o 2>/dev/null");
        return field == "clip.rvxq";
      },
      5000))
      << "the name field reads \"" << field << "\"";
  Xdo("key Return");
  ASSERT_TRUE(WaitFor([&] { return SettingIs("current_channel", "0"); }, 10000)) << Settings();
  EXPECT_FALSE(qvtest::FindXWindow("Open").viewable) << "the dialog stays open";
  EXPECT_TRUE(WaitFor([&] { return Log().find("file read " + dir_ + "clip.rvxq\n") != std::string::npos; }, 10000))
      << Log();
  // A stop asked for from outside while the dialog is up ends the program.
  Xdo("key alt+o");
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow("Open").viewable; }, 10000)) << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// What a person meets at the terminal: --help prints the usage (no window),
// and a start with "Show Console" off prints nothing, no sound library's
// complaints about missing cards either.
TEST_F(PlayerUnderWindowManager, HelpAndAQuietTerminal) {
  const std::string usage = dir_ + "usage.txt";
  const std::string help = "'" + dir_ + "quellvane-player' --help >'" + usage + "' 2>&1";
  EXPECT_EQ(system(help.c_str()), 0);
  EXPECT_EQ(ReadText(usage).rfind("usage: quellvane-player", 0), 0u) << ReadText(usage);
  EXPECT_FALSE(qvtest::FindXWindow(kTitle).found) << "--help opened the window";

  WriteQuietSettings();
  std::string settings = Settings();
  const auto tick = settings.find("ShowConsole=\"1\"");
  ASSERT_NE(tick, std::string::npos);
  settings.replace(tick, 15, "ShowConsole=\"0\"");
  std::ofstream(dir_ + "qvn_mplayer.xml") << settings;
  Start();
  ParkPointer();
  ASSERT_TRUE(WaitFor([&] { return StripDrawn(1280); }, 30000));
  // The strip alternates its lines every second and the decoder logs each
  // time it waits: some seconds of that.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Log(), "") << "printed with the console off";
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

}  // namespace

#endif
