#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "output/direct_audio.h"
#include "output/direct_video.h"
#include "output/device_audio.h"
#include "output/pacing_mode.h"
#include "output/output_globals.h"
#include "picture/conversions.h"
#include "picture/dispatch.h"
#include "platform/test_hooks.h"
#include "platform/time.h"
#include "platform/x11_video_device.h"
#include "tests/support/virtual_display.h"

namespace {

// A 4:2:0 picture of four flat quadrants (grey, red-ish, green-ish, blue-ish).
struct Quadrants {
  int w, h;
  std::vector<uint8_t> y, u, v;
  Quadrants(int width, int height) : w(width), h(height) {
    y.resize(size_t(w) * h);
    u.resize(size_t(w / 2) * (h / 2));
    v.resize(u.size());
    const uint8_t qy[4] = {128, 82, 145, 41}, qu[4] = {128, 90, 54, 240}, qv[4] = {128, 240, 34, 110};
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        int q = (r >= h / 2) * 2 + (c >= w / 2);
        y[size_t(r) * w + c] = qy[q];
        if (r % 2 == 0 && c % 2 == 0) {
          u[size_t(r / 2) * (w / 2) + c / 2] = qu[q];
          v[size_t(r / 2) * (w / 2) + c / 2] = qv[q];
        }
      }
  }
};

platform::Event tick(false, false);
platform::PeriodicTimer timer;

void EnsureSystemTimer() {
  if (!SystemTimerEvent.load()) {
    SystemTimerEvent = &tick;
    timer.Start(1, &tick);
  }
}

// The screen of this program's virtual X server: wider than 1924 pixels,
// so that the own window of a 1920x1080 frame shows whole.
VirtualDisplay& Display() { return VirtualDisplay::Get("2560x1600x24"); }

// A sharp 4:2:0 picture whose colours convert exactly: luma 16 and 235
// only, chroma 128. 1-pixel columns on the left third, a 1-pixel
// checkerboard in the middle, 2-pixel rows on the right, and a white
// first and last row and column (a picture drawn one pixel off, or
// stretched, differs almost everywhere).
struct Stripes {
  int w, h;
  std::vector<uint8_t> y, u, v;
  Stripes(int width, int height) : w(width), h(height) {
    y.resize(size_t(w) * h);
    u.assign(size_t(w / 2) * (h / 2), 128);
    v.assign(u.size(), 128);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        bool white = c < w / 3 ? c % 2 == 0 : c < 2 * w / 3 ? (r + c) % 2 == 0 : (r / 2) % 2 == 0;
        if (r == 0 || c == 0 || r == h - 1 || c == w - 1) white = true;
        y[size_t(r) * w + c] = white ? 235 : 16;
      }
  }
};

}  // namespace

// The own window's client area is the frame and a border of 2 pixels of
// the window's background: the frame is shown at its size, pixel for pixel
// (the window device draws RGB bitmaps on this server, which offers no
// XVideo), at 1280x720 and at 1920x1080.
TEST(DirectVideo, OwnWindowShowsTheFramePixelForPixelInsideItsBorder) {
  if (!Display().Ok()) GTEST_SKIP() << "Xvfb is not available";
  EnsureSystemTimer();
  Out().VideoWindowHandle = 0;
  Out().OutputStandard = 0;
  for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    CDirectVideo video(1, 0);
    ASSERT_EQ(video.Init(w, h, 0, 0), 0);
    ASSERT_EQ(video.deviceWidth, w);
    ASSERT_EQ(video.deviceHeight, h);
    auto* dev = static_cast<platform::X11VideoDevice*>(video.SurfaceDevice());
    const Stripes pic(w, h);
    // The expected window: the system's own conversion of the picture, at
    // (2, 2) of the background colour.
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    ConversionAt<kSlotYUV420ToDib24>()(pic.y.data(), pic.u.data(), pic.v.data(), bgr.data(), w, h, w, h, w * 3);
    const int cw = w + 4, ch = h + 4;
    auto expected = [&](int x, int y, int k) -> int {
      if (x < 2 || y < 2 || x >= w + 2 || y >= h + 2) return k == 0 ? 5 : k == 1 ? 10 : 15;
      return bgr[(size_t(h - 1 - (y - 2)) * w + size_t(x - 2)) * 3 + size_t(2 - k)];  // bottom-up B, G, R
    };
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(video.PutFrame(pic.y.data(), pic.u.data(), pic.v.data(), w, h, 1000 + 17 * i, 0, nullptr), 0);
    std::string rgb;
    int rw = 0, rh = 0;
    long wrong = -1;
    int firstX = -1, firstY = -1;
    for (int attempt = 0; attempt < 100 && wrong != 0; ++attempt) {
      platform::SleepMs(50);
      dev->Window().ProcessEvents();
      if (!dev->Window().ReadBackRgb(&rgb, &rw, &rh) || rw != cw || rh != ch) continue;
      wrong = 0;
      for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
          for (int k = 0; k < 3; ++k)
            if (std::abs(int(uint8_t(rgb[(size_t(y) * rw + x) * 3 + k])) - expected(x, y, k)) > 2) {
              if (wrong++ == 0) firstX = x, firstY = y;
              break;
            }
    }
    EXPECT_EQ(rw, cw);
    EXPECT_EQ(rh, ch);
    EXPECT_EQ(wrong, 0) << "pixels unlike the frame drawn at (2, 2), the first at (" << firstX << ", " << firstY
                        << ")";
    video.Close();
  }
}

TEST(DirectVideo, NtscPictureInOwnWindowShowsConvertedColours) {
  if (!Display().Ok()) GTEST_SKIP() << "Xvfb is not available";
  EnsureSystemTimer();
  Out().VideoWindowHandle = 0;
  Out().OutputStandard = 0;
  CDirectVideo video(0, 0);
  ASSERT_EQ(video.Init(720, 480, 0, 0), 0);
  // 720 x 486 goes to a 1280 x 720 frame at 59.94 Hz; the own window's
  // client area is 4 pixels larger each way.
  EXPECT_EQ(video.deviceWidth, 1280);
  EXPECT_EQ(video.deviceHeight, 720);
  EXPECT_FLOAT_EQ(video.outputRate, 59.94f);
  auto* dev = static_cast<platform::X11VideoDevice*>(video.SurfaceDevice());
  int cw = 0, ch = 0;
  for (int i = 0; i < 100 && !(cw == 1284 && ch == 724); ++i) {
    dev->Window().ProcessEvents();
    dev->Window().ClientSize(&cw, &ch);
    platform::SleepMs(10);
  }
  EXPECT_EQ(cw, 1284);
  EXPECT_EQ(ch, 724);
  // Xvfb offers no XVideo port: the device fell back to bitmaps for good.
  EXPECT_EQ(video.Format(), platform::SurfaceFormat::BGR24);
  EXPECT_EQ(video.gdiFlag.load(), 1);

  Quadrants pic(1280, 720);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(video.PutFrame(pic.y.data(), pic.u.data(), pic.v.data(), pic.w, pic.h, 1000 + 17 * i, 0, nullptr),
              0);
  // Expected colours: the system's own YUV-to-RGB conversion of one pixel of
  // each quadrant.
  uint8_t expected[4][3];
  for (int q = 0; q < 4; ++q) {
    int r = (q / 2) * (pic.h / 2), c = (q % 2) * (pic.w / 2);
    uint8_t yy[4] = {pic.y[size_t(r) * pic.w + c], pic.y[size_t(r) * pic.w + c], pic.y[size_t(r) * pic.w + c],
                     pic.y[size_t(r) * pic.w + c]};
    uint8_t uu = pic.u[size_t(r / 2) * (pic.w / 2) + c / 2], vv = pic.v[size_t(r / 2) * (pic.w / 2) + c / 2];
    uint8_t bgr[12];
    ConversionAt<kSlotYUV420ToDib24>()(yy, &uu, &vv, bgr, 2, 2, 2, 2, 6);
    expected[q][0] = bgr[2];
    expected[q][1] = bgr[1];
    expected[q][2] = bgr[0];
  }
  std::string rgb;
  int rw = 0, rh = 0;
  bool match = false;
  for (int attempt = 0; attempt < 200 && !match; ++attempt) {
    platform::SleepMs(10);
    ASSERT_TRUE(dev->Window().ReadBackRgb(&rgb, &rw, &rh));
    match = true;
    for (int q = 0; q < 4 && match; ++q) {
      int x = (q % 2) ? rw * 3 / 4 : rw / 4, y = (q / 2) ? rh * 3 / 4 : rh / 4;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&rgb[(size_t(y) * rw + x) * 3]);
      for (int k = 0; k < 3; ++k) match &= std::abs(int(p[k]) - int(expected[q][k])) <= 2;
    }
  }
  EXPECT_TRUE(match) << "the window never showed the picture's colours";
  video.Close();
}

TEST(DirectVideo, HoldKeepsPicturesOffTheWindow) {
  if (!Display().Ok()) GTEST_SKIP() << "Xvfb is not available";
  EnsureSystemTimer();
  Out().VideoWindowHandle = 0;
  CDirectVideo video(1, 0);
  ASSERT_EQ(video.Init(1920, 1080, 1, 0), 0);
  EXPECT_EQ(video.deviceWidth, 1920);
  Out().VideoSubsystem = &video;
  SetVideoHold(1);
  EXPECT_EQ(video.holdFlag.load(), 1);
  SetVideoHold(0);
  EXPECT_EQ(video.holdFlag.load(), 0);
  EXPECT_EQ(ReopenVideoInWindow(0, 1, 0), 0);  // no window: nothing changes
  Out().VideoSubsystem = nullptr;
  EXPECT_EQ(ReopenVideoInWindow(12345, 1, 0), 0);  // no video output
  video.Close();
}

TEST(DirectAudio, DeviceReportRule) {
  Out().XlrDeviceName.clear();
  Out().RcaDeviceName.clear();
  CDirectAudio::RecordAudioDevice("HDA Intel PCH");
  CDirectAudio::RecordAudioDevice("AJA Kona");
  CDirectAudio::RecordAudioDevice("Osprey 260e");
  EXPECT_EQ(Out().RcaDeviceName, "HDA Intel PCH");
  EXPECT_EQ(Out().XlrDeviceName, "");
  CDirectAudio::RecordAudioDevice("Mia 1-2 Virtual Out");
  EXPECT_EQ(Out().XlrDeviceName, "Mia 1-2 Virtual Out");
  CDirectAudio::RecordAudioDevice("USB Audio");
  EXPECT_EQ(Out().RcaDeviceName, "USB Audio");  // the last ordinary card wins
}

// The XLR questions enumerate the cards again each time they are asked.
namespace {
std::vector<std::string> cards;
std::vector<std::string> Cards() { return cards; }
}  // namespace

TEST(DirectAudio, XlrPairsAreLookedUpAnewAmongTheCards) {
  platform::SetSoundCardNamesForTest(&Cards);
  const struct {
    std::vector<std::string> cards;
    bool first, second;
  } rows[] = {
      {{"HDA Intel PCH", "Mia 1-2 Virtual Out"}, true, false},
      {{}, false, false},
      {{"Mia 3-4 Virtual Out"}, false, true},
      {{"Mia 3-4 Virtual Out", "USB Audio", "Mia 1-2 Virtual Out"}, true, true},
      {{"Mia 1-2 Virtual Out "}, false, false},  // the whole name, exactly
      {{"HDA Intel PCH"}, false, false},
  };
  for (const auto& row : rows) {
    cards = row.cards;
    std::string listed;
    for (const std::string& c : row.cards) listed += "[" + c + "]";
    EXPECT_EQ(CDirectAudio::HasXlrDevice(), row.first) << listed;
    EXPECT_EQ(CDirectAudio::HasSecondXlrPair(), row.second) << listed;
  }
  platform::SetSoundCardNamesForTest(nullptr);
}

// Stop, then delete: the output ends its thread and closes its device while
// it is still whole.
TEST(DirectAudio, StopAndDeleteStopsBeforeTheDelete) {
  EnsureSystemTimer();
  static std::vector<std::string> steps;
  struct Probe : CDeviceAudio {
    Probe() : CDeviceAudio(MakeNullAudioDevice()) {}
    ~Probe() override { steps.push_back("delete"); }
    int CloseDevice() override {
      steps.push_back(threadRunning.load() ? "close while running" : "close");
      return CDeviceAudio::CloseDevice();
    }
  };
  steps.clear();
  auto* probe = new Probe;
  ASSERT_EQ(probe->Start(48000, 2), 0);
  StopAndDeleteAudio(probe);
  EXPECT_EQ(steps, (std::vector<std::string>{"close", "delete"}));
  StopAndDeleteAudio(nullptr);
}

TEST(DirectAudio, PlayedBytesReachTheSoundDeviceAndSixChannelsBecomeTwo) {
  EnsureSystemTimer();
  char tmpl[] = "/tmp/qvdevXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string file = dir + "/played.raw";
  std::string config = "pcm.qvtest { type file slave.pcm { type null } file \"" + file + "\" format raw }";
  std::vector<int16_t> pcm(48000 / 5 * 6);  // 200 ms of 6-channel audio
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(int((i * 37) % 20000) - 10000 + (i % 6 == 0));
  {
    CDirectAudio audio("qvtest", config);
    audio.SetThreadless(true);
    ASSERT_EQ(audio.Start(48000, 6), 0);
    EXPECT_EQ(audio.outputChannels, 2);
    std::vector<int16_t> copy(pcm);  // PushAudio may rewrite its samples
    audio.PushAudio(copy.data(), int(copy.size() * 2), 1000);
    for (int i = 0; i < 20; ++i) audio.AudioOutPass();
    audio.Stop();
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.size() % (1280 * 4), 0u);  // whole chunks of 1,280 stereo frames
  // The device received the first two channels of every frame, unchanged at
  // full volume, after whatever silence preceded them.
  std::vector<int16_t> got(bytes.size() / 2);
  std::memcpy(got.data(), bytes.data(), bytes.size());
  size_t start = 0;
  while (start + 1 < got.size() && got[start] == 0 && got[start + 1] == 0) start += 2;
  ASSERT_LT(start, got.size());
  size_t frames = std::min((got.size() - start) / 2, pcm.size() / 6);
  EXPECT_GT(frames, 1000u);
  for (size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(got[start + 2 * f], pcm[6 * f]) << "frame " << f;
    ASSERT_EQ(got[start + 2 * f + 1], pcm[6 * f + 1]) << "frame " << f;
  }
}

// The program's audio output when the environment names no test device (or
// names "alsa"): the sound device on the system's "default", here a
// configuration of the sound library's own that makes "default" a file, so
// the sound that flows can be read back.
TEST(ProgramAudioOutput, WithoutATestDeviceTheSoundDevicePlaysOnTheSystemsDefault) {
  EnsureSystemTimer();
  char tmpl[] = "/tmp/qvdefaultXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::string config;
  const char* savedChoice = std::getenv("QUELLVANE_AUDIO_DEVICE");
  const std::string saved = savedChoice ? savedChoice : "";
  const char* savedPath = std::getenv("ALSA_CONFIG_PATH");
  const std::string savedConfig = savedPath ? savedPath : "";
  for (const char* choice : {"", "alsa"}) {
    SCOPED_TRACE(std::string("QUELLVANE_AUDIO_DEVICE=") + choice);
    const std::string file = dir + "/played" + choice + ".raw";
    // A file of its own each time: the sound library reads its configuration
    // again when the list of files changes.
    config = dir + "/asound" + choice + ".conf";
    {
      std::ofstream c(config);
      c << "pcm.!default {\n type file\n slave.pcm { type null }\n file \"" << file << "\"\n format \"raw\"\n}\n";
    }
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    if (*choice)
      setenv("QUELLVANE_AUDIO_DEVICE", choice, 1);
    else
      unsetenv("QUELLVANE_AUDIO_DEVICE");
    std::vector<int16_t> pcm(48000 / 5 * 2);  // 200 ms of stereo
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(int((i * 53) % 30000) - 15000 + 1);
    {
      std::unique_ptr<CAudioOutputComponent> audio(CreateProgramAudioOutput());
      ASSERT_NE(audio, nullptr);
      CDirectAudio* sound = dynamic_cast<CDirectAudio*>(audio.get());
      ASSERT_NE(sound, nullptr) << "the sound device is chosen";
      sound->SetThreadless(true);
      ASSERT_EQ(sound->Start(48000, 2), 0);
      std::vector<int16_t> copy(pcm);
      ASSERT_EQ(sound->PushAudio(copy.data(), int(copy.size() * 2), 1000), 0);
      for (int i = 0; i < 20; ++i) sound->AudioOutPass();
      sound->Stop();
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0u) << "nothing reached " << file;
    std::vector<int16_t> got(bytes.size() / 2);
    std::memcpy(got.data(), bytes.data(), got.size() * 2);
    size_t start = 0;
    while (start < got.size() && got[start] == 0) ++start;
    ASSERT_LT(start, got.size());
    const size_t n = std::min(got.size() - start, pcm.size());
    EXPECT_GT(n, 2000u);
    EXPECT_TRUE(std::equal(got.begin() + long(start), got.begin() + long(start + n), pcm.begin()))
        << "the pushed sound reached the device unchanged";
  }
  if (savedChoice)
    setenv("QUELLVANE_AUDIO_DEVICE", saved.c_str(), 1);
  else
    unsetenv("QUELLVANE_AUDIO_DEVICE");
  if (savedPath)
    setenv("ALSA_CONFIG_PATH", savedConfig.c_str(), 1);
  else
    unsetenv("ALSA_CONFIG_PATH");
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The sound library's own messages about the missing device go to the log
// file, none to standard error.
TEST(DirectAudio, NoSoundDeviceMeansNoAudioOutput) {
  char tmpl[] = "/tmp/qvnosoundXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::FILE* log = std::fopen((dir + "/log.txt").c_str(), "ab");
  ASSERT_NE(log, nullptr);
  LogFile.store(log);
  LogLevel.store(1);
  std::fflush(stderr);
  const int savedStderr = dup(2);
  const int errFile = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(errFile, 2);
  {
    CDirectAudio audio("qv_no_such_device", "pcm.other { type null }");
    audio.SetThreadless(true);
    EXPECT_EQ(audio.Start(44100, 2), 1);
  }
  std::fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  close(errFile);
  CloseLogFile();
  LogLevel.store(0);
  std::ifstream errIn(dir + "/stderr.txt"), logIn(dir + "/log.txt");
  const std::string errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
  const std::string logText((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ(errText, "");
  EXPECT_NE(logText.find("ALSA lib "), std::string::npos) << logText;
  std::system(("rm -rf " + dir).c_str());
}
