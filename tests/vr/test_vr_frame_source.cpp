// The VR frame source: how a picture lands in the video textures for each
// layout (through the hand-over, so the texture sizes are the renderer's),
// 4:2:2 chroma, pictures larger and smaller than the textures, and the logo.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/output_globals.h"
#include "tests/support/output_defaults.h"
#include "output/vr/vr_frame_source.h"
#include "output/vr/vr_hand_over.h"
#include "picture/conversions.h"
#include "picture/dispatch.h"
#include "platform/vr/gpu_device.h"
#include "tests/decoder_display/display_support.h"
#include "tests/output/output_test_support.h"

namespace {

using platform::vr::GpuDevice;

// A picture whose every sample says where it came from: Y = 1 + 16 r + c,
// U = 150 + 8 r + c, V = 200 + 8 r + c (chroma row r, column c), planes in
// vectors of exactly their size.
struct Planes {
  int w, h, cs;
  std::vector<uint8_t> y, u, v;
  int ChromaRows() const { return cs == 1 ? h : h / 2; }
};
Planes MakePlanes(int w, int h, int cs) {
  Planes p{w, h, cs, {}, {}, {}};
  p.y.resize(size_t(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p.y[size_t(r) * w + c] = uint8_t(1 + 16 * r + c);
  p.u.resize(size_t(w / 2) * p.ChromaRows());
  p.v.resize(p.u.size());
  for (int r = 0; r < p.ChromaRows(); ++r)
    for (int c = 0; c < w / 2; ++c) {
      p.u[size_t(r) * (w / 2) + c] = uint8_t(150 + 8 * r + c);
      p.v[size_t(r) * (w / 2) + c] = uint8_t(200 + 8 * r + c);
    }
  return p;
}

std::shared_ptr<GpuDevice> HeadlessDevice() {
  std::string error;
  return std::shared_ptr<GpuDevice>(GpuDevice::Create(nullptr, 16, 16, &error));
}

class VrFrameSourceTest : public display_test::TempFolder {
 protected:
  void SetUp() override {
    display_test::TempFolder::SetUp();
    InstallPlainPictureKernels();
    qvtest::ResetOutputGlobals();
  }
  void TearDown() override {
    qvtest::ResetOutputGlobals();
    display_test::TempFolder::TearDown();
  }
};

// What each layout makes of a 16 x 8 4:2:0 picture: the texture size, the Y
// rows n and chroma rows m copied, the row step r, and whether eye 1 gets
// the lower half. Layouts 2 and 16 fill the chroma area beside the picture
// grey (no logo here).
TEST_F(VrFrameSourceTest, LayoutsPlaceThePictureAsTheShadersReadIt) {
  auto device = HeadlessDevice();
  if (!device) GTEST_SKIP() << "no OpenGL without a display here";
  struct Layout {
    int mode, texW, texH, n, m, r;
    bool eye1, greyBeside;
  };
  const Layout table[] = {
      {0, 16, 12, 8, 4, 16, false, false},  {1, 16, 12, 8, 4, 16, false, false},
      {2, 32, 6, 4, 2, 32, true, true},     {3, 16, 12, 4, 2, 16, true, false},
      {16, 32, 12, 8, 4, 32, false, true},
  };
  const Planes p = MakePlanes(16, 8, 0);
  for (const Layout& L : table) {
    SCOPED_TRACE("layout " + std::to_string(L.mode));
    Out().VRMode = L.mode;
    auto source = std::make_shared<VrFrameSource>();
    VrHandOver handOver(device, source);
    handOver.Submit(p.y.data(), p.u.data(), p.v.data(), 16, 8, 0);
    ASSERT_TRUE(handOver.Flip());
    EXPECT_EQ(handOver.TextureWidth(), L.texW);
    EXPECT_EQ(handOver.TextureHeight(), L.texH);
    for (int eye = 0; eye < 2; ++eye) {
      auto texture = handOver.Displayed(eye);
      ASSERT_EQ(texture->Width(), L.texW);
      const uint8_t* t = device->Map(texture);
      if (eye == 1 && !L.eye1) {
        for (int i = 0; i < L.texW * L.texH; ++i) ASSERT_EQ(t[i], 0) << "eye 1 is not written";
        continue;
      }
      const int yOff = eye == 1 ? L.n : 0, cOff = eye == 1 ? L.m : 0;
      for (int k = 0; k < L.n; ++k)
        for (int c = 0; c < L.r; ++c)
          ASSERT_EQ(t[k * L.r + c], c < 16 ? p.y[size_t(k + yOff) * 16 + c] : 0) << "Y row " << k << " col " << c;
      for (int k = 0; k < L.m; ++k)
        for (int c = 0; c < L.r; ++c) {
          const uint8_t got = t[(L.n + k) * L.r + c];
          if (c < 8)
            ASSERT_EQ(got, p.u[size_t(k + cOff) * 8 + c]) << "U row " << k;
          else if (c >= L.r / 2 && c < L.r / 2 + 8)
            ASSERT_EQ(got, p.v[size_t(k + cOff) * 8 + c - L.r / 2]) << "V row " << k;
          else
            ASSERT_EQ(got, L.greyBeside ? 128 : 0) << "beside, chroma row " << k << " col " << c;
        }
    }
  }
}

// A 4:2:2 picture: each texture chroma row takes every second source row,
// and copies the picture's own half-width row and no more (with a picture
// narrower than the textures the next source row used to follow it).
TEST_F(VrFrameSourceTest, ChromaOf422PicturesTakesEverySecondRowAndOnlyThatRow) {
  for (int W : {16, 32}) {
    SCOPED_TRACE("textures for " + std::to_string(W) + " x 8, picture 16 x 8");
    VrFrameSource source;
    source.SetFrameSize(W, 8);
    source.SetTextureLayout(W, 12, 0);
    const Planes p = MakePlanes(16, 8, 1);
    source.SetPicture(p.y.data(), p.u.data(), p.v.data(), 16, 8, 1);
    std::vector<uint8_t> t(size_t(W) * 12, 0xEE);
    source.CopyFrameToTexture(t.data(), 0);
    for (int k = 0; k < 8; ++k)
      for (int c = 0; c < W; ++c) EXPECT_EQ(t[k * W + c], c < 16 ? p.y[size_t(k) * 16 + c] : 0xEE);
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < W; ++c) {
        const uint8_t got = t[(8 + k) * W + c];
        if (c < 8)
          EXPECT_EQ(got, p.u[size_t(2 * k) * 8 + c]);
        else if (c >= W / 2 && c < W / 2 + 8)
          EXPECT_EQ(got, p.v[size_t(2 * k) * 8 + c - W / 2]);
        else
          EXPECT_EQ(got, 0xEE) << "chroma row " << k << " col " << c;
      }
  }
}

TEST_F(VrFrameSourceTest, LargerPicturesAreCutAndSmallerOnesLeaveTheRest) {
  VrFrameSource source;
  source.SetFrameSize(16, 8);
  source.SetTextureLayout(16, 12, 0);
  const Planes big = MakePlanes(32, 16, 0);
  source.SetPicture(big.y.data(), big.u.data(), big.v.data(), 32, 16, 0);
  std::vector<uint8_t> t(16 * 12, 0xEE);
  source.CopyFrameToTexture(t.data(), 0);
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 16; ++c) EXPECT_EQ(t[k * 16 + c], big.y[size_t(k) * 32 + c]);
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(t[(8 + k) * 16 + c], big.u[size_t(k) * 16 + c]);
      EXPECT_EQ(t[(8 + k) * 16 + 8 + c], big.v[size_t(k) * 16 + c]);
    }

  const Planes small = MakePlanes(8, 4, 0);
  source.SetPicture(small.y.data(), small.u.data(), small.v.data(), 8, 4, 0);
  std::fill(t.begin(), t.end(), 0xEE);
  source.CopyFrameToTexture(t.data(), 0);
  // Four Y rows of 8, then two chroma rows directly behind them.
  for (int k = 0; k < 12; ++k)
    for (int c = 0; c < 16; ++c) {
      const uint8_t got = t[k * 16 + c];
      if (k < 4 && c < 8)
        EXPECT_EQ(got, small.y[size_t(k) * 8 + c]);
      else if (k >= 4 && k < 6 && c < 4)
        EXPECT_EQ(got, small.u[size_t(k - 4) * 4 + c]);
      else if (k >= 4 && k < 6 && c >= 8 && c < 12)
        EXPECT_EQ(got, small.v[size_t(k - 4) * 4 + c - 8]);
      else
        EXPECT_EQ(got, 0xEE) << "row " << k << " col " << c;
    }
}

TEST_F(VrFrameSourceTest, WithoutADestinationOrPictureNothingIsCopied) {
  VrFrameSource source;
  source.SetFrameSize(16, 8);
  source.SetTextureLayout(16, 12, 0);
  std::vector<uint8_t> t(16 * 12, 0xEE);
  source.CopyFrameToTexture(t.data(), 0);
  source.CopyFrameToTexture(nullptr, 0);
  for (uint8_t b : t) EXPECT_EQ(b, 0xEE);
  // A texture smaller than the layout needs is left alone too.
  const Planes p = MakePlanes(16, 8, 0);
  source.SetPicture(p.y.data(), p.u.data(), p.v.data(), 16, 8, 0);
  source.SetTextureLayout(16, 11, 0);
  source.CopyFrameToTexture(t.data(), 0);
  for (uint8_t b : t) EXPECT_EQ(b, 0xEE);
}

// The logo comes from beside the executable (the settings folder here).
TEST_F(VrFrameSourceTest, TheLogoSitsBesideThePicture) {
  display_test::WriteFile(dir_ + "/" + kVrLogoFile, display_test::SolidBmp(8, 4, {255, 255, 255}));
  output_test::ConsoleCapture console;
  VrFrameSource source;
  ASSERT_TRUE(source.HasLogo());
  EXPECT_EQ(source.LogoWidth(), 8);
  EXPECT_EQ(source.LogoHeight(), 4);
  EXPECT_EQ(console.Count("Logo, 136 bytes read\n"), 1) << console.text();
  EXPECT_EQ(console.Count("Logo is loaded, size=8x4\n"), 1);
  const Planes p = MakePlanes(16, 8, 0);
  source.SetFrameSize(16, 8);
  source.SetPicture(p.y.data(), p.u.data(), p.v.data(), 16, 8, 0);

  // Layout 2: 4 Y rows of 32; the logo in the right half's middle (columns 20-27).
  source.SetTextureLayout(32, 6, 2);
  std::vector<uint8_t> t(32 * 6, 0);
  source.CopyFrameToTexture(t.data(), 0);
  for (int k = 0; k < 4; ++k)
    for (int c = 16; c < 32; ++c) EXPECT_EQ(t[k * 32 + c], c >= 20 && c < 28 ? 235 : 0) << k << "," << c;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(t[k * 32 + 3], p.y[size_t(k) * 16 + 3]);  // the picture on the left
  for (int c = 8; c < 16; ++c) EXPECT_EQ(t[4 * 32 + c], 128);  // logo chroma and grey beside it

  // Layout 16: each logo row doubled, centred on the whole row (columns
  // 12-19), the picture over the left half.
  source.SetTextureLayout(32, 12, 16);
  std::vector<uint8_t> t16(32 * 12, 0);
  source.CopyFrameToTexture(t16.data(), 0);
  for (int k = 0; k < 8; ++k)
    for (int c = 16; c < 32; ++c) EXPECT_EQ(t16[k * 32 + c], c < 20 ? 235 : 0) << k << "," << c;
}

TEST_F(VrFrameSourceTest, AMissingOrDamagedLogoIsRefusedAndLeavesGrey) {
  struct BadLogo {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<BadLogo> bad = {{"missing", {}}, {"not a bitmap", display_test::SolidBmp(8, 4, {1, 2, 3})}};
  bad[1].bytes[0] = 'X';
  BadLogo cut{"cut short", display_test::SolidBmp(64, 64, {1, 2, 3})};
  cut.bytes.resize(200);
  bad.push_back(cut);
  BadLogo huge{"claims a huge size", display_test::SolidBmp(8, 4, {1, 2, 3})};
  display_test::Put32(huge.bytes, 2, 0xFFFFFFF0u);   // file size field
  display_test::Put32(huge.bytes, 18, 100000);       // width
  bad.push_back(huge);
  BadLogo deep{"32-bit pixels", display_test::SolidBmp(8, 4, {1, 2, 3})};
  display_test::Put16(deep.bytes, 28, 32);
  bad.push_back(deep);
  for (const BadLogo& b : bad) {
    SCOPED_TRACE(b.name);
    const std::string path = dir_ + "/" + kVrLogoFile;
    std::remove(path.c_str());
    if (!b.bytes.empty()) display_test::WriteFile(path, b.bytes);
    output_test::ConsoleCapture console;
    VrFrameSource source;
    EXPECT_FALSE(source.HasLogo());
    EXPECT_EQ(console.Count("Cannot load Quellvane logo!\n"), 1) << console.text();
    if (!b.bytes.empty()) {
      EXPECT_EQ(console.Count(" refused: "), 1) << console.text();
    }
    // Layout 16 without a logo: the chroma area is grey.
    const Planes p = MakePlanes(16, 8, 0);
    source.SetFrameSize(16, 8);
    source.SetTextureLayout(32, 12, 16);
    source.SetPicture(p.y.data(), p.u.data(), p.v.data(), 16, 8, 0);
    std::vector<uint8_t> t(32 * 12, 0);
    source.CopyFrameToTexture(t.data(), 0);
    for (int k = 8; k < 12; ++k) EXPECT_EQ(t[k * 32 + 12], 128);
  }
}

}  // namespace
