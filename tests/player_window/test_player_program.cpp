// quellvane-player on a virtual X server, driven with xdotool as a person
// would drive it; what it shows is read back from the server.
#include "foundation/encodings.h"
#include "tests/player_window/player_program.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

using namespace playertest;

TEST_F(PlayerProgram, WindowAtEachSizeAndTheCloseButtonEndsIt) {
  WriteSettings();
  Start();
  const struct {
    const char* keys;
    int w, h;
  } sizes[] = {{"", 1293, 845}, {"alt+2", 444, 350}, {"alt+3", 337, 290}, {"alt+1", 1293, 845}};
  for (const auto& s : sizes) {
    if (*s.keys) Key(s.keys);
    ASSERT_TRUE(WaitFor([&] { return Window().w == s.w && Window().h == s.h; }, 5000))
        << (*s.keys ? s.keys : "start") << ": " << Window().w << "x" << Window().h;
    const auto w = Window();
    EXPECT_TRUE(w.shaped);
    EXPECT_FALSE(w.ShapeCovers(0, 0)) << "the skin's corner is cut out";
    EXPECT_FALSE(w.ShapeCovers(s.w - 1, s.h - 1));
    EXPECT_TRUE(w.ShapeCovers(s.w / 2, s.h / 2));
    EXPECT_TRUE(w.ShapeCovers(s.w / 2, 0));
  }
  const auto w = Window();
  EXPECT_EQ(w.x, 100);
  EXPECT_EQ(w.y, 50);
  EXPECT_TRUE(SettingIs("window_size", "1"));
  // The close button in the title bar: the decoder stops (its codec is
  // closed) and the program ends. Pictures first, so the codec is open.
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, kFirstPicturesMs)) << Log();
  const size_t before = Log().size();
  Click(1283 - 18 + 9, 6 + 9);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
  EXPECT_NE(Log().find("video codec closed", before), std::string::npos) << Log().substr(before);
}

// A file read to its end before the decoder restarts for the file's own
// picture size (the stored size is another): the restart plays the file,
// it does not fall back to the network input.
TEST_F(PlayerProgram, AFileReadToItsEndBeforeItsFormatRestartStillPlays) {
  const std::string shortFile = qvtest::StoredStream(
      QV_STREAM_CACHE, QV_WRITER_PATH, "--pattern moving --frames 100 --size 640x360 --rate 25", "short.rvxq");
  ASSERT_FALSE(shortFile.empty());
  WriteSettings("", "QuellvaneTransport /file " + shortFile + " /if0");
  Start();
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, kFirstPicturesMs)) << Log();
  EXPECT_NE(Log().find("SafeExit1"), std::string::npos) << "the file's own size restarts the decoder";
  EXPECT_EQ(Log().find("Initializing IP transport"), std::string::npos) << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// The demo (640x360) fills the video area: it shows what quellvane shows in
// its window (it was drawn 640x720 on the area's left half). So does a
// 960x540 stream (it was drawn 640x360 at the top left), channel 3 here.
TEST_F(PlayerProgram, DemoPlaysInTheVideoAreaUnderTheStatusStrip) {
  const std::string half = qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH,
                                                "--pattern repeat --frames 500 --size 960x540 --rate 25",
                                                "grey540.rvxq");
  ASSERT_FALSE(half.empty());
  WriteSettings("channel_arguments_3=\"QuellvaneTransport /file " + half + " /if0\"");
  Start();
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, kFirstPicturesMs)) << Log();
  // The whole area shows the picture, none of the empty video colour.
  const Picture video = Video();
  EXPECT_LT(video.CountNear(5, 10, 15, 2), int(video.Pixels() / 50));
  const std::vector<int> whole = {0, 0, 1280, 720};
  EXPECT_EQ(VideoBox(), whole);
  // The status strip: its colour, with the status lines' text on it.
  const auto win = Window();
  const Picture strip = Screen(win.x + 3, win.y + 30, 1280, 16);
  EXPECT_GT(strip.CountNear(93, 93, 115), int(strip.Pixels() / 2));
  EXPECT_GT(strip.CountNear(210, 210, 210, 40), 40) << "no status text";
  // Channel 3: the grey 960x540 pictures, in the whole area.
  Click(836 + 64 + 16, 796 + 13);
  ASSERT_TRUE(WaitFor([&] { return SettingIs("current_channel", "3"); }, 10000)) << Settings();
  EXPECT_TRUE(WaitFor([&] { return Screen(win.x + 3 + 640, win.y + 46 + 360, 1, 1).CountNear(130, 130, 130, 8) == 1; },
                      kFirstPicturesMs))
      << Log();
  EXPECT_EQ(VideoBox(), whole);
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

TEST_F(PlayerProgram, ChannelButtonStartsItsPreset) {
  WriteSettings();
  Start();
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, kFirstPicturesMs)) << Log();
  // Button 2 of the row at size 1: x 836 + 32, y 796.
  Click(836 + 32 + 16, 796 + 13);
  ASSERT_TRUE(WaitFor([&] { return SettingIs("current_channel", "2"); }, 10000)) << Settings();
  // Channel 2's preset plays: its file is read and its pictures shown.
  ASSERT_TRUE(WaitFor([&] { return Log().find("file read " + Streams() + "bars.rvxq") != std::string::npos; }, 10000))
      << Log();
  EXPECT_TRUE(WaitFor([&] { return Video(640, 360).Distinct() >= 7; }, 15000));
  // Button 2 shows checked (lit), button 1 not.
  const auto win = Window();
  const Picture b1 = Screen(win.x + 836 + 16, win.y + 796 + 20, 4, 3);
  const Picture b2 = Screen(win.x + 836 + 48, win.y + 796 + 20, 4, 3);
  EXPECT_GT(b2.rgb[2], b1.rgb[2] + 40);
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

TEST_F(PlayerProgram, FullScreenAndBack) {
  WriteSettings("Wide=\"1\"");
  Start();
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, kFirstPicturesMs)) << Log();
  Key("alt+f");
  ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow("FullScreen_bgr").viewable; }, 10000)) << Log();
  const auto bg = qvtest::FindXWindow("FullScreen_bgr");
  EXPECT_EQ(bg.w, 1920);
  EXPECT_EQ(bg.h, 1200);
  EXPECT_FALSE(Window().viewable);
  // The picture fills the 16:9 band of the 16:10 screen; black bars above and below.
  ASSERT_TRUE(WaitFor(
      [] {
        const Picture a = Screen(0, 300, 960, 540);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return a.rgb != Screen(0, 300, 960, 540).rgb;
      },
      15000))
      << Log();
  // The bars are the background window's own paint, which its thread does
  // when it gets to it: on a busy machine the pictures can move in the band
  // before the bars are painted.
  WaitFor([] {
    const Picture bar = Screen(0, 0, 1920, 50);
    return bar.CountNear(5, 10, 15, 2) == int(bar.Pixels());
  }, 10000);
  const Picture bar = Screen(0, 0, 1920, 50);
  EXPECT_EQ(bar.CountNear(5, 10, 15, 2), int(bar.Pixels()));
  // Any key brings the window back at its first size.
  // Without a window manager the key goes to the window under the pointer;
  // while the decoder restarts for the new surface a press can find none of
  // ours there, and a person would press again.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (Window().viewable) return true;
        Xdo("mousemove 960 600 key space");
        return WaitFor([&] { return Window().viewable; }, 3000);
      },
      15000))
      << Log();
  EXPECT_FALSE(qvtest::FindXWindow("FullScreen_bgr").found);
  EXPECT_EQ(Window().w, 1293);
  EXPECT_TRUE(WaitFor([&] { return PicturesMove(); }, 15000)) << "the video is back in the window";
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

TEST_F(PlayerProgram, ControlListenerRequestPlaysInTheWindow) {
  // Waiting on a multicast group of a port of its own when the request comes.
  WriteSettings("current_channel=\"3\" channel_arguments_3=\"QuellvaneTransport /p " + std::to_string(FreePort()) +
                " /mip 224.1.1.3\" ControlWebHost=\"portal.example\"");
  Start();
  ASSERT_TRUE(WaitFor([&] { return access((dir_ + "qvn_control.token").c_str(), R_OK) == 0; }, 15000)) << Log();
  std::string token = ReadText(dir_ + "qvn_control.token");
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  const std::string path = Streams() + "moving.rvxq";
  const auto b64 = [](const std::string& s) { return Base64Encode(s.data(), s.size()); };
  const std::string request = "GET /kick?token=" + token + "&fname=" + b64("moving.rvxq") + "&url=" + b64("1") +
                              "&fpath=" + b64(path) + "&sip_web=" + b64("portal.example") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\n\r\n";
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(WaitFor([&] { return connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }, 10000));
  ASSERT_EQ(send(s, request.data(), request.size(), 0), ssize_t(request.size()));
  char reply[256] = {};
  recv(s, reply, sizeof reply - 1, 0);
  close(s);
  EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 302 Found", 0), 0u) << reply;
  ASSERT_TRUE(WaitFor([&] { return SettingIs("current_channel", "0"); }, 10000)) << Settings();
  EXPECT_TRUE(WaitFor([&] { return PicturesMove(); }, 20000)) << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

}  // namespace

#endif
