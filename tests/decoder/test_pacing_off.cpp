// Playback with pacing off (QUELLVANE_PACING=off): every picture put into the
// video output is presented exactly once, at once, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../end_to_end/e2e_support.h"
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
    Out().PacingOff = !c.off;
    EXPECT_EQ(ReadPacingModeFromEnvironment(), c.off) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(Out().PacingOff.load(), c.off) << (c.value ? c.value : "(unset)");
  }
  unsetenv("QUELLVANE_PACING");
  Out().PacingOff = false;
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

using e2e::ReadFile;
using e2e::Shell;

class PacingOffPlayback : public e2e::PlayerFolder, public ::testing::WithParamInterface<const char*> {
 protected:
  PacingOffPlayback() : PlayerFolder("pace") {}
};

// The stream file plays to its end and the recording holds the writer's
// reconstruction, picture for picture: none dropped, none repeated, and
// nothing before the stream's first picture (no standby pictures while the
// first frame is awaited).
TEST_P(PacingOffPlayback, EveryPictureOnceInOrder) {
  ASSERT_NO_FATAL_FAILURE(Write(std::string("--pattern moving ") + GetParam() + " --audio gsm"));
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                       " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m " +
                       "QUELLVANE_AUDIO_DEVICE=wav:out.wav timeout 120 ./quellvane /file s.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  ASSERT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;

  const e2e::Video out = e2e::ReadY4m(dir_ + "/out.y4m");
  const e2e::Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
  ASSERT_FALSE(recon.frames.empty());
  ASSERT_EQ(out.width, recon.width);
  ASSERT_EQ(out.height, recon.height);
  ASSERT_EQ(out.colour, recon.colour);
  ASSERT_EQ(out.frames.size(), recon.frames.size()) << "pictures presented";
  for (size_t i = 0; i < out.frames.size(); ++i)
    EXPECT_TRUE(out.frames[i] == recon.frames[i]) << "presented picture " << i << " is not picture " << i;
  // Sound went through the null device as well.
  EXPECT_GT(ReadFile(dir_ + "/out.wav").size(), 44u);
}

INSTANTIATE_TEST_SUITE_P(Streams, PacingOffPlayback,
                         ::testing::Values("--frames 62 --size 320x240 --slices 2",
                                           "--frames 30 --size 320x480 --slices 4 --chroma 422"));

#endif

}  // namespace
