// quellvane-player's full screen under a window manager (openbox) with a
// taskbar panel (tint2): Alt+F4 pressed in full screen, with xdotool as a
// person presses keys (the pointer away from the player: the keys go to the
// window with the keyboard focus).
#include <sys/stat.h>

#include <algorithm>

#include "tests/player_window/player_program.h"
#include "tests/support/window_manager.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

using namespace playertest;

constexpr char kFullScreen[] = "FullScreen_bgr";

// The recording the close finished: its header counts every byte of sound
// the file holds. A restart of the decoder just before the close (on a
// machine that starves the player, the stream's end may come first) begins a
// new one, which may hold no sound yet.
void ExpectFinishedWav(const std::string& path) {
  const std::string wav = ReadText(path);
  if (wav.size() != 44) {
    ExpectWholeWav(path);
    return;
  }
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(uint8_t(wav[4]), 36) << "the RIFF size of a recording without sound";
  EXPECT_EQ(wav.substr(40, 4), std::string(4, '\0')) << "the data size of a recording without sound";
}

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
  const auto size = [&] {
    struct stat st;
    return stat(wav.c_str(), &st) == 0 ? long(st.st_size) : 0L;
  };
  // The start at the stream's own picture size records sound.
  ASSERT_TRUE(WaitFor([&] { return Log().find("picture size=640x368") != std::string::npos && size() > 44 + 16000; },
                      kFirstPicturesMs))
      << Log();
  ASSERT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == Window().id; }, 15000)) << "the player has not the keyboard";
  Xdo("key alt+f");
  ASSERT_TRUE(WaitFor([] { return FullScreenByTheManager(); }, 10000)) << Log();
  // Pressed once the picture shows there, as a person sees it.
  ASSERT_TRUE(WaitFor([] { return Screen(960, 600, 1, 1).CountNear(130, 130, 130, 12) == 1; }, 20000)) << Log();
  const unsigned long id = qvtest::FindXWindow(kFullScreen).id;
  ASSERT_TRUE(WaitFor([&] { return qvtest::ActiveWindow() == id; }, 10000)) << "full screen has not the keyboard";
  // Sound is being recorded as it closes.
  ASSERT_TRUE(WaitFor(
      [&] {
        const long recorded = size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return size() > recorded;
      },
      10000))
      << Log();
  const size_t before = Log().size();
  Xdo("key alt+F4");
  EXPECT_EQ(WaitExit(30000), 0) << "Alt+F4 did not end the player\n" << Log().substr(before);
  EXPECT_NE(Log().find("video codec closed", before), std::string::npos) << Log().substr(before);
  ExpectFinishedWav(wav);
}

}  // namespace

#endif
