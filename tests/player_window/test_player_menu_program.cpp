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

  // The popup menu by a right click; Settings, then "Show Audio Level". The
  // keys go once the menu they are for shows (each menu is a window of its
  // own on the server), not after a fixed while: on a busy machine a key
  // that comes first goes to the player window, and the menu waits on.
  const auto menusShown = [] {
    int n = 0;
    for (const auto& u : qvtest::UnmanagedWindows()) n += u.w > 40 && u.h > 40;
    return n;
  };
  const auto win = Window();
  Xdo("mousemove " + std::to_string(win.x + 400) + " " + std::to_string(win.y + 300) + " click 3");
  ASSERT_TRUE(WaitFor([&] { return menusShown() == 1; }, 10000)) << "no popup menu";
  Xdo("key Down Down Down Down Down Right");
  ASSERT_TRUE(WaitFor([&] { return menusShown() == 2; }, 10000)) << "no Settings menu";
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

// A stop from outside (SIGTERM) while the popup menu is open ends the
// menu and the player as it does without the menu: the menu's own loop
// waited on for its events, and the player never ended.
TEST_F(PlayerProgram, ASignalWhileThePopupMenuIsOpenEndsThePlayer) {
  WriteSettings("", "QuellvaneTransport /p " + std::to_string(FreePort()));
  Start();
  const auto win = Window();
  Xdo("mousemove " + std::to_string(win.x + 400) + " " + std::to_string(win.y + 300) + " click 3");
  ASSERT_TRUE(WaitFor(
      [] {
        for (const auto& u : qvtest::UnmanagedWindows())
          if (u.w > 40 && u.h > 40) return true;
        return false;
      },
      10000))
      << "no popup menu";
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// What the field under a screen point holds, copied as a person copies it.
std::string FieldText(const std::string& at) {
  Xdo("mousemove " + at + " click 1");
  Xdo("key ctrl+a ctrl+c");
  std::string text;
  WaitFor([&] { return !(text = ReadCommand("xclip -selection clipboard -o 2>/dev/null")).empty(); }, 3000);
  return text;
}

// A file preset in the Configure Channel dialog shows its file; one whose
// file has ended shows, in its tooltip and its dialog, what a click on its
// button starts now: unicast data on the port of the settings.
TEST_F(PlayerProgram, FilePresetsShowTheirFileAndAfterItsEndWhatAClickStarts) {
  if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  const std::string clip = qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH,
                                                "--pattern moving --frames 50 --size 320x180 --rate 25", "clip.rvxq");
  ASSERT_FALSE(clip.empty());
  const std::string port = std::to_string(FreePort()), film = dir_ + "film.rvxq";
  // Channel 2 empty under the same name: the tooltip of an empty preset.
  WriteSettings("channel_name_1=\"Demo\" channel_name_2=\"Demo\" channel_arguments_2=\"QuellvaneTransport\" "
                "channel_name_3=\"Film\" channel_arguments_3=\"QuellvaneTransport /file " + film +
                    " /if0\" TargetPort=\"" + port + "\"",
                "QuellvaneTransport /file " + clip + " /if0");
  Start();
  // The file plays to its end; the decoder then waits on the port of the settings.
  ASSERT_TRUE(WaitFor([&] { return Log().find("IP Socket is ready: IP:127.0.0.1, port " + port) != std::string::npos; },
                      kFirstPicturesMs))
      << Log();
  const auto win = Window();
  // Buttons 1 and 2 of the row at size 1 (x 836, 868; y 796): the ended
  // preset's tooltip says more than the empty one's.
  const auto tipOf = [&](int button) {
    Xdo("mousemove " + std::to_string(win.x + 836 + 32 * (button - 1) + 16) + " " + std::to_string(win.y + 796 + 8));
    // Read once it has settled at its size.
    Tip tip, before;
    EXPECT_TRUE(WaitFor(
        [&] {
          before = tip;
          tip = FindTip();
          return tip.shown && before.shown && tip.w == before.w;
        },
        8000))
        << "no tooltip over button " << button;
    Xdo("mousemove " + std::to_string(win.x + 640) + " " + std::to_string(win.y + 400));
    WaitFor([] { return !FindTip().shown; }, 3000);
    return tip.w;
  };
  const int ended = tipOf(1), empty = tipOf(2);
  EXPECT_GT(ended, empty + 60) << "the ended preset's tooltip says no more than an empty one's";

  // Its dialog: the port it waits on now.
  Key("ctrl+1");
  ChannelDialog d;
  ASSERT_TRUE(WaitFor([&] { return (d.w = qvtest::FindXWindow("Configure Channel #1")).viewable; }, 5000)) << Log();
  EXPECT_EQ(FieldText(d.At(141 + 27, 116 + 6)), port);
  Xdo("key Escape");
  ASSERT_TRUE(WaitFor([] { return !qvtest::FindXWindow("Configure Channel #1").viewable; }, 5000));

  // The film's preset: its file where the address goes, no port; another
  // path typed there makes it play that file, its other arguments kept.
  Key("ctrl+3");
  ASSERT_TRUE(WaitFor([&] { return (d.w = qvtest::FindXWindow("Configure Channel #3")).viewable; }, 5000)) << Log();
  EXPECT_EQ(FieldText(d.At(51 + 41, 116 + 6)), film);
  Xdo("key BackSpace");
  Xdo("type " + dir_ + "other.rvxq");
  Xdo("key Return");
  ASSERT_TRUE(WaitFor([] { return !qvtest::FindXWindow("Configure Channel #3").viewable; }, 5000));
  EXPECT_TRUE(
      WaitFor([&] { return SettingIs("channel_arguments_3", "QuellvaneTransport /file " + dir_ + "other.rvxq /if0 "); },
              5000))
      << Settings();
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
