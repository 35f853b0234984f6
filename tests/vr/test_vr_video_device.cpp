// The video window device in VR mode (setting "VR"): it starts the VR
// renderer once per process, hands it every picture instead of drawing it,
// draws itself again in full screen, and lets the renderer take the last
// picture when it closes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/settings.h"
#include "output/direct_video.h"
#include "output/memory_video_device.h"
#include "output/output_globals.h"
#include "output/vr/vr_renderer.h"
#include "picture/dispatch.h"
#include "tests/decoder_display/display_support.h"
#include "tests/output/output_test_support.h"

namespace {

// Whether a thread of this process has the name.
bool HasThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class VrVideoDeviceTest : public display_test::TempFolder {
 protected:
  void SetUp() override {
    display_test::TempFolder::SetUp();
    InstallPlainPictureKernels();
    output_test::ResetGlobals();
    Out().OutputStandard = 1;
    Out().InputStandard = 1;
  }
  void TearDown() override {
    StopVrThread();
    output_test::ResetGlobals();
    display_test::TempFolder::TearDown();
  }
};

TEST_F(VrVideoDeviceTest, PicturesGoToTheRendererUnlessFullScreen) {
  SetIntSetting("VR", 1);
  auto owned = std::make_unique<MemoryVideoDevice>();
  MemoryVideoDevice* surface = owned.get();
  CDirectVideo video(0, 0, std::move(owned));
  EXPECT_EQ(Out().VrFlag.load(), 1);
  ASSERT_EQ(video.Init(1280, 720, 1, 0), 0);
  ASSERT_NE(Out().VrThreadHandle.load(), nullptr);
  if (!WaitFor([] { return VrRendererRunning(); }, 20000)) GTEST_SKIP() << "no VR renderer (no OpenGL here)";
  // The renderer's threads: the render thread and the idle query thread.
  EXPECT_TRUE(WaitFor([] { return HasThreadNamed("vr-render") && HasThreadNamed("vr-query"); }, 5000));

  const size_t drawnBefore = surface->FrameCount();
  auto put = [&](int first, int count) {
    for (int id = first; id < first + count; ++id) {
      const output_test::Picture p = output_test::FieldPicture(1280, 720, 0, uint8_t(id), uint8_t(id));
      video.PutFrame(p.bytes.data(), p.bytes.data() + 1280 * 720, p.bytes.data() + 1280 * 720 * 5 / 4, 1280, 720,
                     uint32_t(id * 20), 0, nullptr);
    }
  };
  put(1, 40);
  auto shown = [] {
    std::shared_ptr<VrRenderer> r = RunningVrRenderer();
    if (!r || !r->HandOver()) return -1;
    auto texture = r->HandOver()->Displayed(0);
    return texture ? int(r->Device()->Map(texture)[0]) : -1;
  };
  EXPECT_TRUE(WaitFor([&] { return shown() == 40; }, 20000)) << "shown " << shown();
  EXPECT_EQ(surface->FrameCount(), drawnBefore) << "the window device drew in VR mode";

  // Full screen: the device draws through its surface again.
  video.fullScreenFlag = 1;
  put(41, 40);
  EXPECT_TRUE(WaitFor([&] { return surface->FrameCount() > drawnBefore; }, 20000));

  // Closing lets the renderer take the pending picture first.
  video.fullScreenFlag = 0;
  put(81, 20);
  video.Close();
  std::shared_ptr<VrRenderer> r = RunningVrRenderer();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->HandOver()->Pending());
  r.reset();
  StopVrThread();
  EXPECT_EQ(Out().VrThreadHandle.load(), nullptr);
  EXPECT_FALSE(VrRendererRunning());
  EXPECT_TRUE(WaitFor([] { return !HasThreadNamed("vr-render") && !HasThreadNamed("vr-query"); }, 1000))
      << "a thread of the renderer outlived it";
}

}  // namespace
