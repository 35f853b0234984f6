// Playback with pacing off (QUELLVANE_PACING=off): every picture put into the
// video output is presented exactly once, at once, in order.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "output/memory_video_device.h"
#include "output/pacing_mode.h"
#include "picture/conversions.h"

namespace {

TEST(PacingMode, ReadFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    bool off;
  } cases[] = {{nullptr, false}, {"", false}, {"on", false}, {"off", true}, {"OFF", false}, {"offline", false}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("QUELLVANE_PACING", c.value, 1);
    else
      unsetenv("QUELLVANE_PACING");
    PacingOff = !c.off;
    EXPECT_EQ(ReadPacingModeFromEnvironment(), c.off) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(PacingOff.load(), c.off) << (c.value ? c.value : "(unset)");
  }
  unsetenv("QUELLVANE_PACING");
  PacingOff = false;
}

// The unpaced video output driven pass by pass: pictures come out as they
// were put, without waiting for a frame period, and neither the blank start,
// a repeat request nor an empty queue presents anything twice.
TEST(UnpacedVideo, PresentsEachPutPictureOnce) {
  InstallPlainConversions();
  auto owned = std::make_unique<MemoryVideoDevice>([] { return 0u; });
  MemoryVideoDevice* device = owned.get();
  UnpacedDeviceVideo video(std::move(owned));
  video.SetThreadless(true);
  constexpr int W = 32, H = 16;
  ASSERT_EQ(video.Init(W, H, 0, 0), 0);
  EXPECT_EQ(device->FrameCount(), 0u) << "the blank start was presented";

  std::vector<uint8_t> y(W * H), u(W * H / 4, 128), v(W * H / 4, 128);
  auto put = [&](uint8_t level, uint32_t ms) {
    std::fill(y.begin(), y.end(), level);
    video.PutFrame(y.data(), u.data(), v.data(), W, H, ms, 0, nullptr);
  };
  put(10, 40);
  put(20, 80);
  video.RepeatFrame();
  put(30, 120);
  for (int pass = 0; pass < 8; ++pass) ASSERT_TRUE(video.VideoOutPass());
  put(40, 160);
  ASSERT_TRUE(video.VideoOutPass());
  ASSERT_TRUE(video.VideoOutPass());

  const auto frames = device->Frames();
  std::vector<int> levels;
  for (const auto& f : frames) levels.push_back(f.bytes.empty() ? -1 : f.bytes[0]);
  EXPECT_EQ(levels, (std::vector<int>{10, 20, 30, 40}));
  video.Close();
}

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

struct Y4m {
  int w = 0, h = 0;
  std::string header;
  std::vector<std::string> frames;  // whole pictures, planes one after the other
};

Y4m ReadY4m(const std::string& path) {
  Y4m m;
  const std::string d = ReadFile(path);
  size_t p = d.find('\n');
  if (p == std::string::npos) return m;
  m.header = d.substr(0, p);
  std::istringstream header(m.header);
  std::string token;
  bool c422 = false;
  while (header >> token) {
    if (token[0] == 'W') m.w = std::atoi(token.c_str() + 1);
    if (token[0] == 'H') m.h = std::atoi(token.c_str() + 1);
    if (token.rfind("C422", 0) == 0) c422 = true;
  }
  const size_t bytes = size_t(m.w) * m.h + 2 * size_t(m.w / 2) * (c422 ? m.h : m.h / 2);
  ++p;
  while (p < d.size()) {
    const size_t e = d.find('\n', p);
    if (e == std::string::npos) break;
    p = e + 1;
    if (p + bytes > d.size()) break;
    m.frames.push_back(d.substr(p, bytes));
    p += bytes;
  }
  return m;
}

class PacingOffPlayback : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvpaceXXXXXX";
    dir_ = mkdtemp(tmpl);
    // Settings live beside the program: a copy per test starts from none.
    ASSERT_EQ(Shell("cp '" + std::string(QV_DECODER_PATH) + "' '" + dir_ + "/quellvane'"), 0);
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  std::string dir_;
};

// The stream file plays to its end and the recording holds the writer's
// reconstruction, picture for picture: none dropped, none repeated. Only
// black standby pictures may come before the stream's first picture.
TEST_P(PacingOffPlayback, EveryPictureOnceInOrder) {
  ASSERT_EQ(Shell("cd '" + dir_ + "' && '" QV_WRITER_PATH "' stream --out a.rvxq --pattern moving " + GetParam() +
                  " --audio gsm --recon recon.y4m > writer.log 2>&1"),
            0)
      << ReadFile(dir_ + "/writer.log");
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m " +
                       "QUELLVANE_AUDIO_DEVICE=wav:out.wav timeout 120 ./quellvane /file a.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  ASSERT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;

  const Y4m out = ReadY4m(dir_ + "/out.y4m");
  const Y4m recon = ReadY4m(dir_ + "/recon.y4m");
  ASSERT_FALSE(recon.frames.empty());
  ASSERT_EQ(out.w, recon.w);
  ASSERT_EQ(out.h, recon.h);
  ASSERT_EQ(out.frames.empty() ? 0 : out.frames[0].size(), recon.frames[0].size()) << out.header;
  const size_t luma = size_t(out.w) * out.h;
  size_t first = 0;
  while (first < out.frames.size() && out.frames[first] != recon.frames[0]) {
    EXPECT_EQ(out.frames[first].find_first_not_of('\0'), luma) << "picture " << first << " is no black standby";
    ++first;
  }
  const size_t shown = out.frames.size() - first;
  ASSERT_EQ(shown, recon.frames.size()) << "pictures presented of the stream";
  for (size_t i = 0; i < shown; ++i)
    EXPECT_TRUE(out.frames[first + i] == recon.frames[i]) << "presented picture " << first + i << " is not picture " << i;
  // Sound went through the null device as well.
  EXPECT_GT(ReadFile(dir_ + "/out.wav").size(), 44u);
}

INSTANTIATE_TEST_SUITE_P(Streams, PacingOffPlayback,
                         ::testing::Values("--frames 62 --size 320x240 --slices 2",
                                           "--frames 30 --size 320x480 --slices 4 --chroma 422"));

#endif

}  // namespace
