// On-screen text and level bars: the font's layout, the texts, where text
// and bars go in a picture, and that nothing is drawn outside a plane.
#include <cstring>
#include <string>
#include <vector>

#include "decoder/osd.h"
#include "decoder/resolution.h"
#include "decoder/standby.h"
#include "display_support.h"

namespace {

TEST(OsdFont, GlyphBitOrderAndCoverage) {
  const uint8_t a[8] = {0x07, 0x0F, 0x1B, 0x33, 0x7F, 0x63, 0x77, 0x00};
  const uint8_t zero[8] = {0x1C, 0x36, 0x73, 0x6B, 0x67, 0x36, 0x1C, 0x00};
  EXPECT_EQ(std::memcmp(OsdFont['A'], a, 8), 0);
  EXPECT_EQ(std::memcmp(OsdFont['0'], zero, 8), 0);
  // Every character the system prints has ink; the others are empty.
  for (int c = 0; c < 256; ++c) {
    int ink = 0;
    for (int r = 0; r < 8; ++r) ink += OsdFont[c][r] != 0;
    EXPECT_EQ(ink > 0, c >= 33 && c <= 127) << c;
  }
  // Bit 0 is the leftmost column: "A" starts with three pixels on the left.
  std::vector<uint8_t> p(8 * 8, 0);
  DrawGlyph('A', OsdPlane{p.data(), 8, 8, 8}, 0, 0, 200);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 8), std::string("\xC8\xC8\xC8\0\0\0\0\0", 8));
  EXPECT_EQ(p[4 * 8 + 6], 200);  // the bar of the A reaches column 6
  EXPECT_EQ(p[4 * 8 + 7], 0);
}

TEST(OsdText, TitleSizeAndStatusLines) {
  OsdInputs in;
  in.showTimer = true;
  in.frameRate = 25;
  in.videoFrameCount = (3600 + 2) * 25 + 11;  // one hour, two seconds and eleven frames
  in.resW = 720, in.resH = 576;
  EXPECT_EQ(BuildOsdLines(in).title, "TIME: 90061 (01:00:02.11)");
  EXPECT_EQ(BuildOsdLines(in).size, "720x576 25.00fps");
  in.frameRate = 29.97;
  in.videoFrameCount = 1799;  // frames are counted modulo 30 at 29.97
  EXPECT_EQ(BuildOsdLines(in).title, "TIME: 1799 (00:01:00.29)");
  in.showTimer = false;
  EXPECT_EQ(BuildOsdLines(in).title, "Quellvane HDTV Transport");
  in.fix1080i = 1;
  EXPECT_EQ(BuildOsdLines(in).size, "1920x1080i Native:720x576 29.97");
  in.fix1080i = 0, in.fix720p = 1;
  EXPECT_EQ(BuildOsdLines(in).size, "1280x720p Native:720x576 29.97");

  in.autoJitter = true, in.autoJitterSecondsLeft = 7, in.jitter1 = 40, in.jitter2 = 12, in.receiveMbps = 3.44;
  in.currentLatencyMs = 350, in.latencyLimitMs = 1200, in.decoderLatencyMs = 1500, in.autoJitterRestart = true;
  EXPECT_EQ(BuildOsdLines(in).autoJitter, "[7 J1=40 J2=12] MBPS=3.4 DELAYED");
  EXPECT_EQ(BuildOsdLines(in).latency, "[LATENCY C= 350 M=1200 T=1.5 ]");
  in.abn = true, in.abnTimeLeft = 42, in.abnRequestedLatency = 0xFFFF, in.abnBitrate = 900;
  EXPECT_EQ(BuildOsdLines(in).abn, "TIME LEFT:  42");
  in.abnRequestedLatency = 2500;
  EXPECT_EQ(BuildOsdLines(in).abn, "TIME LEFT:  42 REQUESTED LATENCY:2.5 BITRATE900");
}

// A picture of w x h in the 4:2:2 layout, grey, and the step's inputs.
class OsdStep : public ::testing::Test {
 protected:
  void SetUp() override { Make(720, 480); }
  void TearDown() override { CheckFreeBanners(); }
  void Make(int w, int h) {
    Rx().ResW = w, Rx().ResH = h;
    CheckFreeBanners();
    CheckAllocBanners();
    picture_.assign(size_t(w) * h * 2, 100);
    in_ = OsdInputs();
    in_.resW = w, in_.resH = h, in_.layout = 1, in_.firstFetchDone = true;
  }
  // Runs the step; returns the luma plane shown.
  const uint8_t* Run() {
    const size_t luma = size_t(in_.resW) * in_.resH;
    y_ = picture_.data(), u_ = y_ + luma, v_ = u_ + luma / 2;
    stepped_ = OnScreenStep(&y_, &u_, &v_, in_);
    return y_;
  }
  // Whether row y has an ink pixel (240) between columns x0 and x1.
  bool InkInRow(int y, int x0 = 40, int x1 = 400) const {
    for (int x = x0; x < x1 && x < in_.resW; ++x)
      if (y_[size_t(y) * in_.resW + x] == 240) return true;
    return false;
  }
  // The first row at or after `from` with ink, -1 when none.
  int FirstInkRow(int from, int to, int x0 = 40, int x1 = 400) const {
    for (int y = from; y < to; ++y)
      if (InkInRow(y, x0, x1)) return y;
    return -1;
  }
  std::vector<uint8_t> picture_;
  OsdInputs in_;
  const uint8_t *y_ = nullptr, *u_ = nullptr, *v_ = nullptr;
  bool stepped_ = false;
};

TEST_F(OsdStep, TheDecodersPictureStaysUntouched) {
  in_.showTimer = true;
  Run();
  EXPECT_TRUE(stepped_);
  EXPECT_EQ(y_, OsdPicture);
  for (uint8_t b : picture_) ASSERT_EQ(b, 100);
  EXPECT_EQ(u_[0], 100);
  EXPECT_EQ(v_[in_.resW / 2 * in_.resH - 1], 100);
}

TEST_F(OsdStep, LinesGoWhereTheyBelong) {
  in_.showTimer = true;
  in_.metadata[0] = "";  // an empty text takes no line
  in_.metadata[1] = "LOCATION";
  in_.metadata[4] = "PRODUCER";
  Run();
  // Glyph ink spans rows y - 1 .. y + 5 of a text at y.
  EXPECT_EQ(FirstInkRow(0, 100), 19);   // the first metadata text at y = 20
  EXPECT_EQ(FirstInkRow(27, 100), 29);  // the next at y = 30
  EXPECT_EQ(FirstInkRow(37, 400), -1);
  EXPECT_EQ(FirstInkRow(400, 480), 480 - 64 - 1);  // title
  EXPECT_EQ(FirstInkRow(480 - 64 + 7, 480), 480 - 54 - 1);  // size line

  in_.streamInfo = "STREAM INFO";
  Run();
  EXPECT_EQ(FirstInkRow(0, 100), 19);   // the stream info text
  EXPECT_EQ(FirstInkRow(27, 100), 29);  // then the metadata texts
  EXPECT_EQ(FirstInkRow(37, 100), 39);
  EXPECT_EQ(FirstInkRow(47, 400), -1);
}

TEST_F(OsdStep, TextIsTheFontsInkAndShadow) {
  in_.showTimer = true;
  in_.streamInfo = "A";
  Run();
  // Shadow (16) with its top-left at (50, 20), the glyph (240) at (49, 19).
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      const bool ink = OsdFont['A'][r] & (1 << k);
      if (ink) {
        EXPECT_EQ(y_[size_t(19 + r) * 720 + 49 + k], 240) << r << "," << k;
      }
      const bool shadowOnly = (OsdFont['A'][r] & (1 << k)) && !(r + 1 < 8 && (OsdFont['A'][r + 1] & (1 << (k + 1))));
      if (shadowOnly) {
        EXPECT_EQ(y_[size_t(20 + r) * 720 + 50 + k], 16) << r << "," << k;
      }
    }
}

TEST_F(OsdStep, NoTextBeforeTheFirstFetchOrWhileAStreamFilePlays) {
  in_.showTimer = true;
  in_.firstFetchDone = false;
  Run();
  EXPECT_EQ(FirstInkRow(0, 480), -1);
  in_.firstFetchDone = true;
  in_.streamFileOpen = true;
  Run();
  EXPECT_EQ(FirstInkRow(0, 480), -1);
}

TEST_F(OsdStep, BarsAtTheirRowsWithTheLabelBeside) {
  in_.showAudioLevel = true;
  for (int i = 0; i < 8; ++i) in_.levels[i] = 255;
  in_.levels[7] = 128;
  Run();
  EXPECT_EQ(FirstInkRow(0, 280), -1) << "no text with the level bars only";
  auto at = [&](int x, int y) { return int(y_[size_t(y) * 720 + x]); };
  // Channel 7 at y = 480 - 190 + 112 = 402: bar rows 403 to 407 from x = 55.
  for (int x = 55; x < 55 + 128; ++x) {
    EXPECT_EQ(at(x, 402), 100) << x;
    EXPECT_EQ(at(x, 403), 240) << x;
    EXPECT_EQ(at(x, 407), 240) << x;
    EXPECT_EQ(at(x, 408), 100) << x;
  }
  EXPECT_EQ(at(55 + 128, 403), 100);
  // Level 128: 64 of the 128 pixels filled, the ends drawn as the frame.
  for (int row = 404; row <= 406; ++row) {
    EXPECT_EQ(at(55, row), 240);
    for (int x = 56; x < 55 + 64; ++x) EXPECT_EQ(at(x, row), 120) << x;
    for (int x = 55 + 64; x < 55 + 127; ++x) EXPECT_EQ(at(x, row), 0) << x;
    EXPECT_EQ(at(55 + 127, row), 240);
  }
  // Level 255 fills 127 of the 128 pixels (channel 0 at y = 290).
  int filled = 0;
  for (int x = 55; x < 55 + 128; ++x) filled += at(x, 292) == 120;
  EXPECT_EQ(filled, 126);  // 127, the first one drawn over by the frame
  EXPECT_EQ(at(55 + 126, 292), 120);
  // The label "8" with its shadow at (47, 402) and its ink at (46, 401).
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k)
      if (OsdFont['8'][r] & (1 << k)) {
        EXPECT_EQ(at(46 + k, 401 + r), 240) << r << "," << k;
      }
  // Chroma of channel 7 on row 406 from column 27: V shades up the filled
  // half (g = 32 of n = 64), U stays neutral.
  const uint8_t* u = u_ + size_t(406) * 360 + 27;
  const uint8_t* v = v_ + size_t(406) * 360 + 27;
  for (int j = 0; j < 64; ++j) {
    EXPECT_EQ(u[j], 128);
    EXPECT_EQ(v[j], j < 32 ? j * 255 / 64 : 128) << j;
  }
}

TEST_F(OsdStep, ChromaRowOfTheBarsIn420) {
  in_.layout = 0;
  in_.showAudioLevel = true;
  in_.levels[0] = 255;
  const size_t luma = 720 * 480;
  y_ = picture_.data(), u_ = y_ + luma, v_ = u_ + luma / 4;
  OnScreenStep(&y_, &u_, &v_, in_);
  // Channel 0 at y = 290: chroma row (290 + 2) / 2 = 146 of the 4:2:0 planes.
  const uint8_t* v = v_ + size_t(146) * 360 + 27;
  EXPECT_EQ(v[10], 10 * 255 / 64);
  EXPECT_EQ(v_[size_t(145) * 360 + 27 + 10], 100);
}

TEST_F(OsdStep, AbnBlanksTheLumaButForTextAndBars) {
  in_.abn = true;
  in_.abnTimeLeft = 5;
  in_.abnRequestedLatency = 0xFFFF;
  Run();
  int zero = 0;
  for (size_t i = 0; i < size_t(720) * 480; ++i) {
    const int p = y_[i];
    ASSERT_TRUE(p == 0 || p == 16 || p == 120 || p == 240) << i << ": " << p;
    zero += p == 0;
  }
  EXPECT_GT(zero, 720 * 400);
  EXPECT_NE(FirstInkRow(20, 100), -1);  // "ABN IS IN PROGRESS"
}

TEST_F(OsdStep, SmallPicturesGetLessOrNothing) {
  Make(200, 140);  // narrower than 240: text, no bars
  in_.showTimer = in_.showAudioLevel = true;
  Run();
  EXPECT_TRUE(stepped_);
  EXPECT_NE(FirstInkRow(0, 140, 0, 200), -1);
  Make(320, 120);  // at most 128 lines: bars only (those whose rows fit)
  in_.showTimer = in_.showAudioLevel = true;
  Run();
  EXPECT_FALSE(InkInRow(120 - 64 - 1, 50, 320)) << "no title";
  EXPECT_TRUE(InkInRow(120 - 190 + 16 * 7 + 1, 55, 100)) << "channel 7's bar";
  EXPECT_EQ(FirstInkRow(0, 120, 0, 320), 9) << "channels 0 to 4 would start above the picture";
  Make(50, 300);  // 50 columns: nothing at all
  in_.showTimer = true;
  Run();
  EXPECT_FALSE(stepped_);
}

TEST(OsdClipping, GlyphsStopAtThePlanesEdges) {
  // A plane in a buffer of exactly its size: anything drawn outside it is
  // caught by the address sanitizer, and nothing wraps into the next row.
  const int w = 64, h = 16;
  std::vector<uint8_t> plane(size_t(w) * h, 0);
  const OsdPlane p{plane.data(), w, h, w};
  DrawText("A LONG STREAM INFO TEXT", p, 50, 12);
  DrawText("EDGE", p, -30, -5);
  for (int y = 0; y < h; ++y)
    for (int x = 9; x < 40; ++x) EXPECT_EQ(plane[size_t(y) * w + x], 0) << x << "," << y;
  EXPECT_EQ(plane[size_t(11) * w + 49], 240);  // the first glyph starts inside
  DrawTextTall("XYZ", p, 58, 10);
  DrawTextBlended("XYZ", p, 60, 14, 16);
  DrawGlyphBlocks('W', p, 50, 8);
  DrawTextRightAligned("ABC", p, 2, 3);
  SUCCEED();
}

TEST(OsdClipping, BarsNeedTheirRowsInsideThePicture) {
  const int w = 320, h = 150;  // the bars would start above the picture
  std::vector<uint8_t> picture(size_t(w) * h * 2, 100);
  DrawAudioLevelBar(0, 255, picture.data(), 55, h - 190, w, h, 1);
  for (uint8_t b : picture) ASSERT_EQ(b, 100);
}

TEST(OsdFamily, TallBlendedRightAlignedBlocksAndPacked) {
  const int w = 64, h = 32;
  std::vector<uint8_t> plane(size_t(w) * h, 100);
  const OsdPlane p{plane.data(), w, h, w};
  DrawGlyphTall('A', p, 0, 0, 200);
  EXPECT_EQ(plane[0], 200);
  EXPECT_EQ(plane[w], 200);  // row 0 of the glyph on rows 0 and 1
  EXPECT_EQ(plane[3 * w + 3], 200);  // glyph row 1 ("####") on rows 2 and 3
  EXPECT_EQ(plane[4 * w + 2], 100);  // glyph row 2 ("##.##") leaves column 2

  std::fill(plane.begin(), plane.end(), 100);
  BlendGlyph('A', p, 0, 0, 240, 8);
  EXPECT_EQ(plane[0], (8 * 100 + 8 * 240) >> 4);
  std::fill(plane.begin(), plane.end(), 100);
  DrawTextBlended("A", p, 10, 10, 40);  // opacity above 16 counts as 16
  EXPECT_EQ(plane[size_t(9) * w + 9], 240);
  std::fill(plane.begin(), plane.end(), 100);
  DrawTextBlended("A", p, 10, 10, -1);
  for (uint8_t b : plane) ASSERT_EQ(b, 100);

  std::fill(plane.begin(), plane.end(), 100);
  DrawTextRightAligned("0A", p, 40, 10);  // the last character at (40, 10)
  EXPECT_EQ(plane[size_t(9) * w + 39], 255);   // "A" row 0, column 0
  EXPECT_EQ(plane[size_t(9) * w + 31 + 2], 255);  // "0" row 0, column 2, 9 pixels to the left

  std::fill(plane.begin(), plane.end(), 0);
  DrawGlyphBlocks('A', p, 0, 0);
  EXPECT_EQ(plane[7 * w + 15], 255);  // ink pixel (0, 0) as a 16 x 8 block
  EXPECT_EQ(plane[16 * w + 32], 0);    // glyph row 2 ("##.##"): column 2 blank
  EXPECT_EQ(plane[16 * w + 48], 255);  // column 3 ink at x 48..63

  std::vector<uint8_t> packed(size_t(16) * 20 * 2, 7);
  const OsdPackedPicture q{packed.data(), 16, 20, 32};
  DrawGlyphUYVY('A', q, 0, 0, 235);
  EXPECT_EQ(packed[1], 235);       // luma of pixel 0 (U Y V Y)
  EXPECT_EQ(packed[32 + 1], 235);  // the row doubled
  EXPECT_EQ(packed[0], 128);       // chroma of the cell
  EXPECT_EQ(packed[2], 128);
  EXPECT_EQ(packed[3 * 2 + 1], 7);  // pixel 3 of glyph row 0 is not ink
  EXPECT_EQ(packed[8 * 2], 7);      // beyond the cell
  DrawTextUYVYRightAligned("AB", q, 40, 40);  // wholly outside: nothing
  DrawTextUYVY("AB", q, 10, 10);
}

}  // namespace
