// The decoder end to end with its standby pictures, on-screen text, level
// bars and receive statistics: streams made by quellvane-writer, pictures
// recorded by the YUV4MPEG2 video device and checked against the font's
// bits and the bitmap's colour (no screenshots).
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "../end_to_end/e2e_support.h"
#include "decoder/decoder_core.h"
#include "decoder/media_ports.h"
#include "decoder/osd.h"
#include "decoder/wiring.h"
#include "display_support.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "platform/time.h"

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

namespace {

using display_test::Bt601;
using display_test::Rgb;

constexpr Rgb kStandbyColour{40, 160, 90};

// Whether the text's glyph ink (240) is in luma plane y (width w) with the
// text drawn at (x, y0): each glyph at (x - 1 + 9 i, y0 - 1).
bool HasText(const std::string& frame, int w, const std::string& text, int x, int y0) {
  for (size_t i = 0; i < text.size(); ++i)
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k)
        if (OsdFont[uint8_t(text[i])][r] & (1 << k)) {
          const size_t at = size_t(y0 - 1 + r) * w + size_t(x - 1 + 9 * int(i) + k);
          if (at >= frame.size() || uint8_t(frame[at]) != 240) return false;
        }
  return true;
}

// ---- the decoder in this process, its input live ----

// The real transport plays a writer-made stream file; towards the decoder
// thread the input is live (the text is drawn for live input only), and
// after kLiveFrames pictures it stops sending.
constexpr int kLiveFrames = 25;
int (*g_realNextFrame)(DecoderFrame*) = nullptr;
std::atomic<int> g_videoFrames{0};
uint32_t g_stoppedAt = 0;

int LiveNextFrame(DecoderFrame* f) {
  if (g_videoFrames.load() < kLiveFrames) {
    const int r = g_realNextFrame(f);
    if (f->videoBytes > 0) ++g_videoFrames;
    return r;
  }
  // The stream stopped: nothing arrives.
  platform::SleepMs(5);
  f->videoBytes = f->pcmBytes = f->captionBytes = 0;
  f->ancillaryWords = 0;
  const uint32_t now = platform::TimeGetTime();
  if (g_stoppedAt == 0) g_stoppedAt = now;
  if (now - g_stoppedAt > 2000) {
    EmergencyExit = 16;  // ends playback as the end of a file does
    WakeDecoderUp();
  }
  return 1;
}

class DisplayEndToEnd : public e2e::PlayerFolder {
 protected:
  DisplayEndToEnd() : PlayerFolder("display") {}
};

TEST_F(DisplayEndToEnd, LiveStreamShowsItsTextAndTheStandbyPictureWhenItStops) {
  Write("--pattern moving --frames 60 --size 320x240 --rate 29.97");
  display_test::WriteFile(dir_ + "/qv-hd-bmp.bmp", display_test::SolidBmp(160, 120, kStandbyColour));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  SetSettingsFolderForTest(dir_ + "/");
  initXML();
  SetIntSetting("StandbyDelayTimeSec", 0);  // the standby picture after 300 ms without video
  SetIntSetting("ResW", 320);  // the stream's size, so no restart for a new size comes first
  SetIntSetting("ResH", 240);
  SetIntSetting("InvertFields", 0);  // nor one for the field order of its 240 lines
  setenv("QUELLVANE_VIDEO_DEVICE", ("y4m:" + dir_ + "/out.y4m").c_str(), 1);
  setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
  // Real-time playback: batch decoding (pacing off) records the stream's own
  // pictures only, never the standby picture.
  setenv("QUELLVANE_PACING", "on", 1);
  setenv("QUELLVANE_INSTANCE", Instance().c_str(), 1);
  BindDecoderSubsystems();
  g_realNextFrame = TransportPortInUse.getNextFrame;
  TransportPortInUse.getNextFrame = &LiveNextFrame;
  TransportPortInUse.streamFileOpen = [] { return false; };

  const char* argv[] = {"quellvane", "/file", "s.rvxq", "/timer", "/info", "LINK-TEST"};
  DecoderConsolePlay(6, argv, 2);
  closeXML();
  ASSERT_EQ(chdir(cwd), 0);

  const std::vector<e2e::Video> starts = e2e::SplitY4m(e2e::ReadFile(dir_ + "/out.y4m"));
  ASSERT_FALSE(starts.empty());
  e2e::Video out = starts.back();
  // The device's own black pictures before the decoder's first are left out.
  while (!out.frames.empty() && e2e::IsBlack(out.frames.front(), size_t(320) * 240)) out.frames.erase(out.frames.begin());
  ASSERT_EQ(out.width, 320);
  ASSERT_EQ(out.height, 240);
  ASSERT_GT(out.frames.size(), size_t(kLiveFrames));
  const int standbyLuma = Bt601(kStandbyColour).y - 16;
  auto isStandby = [&](const std::string& f) {
    // Away from the text: the bitmap's colour, darkened, at the output size.
    return std::abs(int(uint8_t(f[size_t(120) * 320 + 300])) - standbyLuma) <= 1 &&
           std::abs(int(uint8_t(f[size_t(239) * 320 + 0])) - standbyLuma) <= 1;
  };
  // Before the first frame is fetched: the standby picture without text.
  EXPECT_TRUE(isStandby(out.frames.front()));
  EXPECT_FALSE(HasText(out.frames.front(), 320, "LINK-TEST", 50, 20));
  // The stream's pictures carry the stream info text, the timer and the size.
  int withText = 0, decodedWithText = 0;
  for (const std::string& f : out.frames)
    if (HasText(f, 320, "LINK-TEST", 50, 20) && HasText(f, 320, "320x240 29.97fps", 50, 240 - 54)) {
      ++withText;
      decodedWithText += !isStandby(f);
    }
  // A busy machine drops pictures in real-time play; a quarter of the stream
  // still shows that the text is drawn on decoded pictures.
  EXPECT_GE(decodedWithText, kLiveFrames / 4);
  // After the stream stopped: the standby picture, text drawn on it.
  const std::string& last = out.frames.back();
  EXPECT_TRUE(isStandby(last));
  EXPECT_TRUE(HasText(last, 320, "LINK-TEST", 50, 20));
  EXPECT_TRUE(HasText(last, 320, "TIME: " + std::to_string(kLiveFrames), 50, 240 - 64));
  EXPECT_GT(withText, decodedWithText);
}

// ---- the program ----

class ProgramDisplay : public e2e::PlayerFolder {
 protected:
  ProgramDisplay() : PlayerFolder("program-display") {}
  // Plays file with the options; the console output is returned.
  std::string Play(const std::string& file, const std::string& options, const std::string& video,
                   const char* pacing = "off") {
    const std::string command = "cd '" + dir_ + "' && QUELLVANE_VIDEO_DEVICE=" + video +
                                " QUELLVANE_AUDIO_DEVICE=none QUELLVANE_PACING=" + pacing + " QUELLVANE_INSTANCE=" + Instance() +
                                " timeout 300 ./quellvane /file " + file + " " + options + " > console.txt 2>&1";
    EXPECT_EQ(e2e::Shell(command), 0) << e2e::ReadFile(dir_ + "/console.txt");
    return e2e::ReadFile(dir_ + "/console.txt");
  }
};

TEST_F(ProgramDisplay, StandbyPictureAtTheStartAndLevelBars) {
  Write("--pattern moving --frames 30 --size 320x240 --rate 25 --audio gsm");
  display_test::WriteFile(dir_ + "/qv-hd-bmp.bmp", display_test::SolidBmp(320, 240, kStandbyColour));
  // In real time: the standby picture fills the wait for the first picture.
  Play("s.rvxq", "/audiolevel", "y4m:out.y4m", "on");
  e2e::Video out = e2e::ReadY4m(dir_ + "/out.y4m");
  // The device's own black pictures before the decoder's first are left out.
  while (!out.frames.empty() && e2e::IsBlack(out.frames.front(), size_t(320) * 240)) out.frames.erase(out.frames.begin());
  ASSERT_GT(out.frames.size(), 10u);
  const std::string& first = out.frames.front();
  EXPECT_NEAR(int(uint8_t(first[size_t(10) * 320 + 300])), Bt601(kStandbyColour).y - 16, 1);
  EXPECT_NEAR(int(uint8_t(first[size_t(320) * 240 + 10 * 160 + 150])), Bt601(kStandbyColour).u, 1);
  // Every picture carries the eight bars: channel i's frame rows at
  // 240 - 190 + 16 i + 1 and + 5, 128 pixels from column 55.
  for (const std::string& f : out.frames)
    for (int i = 0; i < 8; ++i) {
      const int top = 240 - 190 + 16 * i + 1;
      ASSERT_EQ(uint8_t(f[size_t(top) * 320 + 55]), 240) << i;
      ASSERT_EQ(uint8_t(f[size_t(top + 4) * 320 + 55 + 127]), 240) << i;
    }
}

TEST_F(ProgramDisplay, StatisticsReachTheConsoleAndTheLog) {
  Write("--pattern moving --frames 40 --size 320x240 --rate 25 --audio gsm");
  const std::string console = Play("s.rvxq", "/log2", "none");
  const std::string log = e2e::ReadFile(dir_ + "/qvp_log.txt");
  EXPECT_GT(e2e::Count(console, "|320x240-4:2:0|FEC=OFF%|AI="), 0) << console.substr(0, 4000);
  const size_t at = log.rfind("Kbps:");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 4000);
  const std::string line1 = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      line1, testing::internal::RE("^Kbps: *[0-9]+ Video: *[0-9]+ Audio: *[0-9]+ FEC:  0 Ovr: *[0-9]+% L=0,R=0 +[A-Z-]* AVS "
                                   "-?[0-9]+ MJ-1/2=\\([0-9]+/[0-9]+\\)")))
      << line1;
  EXPECT_GT(e2e::Count(log, "320x240 BUF="), 0);
  EXPECT_GT(e2e::Count(log, "-------------------------------if0 delay = -50000.00; name=; provider=; bitrate="), 0);
}

// The status line and the statistics give the picture's size, not the
// rows it is coded in: 640x360 (coded 368 high) and 1920x1080 (1088).
TEST_F(ProgramDisplay, StatisticsGiveThePictureSizeNotTheCodedOne) {
  for (const std::string size : {"640x360", "1920x1080"}) {
    SCOPED_TRACE(size);
    Write("--pattern moving --frames 40 --size " + size + " --rate 25");
    const std::string console = Play("s.rvxq", "/log2", "none");
    const std::string log = e2e::ReadFile(dir_ + "/qvp_log.txt");
    // The last of each (a start before the decoder restarts for the
    // stream's size gives another).
    const size_t line2 = log.rfind(" BUF=");
    ASSERT_NE(line2, std::string::npos) << log.substr(0, 4000);
    const size_t from = log.rfind(' ', line2 - 1) + 1;
    EXPECT_EQ(log.substr(from, line2 - from), size);
    const size_t stats = console.rfind("-4:2:0|FEC=");
    ASSERT_NE(stats, std::string::npos) << console.substr(0, 4000);
    const size_t bar = console.rfind('|', stats) + 1;
    EXPECT_EQ(console.substr(bar, stats - bar), size);
  }
}

}  // namespace

#endif
