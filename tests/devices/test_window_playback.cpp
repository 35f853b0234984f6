// The decoder program plays a writer-made stream into its own window on a
// virtual X server; what the window shows during playback is one of the
// pictures the writer says the decoder reconstructs, resized into the output
// picture, converted to RGB and drawn inside the window's 2-pixel border; on
// a screen of the picture's own size, pixel for pixel and whole, without it.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codec/kernel_dispatch.h"
#include "picture/conversions.h"
#include "picture/output_resize.h"
#include "picture/reserve_scalers.h"
#include "platform/x11_display.h"
#include "tests/support/held_port.h"
#include "tests/support/virtual_display.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_readback.h"
#include "tests/support/x_server.h"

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

// The output picture of a decoded 352 x 288 picture on the 1,280 x 720
// device: black, with the picture resized into it (pillar-boxed), as the
// bottom-up B,G,R bitmap the window's bitmap path receives. The decoder
// hands a stream of one picture a frame to its output as 4:2:2 (each 4:2:0
// chroma row twice), and the output resizes and converts it so.
constexpr int kDevW = 1280, kDevH = 720;
std::vector<uint8_t> DeviceBitmap(const std::vector<uint8_t>& f, int w, int h, int kDevW = kDevW,
                                  int kDevH = kDevH) {
  std::vector<uint8_t> y(size_t(kDevW) * kDevH, 0), u(y.size() / 2, 128), v(y.size() / 2, 128);
  const uint8_t* sy = f.data();
  const uint8_t* su = sy + size_t(w) * h;
  const uint8_t* sv = su + size_t(w / 2) * (h / 2);
  std::vector<uint8_t> u422(size_t(w / 2) * h), v422(u422.size());
  for (int r = 0; r < h; ++r) {
    std::copy_n(su + size_t(r / 2) * (w / 2), w / 2, u422.begin() + std::ptrdiff_t(r) * (w / 2));
    std::copy_n(sv + size_t(r / 2) * (w / 2), w / 2, v422.begin() + std::ptrdiff_t(r) * (w / 2));
  }
  ResizeOutputPicture(y.data(), u.data(), v.data(), kDevW, kDevH, sy, u422.data(), v422.data(), w, h, 1);
  std::vector<uint8_t> dib(size_t(kDevW) * kDevH * 3);
  ConversionAt<kSlotYUV422ToDib24>()(y.data(), u.data(), v.data(), dib.data(), kDevW, kDevH, kDevW, kDevH,
                                     kDevW * 3);
  return dib;
}

// The own window's border around the picture, of its background colour.
constexpr int kBorder = 2;
constexpr uint8_t kBackground[3] = {5, 10, 15};  // R, G, B

// The window picture (B,G,R,x, top-down) the bitmap path makes of it: the
// picture inside the border (pixel for pixel in a client area of the
// device size and the border; scaled, were the window resized).
std::vector<uint8_t> WindowPicture(const std::vector<uint8_t>& dib, int cw, int ch) {
  const int iw = cw - 2 * kBorder, ih = ch - 2 * kBorder;
  std::vector<uint8_t> inner(size_t(iw) * ih * 4), out(size_t(cw) * ch * 4);
  platform::SetBitmapPlaneScaler(&ScalePlaneCubic);
  platform::ScaleBgr24ToBgrx(dib.data(), kDevW, kDevH, kDevW * 3, inner.data(), iw, ih, iw * 4);
  platform::SetBitmapPlaneScaler(nullptr);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      uint8_t* o = &out[(size_t(y) * cw + x) * 4];
      const bool in = x >= kBorder && y >= kBorder && x < kBorder + iw && y < kBorder + ih;
      for (int k = 0; k < 3; ++k)
        o[k] = in ? inner[(size_t(y - kBorder) * iw + size_t(x - kBorder)) * 4 + k] : kBackground[2 - k];
    }
  return out;
}

// Sample points of the window, every sixth pixel from (4, 4).
template <class F>
void ForSamples(int cw, int ch, F f) {
  for (int wy = 4; wy < ch; wy += 6)
    for (int wx = 4; wx < cw; wx += 6) f(wx, wy);
}

}  // namespace

TEST(WindowPlayback, TheWindowShowsADecodedPictureDuringPlayback) {
  if (!VirtualDisplay::Get("2560x1600x24").Ok()) GTEST_SKIP() << "Xvfb is not available";
  char tmpl[] = "/tmp/qvwinXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string stream = dir + "/s.rvxq", recon = dir + "/r.y4m";
  const std::string write = std::string(QV_WRITER_PROGRAM) + " stream --out " + stream + " --recon " + recon +
                            " --pattern moving --frames 150 --size 352x288 --rate 25 > " + dir + "/w.log 2>&1";
  ASSERT_EQ(std::system(write.c_str()), 0);
  const Y4mFrames frames = ReadY4m420(recon);
  ASSERT_EQ(frames.width, 352);
  ASSERT_GT(frames.frames.size(), 100u);

  // The device is 1280 x 720 (a 352 x 288 stream on the window device): the
  // picture is resized into it, pillar-boxed; the window's client area is 4
  // pixels larger, the frame drawn at its size inside a 2-pixel border. The frame shown is
  // found among the reconstructed ones by the nearest device sample of each
  // window sample, then compared with its exact window picture.
  std::vector<std::vector<uint8_t>> nearest;  // per frame: R, G, B at the sample points
  auto sample = [&](int cw, int ch) {
    nearest.clear();
    for (const auto& f : frames.frames) {
      const std::vector<uint8_t> dib = DeviceBitmap(f, frames.width, frames.height);
      std::vector<uint8_t> samples;
      const int iw = cw - 2 * kBorder, ih = ch - 2 * kBorder;
      ForSamples(cw, ch, [&](int wx, int wy) {
        const int ix = wx - kBorder, iy = wy - kBorder;
        if (ix < 0 || iy < 0 || ix >= iw || iy >= ih) {
          samples.insert(samples.end(), {kBackground[0], kBackground[1], kBackground[2]});
          return;
        }
        const int dx = int((int64_t(2 * ix + 1) * kDevW) / (2 * int64_t(iw)));
        const int dy = int((int64_t(2 * iy + 1) * kDevH) / (2 * int64_t(ih)));
        const uint8_t* p = &dib[(size_t(kDevH - 1 - dy) * kDevW + dx) * 3];
        samples.insert(samples.end(), {p[2], p[1], p[0]});
      });
      nearest.push_back(std::move(samples));
    }
  };
  // The player converts with the kernels its set-up installs for this
  // processor (the processor-specific RGB forms approximate the matrix by a
  // step or two); the expected pictures come from the same kernels.
  EnsureKernelDispatch();
  // Made before the player starts, for the client area the window gets.
  int sampledW = kDevW + 4, sampledH = kDevH + 4;
  sample(sampledW, sampledH);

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
  double bestMean = 1e9;
  int matchedFrame = -1;
  // Until a picture matches or the player has ended (it plays the file to
  // its end, 6 seconds, after it has started, which takes long on a busy
  // machine); the window may be hidden or made again between two reads,
  // which then fail and are tried again.
  bool playerEnded = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (matchedFrame < 0 && !playerEnded && std::chrono::steady_clock::now() < deadline) {
    platform::SleepMs(50);
    playerEnded = waitpid(player, &status, WNOHANG) == player;
    unsigned long id = platform::X11VideoWindow::FindWindowByName("Quellvane");
    if (!id) continue;
    platform::X11VideoWindow win;
    if (!win.Open(id, nullptr, 0, 0, 0)) continue;
    std::string shot;
    int cw = 0, ch = 0;
    if (!win.ReadBackRgb(&shot, &cw, &ch) || cw < 360 || ch < 300) continue;
    if (cw != sampledW || ch != sampledH) {
      sample(cw, ch);
      sampledW = cw;
      sampledH = ch;
    }
    auto shotAt = [&](int wx, int wy) { return reinterpret_cast<const uint8_t*>(&shot[(size_t(wy) * cw + wx) * 3]); };
    size_t best = 0;
    double bestNearest = 1e9;
    for (size_t f = 0; f < nearest.size(); ++f) {
      double sum = 0;
      size_t i = 0;
      ForSamples(cw, ch, [&](int wx, int wy) {
        for (int k = 0; k < 3; ++k) sum += std::abs(int(shotAt(wx, wy)[k]) - int(nearest[f][i++]));
      });
      const double mean = i ? sum / double(i) : 1e9;
      if (mean < bestNearest) {
        bestNearest = mean;
        best = f;
      }
    }
    if (bestNearest > 4) continue;  // no frame near enough (a frame being drawn)
    const std::vector<uint8_t> exact = WindowPicture(DeviceBitmap(frames.frames[best], frames.width, frames.height), cw, ch);
    double sum = 0;
    int n = 0;
    ForSamples(cw, ch, [&](int wx, int wy) {
      const uint8_t* e = &exact[(size_t(wy) * cw + wx) * 4];
      for (int k = 0; k < 3; ++k) sum += std::abs(int(shotAt(wx, wy)[k]) - int(e[2 - k]));
      n += 3;
    });
    const double mean = sum / n;
    if (mean < bestMean) bestMean = mean;
    if (mean <= 1.0) matchedFrame = int(best);
  }
  if (!playerEnded) {
    kill(player, SIGTERM);
    waitpid(player, &status, 0);
  }
  sem_unlink(("/quellvane." + std::to_string(getuid()) + ".window" + std::to_string(player) +
              ".QuellvaneRestartDecoder").c_str());
  EXPECT_GE(matchedFrame, 0) << "best mean difference " << bestMean << "; see " << dir;
}

// A 1920x1080 stream on a screen of 1920x1080 (a common monitor): the
// window with its 2-pixel border would be 1924x1084, and under a window
// manager its frame wider still, so that the picture's last columns were
// off the screen (2 of them without a window manager, 3 under openbox).
// Where the work area has no room for them, the border gives way, then the
// window manager's frame, and the window goes to the work area's corner: the
// screen shows the picture pixel for pixel and whole, its first column at
// the screen's left edge and its last at the right, with and without a
// window manager (openbox and its tint2 panel, which covers the screen's
// last 32 rows and is left out of the rows compared). The rows compared are
// the picture's first, middle and last ones, all 1920 columns of each, and
// they are one of the pictures the writer says are shown.
TEST(WindowPlayback, A1080LinePictureShowsWholeAndPixelForPixelOnAScreenOfItsSize) {
  if (!qvtest::ExpectNeedDeclared("x11", "an X server")) return;
  char tmpl[] = "/tmp/qvfitXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  constexpr int kW = 1920, kH = 1080;
  ASSERT_EQ(std::system(("cp '" QV_DECODER_PROGRAM "' '" + dir + "/quellvane'").c_str()), 0);
  const std::string write = std::string(QV_WRITER_PROGRAM) + " stream --out " + dir + "/s.rvxq --shown " + dir +
                            "/shown.y4m --pattern moving --frames 25 --size 1920x1080 --rate 25 > " + dir +
                            "/w.log 2>&1";
  ASSERT_EQ(std::system(write.c_str()), 0);
  const Y4mFrames frames = ReadY4m420(dir + "/shown.y4m");
  ASSERT_EQ(frames.width, kW);
  ASSERT_EQ(frames.height, kH);
  ASSERT_EQ(frames.frames.size(), 25u);
  // The rows compared, and each shown picture's R, G, B there, made with
  // the kernels the program's set-up installs (as above), at the frame's
  // own size: no resizing.
  EnsureKernelDispatch();
  std::vector<int> rows;
  for (int base : {0, kH / 2 - 2, 1040, kH - 4})
    for (int r = base; r < base + 4; ++r) rows.push_back(r);
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& f : frames.frames) {
    const std::vector<uint8_t> dib = DeviceBitmap(f, kW, kH, kW, kH);
    std::vector<uint8_t> e;
    for (int r : rows)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = &dib[(size_t(kH - 1 - r) * kW + size_t(x)) * 3];  // bottom-up B, G, R
        e.insert(e.end(), {p[2], p[1], p[0]});
      }
    expected.push_back(std::move(e));
  }

  const qvtest::DisplayKept kept;
  for (bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "openbox and tint2" : "no window manager");
    const std::unique_ptr<qvtest::XServer> server = qvtest::StartXServer("1920x1080x24");
    ASSERT_TRUE(server->Ok()) << "no X server (Xvfb)";
    setenv("DISPLAY", server->Name().c_str(), 1);
    std::unique_ptr<qvtest::Desktop> desktop;
    if (windowManager) {
      desktop = std::make_unique<qvtest::Desktop>(true);
      ASSERT_TRUE(desktop->Ok()) << "openbox and tint2 did not start";
    }
    // The rows the panel leaves to be seen.
    const size_t compared = windowManager ? rows.size() - 4 : rows.size();
    // A live stream of the 25 pictures over and over, as long as it takes.
    const std::string port = std::to_string(qvtest::FreePort(SOCK_DGRAM));
    const std::string instance = "fit" + std::to_string(getpid()) + (windowManager ? "wm" : "");
    const pid_t player = fork();
    if (player == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
      setenv("QUELLVANE_INSTANCE", instance.c_str(), 1);
      unsetenv("QUELLVANE_VIDEO_DEVICE");
      unsetenv("QUELLVANE_PACING");
      if (!std::freopen("play.log", "w", stdout)) _exit(126);
      dup2(fileno(stdout), 2);
      execl("./quellvane", "quellvane", "/p", port.c_str(), "/if0", nullptr);
      _exit(127);
    }
    ASSERT_GT(player, 0);
    const pid_t sender = fork();
    if (sender == 0) {
      if (!std::freopen((dir + "/send.log").c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), 2);
      execl(QV_WRITER_PROGRAM, "quellvane-writer", "send", (dir + "/s.rvxq").c_str(), "--to",
            ("127.0.0.1:" + port).c_str(), "--loop", "0", "--seconds", "300", nullptr);
      _exit(127);
    }
    ASSERT_GT(sender, 0);
    // Until the screen shows one of the pictures in the rows compared, or 90
    // seconds (the program's start takes long on a busy machine).
    int matched = -1;
    int bestWrong = -1;
    std::string seen = "no window";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (matched < 0 && std::chrono::steady_clock::now() < deadline && waitpid(player, nullptr, WNOHANG) == 0) {
      platform::SleepMs(200);
      const qvtest::XWindowState w = qvtest::FindXWindow("Quellvane");
      if (!w.found || !w.viewable) continue;
      seen = "window " + std::to_string(w.w) + "x" + std::to_string(w.h) + " at " + std::to_string(w.x) + "," +
             std::to_string(w.y);
      const std::vector<uint8_t> screen = qvtest::ReadScreen(0, 0, kW, kH);
      if (screen.size() != size_t(kW) * kH * 3) continue;
      for (size_t f = 0; f < expected.size() && matched < 0; ++f) {
        int wrong = 0;
        for (size_t i = 0; i < compared; ++i) {
          const uint8_t* got = &screen[size_t(rows[i]) * kW * 3];
          const uint8_t* want = &expected[f][i * kW * 3];
          for (int k = 0; k < kW * 3; ++k) wrong += std::abs(int(got[k]) - int(want[k])) > 2;
        }
        if (bestWrong < 0 || wrong < bestWrong) bestWrong = wrong;
        if (wrong == 0) matched = int(f);
      }
    }
    EXPECT_GE(matched, 0) << seen << "; the nearest shown picture differs in " << bestWrong
                          << " samples of the rows compared; see " << dir;
    for (pid_t pid : {sender, player}) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    // The instance's named semaphores outlive the program.
    std::system(("rm -f /dev/shm/sem.quellvane.*." + instance + ".*").c_str());
    desktop.reset();
  }
  if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
}

#endif
