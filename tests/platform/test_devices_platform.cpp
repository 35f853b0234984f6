// The X11 window and the ALSA playback layer, on a virtual X server and on an
// ALSA file device: no display or sound card is needed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa_pcm.h"
#include "platform/sync.h"
#include "platform/x11_display.h"
#include "platform/x11_errors.h"
#include "tests/support/test_needs.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_server.h"

using namespace platform;

namespace {

std::vector<uint8_t> Bgr24BottomUp(int w, int h, int pitch) {
  // Left half red, right half blue; top quarter green stripe.
  std::vector<uint8_t> bits(size_t(pitch) * h, 0);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &bits[size_t(h - 1 - y) * pitch];
    for (int x = 0; x < w; ++x) {
      uint8_t b = 0, g = 0, r = 0;
      if (y < h / 4)
        g = 200;
      else if (x < w / 2)
        r = 220;
      else
        b = 180;
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
  return bits;
}

}  // namespace

TEST(ScaleBgr24, NearestSampleWithCentresAligned) {
  const int w = 4, h = 2, pitch = 12;
  auto bits = Bgr24BottomUp(w, h, pitch);
  std::vector<uint8_t> out(8 * 4 * 4);
  ScaleBgr24ToBgrx(bits.data(), w, h, pitch, out.data(), 8, 4, 32);
  // Top row of the output comes from the top picture row (green stripe? no:
  // h/4 == 0 rows, so the top row is red on the left and blue on the right).
  EXPECT_EQ(out[2], 220);            // x=0: red
  EXPECT_EQ(out[4 * 7 + 0], 180);    // x=7: blue
  EXPECT_EQ(out[3 * 32 + 2], 220);   // bottom-left red
}

TEST(X11VideoWindow, OwnWindowShowsAScaledBitmap) {
  if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "Xvfb is not available";
  X11VideoWindow win;
  ASSERT_TRUE(win.Open(0, "Quellvane", 0x0F0A05, 200, 200));
  win.Show();
  win.ResizeClient(324, 244);
  int cw = 0, ch = 0;
  for (int i = 0; i < 50; ++i) {
    win.ProcessEvents();
    win.ClientSize(&cw, &ch);
    if (cw == 324 && ch == 244) break;
    SleepMs(10);
  }
  ASSERT_EQ(cw, 324);
  ASSERT_EQ(ch, 244);
  const int w = 160, h = 120, pitch = 480;
  auto bits = Bgr24BottomUp(w, h, pitch);
  ASSERT_TRUE(win.PresentBgr24(bits.data(), w, h, pitch));
  std::string rgb;
  int rw, rh;
  ASSERT_TRUE(win.ReadBackRgb(&rgb, &rw, &rh));
  ASSERT_EQ(rw, 324);
  auto px = [&](int x, int y) {
    const char* p = &rgb[(size_t(y) * rw + x) * 3];
    return std::vector<int>{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
  };
  EXPECT_EQ(px(10, 5), (std::vector<int>{0, 200, 0}));     // green stripe at the top
  EXPECT_EQ(px(10, 200), (std::vector<int>{220, 0, 0}));   // red, left
  EXPECT_EQ(px(300, 200), (std::vector<int>{0, 0, 180}));  // blue, right
}

TEST(X11VideoWindow, ForeignWindowIsDrawnIntoAndNotDestroyed) {
  if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "Xvfb is not available";
  X11VideoWindow host;
  ASSERT_TRUE(host.Open(0, "host", 0, 100, 80));
  host.Show();
  {
    X11VideoWindow guest;
    ASSERT_TRUE(guest.Open(host.WindowId(), nullptr, 0, 0, 0));
    EXPECT_FALSE(guest.OwnWindow());
    auto bits = Bgr24BottomUp(50, 40, 150);
    EXPECT_TRUE(guest.PresentBgr24(bits.data(), 50, 40, 150));
  }
  int cw, ch;
  EXPECT_TRUE(host.ClientSize(&cw, &ch));  // still there after the guest closed
  EXPECT_EQ(cw, 100);
}

// The window drawn into is destroyed by its owner (the player leaving full
// screen) while pictures still come: they are lost, and the process goes on
// (an X error would otherwise end it in Xlib's default handler).
TEST(X11VideoWindow, DrawingIntoAForeignWindowThatIsGoneLosesOnlyThePicture) {
  if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "Xvfb is not available";
  auto host = std::make_unique<X11VideoWindow>();
  ASSERT_TRUE(host->Open(0, "gone-while-drawn", 0, 100, 80));
  host->Show();
  X11VideoWindow guest;
  ASSERT_TRUE(guest.Open(host->WindowId(), nullptr, 0, 0, 0));
  auto bits = Bgr24BottomUp(50, 40, 150);
  ASSERT_TRUE(guest.PresentBgr24(bits.data(), 50, 40, 150));
  host.reset();  // destroys the window
  EXPECT_FALSE(guest.PresentBgr24(bits.data(), 50, 40, 150));
  EXPECT_FALSE(guest.PresentBgr24(bits.data(), 50, 40, 150));
  guest.Close();
  // Errors of other connections still reach their own checks.
  X11VideoWindow late;
  EXPECT_FALSE(late.Open(0x7fffff, nullptr, 0, 0, 0));
}

// The X server goes away under two connections (a window of its own and
// one drawn into): nothing ends the process (Xlib's own handling would end
// it at once, with every other thread still running); the program's
// handler hears of it once, with the display's name, and every later call
// on them fails until they are closed.
TEST(X11VideoWindow, AServerThatGoesAwayEndsNothingAndIsToldOnce) {
  if (!qvtest::ExpectNeedDeclared("x11", "an X server")) return;
  qvtest::XServer server;
  ASSERT_TRUE(server.Ok());
  const char* before = std::getenv("DISPLAY");
  const std::string display = before ? before : "";
  setenv("DISPLAY", server.Name().c_str(), 1);
  static std::atomic<int> told{0};
  static std::string toldName;
  x11::SetDisplayLostHandler([](const char* name) {
    toldName = name;
    ++told;
  });
  // Kept on the heap: after a failure below they are left to the thread
  // that still waits in them.
  auto ownWindow = std::make_unique<X11VideoWindow>(), guestWindow = std::make_unique<X11VideoWindow>();
  X11VideoWindow& own = *ownWindow;
  X11VideoWindow& guest = *guestWindow;
  ASSERT_TRUE(own.Open(0, "lost", 0, 100, 80));
  own.Show();
  ASSERT_TRUE(guest.Open(own.WindowId(), nullptr, 0, 0, 0));
  auto bits = Bgr24BottomUp(50, 40, 150);
  ASSERT_TRUE(own.PresentBgr24(bits.data(), 50, 40, 150));
  ASSERT_TRUE(guest.PresentBgr24(bits.data(), 50, 40, 150));
  EXPECT_FALSE(x11::DisplayLost());
  server.End();
  // The loss is met on one thread (as the video thread meets it); another
  // then goes on with the same connections and closes them (as the decoder
  // thread closes the video device), watched here for 10 seconds.
  // The first stays until the end (a thread that ended could pass its
  // identity on to the next one made).
  std::atomic<bool> met{false}, done{false};
  std::thread meets([&] {
    EXPECT_FALSE(own.PresentBgr24(bits.data(), 50, 40, 150));
    EXPECT_FALSE(guest.PresentBgr24(bits.data(), 50, 40, 150));
    met = true;
    while (!done) SleepMs(10);
  });
  while (!met) SleepMs(10);
  auto closed = std::make_shared<std::atomic<bool>>(false);
  std::thread rest([&, closed] {
    for (int k = 0; k < 3; ++k) {
      EXPECT_FALSE(own.PresentBgr24(bits.data(), 50, 40, 150));
      EXPECT_FALSE(guest.PresentBgr24(bits.data(), 50, 40, 150));
      int w = 0, h = 0;
      EXPECT_FALSE(own.ClientSize(&w, &h));
      EXPECT_FALSE(own.ProcessEvents());
    }
    guest.Close();
    own.Close();
    *closed = true;
  });
  for (int waited = 0; waited < 10000 && !*closed; waited += 10) SleepMs(10);
  done = true;
  meets.join();
  if (!*closed) {
    // Waiting forever for the lock Xlib keeps for the thread that met the
    // loss: the test fails here, and the process ends without the thread.
    rest.detach();
    ownWindow.release();
    guestWindow.release();
    FAIL() << "the connections wait forever after the loss met on another thread";
  }
  rest.join();
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(toldName, server.Name());
  std::string name;
  EXPECT_TRUE(x11::DisplayLost(&name));
  EXPECT_EQ(name, server.Name());
  // A connection made afterwards finds no server, or the server of another
  // test that took the display number since: either way it neither hangs
  // nor ends the process.
  X11VideoWindow late;
  if (late.Open(0, "late", 0, 100, 80)) late.Close();
  x11::SetDisplayLostHandler(nullptr);
  if (before)
    setenv("DISPLAY", display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

// Another program's window is read while it may be hidden, made again or
// gone: each read fails and says so, and the reader's process goes on (an X
// error would otherwise end it in Xlib's default handler).
TEST(X11VideoWindow, ReadingAWindowThatIsHiddenOrGoneFails) {
  if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "Xvfb is not available";
  auto host = std::make_unique<X11VideoWindow>();
  ASSERT_TRUE(host->Open(0, "hidden-or-gone", 0x102030, 64, 48));
  const unsigned long id = host->WindowId();
  X11VideoWindow guest;
  ASSERT_TRUE(guest.Open(id, nullptr, 0, 0, 0));
  std::string rgb;
  int w = 0, h = 0;
  EXPECT_FALSE(guest.ReadBackRgb(&rgb, &w, &h)) << "an unmapped window has no contents to read";
  host->Show();
  ASSERT_TRUE(guest.ReadBackRgb(&rgb, &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(uint8_t(rgb[0]), 0x10);
  host.reset();  // destroys the window
  EXPECT_FALSE(guest.ReadBackRgb(&rgb, &w, &h));
  X11VideoWindow late;
  EXPECT_FALSE(late.Open(id, nullptr, 0, 0, 0));
  EXPECT_EQ(X11VideoWindow::FindWindowByName("hidden-or-gone"), 0u);
}

TEST(X11VideoWindow, XvSupportIsReportedConsistently) {
  if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "Xvfb is not available";
  X11VideoWindow win;
  ASSERT_TRUE(win.Open(0, "xv", 0, 64, 64));
  XvSupport xv = win.QueryXvSupport();
  // A virtual server usually offers no image port; then no image can be made.
  if (!xv.yuy2) {
    EXPECT_FALSE(win.CreateXvImage(XvLayout::YUY2, 64, 64));
  }
  if (!xv.i420) {
    EXPECT_FALSE(win.CreateXvImage(XvLayout::I420, 64, 64));
  }
}

namespace {
std::string AlsaFileConfig(const std::string& path) {
  return "pcm.qvtest { type file slave.pcm { type null } file \"" + path + "\" format raw }";
}
}  // namespace

TEST(AlsaPcm, WrittenChunksReachTheDeviceUnchanged) {
  char tmpl[] = "/tmp/qvalsaXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string file = dir + "/out.raw";
  AlsaPcm pcm;
  std::string error;
  ASSERT_TRUE(pcm.Open("qvtest", 48000, 2, 1280, 4, AlsaFileConfig(file), &error)) << error;
  EXPECT_EQ(pcm.Channels(), 2u);
  EXPECT_EQ(pcm.QueuedFrames(), 0);
  std::vector<int16_t> chunk(1280 * 2);
  std::vector<int16_t> all;
  for (int c = 0; c < 6; ++c) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = int16_t(c * 1000 + int(i % 997) - 400);
    ASSERT_EQ(pcm.Write(chunk.data(), 1280), 1280);
    all.insert(all.end(), chunk.begin(), chunk.end());
    long q = pcm.QueuedFrames();
    EXPECT_GE(q, 0);
    EXPECT_LE(q, long(pcm.BufferFrames()));
  }
  pcm.Close();
  std::ifstream in(file, std::ios::binary);
  std::vector<char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), all.size() * 2);
  EXPECT_EQ(0, memcmp(got.data(), all.data(), got.size()));
}

TEST(AlsaPcm, UnknownDeviceFailsWithAReason) {
  AlsaPcm pcm;
  std::string error;
  EXPECT_FALSE(pcm.Open("qv_no_such_device", 44100, 2, 1280, 4, "pcm.other { type null }", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(pcm.IsOpen());
}

#include "platform/alsa_audio_device.h"
#include "platform/x11_video_device.h"

TEST(X11VideoDevice, SurfaceChoiceFollowsWhatTheServerOffers) {
  if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "Xvfb is not available";
  // A server without XVideo: only the bitmap surface opens.
  X11VideoDevice dev(XvSupport{false, false, false});
  ASSERT_EQ(dev.Open(0, 64, 48, SurfaceFormat::BGR24), 0);
  EXPECT_NE(dev.Open(0, 64, 48, SurfaceFormat::I420), 0);
  EXPECT_NE(dev.Open(0, 64, 48, SurfaceFormat::YUY2), 0);
  // A bitmap surface shows what was written into it.
  ASSERT_EQ(dev.Open(0, 64, 48, SurfaceFormat::BGR24), 0);
  dev.ResizeClient(64, 48);
  int pitch = 0;
  uint8_t* bits = dev.Lock(&pitch);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(pitch, 192);
  for (int i = 0; i < pitch * 48; i += 3) {
    bits[i] = 30;       // B
    bits[i + 1] = 60;   // G
    bits[i + 2] = 90;   // R
  }
  dev.Unlock();
  EXPECT_EQ(dev.Present(), 0);
  std::string rgb;
  int w, h;
  ASSERT_TRUE(dev.Window().ReadBackRgb(&rgb, &w, &h));
  EXPECT_EQ(uint8_t(rgb[0]), 90);
  EXPECT_EQ(uint8_t(rgb[1]), 60);
  EXPECT_EQ(uint8_t(rgb[2]), 30);
}

TEST(AlsaAudioDevice, QueuedBytesComeFromTheDeviceDelay) {
  char tmpl[] = "/tmp/qvalsaXXXXXX";
  std::string dir = mkdtemp(tmpl);
  AlsaAudioDevice dev("qvtest", AlsaFileConfig(dir + "/a.raw"));
  ASSERT_EQ(dev.Open(44100, 2, 1280), 0) << dev.LastError();
  EXPECT_EQ(dev.QueuedBytes(), 0);  // nothing written yet
  std::vector<int16_t> chunk(1280 * 2, 100);
  ASSERT_EQ(dev.WriteChunk(chunk.data(), int(chunk.size() * 2)), 0);
  int q = dev.QueuedBytes();
  EXPECT_GE(q, 0);
  EXPECT_LE(q, 4 * 1280 * 4);
  EXPECT_EQ(q % 4, 0);  // whole frames
  dev.WaitTick();
  // Reopen with a new format gives a fresh, empty buffer.
  ASSERT_EQ(dev.Reopen(48000, 1, 1280), 0);
  EXPECT_EQ(dev.QueuedBytes(), 0);
  dev.Close();
}
