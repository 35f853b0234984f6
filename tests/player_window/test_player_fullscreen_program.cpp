// quellvane-player's full screen without a window manager, on a virtual X
// server: "Show Full Screen on Start" set before the start, and a close
// request to the full-screen window.
#include <sys/stat.h>

#include "tests/player_window/player_program.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

using namespace playertest;

constexpr char kFullScreen[] = "FullScreen_bgr";

// A still grey picture with sound, longer than any wait here.
std::string GreyStream() {
  return qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH,
                              "--pattern repeat --frames 3000 --size 640x360 --rate 25 --audio gsm --audio-rate 48000",
                              "grey360-sound.rvxq");
}

// The grey picture in the middle of the screen.
bool GreyInTheMiddle() { return Screen(960, 600, 1, 1).CountNear(130, 130, 130, 12) == 1; }

// The settings ask for full screen at every start: the decoder's first start
// plays over the whole screen (without a window manager at the screen's own
// size), the window hidden, and it stays so through the restart for the
// stream's own picture size; any key brings the window back.
TEST_F(PlayerProgram, FullScreenOnStartCoversTheScreenOnceTheDecoderRuns) {
  const std::string stream = GreyStream();
  ASSERT_FALSE(stream.empty());
  WriteSettings("Wide=\"1\" FullScreenOnStart=\"1\"", "QuellvaneTransport /file " + stream + " /if0");
  pid_ = Launch(dir_);
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow(kFullScreen).viewable; }, 30000))
      << "no full screen at the start\n" << Log();
  const auto bg = qvtest::FindXWindow(kFullScreen);
  EXPECT_EQ(bg.x, 0);
  EXPECT_EQ(bg.y, 0);
  EXPECT_EQ(bg.w, 1920);
  EXPECT_EQ(bg.h, 1200);
  // The picture shows there once the decoder plays at the stream's own
  // picture size (after its restart for it), still in full screen.
  EXPECT_TRUE(WaitFor([&] { return Log().find("picture size=640x368") != std::string::npos && GreyInTheMiddle(); },
                      kFirstPicturesMs))
      << Log();
  EXPECT_TRUE(qvtest::FindXWindow(kFullScreen).viewable);
  EXPECT_FALSE(Window().viewable) << "the window shows beside full screen\n" << Log();
  ASSERT_TRUE(KeyBackToTheWindow()) << Log();
  EXPECT_EQ(Window().w, 1293);
  EXPECT_FALSE(qvtest::FindXWindow(kFullScreen).found);
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// A close request (WM_DELETE_WINDOW, as a window manager sends it) to the
// full-screen window ends the player as the window's close does: the
// decoder stops, its sound recording finished, and the program ends with 0.
TEST_F(PlayerProgram, ACloseRequestToTheFullScreenWindowEndsItAsTheWindowsCloseDoes) {
  const std::string stream = GreyStream();
  ASSERT_FALSE(stream.empty());
  WriteSettings("Wide=\"1\"", "QuellvaneTransport /file " + stream + " /if0");
  pid_ = Launch(dir_, {{"QUELLVANE_AUDIO_DEVICE", "wav:a.wav"}});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow(kTitle).viewable; }, 20000)) << Log();
  const std::string wav = dir_ + "a.wav";
  // The start at the stream's own picture size records sound.
  ASSERT_TRUE(RecordsAtTheStreamsSize(wav, kFirstPicturesMs)) << Log();
  Key("alt+f");
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow(kFullScreen).viewable; }, 10000)) << Log();
  // Closed once the picture shows there, as a person sees it.
  ASSERT_TRUE(WaitFor([] { return GreyInTheMiddle(); }, 20000)) << Log();
  // Sound is being recorded as it closes.
  ASSERT_TRUE(RecordsAtTheStreamsSize(wav, 10000)) << Log();
  const size_t before = Log().size();
  ASSERT_TRUE(qvtest::SendCloseRequest(qvtest::FindXWindow(kFullScreen).id));
  EXPECT_EQ(WaitExit(30000), 0) << "the close request was dropped\n" << Log().substr(before);
  EXPECT_NE(Log().find("video codec closed", before), std::string::npos) << Log().substr(before);
  ExpectFinishedWav(wav);
}

}  // namespace

#endif
