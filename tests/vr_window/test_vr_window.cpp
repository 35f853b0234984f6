// The VR renderer on a virtual X server with Mesa: its mirror window shows
// the picture on the sphere as the simulated display sees it for two head
// poses (read back from the X server and compared with a CPU rendering of
// the same view), and it follows the video window it was given as that
// window is replaced or destroyed under it.
//
// With QV_VR_SHOT_DIR set, the window and the CPU rendering of each pose are
// written there as PPM files (scripts/vr-screenshots.sh makes docs/ pictures
// of them).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/output_globals.h"
#include "tests/support/output_defaults.h"
#include "output/vr/vr_renderer.h"
#include "picture/dispatch.h"
#include "platform/vr/simulated_hmd.h"
#include "platform/x11_display.h"
#include "platform/x11_errors.h"
#include "tests/support/virtual_display.h"
#include "tests/support/vr_reference.h"
#include "tests/support/x_server.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The window's client area as R,G,B bytes, read back from the X server
// (the read is error-trapped: a window that goes away reads as nothing).
bool ReadWindow(unsigned long window, std::string* rgb, int* w, int* h) {
  platform::X11VideoWindow reader;
  return reader.Open(window, "", 0, 0, 0) && reader.ReadBackRgb(rgb, w, h);
}

// The CPU rendering of the mirror: each eye's view in one half of the
// 1920 x 1080 back buffer, shown in a window of half that size (every
// window pixel the mean of a 2 x 2 block).
class MirrorReference {
 public:
  MirrorReference(const vrref::Picture& p, const platform::vr::HmdDescription& d)
      : texture_(vrref::MonoTexture(p)), tw_(p.w), th_(p.h * 3 / 2), description_(d) {}

  vrref::Rgb WindowPixel(int x, int y, double yaw, double pitch) const {
    int r = 0, g = 0, b = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const vrref::Rgb c = BackPixel(2 * x + dx, 2 * y + dy, yaw, pitch);
        r += c.r, g += c.g, b += c.b;
      }
    return vrref::Rgb{(r + 2) / 4, (g + 2) / 4, (b + 2) / 4};
  }
  vrref::Rgb BackPixel(int x, int y, double yaw, double pitch) const {
    const int eye = x < 960 ? 0 : 1;
    double u = 0, v = 0;
    if (!caster_.Cast(vrref::ViewRay(x - eye * 960, y, 960, 1080, description_.defaultEyeFov[eye], yaw, pitch), &u,
                      &v))
      return vrref::Rgb{255, 0, 0};
    return vrref::ShadeYuv(texture_, tw_, th_, u, v);
  }

 private:
  vrref::SphereCaster caster_{50, 50};
  std::vector<uint8_t> texture_;
  int tw_, th_;
  platform::vr::HmdDescription description_;
};

class VrWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "no virtual X server (Xvfb)";
    InstallPlainPictureKernels();
    qvtest::ResetOutputGlobals();
    unsetenv("QUELLVANE_VR_POSES");
    unsetenv("QUELLVANE_VR_HMD");
  }
  void TearDown() override {
    StopVrRenderer();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the renderer thread for 1280 x 720 pictures and feeds it the
  // picture until the test ends.
  std::shared_ptr<VrRenderer> Start(uintptr_t window) {
    thread_ = std::thread([window] { RunVrRenderer(1280, 720, window); });
    std::shared_ptr<VrRenderer> r;
    if (!WaitFor([&] { return (r = RunningVrRenderer()) != nullptr; }, 30000)) return nullptr;
    SubmitVrFrame(picture_.y.data(), picture_.u.data(), picture_.v.data(), 1280, 720, 0);
    return r;
  }
  // Waits for a few frames drawn after now.
  bool Frames(VrRenderer& r, uint64_t n) {
    const uint64_t from = r.FramesRendered();
    return WaitFor([&] { return r.FramesRendered() >= from + n; }, 30000);
  }

  vrref::Picture picture_ = vrref::MakePicture(1280, 720);
  std::thread thread_;
};

TEST_F(VrWindowTest, TheMirrorWindowShowsThePictureOnTheSphereForTwoHeadPoses) {
  std::shared_ptr<VrRenderer> r = Start(0);
  ASSERT_TRUE(r) << "the renderer did not start";
  ASSERT_NE(r->Window(), nullptr);
  ASSERT_NE(r->Session(), nullptr);
  const unsigned long window = r->Window()->TitledWindow();
  const MirrorReference reference(picture_, r->Session()->Description());
  struct Pose {
    const char* name;
    float yaw, pitch;
  };
  for (Pose pose : {Pose{"ahead", 0, 0}, Pose{"left-up", 40, 15}}) {
    SCOPED_TRACE(pose.name);
    r->Session()->SetPoseScript({platform::vr::TimedPose{0, pose.yaw, pose.pitch, 0}});
    ASSERT_TRUE(Frames(*r, 3));
    std::string rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadWindow(window, &rgb, &w, &h));
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 540);
    int samples = 0, off = 0;
    double sum = 0;
    std::vector<uint8_t> cpu(size_t(w) * h * 3, 0);
    for (int y = 2; y < h; y += 6)
      for (int x = 2; x < w; x += 6) {
        const vrref::Rgb want = reference.WindowPixel(x, y, pose.yaw, pose.pitch);
        const uint8_t* got = reinterpret_cast<const uint8_t*>(&rgb[(size_t(y) * w + x) * 3]);
        const int d = std::max({std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
        sum += d;
        ++samples;
        off += d > 10;
      }
    EXPECT_LT(off, samples / 50) << "of " << samples;
    EXPECT_LT(sum / samples, 2.5);
    if (const char* dir = std::getenv("QV_VR_SHOT_DIR")) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const vrref::Rgb c = reference.WindowPixel(x, y, pose.yaw, pose.pitch);
          uint8_t* o = &cpu[(size_t(y) * w + x) * 3];
          o[0] = uint8_t(c.r), o[1] = uint8_t(c.g), o[2] = uint8_t(c.b);
        }
      const std::string stem = std::string(dir) + "/vr-mirror-" + pose.name;
      vrref::WritePpm(stem + ".ppm", reinterpret_cast<const uint8_t*>(rgb.data()), w, h, 3);
      vrref::WritePpm(stem + "-cpu.ppm", cpu.data(), w, h, 3);
    }
  }
  // Once a second the title shows the frame rate.
  EXPECT_TRUE(WaitFor([&] { return r->Title().find(" - framerate ") != std::string::npos; }, 5000)) << r->Title();
}

TEST_F(VrWindowTest, TheRendererFollowsTheVideoWindowAsItIsReplacedOrDestroyed) {
  // Windows of the video device's kind: own top-level windows with the
  // colour key as background (both at 0,0: B covers A while it exists).
  auto open = [](platform::X11VideoWindow& w) {
    ASSERT_TRUE(w.Open(0, "Quellvane", 0x050A0F, 640, 360));
    w.Show();
  };
  platform::X11VideoWindow a, b;
  open(a);
  std::shared_ptr<VrRenderer> r = Start(a.WindowId());
  ASSERT_TRUE(r) << "the renderer did not start";
  const MirrorReference reference(picture_, r->Session()->Description());
  // A 640 x 360 window samples the back buffer at every third pixel.
  auto showsMirror = [&](platform::X11VideoWindow& w) {
    std::string rgb;
    int cw = 0, ch = 0;
    if (!w.ReadBackRgb(&rgb, &cw, &ch) || cw != 640 || ch != 360) return false;
    double sum = 0;
    int n = 0;
    for (int y = 10; y < ch; y += 40)
      for (int x = 10; x < cw; x += 40) {
        const vrref::Rgb want = reference.BackPixel(3 * x + 1, 3 * y + 1, 0, 0);
        const uint8_t* got = reinterpret_cast<const uint8_t*>(&rgb[(size_t(y) * cw + x) * 3]);
        sum += std::abs(got[0] - want.r) + std::abs(got[1] - want.g) + std::abs(got[2] - want.b);
        ++n;
      }
    return sum / (3 * n) < 4;
  };
  auto showsBackground = [](platform::X11VideoWindow& w) {
    std::string rgb;
    int cw = 0, ch = 0;
    return w.ReadBackRgb(&rgb, &cw, &ch) && rgb.size() > 3 * 400 && uint8_t(rgb[3 * 400]) == 0x05 &&
           uint8_t(rgb[3 * 400 + 1]) == 0x0A && uint8_t(rgb[3 * 400 + 2]) == 0x0F;
  };
  EXPECT_TRUE(WaitFor([&] { return showsMirror(a); }, 30000)) << "window A";

  open(b);
  VrAttachWindow(b.WindowId());
  EXPECT_TRUE(WaitFor([&] { return showsMirror(b); }, 30000)) << "window B";

  // Window B goes away under the renderer: A, left behind, shows its
  // background again; the renderer draws on and moves back into A when asked.
  b.Close();
  EXPECT_TRUE(WaitFor([&] { return showsBackground(a); }, 30000)) << "window A was left";
  ASSERT_TRUE(Frames(*r, 3));
  VrAttachWindow(a.WindowId());
  EXPECT_TRUE(WaitFor([&] { return showsMirror(a); }, 30000)) << "window A again";
}

// The X server of the renderer's window (and of its OpenGL context) ends
// while it draws: nothing ends the process (Xlib's own handling would end
// it at once, under the render thread), the window reports itself closed,
// and the renderer ends as at a close, its threads with it.
TEST_F(VrWindowTest, AServerThatGoesAwayClosesTheWindowAndEndsNothing) {
  qvtest::XServer server;
  ASSERT_TRUE(server.Ok());
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", server.Name().c_str(), 1);
  std::shared_ptr<VrRenderer> r = Start(0);
  const bool drew = r && Frames(*r, 3);  // its connections are open by now
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(drew) << "the renderer did not start on the test's own X server";
  server.End();
  EXPECT_TRUE(WaitFor([] { return RunningVrRenderer() == nullptr; }, 30000)) << "the renderer goes on";
  thread_.join();
  EXPECT_TRUE(platform::x11::DisplayLost());
}

}  // namespace
