// End to end: the decoder settles on a stream's format after at most one
// restart, whatever settings an earlier stream left behind, and a start
// after a restart restores lost packets from its FEC groups as the first
// start does. Played unpaced (QUELLVANE_PACING=off): the pace is not what is
// tested, and every decoded picture is recorded once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "tests/support/stored_stream.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_readback.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::Count;
using e2e::ReadFile;
using e2e::Shell;

uint32_t Le32(const std::string& s, size_t p) {
  return uint32_t(uint8_t(s[p])) | uint32_t(uint8_t(s[p + 1])) << 8 | uint32_t(uint8_t(s[p + 2])) << 16 |
         uint32_t(uint8_t(s[p + 3])) << 24;
}

void Save(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class Settling : public e2e::PlayerFolder {
 protected:
  Settling() : PlayerFolder("settle") {}
  // Puts the stream quellvane-writer makes with `args` in the folder as
  // `name` (several tests play the same streams: they are written once).
  void WriteFile(const std::string& name, const std::string& args) {
    const std::string stored = qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH, args);
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(Shell("cp '" + stored + "' '" + dir_ + "/" + name + "'"), 0);
  }
  // Plays `name` unpaced into out.y4m; the console goes to log_, and
  // log_ ends with the run's log file (how each restart was decided, which
  // a failure shows: the folder is gone afterwards).
  int Play(const std::string& name) {
    const int rc = Shell("cd '" + dir_ + "' && rm -f out.y4m qvp_log.txt && QUELLVANE_INSTANCE=" + Instance() +
                         " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=none"
                         " timeout 240 ./quellvane /file " + name + " /if0 /log > run.log 2>&1");
    log_ = ReadFile(dir_ + "/run.log") + "\n---- qvp_log.txt ----\n" + ReadFile(dir_ + "/qvp_log.txt");
    return rc;
  }
  // Counted on the console only (the log file repeats its lines).
  int Restarts() const { return Count(log_.substr(0, log_.find("\n---- qvp_log.txt ----\n")), "Restarting the decoder"); }
  std::vector<std::string> Presented() const { return e2e::ReadY4m(dir_ + "/out.y4m").frames; }
  std::string log_;
};

// From empty settings and from the settings another format left, a stream
// whose metadata states its format settles after one restart: the restart
// its metadata asks for waits for the first picture, which shows the size,
// slice count and slice layout, so that the next start opens the codec as
// the stream needs. (Sliced streams once took one restart for the frame
// rate, one for the slice count and one for the slice layout; the 1080-line
// single pictures, coded at 1088 lines, restarted without end between the
// two heights.) One format per test, so each has its own time-out and they
// can run side by side.
struct SettlingCase {
  const char* args;
  int frames;
};

// Printed (and so named in the test list) by its arguments.
void PrintTo(const SettlingCase& c, std::ostream* os) { *os << c.args; }

class SettlingFromStoredSettings : public Settling, public ::testing::WithParamInterface<SettlingCase> {};

// "--size 720x576 --slices 4" is named 720x576In4Slices.
std::string SettlingCaseName(const ::testing::TestParamInfo<SettlingCase>& info) {
  const std::string a = info.param.args;
  const size_t size = a.find("--size ") + 7;
  const size_t slices = a.find("--slices ") + 9;
  return a.substr(size, a.find(' ', size) - size) + "In" + a.substr(slices) + "Slices";
}

TEST_P(SettlingFromStoredSettings, AtMostOneRestartFromAnyStoredSettings) {
  const SettlingCase& c = GetParam();
  // The stale settings: those of an 8-slice 1080-line stream, or of a
  // single-picture SD one before the 1080-line streams.
  const bool hd = std::string(c.args).find("1080") != std::string::npos;
  if (hd) {
    WriteFile("sd1.rvxq", "--pattern moving --frames 4 --size 720x576 --rate 25");
  } else {
    WriteFile("hd8.rvxq", "--pattern moving --frames 4 --size 1920x1080 --slices 8 --rate 25");
  }
  WriteFile("s.rvxq", std::string("--pattern moving --rate 25 --audio gsm --frames ") + std::to_string(c.frames) + " " +
                          c.args);
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "from stale settings" : "from empty settings");
    Shell("rm -f '" + dir_ + "/qvn_mplayer.xml'");
    if (stale) {
      ASSERT_EQ(Play(hd ? "sd1.rvxq" : "hd8.rvxq"), 0) << log_;
    }
    EXPECT_EQ(Play("s.rvxq"), 0) << log_;
    EXPECT_LE(Restarts(), 1) << log_;
    EXPECT_NE(log_.find("Playback ended, EmergencyExit=17"), std::string::npos) << log_;
    EXPECT_EQ(int(Presented().size()), c.frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SettlingFromStoredSettings,
                         ::testing::Values(SettlingCase{"--size 720x576 --slices 4", 20},
                                           SettlingCase{"--size 720x576 --slices 8", 20},
                                           SettlingCase{"--size 1280x720 --slices 1", 20},
                                           SettlingCase{"--size 1280x720 --slices 2", 20},
                                           SettlingCase{"--size 1920x1080 --slices 1", 10},
                                           SettlingCase{"--size 1920x1080 --slices 2", 10},
                                           SettlingCase{"--size 1920x1080 --slices 8", 10}),
                         SettlingCaseName);

// Every layout the writer makes (it refuses the sizes the decoder would
// show at another size) plays from empty settings after at most one
// restart: odd SD sizes, 540, 720, 1080 and 2160 lines in one picture and
// in 2, 4 and 8 slices. A 2160-line picture in 2 or 4 slices is coded 2176
// rows high; it once settled on 1080 lines and restarted until it gave up.
// Those marked are compared with the pictures the writer says are shown.
//
// Each is recorded at its own size (640x360 coded 368 rows high is
// recorded 640x360, 720x480 not in a 486-line frame), and shown in its
// shape in the program's window, read back from a virtual X server: the
// picture's box in the window's frame (1280x720, 1920x1080 or 3840x2160,
// the window 4 pixels larger) is the one the output's rules give it. SD
// pictures are framed as 4:3 (pillars of 160 or 240 columns) unless 16:9 by
// their shape, 540-line ones made 1080 lines high, 720- and 1080-line ones
// widened to the frame, a 640x720 one shown as it is in the middle, and a
// 1920x1200 one reduced field by field with six lines less. The window
// plays a stream of grey repeat pictures of the layout, long enough to be
// read back while it plays (after the recording, so the settings match it
// and it plays without a restart).
struct LayoutCase {
  const char* args;
  int frames;
  bool compared;
  int frameW, frameH;                // the window's frame
  int left, top, right, bottom;      // the picture's box in it
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.args; }

class WrittenLayouts : public Settling, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  void SetUp() override {
    Settling::SetUp();
    // A screen that holds the 3844x2164 window of a 2160-line picture.
    if (!VirtualDisplay::Get("3860x2180x24").Ok()) GTEST_FAIL() << "no virtual X server (Xvfb)";
  }
  // The box of the non-black pixels of the program's window, in the
  // window's coordinates (left, top, right, bottom; -1 where none), and the
  // window's size; false while the window is not there. The pictures are
  // rectangles: the box is read from the middle row and column.
  static bool ShownBox(int box[4], int* w, int* h) {
    const qvtest::XWindowState win = qvtest::FindXWindow("Quellvane");
    if (!win.found || !win.viewable || win.w <= 0 || win.h <= 0) return false;
    const std::vector<uint8_t> row = qvtest::ReadScreen(win.x, win.y + win.h / 2, win.w, 1);
    const std::vector<uint8_t> column = qvtest::ReadScreen(win.x + win.w / 2, win.y, 1, win.h);
    if (row.size() != size_t(win.w) * 3 || column.size() != size_t(win.h) * 3) return false;
    *w = win.w, *h = win.h;
    // The first and one past the last non-black pixel of a line.
    const auto extent = [](const std::vector<uint8_t>& line, int* first, int* end) {
      *first = *end = -1;
      for (size_t i = 0; i + 2 < line.size(); i += 3)
        if (line[i] + line[i + 1] + line[i + 2] > 60) {
          if (*first < 0) *first = int(i / 3);
          *end = int(i / 3) + 1;
        }
    };
    extent(row, &box[0], &box[2]);
    extent(column, &box[1], &box[3]);
    return true;
  }
  // Plays `name` in the program's own window until it shows a box of the
  // window size and box wanted (within 3 pixels, the spline's edges),
  // or for 40 seconds; ends the program and says what was shown last.
  std::string Show(const std::string& name, int wantW, int wantH, const int want[4]) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      if (!std::freopen("window.log", "w", stdout)) _exit(126);
      dup2(fileno(stdout), 2);
      setenv("QUELLVANE_INSTANCE", Instance().c_str(), 1);
      setenv("QUELLVANE_VIDEO_DEVICE", "x11", 1);
      setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
      unsetenv("QUELLVANE_PACING");
      execl("./quellvane", "quellvane", "/file", name.c_str(), "/if0", nullptr);
      _exit(127);
    }
    if (pid < 0) return "the program did not start";
    std::string last = "no window";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    bool matched = false;
    while (!matched && std::chrono::steady_clock::now() < end && waitpid(pid, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      int box[4], w = 0, h = 0;
      if (!ShownBox(box, &w, &h)) continue;
      std::ostringstream seen;
      seen << "window " << w << "x" << h << ", picture " << box[0] << "," << box[1] << " to " << box[2] << ","
           << box[3];
      last = seen.str();
      matched = w == wantW && h == wantH;
      for (int k = 0; k < 4; ++k) matched = matched && std::abs(box[k] - want[k]) <= 3;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return matched ? "" : last + "\n---- window.log ----\n" + ReadFile(dir_ + "/window.log");
  }
};

std::string LayoutCaseName(const ::testing::TestParamInfo<LayoutCase>& info) {
  SettlingCase c{info.param.args, info.param.frames};
  return SettlingCaseName(::testing::TestParamInfo<SettlingCase>(c, info.index));
}

TEST_P(WrittenLayouts, PlayAfterAtMostOneRestart) {
  const LayoutCase& c = GetParam();
  const std::string rate = std::string(c.args).find("x480 ") != std::string::npos ? "29.97" : "25";
  const std::string args = "--pattern moving --rate " + rate + " --frames " + std::to_string(c.frames) + " " + c.args;
  if (c.compared) {
    ASSERT_EQ(Shell("cd '" + dir_ + "' && '" + QV_WRITER_PATH + "' stream --out s.rvxq --shown shown.y4m " + args +
                    " > writer.log 2>&1"),
              0)
        << ReadFile(dir_ + "/writer.log");
  } else {
    WriteFile("s.rvxq", args);
  }
  EXPECT_EQ(Play("s.rvxq"), 0) << log_;
  EXPECT_LE(Restarts(), 1) << log_;
  const e2e::Video shown = e2e::ReadY4m(dir_ + "/out.y4m");
  EXPECT_EQ(int(shown.frames.size()), c.frames) << log_;
  // Recorded at the stream's own size.
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(std::strstr(c.args, "--size ") + 7, "%dx%d", &width, &height), 2);
  EXPECT_EQ(shown.width, width);
  EXPECT_EQ(shown.height, height);
  if (c.compared) {
    const e2e::Video expected = e2e::ReadY4m(dir_ + "/shown.y4m");
    EXPECT_EQ(shown.width, expected.width);
    EXPECT_EQ(shown.height, expected.height);
    EXPECT_TRUE(shown.frames == expected.frames);
  }
  // Shown in the window: the box in the frame, the frame at its size inside
  // the window's 2-pixel border.
  WriteFile("grey.rvxq", "--pattern repeat --frames 500 --rate " + rate + " " + c.args);
  const int wantW = c.frameW + 4, wantH = c.frameH + 4;
  const int want[4] = {c.left + 2, c.top + 2, c.right + 2, c.bottom + 2};
  EXPECT_EQ(Show("grey.rvxq", wantW, wantH, want), "")
      << "wanted a window of " << wantW << "x" << wantH << ", picture " << want[0] << "," << want[1] << " to "
      << want[2] << "," << want[3];
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WrittenLayouts,
    ::testing::Values(LayoutCase{"--size 176x144 --slices 4", 3, false, 1280, 720, 160, 0, 1120, 720},
                      LayoutCase{"--size 352x288 --slices 2", 3, false, 1280, 720, 160, 0, 1120, 720},
                      LayoutCase{"--size 640x360 --slices 8", 3, true, 1280, 720, 0, 0, 1280, 720},
                      LayoutCase{"--size 720x480 --slices 1", 3, false, 1280, 720, 160, 0, 1120, 720},
                      LayoutCase{"--size 720x486 --slices 4", 3, true, 1280, 720, 160, 0, 1120, 720},
                      LayoutCase{"--size 960x540 --slices 1", 3, true, 1920, 1080, 0, 0, 1920, 1080},
                      LayoutCase{"--size 960x540 --slices 2", 3, false, 1920, 1080, 0, 0, 1920, 1080},
                      LayoutCase{"--size 640x720 --slices 1", 3, false, 1280, 720, 320, 0, 960, 720},
                      LayoutCase{"--size 960x720 --slices 4", 3, false, 1280, 720, 0, 0, 1280, 720},
                      LayoutCase{"--size 720x1080 --slices 8", 3, false, 1920, 1080, 240, 0, 1680, 1080},
                      LayoutCase{"--size 2048x1080 --slices 4", 3, false, 1920, 1080, 0, 0, 1920, 1080},
                      LayoutCase{"--size 1920x1200 --slices 1", 2, false, 1920, 1080, 0, 0, 1920, 1074},
                      LayoutCase{"--size 320x2160 --slices 2", 3, true, 3840, 2160, 0, 0, 3840, 2160},
                      LayoutCase{"--size 320x2160 --slices 4", 3, true, 3840, 2160, 0, 0, 3840, 2160},
                      LayoutCase{"--size 1280x2160 --slices 8", 2, false, 3840, 2160, 0, 0, 3840, 2160},
                      LayoutCase{"--size 3840x2160 --slices 4", 2, true, 3840, 2160, 0, 0, 3840, 2160}),
    LayoutCaseName);

// Streams coded alike that state other rows (640x360 and 640x368, both
// coded 368 lines high in eight slices): the settings keep the rows the
// last one showed, and the next stream, whose metadata states others,
// restarts the decoder once and is recorded at its own size; a stream the
// settings match plays without a restart.
TEST_F(Settling, StreamsCodedAlikeAreRecordedAtTheRowsTheyState) {
  WriteFile("a.rvxq", "--pattern moving --frames 3 --rate 25 --size 640x360 --slices 8");
  WriteFile("b.rvxq", "--pattern moving --frames 3 --rate 25 --size 640x368 --slices 8");
  const struct {
    const char* name;
    int restarts, height;
  } plays[] = {{"a.rvxq", 1, 360}, {"b.rvxq", 1, 368}, {"a.rvxq", 1, 360}, {"a.rvxq", 0, 360}};
  for (const auto& p : plays) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(Play(p.name), 0) << log_;
    EXPECT_EQ(Restarts(), p.restarts) << log_;
    const e2e::Video shown = e2e::ReadY4m(dir_ + "/out.y4m");
    EXPECT_EQ(shown.width, 640);
    EXPECT_EQ(shown.height, p.height) << log_;
    EXPECT_EQ(shown.frames.size(), 3u) << log_;
  }
}

// Enable2Slice="3" is no slice count: it is taken as 0, stored so, and the
// stream plays (it used to restart for ever, and stayed in the file).
TEST_F(Settling, ASliceCountOutsideItsDomainIsReplaced) {
  WriteFile("s.rvxq", "--pattern moving --frames 10 --size 320x240 --rate 29.97");
  for (const char* value : {"3", "77"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(Shell("cd '" + dir_ + "' && printf '<?xml version=\"1.0\"?>\\n<root><settings Enable2Slice=\"" +
                    value + "\"/></root>\\n' > qvn_mplayer.xml"),
              0);
    EXPECT_EQ(Play("s.rvxq"), 0) << log_;
    EXPECT_NE(log_.find(std::string("Setting Enable2Slice=") + value + " is not a value it takes"), std::string::npos)
        << log_;
    EXPECT_LE(Restarts(), 1) << log_;
    EXPECT_EQ(ReadFile(dir_ + "/qvn_mplayer.xml").find(std::string("Enable2Slice=\"") + value + "\""),
              std::string::npos);
  }
}

// Two of every ten data packets of each erasure FEC (10, 4) group are
// removed from the file: the pictures are restored as the undamaged file
// plays them, with matching settings and after a stream of another format
// left its settings (the first start then restarts at the stream's
// metadata and goes on from there; the start of a live stream without
// metadata ahead of its groups is tested at the packet pull).
TEST_F(Settling, FecRestoresAfterARestart) {
  WriteFile("fec.rvxq", "--pattern moving --frames 30 --size 720x576 --rate 25 --audio gsm --fec erasure:10,4");
  WriteFile("hd8.rvxq", "--pattern moving --frames 4 --size 1920x1080 --slices 8 --rate 25");
  // The damaged copy: records of the second and sixth data packet after
  // each run of FEC packets are left out (metadata stays).
  const std::string whole = ReadFile(dir_ + "/fec.rvxq");
  std::string damaged = whole.substr(0, 12);
  int sinceFec = 0, removed = 0;
  for (size_t p = 12; p + 5 <= whole.size() && uint8_t(whole[p]) == 0xB6;) {
    const size_t n = Le32(whole, p + 1);
    ASSERT_LE(p + 5 + n, whole.size());
    const int type = uint8_t(whole[p + 5 + 3]);
    bool keep = true;
    if (type == 0xF9) {
      sinceFec = 0;
    } else if (type != 0xFD) {
      keep = sinceFec != 1 && sinceFec != 5;
      ++sinceFec;
    }
    if (keep)
      damaged += whole.substr(p, 5 + n);
    else
      ++removed;
    p += 5 + n;
  }
  ASSERT_GT(removed, 100);
  Save(dir_ + "/damaged.rvxq", damaged);
  ASSERT_EQ(Play("fec.rvxq"), 0) << log_;
  const std::vector<std::string> expected = Presented();
  ASSERT_EQ(expected.size(), 30u);
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "after a stream of another format" : "with matching settings");
    if (stale) {
      ASSERT_EQ(Play("hd8.rvxq"), 0) << log_;
    }
    EXPECT_EQ(Play("damaged.rvxq"), 0) << log_;
    const std::vector<std::string> got = Presented();
    ASSERT_EQ(got.size(), expected.size()) << log_;
    // The pictures that differ, with the console of the run that showed them.
    std::string differing;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != expected[i]) differing += " " + std::to_string(i);
    EXPECT_EQ(differing, "") << log_;
  }
}

// One changed byte in the header of the sixth picture of a 1280x720 stream
// announces 2048x720: the stream's metadata and the other pictures say
// 1280x720, so the picture is skipped and the rest plays (a restart at its
// size was followed by one back at the next picture, again at every pass).
// With 1 % of the file's bytes changed at random (metadata, pictures and the
// file's framing), the player settles and plays to the end of the file too.
TEST_F(Settling, DamagedPicturesDoNotRestartTheStreamAgainAndAgain) {
  WriteFile("s.rvxq", "--pattern moving --frames 20 --size 1280x720 --rate 25 --audio gsm");
  const std::string whole = ReadFile(dir_ + "/s.rvxq");
  ASSERT_EQ(Play("s.rvxq"), 0) << log_;
  const std::vector<std::string> undamaged = Presented();
  ASSERT_EQ(undamaged.size(), 20u);
  {
    SCOPED_TRACE("one picture of another size");
    // The picture header's size bytes travel at the start of the picture's
    // first packet (packet index 0, byte 12 of the picture packet header).
    std::string damaged = whole;
    int pictures = 0;
    bool changed = false;
    for (size_t p = 12; p + 5 <= damaged.size() && uint8_t(damaged[p]) == 0xB6 && !changed;) {
      const size_t n = Le32(damaged, p + 1);
      ASSERT_LE(p + 5 + n, damaged.size());
      const size_t payload = p + 5 + 8;
      if (n > 8 + 13 && uint8_t(damaged[p + 5 + 3]) == 0x32 && damaged[payload + 12] == 0 && pictures++ == 5) {
        ASSERT_EQ(uint8_t(damaged[payload + 1]) & 63, 51);  // 1280 in the size table
        damaged[payload + 1] = char((uint8_t(damaged[payload + 1]) & 0xC0) | 58);  // 2048
        changed = true;
      }
      p += 5 + n;
    }
    ASSERT_TRUE(changed);
    Save(dir_ + "/one.rvxq", damaged);
    EXPECT_EQ(Play("one.rvxq"), 0) << log_;
    EXPECT_LE(Restarts(), 1) << log_;
    EXPECT_NE(log_.find("Playback ended, EmergencyExit=17"), std::string::npos) << log_;
    const std::vector<std::string> got = Presented();
    EXPECT_EQ(got.size(), 19u);
    for (size_t i = 0; i < 5 && i < got.size(); ++i) EXPECT_TRUE(got[i] == undamaged[i]) << "picture " << i << " differs";
  }
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("1 % of the bytes changed, seed " + std::to_string(seed));
    std::string damaged = whole;
    std::mt19937 rng(seed);
    for (size_t k = 0; k < whole.size() / 100; ++k) {
      const size_t at = 12 + rng() % (whole.size() - 12);
      damaged[at] = char(uint8_t(damaged[at]) ^ uint8_t(1 + rng() % 255));
    }
    Save(dir_ + "/flipped.rvxq", damaged);
    Shell("rm -f '" + dir_ + "/qvn_mplayer.xml'");
    EXPECT_EQ(Play("flipped.rvxq"), 0) << log_;
    EXPECT_LE(Restarts(), 3) << log_;
    EXPECT_NE(log_.find("Playback ended, EmergencyExit=17"), std::string::npos) << log_;
  }
}

#endif

}  // namespace
