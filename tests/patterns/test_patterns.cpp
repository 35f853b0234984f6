// The test patterns the build draws: what each shows, checked at a few
// points against the colours the patterns are made of; read back through the
// decoder's own bitmap reader; and shown by the decoder program when its
// front panel's TEST menu asks for them, as its video device records them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "picture/bitmap_file.h"
#include "tests/support/panel_device.h"
#include "tests/support/temp_folder.h"
#include "tools/test_patterns/test_patterns.h"

namespace {

using qvp::RgbPicture;

struct Rgb {
  int r, g, b;
};
// A point of a pattern, in fractions of its width and height, and its colour.
struct Probe {
  double fx, fy;
  Rgb colour;
};
constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kGrey75{191, 191, 191};

// What each pattern shows where its parts are widest.
const std::vector<std::pair<std::string, std::vector<Probe>>>& Expected() {
  static const std::vector<std::pair<std::string, std::vector<Probe>>> table = {
      {"smpte",
       {{1 / 14.0, 0.3, kGrey75}, {3 / 14.0, 0.3, {191, 191, 0}}, {9 / 14.0, 0.3, {191, 0, 191}},
        {13 / 14.0, 0.3, {0, 0, 191}}, {3 / 14.0, 0.71, kBlack}, {1 / 14.0, 0.71, {0, 0, 191}},
        {15 / 56.0, 0.9, kWhite}, {0.05, 0.9, {0, 63, 105}}}},
      {"fullbars", {{1 / 16.0, 0.5, kWhite}, {7 / 16.0, 0.5, {0, 255, 0}}, {11 / 16.0, 0.5, {255, 0, 0}},
                    {15 / 16.0, 0.5, kBlack}}},
      {"testpat", {{1 / 24.0, 1 / 16.0, {112, 112, 112}}, {0.5 - 1 / 12.0 + 5 / 720.0, 0.5, kBlack},
                   {0.5 - 1 / 12.0 + 15 / 720.0, 0.5, kWhite}}},
      {"rvsbars", {{1 / 14.0, 0.5, {0, 0, 191}}, {7 / 14.0, 0.5, {0, 191, 0}}, {13 / 14.0, 0.5, kGrey75}}},
      {"eiabars", {{3 / 14.0, 0.3, {191, 191, 0}}, {11 / 14.0, 0.3, {191, 0, 0}}, {0.05, 0.9, {0, 63, 105}},
                   {0.9, 0.9, kBlack}}},
      {"redref", {{0.2, 0.2, {191, 0, 0}}, {0.8, 0.8, {191, 0, 0}}}},
      {"mburst", {{1 / 24.0, 0.5, kWhite}, {5 / 48.0, 0.5, kBlack}, {0.5, 0.05, {128, 128, 128}}}},
      {"tpulse", {{0.5, 0.5, kWhite}, {0.1, 0.5, kBlack}, {0.2 + 0.5 / 720, 0.5, kWhite}, {0.5, 0.1, kBlack}}},
      {"modramp", {{0.05, 0.5, kBlack}, {0.95, 0.5, kWhite}}},
      {"10step", {{0.05, 0.5, kBlack}, {0.35, 0.5, {85, 85, 85}}, {0.95, 0.5, kWhite}}},
      {"5step", {{0.1, 0.5, kBlack}, {0.5, 0.5, {127, 127, 127}}, {0.9, 0.5, kWhite}}},
  };
  return table;
}

Rgb At(const RgbPicture& p, double fx, double fy) {
  const int x = int(fx * p.width), y = int(fy * p.height);
  const uint8_t* px = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
  return Rgb{px[0], px[1], px[2]};
}

TEST(TestPatterns, EachShowsItsPartsAndReadsBackThroughTheDecodersReader) {
  ASSERT_EQ(qvp::TestPatternNames().size(), Expected().size());
  const std::string path = qvtest::ProcessTempFolder() + "pattern.bmp";
  for (const auto& [name, probes] : Expected()) {
    RgbPicture p;
    ASSERT_TRUE(qvp::DrawTestPattern(name, qvp::kPatternWidth, qvp::kPatternHeight, &p)) << name;
    for (const Probe& probe : probes) {
      const Rgb c = At(p, probe.fx, probe.fy);
      EXPECT_EQ(c.r, probe.colour.r) << name << " at " << probe.fx << "," << probe.fy;
      EXPECT_EQ(c.g, probe.colour.g) << name << " at " << probe.fx << "," << probe.fy;
      EXPECT_EQ(c.b, probe.colour.b) << name << " at " << probe.fx << "," << probe.fy;
    }
    std::string error;
    ASSERT_TRUE(qvp::WriteBmp24(path, p, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), size_t(kBitmapFileHeaderSize));
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    const uint32_t offset = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | uint32_t(bytes[13]) << 24;
    Dib24Bitmap bmp;
    const char* reason = "";
    ASSERT_TRUE(ParseDib24Bitmap(bytes + kBitmapFileHeaderSize, file.size() - kBitmapFileHeaderSize, offset,
                                 size_t(3840) * 2160 * 4, &bmp, &reason))
        << name << ": " << reason;
    ASSERT_EQ(bmp.width, qvp::kPatternWidth);
    ASSERT_EQ(bmp.height, qvp::kPatternHeight);
    // Every pixel, bottom row first, B, G, R.
    for (int y = 0; y < bmp.height; ++y) {
      const uint8_t* row = bmp.bottomRow + ptrdiff_t(y) * bmp.pitch;
      const uint8_t* want = &p.rgb[size_t(p.height - 1 - y) * size_t(p.width) * 3];
      for (int x = 0; x < bmp.width; ++x)
        ASSERT_TRUE(row[3 * x] == want[3 * x + 2] && row[3 * x + 1] == want[3 * x + 1] && row[3 * x + 2] == want[3 * x])
            << name << " pixel " << x << "," << y;
    }
  }
  RgbPicture none;
  EXPECT_FALSE(qvp::DrawTestPattern("indianhead", 720, 480, &none));
  EXPECT_FALSE(qvp::DrawTestPattern("smpte", 32, 480, &none));
}

#if defined(QV_DECODER_PATH) && defined(QV_PATTERNS_DIR)

// Reads a YUV4MPEG2 stream from a named pipe as the program writes it and
// keeps its newest picture.
class Y4mPipe {
 public:
  explicit Y4mPipe(const std::string& path) {
    ::mkfifo(path.c_str(), 0600);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    reader_ = std::thread([this] { Read(); });
  }
  ~Y4mPipe() {
    stop_ = true;
    reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  struct Frame {
    int w = 0, h = 0;
    bool is422 = false;
    std::string bytes;
    int Y(double fx, double fy) const { return uint8_t(bytes[size_t(Row(fy)) * w + Col(fx)]); }
    int U(double fx, double fy) const { return uint8_t(bytes[ChromaAt(fx, fy)]); }
    int V(double fx, double fy) const { return uint8_t(bytes[ChromaAt(fx, fy) + ChromaSize()]); }
    int Col(double fx) const { return std::min(w - 1, int(fx * w)); }
    int Row(double fy) const { return std::min(h - 1, int(fy * h)); }
    size_t ChromaSize() const { return is422 ? size_t(w) * h / 2 : size_t(w) * h / 4; }
    size_t ChromaAt(double fx, double fy) const {
      const int row = is422 ? Row(fy) : Row(fy) / 2;
      return size_t(w) * h + size_t(row) * (w / 2) + Col(fx) / 2;
    }
  };
  // The newest complete picture and how many came so far.
  Frame Newest(int* count = nullptr) {
    std::lock_guard<std::mutex> g(mu_);
    if (count) *count = frames_;
    return newest_;
  }

 private:
  void Read() {
    std::string buffer;
    Frame header;
    size_t frameBytes = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
        if (p.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) continue;
      buffer.append(chunk, size_t(n));
      for (;;) {
        if (buffer.compare(0, 9, "YUV4MPEG2") == 0) {
          // The stream header.
          const size_t end = buffer.find('\n');
          if (end == std::string::npos) break;
          std::istringstream words(buffer.substr(0, end));
          std::string word;
          header = Frame{};
          while (words >> word) {
            if (word[0] == 'W') header.w = std::atoi(word.c_str() + 1);
            if (word[0] == 'H') header.h = std::atoi(word.c_str() + 1);
            if (word[0] == 'C') header.is422 = word.compare(1, 3, "422") == 0;
          }
          frameBytes = size_t(header.w) * header.h + 2 * header.ChromaSize();
          buffer.erase(0, end + 1);
          continue;
        }
        const size_t end = buffer.find('\n');
        if (end == std::string::npos || frameBytes == 0 || buffer.size() < end + 1 + frameBytes) break;
        Frame f = header;
        f.bytes = buffer.substr(end + 1, frameBytes);
        buffer.erase(0, end + 1 + frameBytes);
        std::lock_guard<std::mutex> g(mu_);
        newest_ = std::move(f);
        ++frames_;
      }
    }
  }
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Frame newest_;
  int frames_ = 0;
};

// Luma as the standby picture holds it: studio range, lowered by 16.
int Luma(Rgb c) { return std::max(0, int(std::lround((65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255))); }
int Cb(Rgb c) { return int(std::lround(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255)); }
int Cr(Rgb c) { return int(std::lround(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255)); }

// The picture shows the pattern at every probe; "" or what differs.
std::string Mismatch(const Y4mPipe::Frame& f, const std::string& name, const std::vector<Probe>& probes) {
  if (f.bytes.empty()) return "no picture";
  std::ostringstream out;
  for (const Probe& p : probes) {
    const int y = f.Y(p.fx, p.fy), u = f.U(p.fx, p.fy), v = f.V(p.fx, p.fy);
    if (std::abs(y - Luma(p.colour)) > 6 || std::abs(u - Cb(p.colour)) > 8 || std::abs(v - Cr(p.colour)) > 8)
      out << name << " at " << p.fx << "," << p.fy << ": Y " << y << " U " << u << " V " << v << ", not "
          << Luma(p.colour) << " " << Cb(p.colour) << " " << Cr(p.colour) << "; ";
  }
  // The parts that are not of one colour: the bursts swing, the ramp rises
  // and carries its colour swing.
  if (name == "mburst") {
    int lo = 255, hi = 0;
    for (double fx = 0.14; fx < 0.25; fx += 1.0 / f.w) {
      lo = std::min(lo, f.Y(fx, 0.5));
      hi = std::max(hi, f.Y(fx, 0.5));
    }
    if (hi - lo < 90) out << "mburst: the first burst swings only from " << lo << " to " << hi << "; ";
  }
  if (name == "modramp") {
    const int a = f.Y(0.3, 0.5), b = f.Y(0.5, 0.5), c = f.Y(0.7, 0.5);
    if (!(a + 30 < b && b + 30 < c)) out << "modramp: no ramp (" << a << ", " << b << ", " << c << "); ";
    int swing = 0;
    for (double fx = 0.4; fx < 0.45; fx += 1.0 / f.w) swing = std::max(swing, std::abs(f.V(fx, 0.5) - f.V(0.4, 0.5)));
    if (swing < 8) out << "modramp: no colour swing; ";
  }
  return out.str();
}

TEST(PatternProgram, EveryPatternOfTheTestMenuShows) {
  panel_test::PanelDevice device;
  ASSERT_TRUE(device.Ok());
  // The program's copy with its settings beside it, the patterns beside it
  // as the build puts them, and a current folder without any.
  const std::string dir = qvtest::ProcessTempFolder() + "program/";
  std::filesystem::create_directories(dir + "run");
  std::filesystem::copy_file(QV_DECODER_PATH, dir + "quellvane");
  std::filesystem::copy(QV_PATTERNS_DIR, dir + "patterns");
  {
    std::ofstream out(dir + "qvn_mplayer.xml");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n    <settings LCDPort=\""
        << device.SlavePath() << "\" ApplianceFolder=\"" << dir << "none/\" ResW=\"720\" ResH=\"480\" />\r\n</root>\r\n";
  }
  Y4mPipe pipe(dir + "out.y4m");
  const pid_t pid = fork();
  if (pid == 0) {
    chdir((dir + "run").c_str());
    freopen((dir + "program.log").c_str(), "w", stdout);
    dup2(fileno(stdout), 2);
    setenv("QUELLVANE_VIDEO_DEVICE", ("y4m:" + dir + "out.y4m").c_str(), 1);
    setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
    setenv("QUELLVANE_CONTROL_PORT", "0", 1);
    setenv("QUELLVANE_INSTANCE", ("patterns" + std::to_string(getpid())).c_str(), 1);
    // A port nobody sends to: no stream, the held picture alone.
    execl((dir + "quellvane").c_str(), "quellvane", "/p", "47391", nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const auto log = [&] {
    std::ifstream in(dir + "program.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const auto waitFor = [](const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  };
  // One key; its step is done when the panel has polled twice more.
  const auto press = [&](uint8_t key) {
    const int before = device.Polls();
    device.QueueKeys({key});
    waitFor([&] { return device.QueuedKeys() == 0 && device.Polls() >= before + 3; }, 5000);
  };
  constexpr uint8_t kNext = 0xBD, kPrevious = 0xBE, kEnter = 0xBB;
  ASSERT_TRUE(waitFor([&] { return device.Polls() > 2; }, 30000)) << "the panel is not polled\n" << log();
  // The pipe carries one stream, whose pictures begin with the first the
  // start shows of its own (the first pattern): the standby picture that
  // fills the wait for a stream, which may yet come at another size, stays
  // out of it.
  // The first key takes the panel; then to the first TEST entry, the patterns.
  press(kNext);
  for (int k = 0; k < 10 && device.Line(1).find(".TEST") == std::string::npos; ++k) press(kNext);
  ASSERT_NE(device.Line(1).find(".TEST"), std::string::npos) << device.Line(0) << "|" << device.Line(1);
  press(kEnter);
  ASSERT_EQ(device.Line(1).rfind("1.DISABLE", 0), 0u) << device.Line(0) << "|" << device.Line(1);
  for (size_t k = 0; k < Expected().size(); ++k) {
    const auto& [name, probes] = Expected()[k];
    press(kNext);
    ASSERT_EQ(device.Line(1).rfind(std::to_string(k + 2) + ".", 0), 0u) << device.Line(1);
    press(kEnter);
    std::string last;
    EXPECT_TRUE(waitFor([&] { return (last = Mismatch(pipe.Newest(), name, probes)).empty(); }, 10000))
        << device.Line(1) << ": " << last;
  }
  // "1.DISABLE" ends the pattern: with no stream coming, the standby picture
  // (black here: the current folder has no standby bitmap) takes its place.
  for (int k = 0; k < 16 && device.Line(1).rfind("1.DISABLE", 0) != 0; ++k) press(kPrevious);
  ASSERT_EQ(device.Line(1).rfind("1.DISABLE", 0), 0u) << device.Line(1);
  press(kEnter);
  const std::vector<Probe> black{{0.1, 0.3, kBlack}, {0.5, 0.5, kBlack}, {0.9, 0.9, kBlack}, {0.05, 0.9, kBlack}};
  std::string last;
  EXPECT_TRUE(waitFor([&] { return (last = Mismatch(pipe.Newest(), "standby", black)).empty(); }, 10000))
      << "the last pattern stays after DISABLE: " << last;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << log();
  EXPECT_EQ(log().find("Standby image"), std::string::npos) << "a pattern was refused\n" << log();
}

#endif

}  // namespace
