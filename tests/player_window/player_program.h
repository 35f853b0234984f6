// The player program on a virtual X server for its tests: a folder of its
// own with a settings file, the demo streams, the program started and
// driven with xdotool as a person would, and what the screen shows.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/stored_stream.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_readback.h"
#include "tests/support/x_server.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace playertest {


inline constexpr char kTitle[] = "Quellvane Media Player";
// How long a started player may take to show moving pictures: the program,
// its decoder and the demo stream all start under the sanitizers, alongside
// the other display tests, on what may be a busy two-core machine.
inline constexpr int kFirstPicturesMs = 45000;

// Tries the condition until it holds or ms milliseconds have passed on the
// clock (a try may itself take a while).
inline bool WaitFor(const std::function<bool()>& condition, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder of the two demo streams (moving.rvxq and bars.rvxq). Each test
// runs in a process of its own, and writing them takes a sanitized writer
// over a minute, so they are kept in the build folder.
inline const std::string& Streams() {
  static const std::string folder = [] {
    for (const std::string pattern : {"moving", "bars"})
      qvtest::StoredStream(QV_STREAM_CACHE, QV_WRITER_PATH,
                           "--pattern " + pattern + " --frames 500 --size 640x360 --rate 25 --audio gsm --audio-rate 48000",
                           pattern + ".rvxq");
    return std::string(QV_STREAM_CACHE) + "/";
  }();
  return folder;
}

inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// What a command prints on its standard output.
inline std::string ReadCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

inline void Xdo(const std::string& args) { EXPECT_EQ(system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args; }

// How often `what` occurs in `text`.
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A WAV recording whose header counts every byte of sound the file holds.
inline void ExpectWholeWav(const std::string& path) {
  const std::string wav = ReadText(path);
  ASSERT_GT(wav.size(), 44u) << path;
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  const auto le32 = [&wav](size_t at) {
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
           uint32_t(uint8_t(wav[at + 3])) << 24;
  };
  EXPECT_EQ(le32(4), wav.size() - 8) << "the RIFF size against the file's length";
  EXPECT_EQ(le32(40), wav.size() - 44) << "the header's data size against the sound written";
}

// The recording a close finished: its header counts every byte of sound the
// file holds. A restart of the decoder just before the close (on a machine
// that starves the player, the stream's end may come first) begins a new
// one, which may hold no sound yet.
inline void ExpectFinishedWav(const std::string& path) {
  const std::string wav = ReadText(path);
  if (wav.size() != 44) {
    ExpectWholeWav(path);
    return;
  }
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(uint8_t(wav[4]), 36) << "the RIFF size of a recording without sound";
  EXPECT_EQ(wav.substr(40, 4), std::string(4, '\0')) << "the data size of a recording without sound";
}

// Pixels of the screen: how many differ from a colour, how many distinct.
struct Picture {
  std::vector<uint8_t> rgb;
  int CountNear(int r, int g, int b, int tolerance = 6) const {
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      n += std::abs(rgb[i] - r) <= tolerance && std::abs(rgb[i + 1] - g) <= tolerance &&
           std::abs(rgb[i + 2] - b) <= tolerance;
    return n;
  }
  size_t Distinct() const {
    std::set<uint32_t> s;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) s.insert(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return s.size();
  }
  size_t Pixels() const { return rgb.size() / 3; }
};

inline Picture Screen(int x, int y, int w, int h) { return Picture{qvtest::ReadScreen(x, y, w, h)}; }

// A tooltip's box: the unmanaged window of the tooltip's colour.
struct Tip {
  bool shown = false;
  int x = 0, y = 0, w = 0, h = 0;
};
inline Tip FindTip() {
  for (const auto& u : qvtest::UnmanagedWindows()) {
    if (u.w > 600 || u.h > 60 || u.w < 20) continue;
    const Picture p = Screen(u.x, u.y, u.w, u.h);
    // A light yellow box with dark text.
    if (p.Pixels() > 0 && p.CountNear(255, 255, 200, 40) > int(p.Pixels() / 2) && p.CountNear(0, 0, 0, 80) > 10)
      return Tip{true, u.x, u.y, u.w, u.h};
  }
  return Tip{};
}

class PlayerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "no virtual X server";
    if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    dir_ = qvtest::ProcessTempFolder() + "player-" + std::to_string(++count_) + "/";
    mkdir(dir_.c_str(), 0700);
    std::filesystem::copy_file(QV_PLAYER_PATH, dir_ + "quellvane-player");
    chmod((dir_ + "quellvane-player").c_str(), 0755);
    port_ = FreePort();
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Settings: channel 1 the moving pattern and channel 2 the bars, or
  // channel 1 the arguments given (and no stream is written).
  void WriteSettings(const std::string& extra = "", const std::string& channel1 = "") {
    std::ofstream out(dir_ + "qvn_mplayer.xml");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n    <settings ";
    if (channel1.empty())
      out << "channel_arguments_1=\"QuellvaneTransport /file " << Streams() << "moving.rvxq /if0\" "
          << "channel_arguments_2=\"QuellvaneTransport /file " << Streams() << "bars.rvxq /if0\" ";
    else
      out << "channel_arguments_1=\"" << channel1 << "\" ";
    // The console text (off in a program with a window) goes to the log the tests read.
    out << "current_channel=\"1\" window_left=\"100\" window_top=\"50\" ShowConsole=\"1\" " << extra
        << "/>\r\n</root>\r\n";
  }
  // The program in a folder (its copy, settings and log there), on the
  // test's control port, with the environment variables `env` sets besides.
  pid_t Launch(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
      chdir(dir.c_str());
      freopen((dir + "player.log").c_str(), "w", stdout);
      dup2(fileno(stdout), 2);
      setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
      setenv("QUELLVANE_INSTANCE", ("playerprogram" + std::to_string(getpid())).c_str(), 1);
      setenv("QUELLVANE_CONTROL_PORT", std::to_string(port_).c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execl((dir + "quellvane-player").c_str(), "quellvane-player", nullptr);
      _exit(127);
    }
    return pid;
  }
  void Start() {
    pid_ = Launch(dir_);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitFor([] { return qvtest::FindXWindow(kTitle).viewable; }, 20000)) << Log();
  }
  qvtest::XWindowState Window() { return qvtest::FindXWindow(kTitle); }
  std::string Log() { return ReadText(dir_ + "player.log"); }
  std::string Settings() { return ReadText(dir_ + "qvn_mplayer.xml"); }
  bool SettingIs(const std::string& key, const std::string& value) {
    return Settings().find(key + "=\"" + value + "\"") != std::string::npos;
  }
  // The video area of the window at size 1 (3, 46, 1280 x 720), or part of it.
  Picture Video(int w = 1280, int h = 720) {
    const auto win = Window();
    return Screen(win.x + 3, win.y + 46, w, h);
  }
  // The box of the non-black pixels in the video area at size 1 (left,
  // top, right, bottom; -1 where none), read from its middle row and column:
  // the pictures are rectangles.
  std::vector<int> VideoBox() {
    const auto win = Window();
    return BoxOf(Screen(win.x + 3, win.y + 46 + 360, 1280, 1), Screen(win.x + 3 + 640, win.y + 46, 1, 720), 60);
  }
  // The box (left, top, right, bottom; -1 where none) of the pixels whose
  // R + G + B exceeds `threshold` on a row and a column across a rectangle.
  static std::vector<int> BoxOf(const Picture& row, const Picture& column, int threshold) {
    std::vector<int> box(4, -1);
    const auto extent = [threshold](const Picture& line, int* first, int* end) {
      for (size_t i = 0; i + 2 < line.rgb.size(); i += 3)
        if (line.rgb[i] + line.rgb[i + 1] + line.rgb[i + 2] > threshold) {
          if (*first < 0) *first = int(i / 3);
          *end = int(i / 3) + 1;
        }
    };
    extent(row, &box[0], &box[2]);
    extent(column, &box[1], &box[3]);
    return box;
  }
  // Full screen ends at any key. Without a window manager the key goes to
  // the window under the pointer; while the decoder restarts for the new
  // surface a press can find none of ours there, and a person would press
  // again. True once the window shows.
  bool KeyBackToTheWindow() {
    return WaitFor(
        [&] {
          if (Window().viewable) return true;
          Xdo("mousemove 960 600 key space");
          return WaitFor([&] { return Window().viewable; }, 3000);
        },
        15000);
  }
  // Waits until the program plays at the stream's own picture size (the
  // start after the restart for it, which writes the recording anew) and
  // records its sound into the WAV file: the file grows, past its header and
  // some sound. The earlier start's file, as long, stays as it is until the
  // restart's recording replaces it.
  bool RecordsAtTheStreamsSize(const std::string& wav, int ms) {
    const auto size = [&] {
      struct stat st;
      return stat(wav.c_str(), &st) == 0 ? long(st.st_size) : 0L;
    };
    return WaitFor(
        [&] {
          if (Log().find("picture size=640x368") == std::string::npos) return false;
          const long before = size();
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          const long after = size();
          return after > before && after > 44 + 16000;
        },
        ms);
  }
  bool PicturesMove() {
    const Picture a = Video(640, 360);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const Picture b = Video(640, 360);
    return a.rgb != b.rgb && b.Distinct() > 20;
  }
  // Waits for the decoder's start at the stream's own picture size, as its
  // codec opens it (640x368 for a 640x360 stream), logged after the log's
  // first `from` bytes, and then for `shown` (by default: pictures move). A
  // start at the stored size, when that is another, shows pictures too, and
  // then its restart for the stream's size empties the video area: what
  // the window shows is judged once the start at the stream's size shows it.
  bool PlaysAtTheStreamsSize(const std::string& codedSize, size_t from = 0, std::function<bool()> shown = {}) {
    if (!shown) shown = [this] { return PicturesMove(); };
    return WaitFor([&] { return Log().find("picture size=" + codedSize, from) != std::string::npos && shown(); },
                   kFirstPicturesMs);
  }
  // Waits for the program's end; its exit status, or -1.
  int WaitExit(int ms) {
    int status = 0;
    for (int waited = 0; waited < ms; waited += 50) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  void Click(int x, int y) {
    const auto w = Window();
    Xdo("mousemove " + std::to_string(w.x + x) + " " + std::to_string(w.y + y) + " click 1");
  }
  void Key(const std::string& keys) {
    const auto w = Window();
    // Without a window manager the keys go to the window under the pointer.
    Xdo("mousemove " + std::to_string(w.x + 600 * w.w / 1293) + " " + std::to_string(w.y + 15) + " key " + keys);
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  inline static int count_ = 0;
};

}  // namespace playertest

#endif
