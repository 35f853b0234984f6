// The player's popup menu, its Configure Channel dialog and the keyboard
// move of its window, driven with xdotool on a virtual X server.
#include <sys/wait.h>

#include "tests/player_window/player_program.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

using namespace playertest;

// Plays the moving demo stream to a UDP port of the loopback, as an encoder.
class Sender {
 public:
  explicit Sender(int port) {
    // The stream is written here, before the fork: a child that wrote it
    // would start sending only after a long while.
    const std::string stream = Streams() + "moving.rvxq", to = "127.0.0.1:" + std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      freopen("/dev/null", "w", stdout);
      // Played over a few times: the decoder's restart may come late on a busy machine.
      execl(QV_WRITER_PATH, "quellvane-writer", "send", stream.c_str(), "--to", to.c_str(), "--loop", "3", nullptr);
      _exit(127);
    }
  }
  ~Sender() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// The Configure Channel dialog: its body is laid out in dialog units below a
// title bar of 30 pixels; the units follow from its size (244 x 307).
struct ChannelDialog {
  qvtest::XWindowState w;
  // The screen point at dialog units (x, y) of the body.
  std::string At(double x, double y) const {
    return std::to_string(w.x + int(x * w.w / 244)) + " " + std::to_string(w.y + 30 + int(y * (w.h - 30) / 307));
  }
};

TEST_F(PlayerProgram, MenuTickThenANewPresetFromTheConfigureChannelDialogPlays) {
  // Channel 1 waits for unicast data on a port nobody sends to.
  const int quiet = FreePort(), live = FreePort();
  WriteSettings("", "QuellvaneTransport /p " + std::to_string(quiet));
  Start();

  // The popup menu by a right click; Settings, then "Show Audio Level".
  const auto win = Window();
  Xdo("mousemove " + std::to_string(win.x + 400) + " " + std::to_string(win.y + 300) + " click 3");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Xdo("key Down Down Down Down Down Right");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Xdo("key Down Down Return");
  ASSERT_TRUE(WaitFor([&] { return SettingIs("ShowAudioLevel", "1"); }, 5000)) << Settings();

  // Ctrl+1: the Configure Channel dialog of channel 1, as a window of its own.
  Key("ctrl+1");
  ChannelDialog d;
  ASSERT_TRUE(WaitFor([&] { return (d.w = qvtest::FindXWindow("Configure Channel #1")).viewable; }, 5000)) << Log();
  EXPECT_NEAR(d.w.x + d.w.w / 2, win.x + win.w / 2, 1) << "centred on the player";
  // The encoder sends to the other port; channel 1 shows nothing of it yet.
  Sender sender(live);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(PicturesMove());
  // A new UDP port in place of the old one, then Enter for OK.
  Xdo("mousemove " + d.At(141 + 27, 116 + 6) + " click 1");
  Xdo("key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
  Xdo("type " + std::to_string(live));
  Xdo("key Return");
  ASSERT_TRUE(WaitFor([] { return !qvtest::FindXWindow("Configure Channel #1").viewable; }, 5000));
  EXPECT_TRUE(WaitFor([&] { return SettingIs("channel_arguments_1", "QuellvaneTransport /p " + std::to_string(live) + " "); }, 5000))
      << Settings();
  // The decoder starts again with the new preset and plays what arrives.
  EXPECT_TRUE(WaitFor([&] { return PicturesMove(); }, 20000)) << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

TEST_F(PlayerProgram, ArrowKeysMoveTheWindowInMoveMode) {
  WriteSettings("", "QuellvaneTransport /p " + std::to_string(FreePort()));
  Start();
  Key("ctrl+m");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The pointer stays where move mode put it: the keys reach the window.
  Xdo("key Right Right Right");
  EXPECT_TRUE(WaitFor([&] { return Window().x == 115 && Window().y == 50; }, 3000)) << Window().x << "," << Window().y;
  Xdo("key Down");
  EXPECT_TRUE(WaitFor([&] { return Window().y == 55; }, 3000)) << Window().y;
  // Any movement of the mouse over the window ends move mode.
  const auto w = Window();
  Xdo("mousemove " + std::to_string(w.x + 300) + " " + std::to_string(w.y + 300));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Xdo("key Right");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Window().x, 115);
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

}  // namespace

#endif
