// The quellvane program plays a writer-made stream file to its end on the
// recording devices.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qve2eXXXXXX";
    dir_ = mkdtemp(tmpl);
    // The program keeps its settings beside itself: a copy per test starts
    // from empty settings.
    ASSERT_EQ(Shell("cp '" + std::string(QV_DECODER_PATH) + "' '" + dir_ + "/quellvane'"), 0);
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  std::string dir_;
};

TEST_F(EndToEnd, StreamFilePlaysToItsEndAfterOneFormatRestart) {
  ASSERT_EQ(Shell("cd '" + dir_ + "' && '" QV_WRITER_PATH "' stream --out demo.rvxq --pattern bars --frames 25 " +
                "--size 720x576 > writer.log 2>&1"),
            0)
      << ReadFile(dir_ + "/writer.log");
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav " +
                     "timeout 120 ./quellvane /file demo.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 0) << log;
  // The stream's PAL metadata restarts the first start once (code 3); the
  // second plays to the end of the file (16, 17 after the restart path).
  EXPECT_EQ(Count(log, "Restarting the decoder, EmergencyExit=3"), 1u) << log;
  EXPECT_NE(log.find("end of file!"), std::string::npos) << log;
  EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir_ + "/out.y4m").rfind("YUV4MPEG2 ", 0), 0u);
  EXPECT_EQ(ReadFile(dir_ + "/out.wav").rfind("RIFF", 0), 0u);
}

struct Y4mFrame {
  std::string y, u, v;
};
struct Y4m {
  int w = 0, h = 0;
  bool c422 = false;
  std::vector<Y4mFrame> frames;
};

Y4m ReadY4m(const std::string& path) {
  Y4m m;
  const std::string d = ReadFile(path);
  size_t p = d.find('\n');
  if (p == std::string::npos) return m;
  std::istringstream header(d.substr(0, p));
  std::string token;
  while (header >> token) {
    if (token[0] == 'W') m.w = std::atoi(token.c_str() + 1);
    if (token[0] == 'H') m.h = std::atoi(token.c_str() + 1);
    if (token.rfind("C422", 0) == 0) m.c422 = true;
  }
  const size_t luma = size_t(m.w) * m.h;
  const size_t chroma = size_t(m.w / 2) * (m.c422 ? m.h : m.h / 2);
  ++p;
  while (p < d.size()) {
    const size_t e = d.find('\n', p);
    if (e == std::string::npos) break;
    p = e + 1;
    if (p + luma + 2 * chroma > d.size()) break;
    m.frames.push_back({d.substr(p, luma), d.substr(p + luma, chroma), d.substr(p + luma + chroma, chroma)});
    p += luma + 2 * chroma;
  }
  return m;
}

// What the output shows of a 4:2:0 picture: each chroma row twice.
std::string Widen(const std::string& plane, int w, int h) {
  std::string out;
  for (int row = 0; row < h; ++row) out += plane.substr(size_t(row / 2) * (w / 2), size_t(w / 2));
  return out;
}

// What the decoder shows of a repeat picture: even rows smoothed where they
// stand out from their neighbours by more than 10.
std::string SmoothRepeat(const std::string& y, int w, int h) {
  std::string out = y;
  for (int row = 2; row + 1 < h; row += 2)
    for (int x = 0; x < w; ++x) {
      const int a = (uint8_t(y[size_t(row - 1) * w + x]) + uint8_t(y[size_t(row + 1) * w + x]) + 1) >> 1;
      const int v = uint8_t(y[size_t(row) * w + x]);
      if (std::abs(v - a) > 10) out[size_t(row) * w + x] = char(a);
    }
  return out;
}

TEST_F(EndToEnd, PresentedPicturesEqualTheReconstruction) {
  if (Shell("cd '" + dir_ + "' && '" QV_WRITER_PATH "' stream --out a.rvxq --pattern moving --frames 25 " +
            "--size 720x576 --audio gsm --recon recon.y4m > writer.log 2>&1") != 0)
    GTEST_SKIP() << "the writer cannot write coded pictures with audio yet: " << ReadFile(dir_ + "/writer.log");
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav " +
                       "timeout 120 ./quellvane /file a.rvxq /if0 > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  ASSERT_EQ(rc, 0) << log;
  const Y4m out = ReadY4m(dir_ + "/out.y4m");
  const Y4m recon = ReadY4m(dir_ + "/recon.y4m");
  ASSERT_EQ(recon.frames.size(), 25u);
  ASSERT_EQ(out.w, recon.w);
  ASSERT_EQ(out.h, recon.h);
  ASSERT_TRUE(out.c422);  // single pictures are handed over as 4:2:2
  const int w = out.w, h = out.h;
  std::vector<Y4mFrame> expected;
  for (const Y4mFrame& r : recon.frames) expected.push_back({r.y, Widen(r.u, w, h), Widen(r.v, w, h)});

  // Every presented picture is a reconstructed one (a repeat picture as the
  // decoder smooths it), in order, each of them shown; pictures before the
  // first are the output's black start.
  int last = -1;
  std::vector<bool> shown(expected.size(), false);
  for (size_t i = 0; i < out.frames.size(); ++i) {
    const Y4mFrame& f = out.frames[i];
    // The next pictures first (a repeat picture looks like the one before
    // it), then the one shown last again.
    auto matches = [&](int j) {
      const Y4mFrame& e = expected[size_t(j)];
      if (f.u != e.u || f.v != e.v) return false;
      return f.y == e.y || (j > 0 && f.y == SmoothRepeat(e.y, w, h));
    };
    int match = -1;
    for (int j = last + 1; j < int(expected.size()) && match < 0; ++j)
      if (matches(j)) match = j;
    if (match < 0 && last >= 0 && matches(last)) match = last;
    if (match < 0) {
      ASSERT_EQ(last, -1) << "presented picture " << i << " is no reconstructed picture";
      EXPECT_EQ(f.y.find_first_not_of('\0'), std::string::npos) << "start picture " << i << " is not black";
      continue;
    }
    last = match;
    shown[size_t(match)] = true;
  }
  for (size_t j = 0; j < shown.size(); ++j) EXPECT_TRUE(shown[j]) << "picture " << j << " was never shown";
  EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;
  // Sound was played: the WAV holds more than its header.
  EXPECT_GT(ReadFile(dir_ + "/out.wav").size(), 44u);
}

TEST_F(EndToEnd, MissingFileEndsPlayback) {
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none " +
                     "timeout 120 ./quellvane /file missing.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("Playback ended"), std::string::npos) << log;
}

#endif

}  // namespace
