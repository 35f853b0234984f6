/*
 * Draws the player window's skins and controls pixel by pixel and ties each resource id to the
 * function that draws it. RegisterPlayerBitmaps hands over closures rather than finished bitmaps,
 * so painting waits until a bitmap is loaded. The logo, titles and artwork are opaque and repaint
 * the window gradient that lies beneath them, so they blend in only at the position they were
 * computed for. The buttons, drawer, slider parts and speakers start out filled with key red and
 * keep it wherever their shape does not reach. Gradients, rounded shapes and text come from the
 * skin palette helpers.
 */
#include "player/skin_art.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/ui/bitmap.h"
#include "platform/ui/dc.h"
#include "player/player_layout.h"
#include "player/resources.h"
#include "player/skin_palette.h"

namespace player {

namespace {

using ui::Bitmap;
using ui::Colour;
using ui::Rect;
using ui::Rgb;
using namespace skin;

// ------------------------------------------------------------------ skins
Bitmap Skin(int sizeIndex) {
  const WindowSize size = WindowSizeOf(sizeIndex);
  const int w = size.windowW, h = size.windowH;
  Bitmap b = WindowFace(w, h, kVideoTop);
  // The video well: a recess one pixel round the strip and the picture.
  const Layout l = LayoutFor(sizeIndex, ui::Size{18, 18}, 70, 22);
  // The well spans from the strip's top left corner to the picture's bottom right corner; right
  // and bottom are exclusive in the loops below.
  const Rect well{l.statusStrip.left - 1, l.statusStrip.top - 1, l.videoFrame.right + 1, l.videoFrame.bottom + 1};
  for (int y = well.top; y < well.bottom; ++y)
    for (int x = well.left; x < well.right; ++x) b.Set(x, y, kWell);
  // Row well.bottom is the first row under the filled area, so this line becomes the lit lower lip
  // of the recess. A weight of 120 out of 255 keeps slightly more than half of the face's own
  // colour.
  for (int x = well.left; x < well.right; ++x) b.Set(x, well.bottom, Mix(b.At(x, well.bottom), kEdgeLight, 120));
  // The control panel under the picture: engraved labels and a groove.
  const int labelY = l.videoFrame.bottom + 12;
  Text(&b, l.channelX, labelY, "CHANNELS", 9, true, kEngraved);
  Text(&b, l.speaker.x, labelY, "VOLUME", 9, true, kEngraved);
  for (int x = 10; x < w - 10; ++x) b.Set(x, h - 6, Mix(b.At(x, h - 6), kOutline, 90));
  return b;
}

// ------------------------------------------------------------------ pieces
Bitmap Logo() {
  Bitmap b(24, 22);
  // Rows 0 to 21 take title bar colours 4 to 25, so the piece blends into a 30-row title bar when
  // its top sits at row 4.
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 24; ++x) b.Set(x, y, TitleBarColour(y + 4));
  // The mark reads the pixel at its centre to colour the Q's hole, so the background must be
  // painted before it.
  LogoMark(&b, 11.5, 10.5, 9.5);
  return b;
}

// Uses the same gradient rows as the logo, so both belong at the same height in the title bar. The
// width is fixed by the caller and does not grow with the text.
Bitmap TitleText(const std::string& text, int width) {
  Bitmap b(width, 22);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < width; ++x) b.Set(x, y, TitleBarColour(y + 4));
  Text(&b, 2, 3, text, 13, true, Rgb(214, 220, 230));
  return b;
}

Bitmap Artwork() {
  const WindowSize size = WindowSizeOf(1);
  Bitmap b(440, 40);
  // The window row on which the strip's first row is meant to lie. Both it and the gradient's
  // height come from size 1; at another row or window height the opaque strip would stand out as a
  // band.
  const int top = kVideoTop + size.videoH + 41;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 440; ++x) b.Set(x, y, BodyColour(top + y, size.windowH));
  Text(&b, 0, 4, "QUELLVANE", 15, true, Rgb(140, 150, 168));
  Text(&b, 0, 22, "RVX-Q7 STREAM DECODER  \xC2\xB7  LIVE  \xC2\xB7  FILE  \xC2\xB7  URL", 10, false, kEngraved);
  // A row of level marks.
  for (int k = 0; k < 24; ++k) {
    // Bars are 6 pixels wide and start every 9, the last one at 200 + 23 * 9 = 407. Heights run
    // from 4 to 14 in a fixed pattern: k = 0 gives 4, k = 1 gives 11, k = 2 gives 4 + 14 % 11 = 7.
    const int x = 200 + k * 9, hgt = 4 + (k * 7) % 11;
    const Colour c = k < 16 ? kAccentDeep : Rgb(60, 66, 78);
    for (int y = 18 - hgt; y < 18; ++y)
      for (int dx = 0; dx < 6; ++dx) b.Set(x + dx, y, c);
  }
  return b;
}

// A drawer's panel: a rounded piece of the body with a grip.
Bitmap DrawerPanel() {
  Bitmap b(440, 90, ui::kKeyRed);
  // Row 60 of 120 lies about halfway down the body gradient and row 120 at its end, so the panel
  // takes the shades of the body's lower half.
  RoundButton(&b, Rect{0, 0, 440, 90}, 12, BodyColour(60, 120), BodyColour(120, 120), kOutline, kEdgeLight);
  for (int x = 200; x < 240; ++x) b.Set(x, 80, kEngraved), b.Set(x, 82, kEngraved);
  return b;
}

Bitmap ChannelButton(int n, bool checked) {
  Bitmap b(32, 26, ui::kKeyRed);
  const Rect r{0, 0, 32, 26};
  if (checked)
    RoundButton(&b, r, 6, Rgb(40, 170, 222), kAccentDeep, kOutline, Rgb(150, 225, 250));
  else
    RoundButton(&b, r, 6, Rgb(52, 57, 68), Rgb(30, 33, 40), kOutline, Rgb(82, 88, 102));
  CentredText(&b, Rect{0, 0, 32, 26}, std::to_string(n), 15, true, checked ? Rgb(255, 255, 255) : kDigit);
  return b;
}

enum Glyph { kGlyphMinimise, kGlyphMaximise, kGlyphClose };
Bitmap TitleButton(Glyph glyph, int look /* 0 normal, 1 pressed, 2 hover */) {
  Bitmap b(18, 18, ui::kKeyRed);
  // Order matters here: the red face is tested first and applies to a hovered close button alone,
  // while a pressed close button gets the same dark face as the others.
  const Colour face = glyph == kGlyphClose && look == 2 ? Rgb(196, 64, 52)
                      : look == 1                        ? Rgb(30, 33, 40)
                      : look == 2                        ? Rgb(78, 86, 102)
                                                         : Rgb(50, 55, 66);
  RoundButton(&b, Rect{0, 0, 18, 18}, 8, Mix(face, Rgb(255, 255, 255), 30), face, kOutline, Mix(face, Rgb(255, 255, 255), 70));
  // The maximise button is disabled (the window keeps its sizes): its sign is
  // drawn dim, as a disabled control's.
  const Colour ink = glyph == kGlyphMaximise ? Mix(face, Rgb(226, 230, 236), 70) : Rgb(226, 230, 236);
  if (glyph == kGlyphMinimise) {
    for (int x = 5; x < 13; ++x) b.Set(x, 11, ink), b.Set(x, 12, ink);
  } else if (glyph == kGlyphMaximise) {
    for (int k = 5; k < 13; ++k) {
      // An 8 by 8 frame over columns and rows 5 to 12, with a top edge two pixels thick.
      b.Set(k, 5, ink), b.Set(k, 6, ink), b.Set(k, 12, ink), b.Set(5, k, ink), b.Set(12, k, ink);
    }
  } else {
    for (int k = 5; k < 13; ++k) {
      // Each diagonal is two pixels wide. The conditions keep the second pixel within columns 5 to
      // 12: at k = 12 it falls back onto the first one instead of sticking out of the cross.
      b.Set(k, k, ink), b.Set(k + 1 < 13 ? k + 1 : k, k, ink);
      b.Set(17 - k, k, ink), b.Set(17 - k - 1 >= 5 ? 17 - k - 1 : 17 - k, k, ink);
    }
  }
  return b;
}

Bitmap SliderTrack() {
  Bitmap b(70, 16, ui::kKeyRed);
  RoundButton(&b, Rect{0, 5, 70, 11}, 2, Rgb(4, 5, 7), Rgb(16, 18, 22), kOutline, Rgb(8, 9, 12));
  // Tick marks under the groove.
  for (int k = 0; k <= 6; ++k) {
    // Integer division puts the ticks at 0, 11, 23, 34, 46, 57 and 69, so the last one lands on
    // the track's last column.
    const int x = std::min(69, k * 69 / 6);
    b.Set(x, 13, kEngraved), b.Set(x, 14, kEngraved);
  }
  return b;
}

Bitmap SliderThumb() {
  Bitmap b(12, 16, ui::kKeyRed);
  RoundButton(&b, Rect{0, 0, 12, 16}, 3, Rgb(196, 204, 216), Rgb(112, 120, 134), kOutline, Rgb(238, 242, 248));
  for (int y = 4; y < 12; ++y) b.Set(5, y, kAccentDeep), b.Set(6, y, kAccentDeep);
  return b;
}

Bitmap Speaker(int waves) {
  Bitmap b(22, 18, ui::kKeyRed);
  const Colour ink = Rgb(190, 198, 210);
  // The box and the cone.
  for (int y = 6; y < 12; ++y)
    for (int x = 2; x < 6; ++x) b.Set(x, y, ink);
  // The cone gains one row above and one below with each column, from rows 5 to 12 at x = 6 to
  // rows 1 to 16 at x = 10.
  for (int x = 6; x < 11; ++x)
    for (int y = 6 - (x - 5); y < 12 + (x - 5); ++y) b.Set(x, y, ink);
  // Sound waves: arcs of growing radius.
  for (int k = 1; k <= waves; ++k) {
    // Radii are 6, 9 and 12 for waves 1, 2 and 3.
    const double radius = 3.0 + k * 3.0;
    for (int y = 0; y < 18; ++y)
      for (int x = 11; x < 22; ++x) {
        // Distance is measured from the pixel's centre to the point (9, 9), which is the middle of
        // the 18 rows.
        const double d = std::hypot(x + 0.5 - 9.0, y + 0.5 - 9.0);
        // The first test makes an arc about 1.6 pixels thick; the second cuts off its ends, so the
        // arc of radius 6 stays within 4.5 pixels of the middle row.
        if (std::fabs(d - radius) < 0.8 && std::fabs(y + 0.5 - 9.0) < radius * 0.75)
          b.Set(x, y, k <= 1 ? ink : Mix(ink, kAccent, 140));
      }
  }
  return b;
}

}  // namespace

void RegisterPlayerBitmaps() {
  ui::RegisterBitmapResource(kBmpSkinSize1, [] { return Skin(1); });
  ui::RegisterBitmapResource(kBmpSkinSize2, [] { return Skin(2); });
  ui::RegisterBitmapResource(kBmpSkinSize3, [] { return Skin(3); });
  ui::RegisterBitmapResource(kBmpLogo, [] { return Logo(); });
  ui::RegisterBitmapResource(kBmpTitle, [] { return TitleText("QUELLVANE MEDIA PLAYER", 210); });
  ui::RegisterBitmapResource(kBmpSmallTitle, [] { return TitleText("QUELLVANE", 96); });
  ui::RegisterBitmapResource(kBmpArtwork, [] { return Artwork(); });
  ui::RegisterBitmapResource(kBmpDrawer, [] { return DrawerPanel(); });
  for (int n = 1; n <= 5; ++n) {
    // The number is captured by value because the closure may run long after the loop has ended.
    ui::RegisterBitmapResource(ChannelBitmapUp(n), [n] { return ChannelButton(n, false); });
    ui::RegisterBitmapResource(ChannelBitmapChecked(n), [n] { return ChannelButton(n, true); });
  }
  const struct {
    int id;
    Glyph glyph;
    int look;
  } title[] = {{kBmpMinimise, kGlyphMinimise, 0}, {kBmpMinimisePressed, kGlyphMinimise, 1},
               {kBmpMinimiseHover, kGlyphMinimise, 2}, {kBmpMaximise, kGlyphMaximise, 0},
               {kBmpMaximisePressed, kGlyphMaximise, 1}, {kBmpMaximiseHover, kGlyphMaximise, 2},
               {kBmpClose, kGlyphClose, 0}, {kBmpClosePressed, kGlyphClose, 1}, {kBmpCloseHover, kGlyphClose, 2}};
  for (const auto& t : title) {
    // Copies are captured because the table is local to this function: a closure holding a
    // reference to t would dangle once registration returns.
    const Glyph g = t.glyph;
    const int look = t.look;
    ui::RegisterBitmapResource(t.id, [g, look] { return TitleButton(g, look); });
  }
  ui::RegisterBitmapResource(kBmpSliderTrack, [] { return SliderTrack(); });
  ui::RegisterBitmapResource(kBmpSliderThumb, [] { return SliderThumb(); });
  ui::RegisterBitmapResource(kBmpSpeakerLow, [] { return Speaker(1); });
  ui::RegisterBitmapResource(kBmpSpeakerMid, [] { return Speaker(2); });
  ui::RegisterBitmapResource(kBmpSpeakerHigh, [] { return Speaker(3); });
}

}  // namespace player
