// The X server of a desktop (openbox, tint2) ends under the playing player
// just after a person used its window: resized it, opened one of its
// dialogs. Each trial has a server and desktop of its own, which the test
// ends as a session's end does.
#include "tests/player_window/player_program.h"
#include "tests/support/window_manager.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

using namespace playertest;

// DISPLAY names another server for this object's life: the read-backs, the
// desktop's programs, xdotool and the player go there.
class DisplayNamed {
 public:
  explicit DisplayNamed(const std::string& name) {
    const char* now = std::getenv("DISPLAY");
    saved_ = now ? now : "";
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~DisplayNamed() { setenv("DISPLAY", saved_.c_str(), 1); }
  DisplayNamed(const DisplayNamed&) = delete;
  DisplayNamed& operator=(const DisplayNamed&) = delete;

 private:
  std::string saved_;
};

class PlayerOnAnEndingDesktop : public PlayerProgram {
 protected:
  void SetUp() override {
    PlayerProgram::SetUp();
    if (IsSkipped()) return;
    if (system("command -v openbox >/dev/null 2>&1 && command -v tint2 >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "openbox and tint2 are not installed";
  }
};

// Under the window manager, the window's resize to 50% (Alt+2) and each of
// its dialogs open (Network Jitter by Alt+J, Configure Channel by Ctrl+1,
// Open File by Alt+O), then the session ends: the X server goes while the
// player plays. The player stops as Ctrl+C stops it, its WAV recording
// whole, and ends with 1 and one last line naming the display. It ended
// with std::bad_alloc, std::length_error or SIGSEGV: a repaint after the
// loss sized a bitmap from what the dead connection answered for the
// window, and the recording's header was never written.
TEST_F(PlayerOnAnEndingDesktop, TheServerEndingAfterAWindowActionStopsItAsCtrlCDoes) {
  const struct {
    const char* keys;    // none: a right click on the video, the popup menu
    const char* dialog;  // the window it opens (none: the 50% size, or the menu)
  } actions[] = {
      {"alt+2", nullptr}, {"alt+j", "Network Jitter"}, {"alt+2", nullptr}, {"ctrl+1", "Configure Channel #1"},
      {"alt+2", nullptr}, {"alt+o", "Open"},           {nullptr, nullptr}};
  const char* lsan = std::getenv("LSAN_OPTIONS");
  int trial = 0;
  for (const auto& action : actions) {
    SCOPED_TRACE(std::string("trial ") + std::to_string(++trial) + ": " + (action.keys ? action.keys : "menu"));
    qvtest::XServer server;
    ASSERT_TRUE(server.Ok()) << "no X server (Xvfb)";
    const std::string wav = dir_ + "a" + std::to_string(trial) + ".wav";
    // At the first size again (the player keeps the one it had).
    WriteSettings();
    {
      DisplayNamed display(server.Name());
      qvtest::Desktop desktop(true);
      ASSERT_TRUE(desktop.Ok()) << "openbox and tint2 do not come up";
      // The leak checker's summary of its suppressions would follow the last line.
      pid_ = Launch(dir_, {{"QUELLVANE_AUDIO_DEVICE", "wav:" + wav},
                           {"LSAN_OPTIONS", std::string(lsan ? lsan : "") + ":print_suppressions=0"}});
      ASSERT_GT(pid_, 0);
      // Playing at the stream's own size (the start that writes the
      // recording anew), with the keyboard, which the player asks the
      // window manager for when its window first shows.
      ASSERT_TRUE(RecordsAtTheStreamsSize(wav, kFirstPicturesMs)) << Log();
      ASSERT_TRUE(WaitFor([&] { return Window().viewable && qvtest::ActiveWindow() == Window().id; }, 15000))
          << "the player has not the keyboard";
      if (!action.keys) {
        const auto win = Window();
        Xdo("mousemove " + std::to_string(win.x + 400) + " " + std::to_string(win.y + 300) + " click 3");
        ASSERT_TRUE(WaitFor(
            [] {
              for (const auto& u : qvtest::UnmanagedWindows())
                if (u.w > 60 && u.h > 60) return true;
              return false;
            },
            15000))
            << "no menu came up" << Log();
      } else if (Xdo(std::string("key ") + action.keys); action.dialog) {
        ASSERT_TRUE(WaitFor([&] { return qvtest::FindXWindow(action.dialog).viewable; }, 15000)) << Log();
      } else {
        ASSERT_TRUE(WaitFor([&] { return Window().w == 444; }, 30000)) << Log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      server.End();
    }
    EXPECT_EQ(WaitExit(30000), 1) << Log();
    std::string log = Log();
    EXPECT_EQ(Count(log, "lost the X display"), 1) << log;
    while (!log.empty() && log.back() == '\n') log.pop_back();
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), "quellvane-player: lost the X display " + server.Name() +
                                                   " (its X server ended or the connection to it broke); "
                                                   "playback stopped")
        << log;
    for (const char* xlib : {"X connection to", "XIO:", "Xlib:", "UNHANDLED EXCEPTION", "terminate called"})
      EXPECT_EQ(log.find(xlib), std::string::npos) << log;
    ExpectWholeWav(wav);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (HasFatalFailure()) return;
  }
}

}  // namespace

#endif
