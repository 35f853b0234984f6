// The decoder program plays a writer-made stream into its own window on a
// virtual X server; what the window shows during playback is one of the
// pictures the writer says the decoder reconstructs, converted to RGB.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codec/kernel_dispatch.h"
#include "picture/conversions.h"
#include "platform/x11_display.h"
#include "tests/support/virtual_display.h"

#if defined(QV_DECODER_PROGRAM) && defined(QV_WRITER_PROGRAM)

namespace {

struct Y4mFrames {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;  // 4:2:0 planar
};

Y4mFrames ReadY4m420(const std::string& path) {
  Y4mFrames out;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  std::getline(in, header);
  if (header.rfind("YUV4MPEG2", 0) != 0) return out;
  size_t w = header.find(" W"), h = header.find(" H");
  if (w == std::string::npos || h == std::string::npos) return out;
  out.width = std::atoi(header.c_str() + w + 2);
  out.height = std::atoi(header.c_str() + h + 2);
  const size_t bytes = size_t(out.width) * out.height * 3 / 2;
  std::string line;
  while (std::getline(in, line) && line.rfind("FRAME", 0) == 0) {
    std::vector<uint8_t> f(bytes);
    if (!in.read(reinterpret_cast<char*>(f.data()), std::streamsize(bytes))) break;
    out.frames.push_back(std::move(f));
  }
  return out;
}

// Top-down RGB of a planar 4:2:0 picture through the system's own conversion.
std::vector<uint8_t> ToRgb(const std::vector<uint8_t>& f, int w, int h) {
  std::vector<uint8_t> dib(size_t(w) * h * 3);
  const uint8_t* y = f.data();
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + size_t(w / 2) * (h / 2);
  ConversionAt<kSlotYUV420ToDib24>()(y, u, v, dib.data(), w, h, w, h, w * 3);
  std::vector<uint8_t> rgb(dib.size());
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &dib[(size_t(h - 1 - r) * w + x) * 3];
      uint8_t* o = &rgb[(size_t(r) * w + x) * 3];
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
    }
  return rgb;
}

}  // namespace

TEST(WindowPlayback, TheWindowShowsADecodedPictureDuringPlayback) {
  if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "Xvfb is not available";
  char tmpl[] = "/tmp/qvwinXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string stream = dir + "/s.rvxq", recon = dir + "/r.y4m";
  const std::string write = std::string(QV_WRITER_PROGRAM) + " stream --out " + stream + " --recon " + recon +
                            " --pattern moving --frames 150 --size 352x288 --rate 25 > " + dir + "/w.log 2>&1";
  ASSERT_EQ(std::system(write.c_str()), 0);
  const Y4mFrames frames = ReadY4m420(recon);
  ASSERT_EQ(frames.width, 352);
  ASSERT_GT(frames.frames.size(), 100u);
  // The player converts with the kernels its set-up installs for this
  // processor (the processor-specific RGB forms approximate the matrix by a
  // step or two); the expected pictures come from the same kernels.
  EnsureKernelDispatch();
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& f : frames.frames) expected.push_back(ToRgb(f, frames.width, frames.height));

  pid_t player = fork();
  if (player == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
    setenv("QUELLVANE_INSTANCE", ("window" + std::to_string(getpid())).c_str(), 1);
    unsetenv("QUELLVANE_VIDEO_DEVICE");
    FILE* log = std::freopen((dir + "/play.log").c_str(), "w", stdout);
    (void)log;
    execl(QV_DECODER_PROGRAM, "quellvane", "/file", stream.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(player, 0);

  // The device is 1280 x 720 (a 352 x 288 stream on the window device) and
  // the picture sits at its decoded size in the top-left corner; the window's
  // client area is 4 pixels larger, scaled as the bitmap path scales.
  const int devW = 1280, devH = 720;
  double bestMean = 1e9;
  int matchedFrame = -1;
  for (int attempt = 0; attempt < 200 && matchedFrame < 0; ++attempt) {
    platform::SleepMs(50);
    unsigned long id = platform::X11VideoWindow::FindWindowByName("Quellvane");
    if (!id) continue;
    platform::X11VideoWindow win;
    if (!win.Open(id, nullptr, 0, 0, 0)) continue;
    std::string shot;
    int cw = 0, ch = 0;
    if (!win.ReadBackRgb(&shot, &cw, &ch) || cw < 360 || ch < 300) continue;
    for (size_t f = 0; f < expected.size(); ++f) {
      double sum = 0;
      int n = 0;
      for (int wy = 4; wy < ch; wy += 6) {
        const int dy = int((int64_t(2 * wy + 1) * devH) / (2 * int64_t(ch)));
        if (dy >= 284) break;
        for (int wx = 4; wx < cw; wx += 6) {
          const int dx = int((int64_t(2 * wx + 1) * devW) / (2 * int64_t(cw)));
          if (dx >= 348) break;
          const uint8_t* s = reinterpret_cast<const uint8_t*>(&shot[(size_t(wy) * cw + wx) * 3]);
          const uint8_t* e = &expected[f][(size_t(dy) * 352 + dx) * 3];
          for (int k = 0; k < 3; ++k) sum += std::abs(int(s[k]) - int(e[k]));
          n += 3;
        }
      }
      const double mean = n ? sum / n : 1e9;
      if (mean < bestMean) bestMean = mean;
      if (mean <= 1.0) {
        matchedFrame = int(f);
        break;
      }
    }
  }
  kill(player, SIGTERM);
  int status = 0;
  waitpid(player, &status, 0);
  sem_unlink(("/quellvane." + std::to_string(getuid()) + ".window" + std::to_string(player) +
              ".QuellvaneRestartDecoder").c_str());
  EXPECT_GE(matchedFrame, 0) << "best mean difference " << bestMean << "; see " << dir;
}

#endif
