// quellvane-player's full screen under a window manager (openbox) with a
// taskbar panel (tint2): "Show Full Screen on Start" set before the start,
// and Alt+F4 pressed in full screen, with xdotool as a person presses keys
// (the pointer away from the player: the keys go to the window with the
// keyboard focus).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "tests/player_window/player_program.h"
#include "tests/support/window_manager.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

using namespace playertest;

constexpr char kFullScreen[] = "FullScreen_bgr";

class PlayerFullScreenUnderWindowManager : public PlayerProgram {
 protected:
  void SetUp() override {
    PlayerProgram::SetUp();
    if (IsSkipped()) return;
    if (!WindowManager::Get().Ok()) GTEST_SKIP() << "openbox and tint2 are not installed or do not start";
  }
  static void ParkPointer() { Xdo("mousemove 1900 400"); }
  static bool FullScreenByTheManager() {
    const auto bg = qvtest::FindXWindow(kFullScreen);
    if (!bg.viewable) return false;
    const auto state = qvtest::WindowStateNames(bg.id);
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_FULLSCREEN") != state.end();
  }
};

// A terminal (xterm) with a shell, which has the keyboard once it shows.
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
};

// The settings ask for full screen at every start, and a person starts the
// player from a terminal: the decoder's first start plays in full screen as
// the window manager makes windows full screen, over the panel, with the
// keyboard taken from the terminal, the window hidden; any key brings the
// window back.
TEST_F(PlayerFullScreenUnderWindowManager, FullScreenOnStartIsTheManagersFullScreen) {
  if (system("command -v xterm >/dev/null 2>&1") != 0) GTEST_SKIP() << "xterm is not installed";
  // Waits for data on a port nobody sends to: the decoder runs without pictures.
  WriteSettings("Wide=\"1\" FullScreenOnStart=\"1\"", "QuellvaneTransport /p " + std::to_string(FreePort()));
  {
    std::ofstream script(dir_ + "start.sh");
    script << "export QUELLVANE_AUDIO_DEVICE=none QUELLVANE_INSTANCE=playerterminal$$ QUELLVANE_CONTROL_PORT=" << port_
           << "\necho $$ >player.pid\nexec ./quellvane-player >player.log 2>&1\n";
  }
  ParkPointer();
  Terminal terminal;
  ASSERT_TRUE(WaitFor(
      [] {
        const auto t = qvtest::FindXWindow("terminal");
        return t.viewable && qvtest::ActiveWindow() == t.id;
      },
      20000))
      << "the terminal has not the keyboard";
  Xdo("type --delay 2 \"cd " + dir_ + " && sh start.sh; echo \\$? >exit.txt\"");
  Xdo("key Return");
  ASSERT_TRUE(WaitFor([&] { return (pid_ = std::atoi(ReadText(dir_ + "player.pid").c_str())) > 0; }, 20000))
      << "the terminal did not start it";
  ASSERT_TRUE(WaitFor([&] { return FullScreenByTheManager() && Log().find("IP Socket is ready") != std::string::npos; },
                      30000))
      << "no full screen with the decoder running at the start\n"
      << Log();
  const auto bg = qvtest::FindXWindow(kFullScreen);
  EXPECT_EQ(bg.w, 1920);
  EXPECT_EQ(bg.h, 1200);
  const auto dock = qvtest::FindDock();
  EXPECT_TRUE(WaitFor(
      [&] {
        const Picture p = Screen(dock.x, dock.y, dock.w, dock.h);
        return !p.rgb.empty() && p.CountNear(WindowManager::kPanelGrey, WindowManager::kPanelGrey,
                                             WindowManager::kPanelGrey, 3) == 0;
      },
      10000))
      << "the panel stays over the full-screen picture";
  EXPECT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == bg.id; }, 10000)) << "the terminal kept the keyboard";
  EXPECT_FALSE(Window().viewable) << "the window shows beside full screen";
  // It stays full screen.
  EXPECT_FALSE(WaitFor([] { return !FullScreenByTheManager(); }, 1500)) << "full screen ended by itself";
  Xdo("key space");
  ASSERT_TRUE(WaitFor([&] { return Window().viewable; }, 10000)) << "space did nothing";
  EXPECT_TRUE(WaitFor([&] { return Window().w == 1293; }, 10000)) << "back at " << Window().w << " wide";
  EXPECT_TRUE(WaitFor([] { return !qvtest::FindXWindow(kFullScreen).found; }, 5000));
  // The shell it was started from hears how it ended.
  kill(pid_, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return ReadText(dir_ + "exit.txt") == "0\n"; }, 30000))
      << ReadText(dir_ + "exit.txt") << Log();
  pid_ = -1;
}

// Alt+F4 in full screen: the window manager asks the full-screen window to
// close, and the player ends as the window's close ends it, the decoder
// stopped, its sound recording finished, with exit code 0.
TEST_F(PlayerFullScreenUnderWindowManager, AltF4InFullScreenEndsItAsTheWindowsCloseDoes) {
  // A still grey picture with sound, longer than any wait here.
  const std::string stream = qvtest::StoredStream(
      QV_STREAM_CACHE, QV_WRITER_PATH,
      "--pattern repeat --frames 3000 --size 640x360 --rate 25 --audio gsm --audio-rate 48000", "grey360-sound.rvxq");
  ASSERT_FALSE(stream.empty());
  WriteSettings("Wide=\"1\"", "QuellvaneTransport /file " + stream + " /if0");
  ParkPointer();
  pid_ = Launch(dir_, {{"QUELLVANE_AUDIO_DEVICE", "wav:a.wav"}});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow(kTitle).viewable; }, 20000)) << Log();
  const std::string wav = dir_ + "a.wav";
  // The start at the stream's own picture size records sound.
  ASSERT_TRUE(RecordsAtTheStreamsSize(wav, kFirstPicturesMs)) << Log();
  ASSERT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == Window().id; }, 15000)) << "the player has not the keyboard";
  Xdo("key alt+f");
  ASSERT_TRUE(WaitFor([] { return FullScreenByTheManager(); }, 10000)) << Log();
  // Pressed once the picture shows there, as a person sees it.
  ASSERT_TRUE(WaitFor([] { return Screen(960, 600, 1, 1).CountNear(130, 130, 130, 12) == 1; }, 20000)) << Log();
  const unsigned long id = qvtest::FindXWindow(kFullScreen).id;
  ASSERT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == id; }, 10000)) << "full screen has not the keyboard";
  // Sound is being recorded as it closes.
  ASSERT_TRUE(RecordsAtTheStreamsSize(wav, 10000)) << Log();
  const size_t before = Log().size();
  Xdo("key alt+F4");
  EXPECT_EQ(WaitExit(30000), 0) << "Alt+F4 did not end the player\n" << Log().substr(before);
  EXPECT_NE(Log().find("video codec closed", before), std::string::npos) << Log().substr(before);
  ExpectFinishedWav(wav);
}

}  // namespace

#endif
