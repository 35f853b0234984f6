// quellvane-player on a virtual X server, driven with xdotool as a person
// would drive it; what it shows is read back from the server.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>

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
  // The maximise button (between minimise and close) is disabled: drawn
  // dim, without the bright sign of the minimise button, the same under the
  // pointer, and a click on it changes nothing.
  const auto titleButton = [&](int x) { return Screen(w.x + x, w.y + 6, 18, 18); };
  EXPECT_TRUE(WaitFor([&] { return titleButton(1283 - 3 * 18 - 8).CountNear(226, 230, 236, 12) > 10; }, 5000))
      << "the minimise sign";
  const Picture maximise = titleButton(1283 - 2 * 18 - 4);
  EXPECT_EQ(maximise.CountNear(226, 230, 236, 12), 0) << "the maximise button is drawn enabled";
  Xdo("mousemove " + std::to_string(w.x + 1283 - 2 * 18 - 4 + 9) + " " + std::to_string(w.y + 6 + 9));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(titleButton(1283 - 2 * 18 - 4).rgb, maximise.rgb) << "the pointer lights the disabled button";
  Xdo("click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Window().w, 1293);
  EXPECT_EQ(Window().x, 100);
  // The close button in the title bar: the decoder stops (its codec is
  // closed) and the program ends. Pictures of the start at the stream's
  // size first, so the codec is open (not between the restart's two starts).
  ASSERT_TRUE(PlaysAtTheStreamsSize("640x368")) << Log();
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
  ASSERT_TRUE(PlaysAtTheStreamsSize("640x368")) << Log();
  EXPECT_NE(Log().find("SafeExit1"), std::string::npos) << "the file's own size restarts the decoder";
  EXPECT_EQ(Log().find("Initializing IP transport"), std::string::npos) << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// The player shares the recording devices: a video recording into a named
// pipe whose reader has gone ends with one line, as a full disk does, and
// the player goes on until it is closed (it is not ended by SIGPIPE).
TEST_F(PlayerProgram, AVideoRecordingWhosePipeReaderWentEndsAndThePlayerGoesOn) {
  const std::string pipe = dir_ + "v.y4m";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The reader takes 1 MB and closes the pipe (opening it again where a
  // decoder start closed it first).
  std::ofstream(dir_ + "reader.py") << "n = 0\n"
                                       "while n < 1000000:\n"
                                       "    with open('v.y4m', 'rb') as f:\n"
                                       "        n += len(f.read(1000000 - n))\n";
  ASSERT_EQ(system(("cd '" + dir_ + "' && (timeout 120 python3 reader.py > /dev/null 2>&1 &)").c_str()), 0);
  setenv("QUELLVANE_VIDEO_DEVICE", ("y4m:" + pipe).c_str(), 1);
  WriteSettings();
  Start();
  unsetenv("QUELLVANE_VIDEO_DEVICE");
  const std::string line = "video recording: writing " + pipe + " failed (Broken pipe); the recording ends\n";
  ASSERT_TRUE(WaitFor([&] { return Log().find(line) != std::string::npos; }, kFirstPicturesMs)) << Log();
  EXPECT_EQ(WaitExit(2000), -1) << "the player ended: " << Log();
  EXPECT_TRUE(Window().viewable);
  const std::string log = Log();
  EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once: " << log;
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// The player's starts run on its GUI thread: one that waits for the reader
// of its recording's named pipe kept the window unpainted (the console, when
// shown, had the one line). The window is painted, and its status strip says
// what the start waits for, as the console does; once a reader comes, the
// recording opens and the playback goes on.
TEST_F(PlayerProgram, AStartWaitingForItsRecordingPipesReaderSaysSoInTheStatusStrip) {
  const std::string pipe = dir_ + "v.y4m";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  setenv("QUELLVANE_VIDEO_DEVICE", ("y4m:" + pipe).c_str(), 1);
  WriteSettings();
  Start();
  unsetenv("QUELLVANE_VIDEO_DEVICE");
  ASSERT_TRUE(WaitFor(
      [&] { return Log().find("video recording: waiting for a reader of the pipe " + pipe + "\n") != std::string::npos; },
      30000))
      << Log();
  const auto win = Window();
  const auto stripSays = [&] {
    const Picture strip = Screen(win.x + 3, win.y + 30, 1280, 16);
    return strip.CountNear(93, 93, 115) > int(strip.Pixels() / 2) && strip.CountNear(210, 210, 210, 40) > 40;
  };
  EXPECT_TRUE(WaitFor(stripSays, 10000)) << "no status strip while the start waits";
  // The reader.
  std::atomic<bool> stop{false};
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    char buf[1 << 16];
    while (fd >= 0 && !stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got += size_t(n);
      if (n == 0 && got.load() > 0) break;  // the player closed it
      if (n == 0) usleep(20000);
    }
    if (fd >= 0) close(fd);
  });
  EXPECT_TRUE(WaitFor([&] { return got.load() > 1000000; }, kFirstPicturesMs)) << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
  stop = true;
  reader.join();
}

// The player plays a short file to its end and goes on: the start after the
// end (the network input, no sound) records nothing of its own, and the WAV
// recording keeps the clip's sound (it was emptied to its header there).
// "%n" gives each start a file of its own, as it does for y4m: (it was
// taken for a part of the name).
TEST_F(PlayerProgram, AWavRecordingKeepsTheSoundOfAFilePlayedToItsEnd) {
  const std::string clip = qvtest::StoredStream(
      QV_STREAM_CACHE, QV_WRITER_PATH, "--pattern moving --frames 50 --size 352x288 --rate 25 --audio gsm",
      "clip2s.rvxq");
  ASSERT_FALSE(clip.empty());
  const size_t sound = 2 * 48000 * 4;  // the clip: two seconds of 48 kHz stereo
  for (const std::string choice : {"rec.wav", "rec-%n.wav"}) {
    SCOPED_TRACE(choice);
    WriteSettings("", "QuellvaneTransport /file " + clip + " /if0");
    std::remove((dir_ + "player.log").c_str());  // the last run's
    pid_ = Launch(dir_, {{"QUELLVANE_AUDIO_DEVICE", "wav:" + choice}});
    ASSERT_GT(pid_, 0);
    // The start that follows the file's end has made its sound device.
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::string log = Log();
          const size_t end = log.find("end of file!");
          return end != std::string::npos && log.find("Initializing IP transport", end) != std::string::npos;
        },
        60000))
        << Log();
    kill(pid_, SIGTERM);
    EXPECT_EQ(WaitExit(30000), 0) << Log();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename().string().rfind("rec", 0) == 0) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::string with, all;
    for (const std::string& f : files) {
      all += " " + f + " (" + std::to_string(ReadText(dir_ + f).size()) + " bytes)";
      const size_t size = ReadText(dir_ + f).size();
      if (size >= 44 + sound * 9 / 10) {
        with = f;
        ExpectWholeWav(dir_ + f);
      }
    }
    for (const std::string& f : files) std::remove((dir_ + f).c_str());
    if (choice == "rec.wav") {
      EXPECT_EQ(with, "rec.wav") << all;
    } else {
      EXPECT_EQ(std::count(files.begin(), files.end(), "rec-%n.wav"), 0) << all;
      EXPECT_EQ(with.rfind("rec-", 0), 0u) << all;
      // The file's start and the start after it, each with a file of its own.
      EXPECT_GE(files.size(), 2u) << all;
    }
  }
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
  ASSERT_TRUE(PlaysAtTheStreamsSize("640x368")) << Log();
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
  // Channel 3: the grey 960x540 pictures, in the whole area (it starts at
  // the size of channel 1's stream, then at its own).
  const size_t beforeChannel3 = Log().size();
  Click(836 + 64 + 16, 796 + 13);
  ASSERT_TRUE(WaitFor([&] { return SettingIs("current_channel", "3"); }, 10000)) << Settings();
  EXPECT_TRUE(PlaysAtTheStreamsSize("960x544", beforeChannel3, [&] {
    return Screen(win.x + 3 + 640, win.y + 46 + 360, 1, 1).CountNear(130, 130, 130, 8) == 1;
  })) << Log();
  EXPECT_EQ(VideoBox(), whole);
  // The text stands inside the strip, descenders included ("p", "[", "J"
  // of the figures): its last row is the strip's colour alone, whichever
  // lines it shows, at the first size and at the smallest.
  for (const auto& size : {std::make_pair("", 1280), std::make_pair("alt+3", 320)}) {
    if (*size.first) {
      Key(size.first);
      ASSERT_TRUE(WaitFor([&] { return Window().w == 337; }, 10000));
    }
    int text = 0, lastRow = 0;
    for (int k = 0; k < 8; ++k) {
      const auto w = Window();
      text += Screen(w.x + 3, w.y + 30, size.second, 15).CountNear(210, 210, 210, 40);
      lastRow += Screen(w.x + 3, w.y + 45, size.second, 1).CountNear(93, 93, 115, 2) != size.second;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_GT(text, 100) << size.first;
    EXPECT_EQ(lastRow, 0) << "the strip's last row holds text (descenders cut off) at width " << size.second;
  }
  // Another client destroys the window while the video plays: the program
  // ends as a close ends it. Whether it still asks something of the window
  // (its pictures, its back buffer) before it sees the window gone is a
  // race it does not control; an X error of such a request is told once at
  // most, says what was done, and ends nothing (Xlib's own handler would
  // print its report and end the program with 1).
  const size_t before = Log().size();
  Xdo("windowclose " + std::to_string(win.id));
  EXPECT_EQ(WaitExit(30000), 0) << Log().substr(before);
  const std::string after = Log().substr(before);
  size_t lines = 0;
  for (size_t at = after.find("X error:"); at != std::string::npos; at = after.find("X error:", at + 1)) ++lines;
  EXPECT_LE(lines, 1u) << after;
  if (lines == 1) {
    EXPECT_NE(after.find("; the request is dropped (further X errors are not reported)"), std::string::npos) << after;
  }
  EXPECT_EQ(after.find("X Error of failed request"), std::string::npos) << after;
}

// The X server ends under the playing program (the session ends): the
// program stops as Ctrl+C stops it, its WAV recording finished, and ends
// with 1 and a last line naming the display, whichever of its connections
// (the window's, the video thread's) meets the loss first. Xlib's own
// handler ended it at once, with its threads still running: a crash, and a
// WAV header whose sizes were never written.
TEST_F(PlayerProgram, ALostDisplayStopsItAsCtrlCDoesAndEndsWithOne) {
  qvtest::XServer server;
  ASSERT_TRUE(server.Ok()) << "no X server (Xvfb)";
  WriteSettings();
  // The leak checker's summary of its suppressions would follow the last line.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  pid_ = Launch(dir_, {{"DISPLAY", server.Name()},
                       {"QUELLVANE_AUDIO_DEVICE", "wav:a.wav"},
                       {"LSAN_OPTIONS", std::string(lsan ? lsan : "") + ":print_suppressions=0"}});
  ASSERT_GT(pid_, 0);
  const std::string wav = dir_ + "a.wav";
  // The start at the stream's own picture size records sound: the decoder
  // plays, and its pictures go to the window.
  ASSERT_TRUE(RecordsAtTheStreamsSize(wav, kFirstPicturesMs)) << Log();
  server.End();
  EXPECT_EQ(WaitExit(30000), 1) << Log();
  std::string log = Log();
  EXPECT_EQ(Count(log, "lost the X display"), 1) << log;
  while (!log.empty() && log.back() == '\n') log.pop_back();
  EXPECT_EQ(log.substr(log.rfind('\n') + 1), "quellvane-player: lost the X display " + server.Name() +
                                                 " (its X server ended or the connection to it broke); playback "
                                                 "stopped")
      << log;
  for (const char* xlib : {"X connection to", "XIO:", "Xlib:", "UNHANDLED EXCEPTION"})
    EXPECT_EQ(log.find(xlib), std::string::npos) << log;
  ExpectWholeWav(wav);
}

TEST_F(PlayerProgram, ChannelButtonStartsItsPreset) {
  WriteSettings();
  Start();
  ASSERT_TRUE(PlaysAtTheStreamsSize("640x368")) << Log();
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
  ASSERT_TRUE(PlaysAtTheStreamsSize("640x368")) << Log();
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
  ASSERT_TRUE(KeyBackToTheWindow()) << Log();
  EXPECT_FALSE(qvtest::FindXWindow("FullScreen_bgr").found);
  EXPECT_EQ(Window().w, 1293);
  EXPECT_TRUE(WaitFor([&] { return PicturesMove(); }, 15000)) << "the video is back in the window";
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// Full screen shows the picture in the shape the window shows it, whether or
// not the stream says it is wide-screen (the writer's never do): a 1280x720
// picture fills the 16:9 band of the 16:10 screen (1920x1080 at top 60), and
// a 720x576 one, framed as 4:3 in the window, is 4:3 there too (1440x1080
// between pillars). The boxes are read from the screen's pixels: the grey
// pictures against the black pillars and the dark background.
TEST_F(PlayerProgram, FullScreenShowsThePictureInTheWindowsShape) {
  const std::string hd = qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH,
                                              "--pattern repeat --frames 3000 --size 1280x720 --rate 25", "grey720.rvxq");
  const std::string sd = qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH,
                                              "--pattern repeat --frames 3000 --size 720x576 --rate 25", "grey576.rvxq");
  ASSERT_FALSE(hd.empty());
  ASSERT_FALSE(sd.empty());
  WriteSettings("channel_arguments_2=\"QuellvaneTransport /file " + sd + " /if0\"",
                "QuellvaneTransport /file " + hd + " /if0");
  Start();
  // The box of the grey pixels on the screen's middle row and column.
  const auto screenBox = [] { return BoxOf(Screen(0, 600, 1920, 1), Screen(960, 0, 1, 1200), 200); };
  // Each edge within a pixel of where it belongs (the spline's edge).
  const auto near = [](const std::vector<int>& box, const std::vector<int>& want) {
    for (size_t k = 0; k < 4; ++k)
      if (std::abs(box[k] - want[k]) > 1) return false;
    return true;
  };
  const auto text = [](const std::vector<int>& box) {
    return std::to_string(box[0]) + "," + std::to_string(box[1]) + " to " + std::to_string(box[2]) + "," +
           std::to_string(box[3]);
  };
  const auto grey = [&] {
    const auto w = Window();
    return Screen(w.x + 3 + 640, w.y + 46 + 360, 1, 1).CountNear(130, 130, 130, 12) == 1;
  };
  const struct {
    const char* stream;
    std::vector<int> window, fullScreen;
  } cases[] = {
      {"1280x720", {0, 0, 1280, 720}, {0, 60, 1920, 1140}},
      {"720x576", {160, 0, 1120, 720}, {240, 60, 1680, 1140}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const size_t from = &c == &cases[0] ? 0 : Log().size();
    if (&c != &cases[0]) {
      Click(836 + 32 + 16, 796 + 13);  // channel 2
      ASSERT_TRUE(WaitFor([&] { return SettingIs("current_channel", "2"); }, 10000)) << Settings();
    }
    // Full screen is entered from the start at the stream's size (each
    // stream's first start is at the size played before).
    ASSERT_TRUE(PlaysAtTheStreamsSize(c.stream, from, [&] { return grey() && near(VideoBox(), c.window); }))
        << text(VideoBox()) << "\n"
        << Log();
    Key("alt+f");
    ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow("FullScreen_bgr").viewable; }, 10000)) << Log();
    EXPECT_TRUE(WaitFor([&] { return near(screenBox(), c.fullScreen); }, 20000))
        << "the full-screen picture is " << text(screenBox()) << ", not " << text(c.fullScreen);
    ASSERT_TRUE(KeyBackToTheWindow()) << Log();
  }
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

// Two players started at once on one display, on the same unicast port and
// control port: the second opens beside the first, not over it, and what
// one could not take it says in a message naming the port; the one with
// the unicast port receives on it (a unicast port is one program's alone).
TEST_F(PlayerProgram, TwoPlayersAtOnceSideBySideEachSaysWhatItCannotTake) {
  const std::string udp = std::to_string(FreePort());
  WriteSettings("", "QuellvaneTransport /p " + udp);
  const std::string other = dir_ + "other/";
  std::filesystem::create_directories(other);
  for (const char* f : {"quellvane-player", "qvn_mplayer.xml"})
    std::filesystem::copy_file(dir_ + f, other + f);
  struct Ended {
    pid_t pid;
    ~Ended() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } second{Launch(other)};
  ASSERT_GT(second.pid, 0);
  Start();
  const auto players = [] {
    std::vector<qvtest::XWindowState> found;
    for (const auto& w : qvtest::FindXWindows(kTitle))
      if (w.viewable && w.w == 1293) found.push_back(w);
    return found;
  };
  ASSERT_TRUE(WaitFor([&] { return players().size() == 2; }, 20000)) << Log();
  const auto two = players();
  std::set<std::pair<int, int>> places{{two[0].x, two[0].y}, {two[1].x, two[1].y}};
  EXPECT_EQ(places, (std::set<std::pair<int, int>>{{100, 50}, {132, 82}})) << "the second lies over the first";

  // What each could not take it says, in a box of its own: each port is
  // taken by one of them (started at once, one may win the control
  // listener's port and the other the unicast port).
  const auto box = [] {
    for (const auto& w : qvtest::FindXWindows(kTitle))
      if (w.viewable && w.w != 1293) return w;
    return qvtest::XWindowState{};
  };
  EXPECT_TRUE(WaitFor([&] { return box().found; }, 20000)) << "no message";
  const std::string control = "Cannot listen for control requests on 127.0.0.1 port " + std::to_string(port_);
  const std::string input = "Cannot receive on UDP port " + udp + ": Address already in use";
  const std::string ready = "IP Socket is ready: IP:127.0.0.1, port " + udp;
  std::string logs[2];
  const auto told = [&](const std::string& what) {
    int n = 0;
    for (const std::string& log : logs) n += log.find(what) != std::string::npos;
    return n;
  };
  // The one that lost the unicast port says so after its decoder started.
  EXPECT_TRUE(WaitFor(
      [&] {
        logs[0] = Log();
        logs[1] = ReadText(other + "player.log");
        return told(control) == 1 && told(input) == 1 && told(ready) == 1;
      },
      10000))
      << logs[0] << "\n---- the other ----\n" << logs[1];
  for (const std::string& log : logs)
    EXPECT_FALSE(log.find(input) != std::string::npos && log.find(ready) != std::string::npos) << log;

  // Both end as a close ends them, the box open or not.
  kill(second.pid, SIGTERM);
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
  int status = -1;
  waitpid(second.pid, &status, 0);
  second.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
