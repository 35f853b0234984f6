// A held picture end to end: a writer-made 720 x 576 stream of one still
// picture, played into a 1,920 x 1,080 output at 25 frames a second ("/1080
// /outPAL", so no frame-rate conversion runs) through the Y4M device, shows the picture pillar-boxed (black columns 0-239 and
// 1,680-1,919, exactly) and scaled to 1,440 x 1,080 like libswscale's bicubic
// scale of the writer's reconstruction.
#include <gtest/gtest.h>

#include <fstream>

#include "../end_to_end/e2e_support.h"
#include "scaler_support.h"

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using namespace scalers_test;

namespace {

class HeldPicture : public e2e::PlayerFolder {
 protected:
  HeldPicture() : PlayerFolder("held") {}
};

void WriteStill(const std::string& path, int w, int h, int frames) {
  const Plane y = Smooth(w, h, 5), u = Smooth(w / 2, h / 2, 6), v = Smooth(w / 2, h / 2, 7);
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << w << " H" << h << " F25:1 Ip A1:1 C420jpeg\n";
  for (int f = 0; f < frames; ++f) {
    out << "FRAME\n";
    out.write(reinterpret_cast<const char*>(y.data()), std::streamsize(y.size()));
    out.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
    out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
  }
}

}  // namespace

TEST_F(HeldPicture, SdPictureIsPillarBoxedAndScaledInA1080LineOutput) {
  const int w = 720, h = 576, W = 1920, H = 1080, P = 240;
  WriteStill(dir_ + "/still.y4m", w, h, 10);
  Write("--in still.y4m --frames 10 --gop 5 --audio none");
  const int rc = e2e::Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                            " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=none "
                            "timeout 120 ./quellvane /file s.rvxq /1080 /outPAL > run.log 2>&1");
  const std::string log = e2e::ReadFile(dir_ + "/run.log");
  ASSERT_EQ(rc, 0) << log.substr(0, 4000);
  const e2e::Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
  const e2e::Video out = e2e::ReadY4m(dir_ + "/out.y4m");
  ASSERT_EQ(recon.width, w);
  ASSERT_EQ(out.width, W);
  ASSERT_EQ(out.height, H);
  ASSERT_FALSE(recon.frames.empty());
  // The reconstruction of the still picture, and its bicubic scale to the
  // picture area.
  const std::string& r = recon.frames.back();
  const Plane reconY(r.begin(), r.begin() + long(w) * h);
  const Plane ref = SwsBicubic(reconY, w, h, W - 2 * P, H);
  const size_t luma = size_t(W) * H;
  int pictures = 0, halfBlack = 0;
  for (const std::string& f : out.frames) {
    if (e2e::IsBlack(f, luma)) continue;  // the output's start pictures
    ++pictures;
    const uint8_t* y = reinterpret_cast<const uint8_t*>(f.data());
    const uint8_t* c = y + luma;  // U then V, H rows of W / 2 each
    for (int row = 0; row < H; ++row) {
      for (int x = 0; x < P; ++x) {
        ASSERT_EQ(y[size_t(row) * W + x], 0) << "left pillar at " << row << "," << x;
        ASSERT_EQ(y[size_t(row) * W + W - 1 - x], 0) << "right pillar at " << row << "," << W - 1 - x;
      }
      for (int plane = 0; plane < 2; ++plane)
        for (int x = 0; x < P / 2; ++x) {
          const uint8_t* cr = c + size_t(plane) * luma / 2 + size_t(row) * (W / 2);
          ASSERT_EQ(cr[x], 128) << "chroma pillar at " << row << "," << x;
          ASSERT_EQ(cr[W / 2 - 1 - x], 128) << "chroma pillar at " << row << "," << W / 2 - 1 - x;
        }
    }
    // The SD up-conversion weaves each picture with the fields of the one
    // before it, so the first pictures after the start (black, or none) can
    // still carry a field of black: a whole black row in the picture area.
    // The held picture shows once both fields are its own.
    auto blackRow = [&](int row) {
      for (int x = P; x < W - P; ++x)
        if (y[size_t(row) * W + x] != 0) return false;
      return true;
    };
    if (blackRow(H / 2) || blackRow(H / 2 + 1)) {
      ++halfBlack;
      continue;
    }
    const double psnr = Psnr(y + P, W, ref.data(), W - 2 * P, W - 2 * P, H);
    EXPECT_GT(psnr, 30.0) << "picture " << pictures;
    if (pictures == halfBlack + 1) std::printf("picture area PSNR against libswscale's bicubic: %.1f dB\n", psnr);
  }
  EXPECT_LE(halfBlack, 2);
  EXPECT_GE(pictures - halfBlack, 5) << log.substr(0, 4000);
}

#endif
