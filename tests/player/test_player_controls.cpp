// The player's geometry and its skinned controls, without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "output/audio_output.h"
#include "output/device_selection.h"
#include "output/output_globals.h"
#include "output/pacing_mode.h"
#include "platform/test_hooks.h"
#include "platform/ui/app.h"
#include "platform/volume_mixer.h"
#include "player/player_layout.h"
#include "player/resources.h"
#include "player/riru_controls.h"
#include "player/skin_art.h"
#include "player/torve_mixer.h"

namespace {

using namespace player;
using ui::Point;
using ui::Rect;

TEST(PlayerLayout, EachWindowSize) {
  const struct {
    int stored, index, w, h, windowW, windowH, channelX;
  } sizes[] = {{1, 1, 1280, 720, 1293, 845, 836}, {2, 2, 428, 240, 444, 350, 117}, {3, 3, 320, 180, 337, 290, 46},
               {0, 1, 1280, 720, 1293, 845, 836}, {9, 1, 1280, 720, 1293, 845, 836}, {-2, 1, 1280, 720, 1293, 845, 836}};
  for (const auto& s : sizes) {
    const WindowSize ws = WindowSizeOf(s.stored);
    EXPECT_EQ(ws.index, s.index) << s.stored;
    EXPECT_EQ(ws.videoW, s.w);
    EXPECT_EQ(ws.videoH, s.h);
    EXPECT_EQ(ws.windowW, s.windowW);
    EXPECT_EQ(ws.windowH, s.windowH);
    const Layout l = LayoutFor(s.stored == 0 ? 0 : ws.index, ui::Size{18, 18}, 70, 22);
    EXPECT_EQ(l.channelX, s.channelX) << s.stored;
    EXPECT_EQ(l.channelY, s.h + 76);
    EXPECT_EQ(l.videoFrame, Rect::FromSize(3, 46, s.w, s.h));
    EXPECT_EQ(l.statusStrip, (Rect{3, 30, 3 + s.w, 46}));
    const int R = 3 + s.w, B = 30 + s.h, gap = ws.index == 1 ? 64 : 16;
    EXPECT_EQ(l.close, (Point{R - 18, 6}));
    EXPECT_EQ(l.maximise, (Point{R - 40, 6}));
    EXPECT_EQ(l.minimise, (Point{R - 62, 6}));
    EXPECT_EQ(l.slider, (Point{R - 70 - gap, B + 48}));
    EXPECT_EQ(l.speaker, (Point{R - 70 - 22 - gap - 2, B + 49}));
  }
}

TEST(PlayerLayout, ControlsStayInsideTheirSkin) {
  RegisterPlayerBitmaps();
  for (int s = 1; s <= 3; ++s) {
    const WindowSize ws = WindowSizeOf(s);
    const Layout l = LayoutFor(s, ui::Size{18, 18}, 70, 22);
    const Rect window{0, 0, ws.windowW, ws.windowH};
    // The five channel buttons end left of the speaker, and all stand on the skin.
    CRiruBitmap button, skin;
    ASSERT_TRUE(button.LoadFromResource(ChannelBitmapUp(1)));
    ASSERT_TRUE(skin.LoadFromResource(ws.skinId));
    EXPECT_EQ(skin.Width(), ws.windowW);
    EXPECT_EQ(skin.Height(), ws.windowH);
    const Rect row = Rect::FromSize(l.channelX, l.channelY, 5 * button.Width(), button.Height());
    EXPECT_LT(row.right, l.speaker.x) << "size " << s;
    EXPECT_EQ(row.Intersect(window), row) << "size " << s;
    EXPECT_LE(l.slider.y + 16, ws.windowH);
    // The skin's shape: the corners cut out, the middle kept.
    const ui::Region shape = skin.CreateKeyRegion();
    EXPECT_FALSE(shape.Contains({0, 0}));
    EXPECT_FALSE(shape.Contains({ws.windowW - 1, ws.windowH - 1}));
    EXPECT_TRUE(shape.Contains({ws.windowW / 2, ws.windowH / 2}));
    EXPECT_TRUE(shape.Contains({0, ws.windowH / 2}));
  }
}

// 16:9 on any desktop: bars above and below on a taller one, at the sides
// on a wider one, none within 0.1 of 16:9.
TEST(PlayerLayout, FullScreenLetterbox) {
  EXPECT_EQ(FullScreenVideoRect(Rect{0, 0, 1920, 1200}), (Rect{0, 60, 1920, 1140}));
  EXPECT_EQ(FullScreenVideoRect(Rect{0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(FullScreenVideoRect(Rect{0, 0, 1600, 1200}), (Rect{0, 150, 1600, 1050}));
  EXPECT_EQ(FullScreenVideoRect(Rect{0, 0, 2560, 1080}), (Rect{320, 0, 2240, 1080}));
  EXPECT_EQ(FullScreenVideoRect(Rect{0, 0, 1366, 768}), (Rect{0, 0, 1366, 768}));
}

TEST(PlayerLayout, WindowPlacementOnTheDesktop) {
  const Rect desk{0, 0, 1920, 1200};
  EXPECT_EQ(PlaceOnDesktop({0, 0}, {444, 350}, desk), (Point{0, 1}));
  EXPECT_EQ(PlaceOnDesktop({-50, 3000}, {444, 350}, desk), (Point{0, 850}));
  EXPECT_EQ(PlaceOnDesktop({1800, 20}, {444, 350}, desk), (Point{1476, 20}));
}

TEST(PlayerVolume, SpeakerPicturesAndMixerScale) {
  EXPECT_EQ(SpeakerBitmapFor(0), kBmpSpeakerLow);
  EXPECT_EQ(SpeakerBitmapFor(84), kBmpSpeakerLow);
  EXPECT_EQ(SpeakerBitmapFor(85), kBmpSpeakerMid);
  EXPECT_EQ(SpeakerBitmapFor(169), kBmpSpeakerMid);
  EXPECT_EQ(SpeakerBitmapFor(170), kBmpSpeakerHigh);
  EXPECT_EQ(SpeakerBitmapFor(256), kBmpSpeakerHigh);
  EXPECT_EQ(MixerVolumeToScale(32768, 0, 65535), 127);
  EXPECT_EQ(SpeakerBitmapFor(MixerVolumeToScale(32768, 0, 65535)), kBmpSpeakerMid);
  EXPECT_EQ(MixerVolumeToScale(65535, 0, 65535), 255);
  EXPECT_EQ(MixerVolumeToScale(-3000, -6000, 0), 127);  // a control whose minimum is not 0
  EXPECT_EQ(MixerVolumeToScale(0, -6000, 0), 255);
  EXPECT_EQ(MixerVolumeToScale(5, 0, 0), 0);  // equal bounds: no scale, no division
  EXPECT_EQ(MixerVolumeToScale(99, 0, 87), 255);
}

// A mixer whose value and read result the test sets.
struct FakeMixer : platform::VolumeMixer {
  static long value, minimum, maximum;
  static bool readFails;
  long Minimum() const override { return minimum; }
  long Maximum() const override { return maximum; }
  bool Read(long* v) override {
    *v = value;
    return !readFails;
  }
};
long FakeMixer::value = 32768, FakeMixer::minimum = 0, FakeMixer::maximum = 65535;
bool FakeMixer::readFails = false;

TEST(PlayerVolume, MixerReadsAndTurnsUnusableAfterAFailedRead) {
  platform::SetVolumeMixerFactoryForTest(
      [](platform::VolumeChangeCallback) -> std::unique_ptr<platform::VolumeMixer> { return std::make_unique<FakeMixer>(); });
  CTorveMixer mixer(nullptr, kMixerSpeakers, kMixerLineItself, kMixerVolumeControl);
  ASSERT_TRUE(mixer.Usable());
  EXPECT_EQ(mixer.GetVolume(), 127);
  EXPECT_TRUE(mixer.ApplyVolume(200));  // no audio output: nothing more to do
  FakeMixer::readFails = true;
  EXPECT_EQ(mixer.GetVolume(), 0);
  FakeMixer::readFails = false;
  EXPECT_FALSE(mixer.Usable());  // for good
  EXPECT_EQ(mixer.GetVolume(), 0);
  EXPECT_FALSE(mixer.ApplyVolume(100));

  CTorveMixer other(nullptr, kMixerSpeakers, 7, kMixerVolumeControl);  // another line: none
  EXPECT_FALSE(other.Usable());
  platform::SetVolumeMixerFactoryForTest([](platform::VolumeChangeCallback) -> std::unique_ptr<platform::VolumeMixer> {
    return nullptr;
  });
  CTorveMixer none(nullptr, kMixerSpeakers, kMixerLineItself, kMixerVolumeControl);
  EXPECT_FALSE(none.Usable());
  platform::SetVolumeMixerFactoryForTest(nullptr);
}

// The two fixed volumes reach the audio output only while the mixer is
// usable; a reset leaves a mixer that was never opened.
TEST(PlayerVolume, FixedVolumesAndTheReset) {
  platform::SetVolumeMixerFactoryForTest(
      [](platform::VolumeChangeCallback) -> std::unique_ptr<platform::VolumeMixer> { return std::make_unique<FakeMixer>(); });
  std::unique_ptr<CAudioOutputComponent> audio(MakeDeviceAudio(AudioDeviceFromChoice("none")));
  ASSERT_TRUE(audio);
  CAudioOutputComponent* const before = Out().AudioSubsystem.exchange(audio.get());
  CTorveMixer mixer(nullptr, kMixerSpeakers, kMixerLineItself, kMixerVolumeControl);
  ASSERT_TRUE(mixer.Usable());
  EXPECT_EQ(mixer.Maximum(), 65535);
  EXPECT_TRUE(mixer.ApplyVolume(200));
  EXPECT_EQ(Out().AudioVolume.load(), 200);
  EXPECT_TRUE(mixer.ApplyVolumeOne());
  EXPECT_EQ(Out().AudioVolume.load(), 1);
  EXPECT_TRUE(mixer.ApplyVolumeZero());
  EXPECT_EQ(Out().AudioVolume.load(), 0);
  mixer.ApplyVolume(150);
  mixer.ResetFields();
  EXPECT_FALSE(mixer.Usable());
  EXPECT_EQ(mixer.Minimum(), 0);
  EXPECT_EQ(mixer.Maximum(), 255);
  EXPECT_EQ(mixer.GetVolume(), 0);
  EXPECT_FALSE(mixer.ApplyVolumeOne());
  EXPECT_FALSE(mixer.ApplyVolumeZero());
  EXPECT_EQ(Out().AudioVolume.load(), 150) << "an unusable mixer changes no volume";
  Out().AudioSubsystem.store(before);
  platform::SetVolumeMixerFactoryForTest(nullptr);
}

// Sound sent to a test device has no system volume: no mixer is opened.
TEST(PlayerVolume, NoMixerWhenTheSoundGoesToNoSoundCard) {
  static int opened = 0;
  opened = 0;
  platform::SetVolumeMixerFactoryForTest([](platform::VolumeChangeCallback) -> std::unique_ptr<platform::VolumeMixer> {
    ++opened;
    return std::make_unique<FakeMixer>();
  });
  setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
  CTorveMixer off(nullptr, kMixerSpeakers, kMixerLineItself, kMixerVolumeControl);
  EXPECT_FALSE(off.Usable());
  EXPECT_EQ(opened, 0);
  setenv("QUELLVANE_AUDIO_DEVICE", "alsa", 1);
  CTorveMixer on(nullptr, kMixerSpeakers, kMixerLineItself, kMixerVolumeControl);
  EXPECT_TRUE(on.Usable());
  EXPECT_EQ(opened, 1);
  unsetenv("QUELLVANE_AUDIO_DEVICE");
  platform::SetVolumeMixerFactoryForTest(nullptr);
}

// A status line that meets the other is cut after a whole word.
TEST(PlayerLayout, StatusLineGivesWayAtAWholeWord) {
  // Every character 6 pixels wide.
  const auto measure = [](const std::string& t) { return int(t.size()) * 6; };
  const struct {
    const char* line;
    int width;
    const char* want;
  } cases[] = {
      {"NO INCOMING DATA", 96, "NO INCOMING DATA"},
      {"NO INCOMING DATA, Multicast: 224.1.1.1", 200, "NO INCOMING DATA, Multicast..."},
      {"NO INCOMING DATA, Multicast: 224.1.1.1", 120, "NO INCOMING DATA..."},
      {"NO INCOMING DATA, Multicast: 224.1.1.1", 40, "NO..."},
      // A word is never cut: "Kbps:87..." would read as another number.
      {"Kbps:8734 Video:7900", 72, "Kbps:8734..."},
      {"Kbps:8734 Video:7900", 66, "..."},
      {"BUFFERING", 36, "..."},
      {"BUFFERING", 12, ""},
  };
  for (const auto& c : cases) {
    const std::string fit = FitStatusLine(c.line, c.width, measure);
    EXPECT_EQ(fit, c.want) << c.line << " in " << c.width;
    EXPECT_LE(measure(fit), c.width);
  }
}

// The region a bitmap gives for a key colour, checked pixel by pixel against
// the bitmap: the pixels equal to the key on red, green and blue (or, with
// includeNonKey, all the others), each covered by exactly one rectangle, and
// nothing outside the bitmap.
TEST(SkinnedBitmaps, RegionOfTheKeyPixelsOrOfAllOthers) {
  const ui::Colour grey = ui::Rgb(40, 40, 40);
  // Key pixels at the corners and edges, a hole, a whole key row and column,
  // repeated rows, a key with another top byte and a near miss.
  ui::Bitmap holes(13, 9, grey);
  for (auto [x, y] : {std::pair{0, 0}, {12, 0}, {0, 8}, {12, 8}, {5, 0}, {0, 3}, {12, 6}})
    holes.Set(x, y, ui::kKeyRed);
  for (int y = 1; y <= 2; ++y)
    for (int x = 3; x <= 5; ++x) holes.Set(x, y, ui::kKeyRed);
  for (int x = 0; x < 13; ++x) holes.Set(x, 4, ui::kKeyRed);
  for (int y = 0; y < 9; ++y) holes.Set(9, y, ui::kKeyRed);
  holes.Set(2, 6, ui::kKeyRed | 0xFF000000u);
  holes.Set(3, 6, ui::Rgb(254, 0, 0));
  holes.Set(4, 7, ui::Rgb(255, 0, 1));
  // More runs than one batch of rectangles holds: a checkerboard.
  ui::Bitmap board(90, 50, grey);
  for (int y = 0; y < 50; ++y)
    for (int x = (y & 1); x < 90; x += 2) board.Set(x, y, ui::kKeyRed);
  // Scattered pixels of a green key among red ones.
  const ui::Colour green = ui::Rgb(0, 255, 0);
  ui::Bitmap scattered(37, 23, ui::kKeyRed);
  uint32_t seed = 12345;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      seed = seed * 1103515245u + 12345u;
      if ((seed >> 16) % 3 == 0) scattered.Set(x, y, green);
    }
  const struct {
    int id;
    const ui::Bitmap* bits;
    ui::Colour key;
  } bitmaps[] = {{9201, &holes, ui::kKeyRed}, {9202, &board, ui::kKeyRed}, {9203, &scattered, green},
                 {9204, &holes, ui::Rgb(1, 2, 3)}};
  for (const auto& b : bitmaps) {
    ui::RegisterBitmapResource(b.id, [bits = *b.bits] { return bits; });
    CRiruBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromResource(b.id));
    for (const bool includeNonKey : {false, true}) {
      SCOPED_TRACE("bitmap " + std::to_string(b.id) + (includeNonKey ? ", the other pixels" : ", the key pixels"));
      const ui::Bitmap& bits = *b.bits;
      const auto wanted = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= bits.Width() || y >= bits.Height()) return false;
        return ((bits.At(x, y) & 0xFFFFFF) == (b.key & 0xFFFFFF)) != includeNonKey;
      };
      const ui::Region region = BitmapToRegion(bitmap, b.key, includeNonKey);
      // How often each pixel (and each of a one-pixel frame round the
      // bitmap) is covered; every other pixel a rectangle covers is a stray.
      const int w = bits.Width() + 2, h = bits.Height() + 2;
      std::vector<int> cover(size_t(w) * size_t(h), 0);
      int strays = 0;
      for (const Rect& r : region.Rects())
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x) {
            if (x < -1 || y < -1 || x > bits.Width() || y > bits.Height())
              ++strays;
            else
              ++cover[size_t(y + 1) * size_t(w) + size_t(x + 1)];
          }
      EXPECT_EQ(strays, 0);
      for (int y = -1; y <= bits.Height(); ++y)
        for (int x = -1; x <= bits.Width(); ++x)
          ASSERT_EQ(cover[size_t(y + 1) * size_t(w) + size_t(x + 1)], wanted(x, y) ? 1 : 0)
              << "pixel " << x << "," << y;
      EXPECT_EQ(region.Contains({bits.Width() / 2, 4}), wanted(bits.Width() / 2, 4));
    }
  }
  EXPECT_TRUE(BitmapToRegion(CRiruBitmap(), ui::kKeyRed, true).IsEmpty()) << "no bitmap, no region";
}

// The two lines share a narrow strip: the one that needs at most half of it
// stays whole, else each gets half, cut at whole words.
TEST(PlayerLayout, StatusLinesShareANarrowStrip) {
  const auto measure = [](const std::string& t) { return int(t.size()) * 6; };
  const std::string kbps = "Kbps:8734 Video:7900 Audio:96", buf = "1280x720 BUF=30992K[23632 pkts] J=(5/5)";
  const struct {
    std::string line1, line2;
    int width;
    const char* left;
    const char* right;
  } cases[] = {
      {"BUFFERING", buf, 312, "BUFFERING", "1280x720 BUF=30992K[23632 pkts] J=(5/5)"},
      {"BUFFERING", buf, 280, "BUFFERING", "1280x720 BUF=30992K[23632 pkts]..."},
      // 37%: 320 pixels, 312 between the margins.
      {kbps, buf, 312, "Kbps:8734 Video:7900...", "1280x720..."},
      {kbps, "J=(5/5)", 312, "Kbps:8734 Video:7900 Audio:96", "J=(5/5)"},
      {"", buf, 120, "", "1280x720..."},
  };
  for (const auto& c : cases) {
    const StatusLinePair fit = FitStatusLines(c.line1, c.line2, c.width, 8, measure);
    EXPECT_EQ(fit.left, c.left) << c.line1 << " | " << c.line2 << " in " << c.width;
    EXPECT_EQ(fit.right, c.right) << c.line1 << " | " << c.line2 << " in " << c.width;
    EXPECT_LE(measure(fit.left) + 8 + measure(fit.right), c.width);
  }
}

// A parent that counts the commands and scroll messages of its controls.
struct Parent : ui::Wnd {
  std::vector<int> commands;
  std::vector<int> scrolls;
  bool OnCommand(ui::WParam w, ui::LParam) override {
    commands.push_back(int(w));
    return true;
  }
  void OnHScroll(int code, int pos, ui::Wnd*) override {
    EXPECT_EQ(code, ui::kScrollThumbTrack);
    scrolls.push_back(pos);
  }
};

ui::LParam At(int x, int y) { return ui::PackPoint(Point{x, y}); }

TEST(SkinnedButtons, PushCheckAndRadioStateTables) {
  ui::InitGuiThread();
  RegisterPlayerBitmaps();
  Parent parent;
  ASSERT_TRUE(parent.CreateTopLevel("p", Rect::FromSize(0, 0, 300, 100), 0));

  CRiruButton push;
  ASSERT_TRUE(push.CreateChild(&parent, 10, Rect{}, ui::kStyleVisible));
  push.SetBitmaps(kBmpClose, kBmpClosePressed, kBmpCloseHover);
  EXPECT_EQ(push.GetClientRect(), (Rect{0, 0, 18, 18}));
  EXPECT_EQ(push.GetKind(), CRiruButton::kPush);
  EXPECT_EQ(push.PictureId(), kBmpClose);
  push.SendMessage(ui::kWmMouseMove, 0, At(5, 5));
  EXPECT_EQ(push.PictureId(), kBmpCloseHover);
  push.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(5, 5));
  EXPECT_EQ(push.PictureId(), kBmpClosePressed);
  EXPECT_TRUE(parent.commands.empty());  // a push button sends on release
  push.SendMessage(ui::kWmLButtonUp, 0, At(5, 5));
  EXPECT_EQ(parent.commands, std::vector<int>{10});
  // Pressed inside, moved out, released outside: nothing, and the normal picture.
  push.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(5, 5));
  push.SendMessage(ui::kWmMouseMove, ui::kMouseLeft, At(40, 5));
  push.SendMessage(ui::kWmLButtonUp, 0, At(40, 5));
  EXPECT_EQ(parent.commands.size(), 1u);
  EXPECT_EQ(push.PictureId(), kBmpClose);

  CRiruButton check;
  ASSERT_TRUE(check.CreateChild(&parent, 11, Rect{}, ui::kStyleVisible | ui::ControlStyle(kButtonCheck)));
  check.SetCheckBitmaps(ChannelBitmapChecked(1), ChannelBitmapChecked(1), ChannelBitmapChecked(1), ChannelBitmapUp(1),
                        ChannelBitmapUp(1), ChannelBitmapUp(1));
  EXPECT_EQ(check.GetKind(), CRiruButton::kCheck);
  check.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(3, 3));  // sends on press, flips
  EXPECT_EQ(check.GetState(), CRiruButton::kDown);
  check.SendMessage(ui::kWmLButtonUp, 0, At(3, 3));
  check.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(3, 3));
  EXPECT_EQ(check.GetState(), CRiruButton::kUp);
  EXPECT_EQ(parent.commands, (std::vector<int>{10, 11, 11}));

  CChannelBtn radio;
  ASSERT_TRUE(radio.CreateChild(&parent, kIdChannelButton1 + 1, Rect{}, ui::kStyleVisible | ui::ControlStyle(kButtonRadio)));
  radio.SetCheckBitmaps(ChannelBitmapChecked(2), ChannelBitmapChecked(2), ChannelBitmapChecked(2), ChannelBitmapUp(2),
                        ChannelBitmapUp(2), ChannelBitmapUp(2));
  EXPECT_EQ(radio.GetKind(), CRiruButton::kRadio);
  EXPECT_EQ(radio.PictureId(), ChannelBitmapUp(2));
  radio.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(3, 3));
  EXPECT_EQ(radio.PictureId(), ChannelBitmapChecked(2));
  radio.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(3, 3));  // checked: ignored
  EXPECT_EQ(parent.commands, (std::vector<int>{10, 11, 11, kIdChannelButton1 + 1}));
  // A right click asks for Configure Channel #2 (posted).
  radio.SendMessage(ui::kWmRButtonDown, ui::kMouseRight, At(3, 3));
  ui::PumpMessages(20);
  EXPECT_EQ(parent.commands.back(), kCmdConfigureChannel1 + 1);

  // The picture is drawn over the saved skin: the key colour shows the skin.
  CRiruBitmap skin;
  ASSERT_TRUE(skin.LoadFromResource(kBmpSkinSize1));
  radio.MoveWindow(Rect::FromSize(40, 40, 32, 26));
  radio.SaveBackground(skin);
  const ui::Bitmap& picture = radio.PaintNow();
  EXPECT_EQ(picture.At(0, 0), skin.Bits()->At(40, 40));  // a cut-out corner
  EXPECT_NE(picture.At(16, 13), skin.Bits()->At(56, 53));
}

TEST(SkinnedSlider, ClicksDragAndClamping) {
  ui::InitGuiThread();
  RegisterPlayerBitmaps();
  Parent parent;
  ASSERT_TRUE(parent.CreateTopLevel("p", Rect::FromSize(0, 0, 300, 100), 0));
  CRiruSlider slider;
  ASSERT_TRUE(slider.CreateChild(&parent, kIdVolumeSlider, Rect{}, ui::kStyleVisible));
  slider.SetBitmaps(kBmpSliderTrack, kBmpSliderTrack, kBmpSliderThumb);
  EXPECT_EQ(slider.GetClientRect().Width(), 70);
  slider.MoveWindow(Rect::FromSize(10, 10, 86, 16));  // the width of the example
  slider.SetRange(0, 256);
  int minimum = -1, maximum = -1;
  slider.GetRange(&minimum, &maximum);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 256);
  EXPECT_EQ(slider.GetPos(), 50);
  slider.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(43, 8));
  EXPECT_EQ(slider.GetPos(), 128);
  EXPECT_EQ(parent.scrolls, std::vector<int>{128});
  EXPECT_FALSE(slider.Dragging());
  // On the thumb: dragging follows the mouse until the button comes up.
  slider.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, At(44, 8));
  EXPECT_TRUE(slider.Dragging());
  slider.SendMessage(ui::kWmMouseMove, ui::kMouseLeft, At(86, 8));
  EXPECT_EQ(slider.GetPos(), 256);
  slider.SendMessage(ui::kWmLButtonUp, 0, At(86, 8));
  slider.SendMessage(ui::kWmMouseMove, 0, At(0, 8));
  EXPECT_EQ(slider.GetPos(), 256);
  slider.SetPos(300);
  EXPECT_EQ(slider.GetPos(), 256);
  slider.SetPos(-5);
  EXPECT_EQ(slider.GetPos(), 0);
}

TEST(SkinnedDialog, CloseButtonEndsItAndEnterAndEscapeDoNot) {
  ui::InitGuiThread();
  RegisterPlayerBitmaps();
  struct Probe : CRiruDialog {
    Probe() : CRiruDialog(Template{337, 290, "probe", ui::kStylePopup}, nullptr, kBmpSkinSize3, kBmpSkinSize2, kBmpSkinSize1) {}
    int ended = -1;
    void EndModalLoop(int r) override { ended = r; }
    using CRiruDialog::ApplySizeSkin;
  } d;
  ASSERT_TRUE(d.Create());
  d.SendMessage(ui::kWmKeyDown, ui::kKeyReturn, 0);
  d.SendMessage(ui::kWmKeyDown, ui::kKeyEscape, 0);
  EXPECT_EQ(d.ended, -1);
  EXPECT_EQ(d.SendMessage(ui::kWmNcHitTest, 0, ui::PackPoint(d.ClientToScreen({100, 28}))), ui::kHitCaption);
  EXPECT_EQ(d.SendMessage(ui::kWmNcHitTest, 0, ui::PackPoint(d.ClientToScreen({100, 29}))), ui::kHitClient);
  d.ApplySizeSkin();
  EXPECT_EQ(d.GetClientRect(), (Rect{0, 0, 1293, 845}));
  ASSERT_TRUE(d.WindowRgn().has_value());
  EXPECT_FALSE(d.WindowRgn()->Contains({0, 0}));
  d.SendMessage(ui::kWmCommand, kIdCloseButton);
  EXPECT_EQ(d.ended, ui::kIdOk);
}

}  // namespace
