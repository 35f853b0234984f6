// The hand-over between the video output and the VR renderer, with a fake
// render thread in place of the renderer's: it flips as the render thread
// does and looks at every picture it is handed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/output_globals.h"
#include "tests/support/output_defaults.h"
#include "output/vr/vr_hand_over.h"
#include "picture/dispatch.h"
#include "platform/vr/gpu_device.h"

namespace {

using platform::vr::GpuDevice;

std::shared_ptr<GpuDevice> HeadlessDevice() {
  std::string error;
  return std::shared_ptr<GpuDevice>(GpuDevice::Create(nullptr, 16, 16, &error));
}

// A 4:2:0 picture filled with one value.
struct Flat {
  int w, h;
  std::vector<uint8_t> bytes;
  Flat(int w, int h, uint8_t value) : w(w), h(h), bytes(size_t(w) * h * 3 / 2, value) {}
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* u() const { return bytes.data() + size_t(w) * h; }
  const uint8_t* v() const { return u() + size_t(w) * h / 4; }
};

class VrHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPlainPictureKernels();
    qvtest::ResetOutputGlobals();
    device_ = HeadlessDevice();
    if (!device_) GTEST_SKIP() << "no OpenGL without a display here";
    source_ = std::make_shared<VrFrameSource>();
    handOver_ = std::make_unique<VrHandOver>(device_, source_);
  }
  void TearDown() override { qvtest::ResetOutputGlobals(); }

  // The render thread's part: flip a pending picture, then set the frame event.
  void StartFakeRenderThread() {
    render_ = std::thread([this] {
      while (!stop_) {
        if (handOver_->Flip()) Look();
        handOver_->FrameEvent().Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopFakeRenderThread() {
    stop_ = true;
    if (render_.joinable()) render_.join();
  }
  // Every byte of the picture area of the displayed texture holds the same
  // value: no picture was torn.
  void Look() {
    auto shown = handOver_->Displayed(0);
    const uint8_t* t = device_->Map(shown);
    const int w = handOver_->PictureWidth(), h = handOver_->PictureHeight(), tw = shown->Width();
    const uint8_t first = t[0];
    bool whole = true;
    for (int r = 0; r < h * 3 / 2 && whole; ++r)
      for (int c = 0; c < w && whole; ++c)
        if (r < h || c < w / 2 || (c >= tw / 2 && c < tw / 2 + w / 2)) whole = t[size_t(r) * tw + c] == first;
    if (!whole) torn_ = true;
    seen_.push_back(first);
    sizes_.push_back(w);
  }

  std::shared_ptr<GpuDevice> device_;
  std::shared_ptr<VrFrameSource> source_;
  std::unique_ptr<VrHandOver> handOver_;
  std::thread render_;
  std::atomic<bool> stop_{false};
  bool torn_ = false;
  std::vector<int> seen_, sizes_;  // the render thread's
};

TEST_F(VrHandOverTest, EveryPictureIsShownWholeAndOnceInOrder) {
  StartFakeRenderThread();
  // 60 pictures; the size changes twice and VRMode once on the way, which
  // recreates the textures between two pictures.
  for (int k = 0; k < 60; ++k) {
    const int w = k < 20 ? 32 : k < 40 ? 48 : 64;
    if (k == 45) Out().VRMode = 16;
    const Flat p(w, 16, uint8_t(k + 1));
    handOver_->Submit(p.y(), p.u(), p.v(), w, 16, 0);
  }
  // Width 0 returns once the last picture was taken.
  handOver_->Submit(nullptr, nullptr, nullptr, 0, 0, 0);
  EXPECT_FALSE(handOver_->Pending());
  StopFakeRenderThread();
  EXPECT_FALSE(torn_);
  ASSERT_EQ(seen_.size(), 60u);
  for (int k = 0; k < 60; ++k) EXPECT_EQ(seen_[size_t(k)], k + 1);
  EXPECT_EQ(sizes_.front(), 32);
  EXPECT_EQ(sizes_[30], 48);
  EXPECT_EQ(sizes_.back(), 64);
  EXPECT_EQ(handOver_->TextureWidth(), 128);  // layout 16: twice the picture's width
}

TEST_F(VrHandOverTest, TheProducerNeverWritesTheDisplayedTexture) {
  const Flat a(32, 16, 7), b(32, 16, 9);
  handOver_->Submit(a.y(), a.u(), a.v(), 32, 16, 0);
  ASSERT_TRUE(handOver_->Flip());
  const uint8_t* shown = device_->Map(handOver_->Displayed(0));
  EXPECT_EQ(shown[0], 7);
  // The next picture goes into the other member while this one is shown.
  handOver_->Submit(b.y(), b.u(), b.v(), 32, 16, 0);
  EXPECT_EQ(shown[0], 7);
  EXPECT_TRUE(handOver_->Pending());
  ASSERT_TRUE(handOver_->Flip());
  EXPECT_EQ(device_->Map(handOver_->Displayed(0))[0], 9);
  EXPECT_FALSE(handOver_->Flip());  // nothing pending
}

TEST_F(VrHandOverTest, EyesGetTheirOwnTextureOnlyForStereoLayouts) {
  platform::vr::TextureRef texture;
  platform::vr::ShaderRef shaders;
  const Flat p(32, 16, 5);
  handOver_->Submit(p.y(), p.u(), p.v(), 32, 16, 0);
  // Before the flip nothing new is to be bound.
  ASSERT_TRUE(handOver_->TexturesForEye(0, &texture, &shaders));
  EXPECT_FALSE(texture);
  EXPECT_TRUE(shaders);
  handOver_->Flip();
  // Mono: eye 0 binds the new picture once, eye 1 keeps what is bound.
  ASSERT_TRUE(handOver_->TexturesForEye(0, &texture, &shaders));
  EXPECT_EQ(texture, handOver_->Displayed(0));
  ASSERT_TRUE(handOver_->TexturesForEye(1, &texture, &shaders));
  EXPECT_FALSE(texture);
  // Stereo (VRMode bit 1): each eye its own, every frame, unless the
  // standby picture is shown.
  Out().VRMode = 3;
  handOver_->Submit(p.y(), p.u(), p.v(), 32, 16, 0);
  handOver_->Flip();
  for (int eye = 0; eye < 2; ++eye) {
    ASSERT_TRUE(handOver_->TexturesForEye(eye, &texture, &shaders));
    EXPECT_EQ(texture, handOver_->Displayed(eye));
    EXPECT_NE(handOver_->Displayed(0), handOver_->Displayed(1));
  }
  Out().StandbyShown = 1;
  ASSERT_TRUE(handOver_->TexturesForEye(1, &texture, &shaders));
  EXPECT_EQ(texture, handOver_->Displayed(0));  // the new-texture mark is still set from the flip
}

TEST_F(VrHandOverTest, AProducerWaitingOnAStoppedRendererReturns) {
  const Flat p(32, 16, 1);
  handOver_->Submit(p.y(), p.u(), p.v(), 32, 16, 0);  // pending; nobody flips
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    handOver_->Submit(p.y(), p.u(), p.v(), 32, 16, 0);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  handOver_->Stop();
  producer.join();
  EXPECT_TRUE(returned);
  // Once stopped, pictures are refused at once.
  EXPECT_EQ(handOver_->Submit(p.y(), p.u(), p.v(), 32, 16, 0), 0);
}

}  // namespace
