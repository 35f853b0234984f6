/*
 * Plain arithmetic on sizes, rectangles and text: nothing here needs a window or keeps state, and
 * text widths come in through a callback. LayoutFor takes the entry of WindowSizeOf and hangs the
 * title buttons, the slider and the speaker from the right edge of the video area. FitStatusLines
 * shares out the room between two texts and leaves the cutting to FitStatusLine.
 */
#include "player/player_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/resources.h"

namespace player {

int NormaliseWindowSize(int stored) { return stored >= 1 && stored <= 3 ? stored : 1; }

WindowSize WindowSizeOf(int index) {
  switch (NormaliseWindowSize(index)) {
    case 2:
      return WindowSize{2, 428, 240, kBmpSkinSize2, 444, 350};
    case 3:
      return WindowSize{3, 320, 180, kBmpSkinSize3, 337, 290};
    default:
      return WindowSize{1, 1280, 720, kBmpSkinSize1, 1293, 845};
  }
}

// Truncation is toward zero, which matters at size 2: 428 - 443.92 gives -15, and 132 more makes
// 117. Size 1 gives 836, size 3 gives 88 - 42 = 46.
int ChannelRowX(int s, int videoW) {
  const int base = s == 3 ? videoW - 232 : int(std::trunc(videoW - 443.92));
  return base + (s == 2 ? 132 : s == 3 ? -42 : 0);
}

Layout LayoutFor(int s, ui::Size titleButton, int sliderWidth, int speakerWidth) {
  if (s == 0) s = 1;
  const WindowSize size = WindowSizeOf(s);
  const int W = size.videoW, H = size.videoH;
  Layout l;
  l.videoRect = ui::Rect{kVideoLeft, kVideoTop, kVideoLeft + W, kVideoTop + H};
  const int R = l.videoRect.right, B = l.videoRect.bottom;
  // The frame keeps the full height H below the strip, so it ends 16 pixels under videoRect.
  l.videoFrame = ui::Rect::FromSize(kVideoLeft, kVideoTop + kStatusStripHeight, W, H);
  l.statusStrip = ui::Rect{kVideoLeft, kVideoTop, R, kVideoTop + kStatusStripHeight};
  const int bw = titleButton.cx, bh = titleButton.cy;
  const int ty = (kVideoTop - bh) / 2;
  l.close = ui::Point{R - bw, ty};
  l.maximise = ui::Point{R - 2 * bw - 4, ty};
  l.minimise = ui::Point{R - 3 * bw - 8, ty};
  l.channelX = ChannelRowX(s, W);
  l.channelY = H + 76;
  const int sliderGap = s == 1 ? 64 : 16;
  l.slider = ui::Point{R - sliderWidth - sliderGap, B + 48};
  l.speaker = ui::Point{R - sliderWidth - speakerWidth - sliderGap - 2, B + 49};
  return l;
}

// A 1920x1200 desktop has the ratio 1.6, so the box is 1080 high and runs from 60 to 1140. An
// empty height returns the desktop unchanged, before any division by it.
ui::Rect FullScreenVideoRect(const ui::Rect& d) {
  const double ratio = 16.0 / 9.0;
  const int w = d.Width(), h = d.Height();
  ui::Rect r = d;
  if (h <= 0 || std::fabs(double(w) / h - ratio) <= 0.1) return r;
  if (double(w) / h < ratio) {
    const int g = int(std::trunc(w / ratio + 0.5));
    r.top = d.top + (h - g + 1) / 2;
    r.bottom = r.top + g;
  } else {
    const int g = int(std::trunc(h * ratio + 0.5));
    r.left = d.left + (w - g + 1) / 2;
    r.right = r.left + g;
  }
  return r;
}

ui::Point PlaceOnDesktop(ui::Point p, ui::Size window, const ui::Rect& desktop) {
  // The right and bottom limits are applied last and so win when the window is larger than the
  // desktop: 1293 pixels on a 1280 wide desktop give x = -13.
  p.x = std::min(std::max(p.x, desktop.left), desktop.right - window.cx);
  p.y = std::min(std::max(p.y, desktop.top), desktop.bottom - window.cy);
  if (p.x + p.y == 0) p.y = 1;
  return p;
}

// The limits split 0 to 255 into thirds: 84 is still low, 85 is mid, 170 is high.
int SpeakerBitmapFor(int position) {
  if (position < 85) return kBmpSpeakerLow;
  if (position < 170) return kBmpSpeakerMid;
  return kBmpSpeakerHigh;
}

int MixerVolumeToScale(long value, long minimum, long maximum) {
  // A control whose bounds are equal has no scale.
  if (maximum <= minimum) return 0;
  // Out-of-range values are clamped first, so the result stays within 0 to 255; on a scale of 0 to
  // 65535, 32768 gives 127.
  const long long v = std::clamp<long long>(value, minimum, maximum);
  return int((v - minimum) * 255 / (maximum - minimum));
}

std::string FitStatusLine(const std::string& line, int width, const std::function<int(const std::string&)>& measure) {
  if (measure(line) <= width) return line;
  const std::string ellipsis = "...";
  // The line up to `end`, without the blanks and separators before the cut.
  const auto cutAt = [&](size_t end) {
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == ',' || line[end - 1] == ':')) --end;
    return line.substr(0, end) + ellipsis;
  };
  // Tries the blanks from the right: "Rate 12, loss 3" becomes "Rate 12, loss..." and then "Rate
  // 12...". The test blank > 0 keeps blank - 1 from wrapping round.
  for (size_t blank = line.rfind(' '); blank != std::string::npos && blank > 0; blank = line.rfind(' ', blank - 1)) {
    const std::string shorter = cutAt(blank);
    // A cut that leaves nothing before the dots is skipped here; the last line decides about bare
    // dots.
    if (shorter.size() > ellipsis.size() && measure(shorter) <= width) return shorter;
  }
  // Not even the first word: never part of one.
  return measure(ellipsis) <= width ? ellipsis : std::string();
}

StatusLinePair FitStatusLines(const std::string& line1, const std::string& line2, int width, int gap,
                              const std::function<int(const std::string&)>& measure) {
  const int w1 = measure(line1), w2 = measure(line2);
  const int room = std::max(width - gap, 0);
  if (w1 + w2 <= room) return {line1, line2};
  // Once the sum exceeds the room, at most one line can be within half of it, so the order of the
  // next two tests does not matter. With a room of 412, widths of 100 and 400 leave 312 for the
  // second line.
  const int half = room / 2;
  if (w1 <= half) return {line1, FitStatusLine(line2, room - w1, measure)};
  if (w2 <= half) return {FitStatusLine(line1, room - w2, measure), line2};
  return {FitStatusLine(line1, half, measure), FitStatusLine(line2, half, measure)};
}

}  // namespace player
