// quellvane-player on a virtual X server, driven with xdotool as a person
// would drive it; what it shows is read back from the server.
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

#include "foundation/encodings.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_readback.h"

#if defined(QV_PLAYER_PATH) && defined(QV_WRITER_PATH)

namespace {

constexpr char kTitle[] = "Quellvane Media Player";

// Tries the condition until it holds or ms milliseconds have passed on the
// clock (a try may itself take a while).
bool WaitFor(const std::function<bool()>& condition, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The two demo streams. Each test runs in a process of its own, and writing
// them takes a sanitized writer over a minute, so they are kept in the build
// folder and written again only when the writer is newer than they are.
bool NewerThan(const std::string& path, const struct stat& than) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec >= than.st_mtim.tv_sec;
}

const std::string& Streams() {
  static const std::string folder = [] {
    const std::string f = std::string(QV_STREAM_CACHE) + "/";
    mkdir(f.c_str(), 0700);
    const std::string writer = QV_WRITER_PATH;
    struct stat writerStat {};
    EXPECT_EQ(stat(writer.c_str(), &writerStat), 0) << writer;
    const std::string common = " --frames 500 --size 640x360 --rate 25 --audio gsm --audio-rate 48000 >/dev/null 2>&1";
    for (const char* pattern : {"moving", "bars"}) {
      const std::string out = f + pattern + ".rvxq";
      if (NewerThan(out, writerStat)) continue;
      // Written beside and renamed, so a run cut short leaves no half file.
      const std::string part = out + "." + std::to_string(getpid());
      EXPECT_EQ(system((writer + " stream --out " + part + " --pattern " + pattern + common).c_str()), 0);
      EXPECT_EQ(rename(part.c_str(), out.c_str()), 0) << out;
    }
    return f;
  }();
  return folder;
}

int FreePort() {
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

void Xdo(const std::string& args) { EXPECT_EQ(system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args; }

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

Picture Screen(int x, int y, int w, int h) { return Picture{qvtest::ReadScreen(x, y, w, h)}; }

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
  // Settings: channel 1 the moving pattern, channel 2 the bars.
  void WriteSettings(const std::string& extra = "") {
    std::ofstream out(dir_ + "qvn_mplayer.xml");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n    <settings "
        << "channel_arguments_1=\"QuellvaneTransport /file " << Streams() << "moving.rvxq /if0\" "
        << "channel_arguments_2=\"QuellvaneTransport /file " << Streams() << "bars.rvxq /if0\" "
        << "current_channel=\"1\" window_left=\"100\" window_top=\"50\" " << extra << "/>\r\n</root>\r\n";
  }
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      chdir(dir_.c_str());
      freopen((dir_ + "player.log").c_str(), "w", stdout);
      dup2(fileno(stdout), 2);
      setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
      setenv("QUELLVANE_INSTANCE", ("playerprogram" + std::to_string(getpid())).c_str(), 1);
      setenv("QUELLVANE_CONTROL_PORT", std::to_string(port_).c_str(), 1);
      execl((dir_ + "quellvane-player").c_str(), "quellvane-player", nullptr);
      _exit(127);
    }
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
  bool PicturesMove() {
    const Picture a = Video(640, 360);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const Picture b = Video(640, 360);
    return a.rgb != b.rgb && b.Distinct() > 20;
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
  static int count_;
};
int PlayerProgram::count_ = 0;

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
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, 30000)) << Log();
  const size_t before = Log().size();
  Click(1283 - 18 + 9, 6 + 9);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
  EXPECT_NE(Log().find("video codec closed", before), std::string::npos) << Log().substr(before);
}

TEST_F(PlayerProgram, DemoPlaysInTheVideoAreaUnderTheStatusStrip) {
  WriteSettings();
  Start();
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, 20000)) << Log();
  // The whole area shows the picture, none of the empty video colour.
  const Picture video = Video();
  EXPECT_LT(video.CountNear(5, 10, 15, 2), int(video.Pixels() / 50));
  // The status strip: its colour, with the status lines' text on it.
  const auto win = Window();
  const Picture strip = Screen(win.x + 3, win.y + 30, 1280, 16);
  EXPECT_GT(strip.CountNear(93, 93, 115), int(strip.Pixels() / 2));
  EXPECT_GT(strip.CountNear(210, 210, 210, 40), 40) << "no status text";
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 0) << Log();
}

TEST_F(PlayerProgram, ChannelButtonStartsItsPreset) {
  WriteSettings();
  Start();
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, 20000)) << Log();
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
  ASSERT_TRUE(WaitFor([&] { return PicturesMove(); }, 20000)) << Log();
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
  const Picture bar = Screen(0, 0, 1920, 50);
  EXPECT_EQ(bar.CountNear(5, 10, 15, 2), int(bar.Pixels()));
  // Any key brings the window back at its first size.
  Xdo("mousemove 960 600 key space");
  ASSERT_TRUE(WaitFor([&] { return Window().viewable; }, 10000)) << Log();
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
