/*
 * Supplies the colour arithmetic and the shape, text and window drawing that the skin's pieces
 * share. Mix underlies the gradients, the blended edges and the title line. InsideRound alone
 * decides which pixels belong to a rounded shape, and RoundButton and WindowFace call it again on
 * neighbouring pixels to find the outline. They leave pixels outside the shape untouched, so the
 * caller's key red, or the one WindowFace fills in, survives at the corners.
 */
#include "player/skin_palette.h"

#include <algorithm>

#include "platform/ui/dc.h"

namespace player::skin {

using ui::Colour;
using ui::Rect;
using ui::Rgb;

// Blends each channel linearly with truncating division: t = 0 gives a and t = 255 gives b. For
// example 36 and 18 at t = 127 give (36 * 128 + 18 * 127) / 255 = 27. Values of t outside 0 to 255
// are not clamped here, so callers must keep to that range.
Colour Mix(Colour a, Colour b, int t) {
  return Rgb((ui::RedOf(a) * (255 - t) + ui::RedOf(b) * t) / 255, (ui::GreenOf(a) * (255 - t) + ui::GreenOf(b) * t) / 255,
             (ui::BlueOf(a) * (255 - t) + ui::BlueOf(b) * t) / 255);
}

// The same at every window size, so that opaque pieces (logo, titles)
// match the skin under them.
Colour TitleBarColour(int y) { return Mix(Rgb(58, 63, 74), Rgb(34, 37, 44), std::clamp(y, 0, 29) * 255 / 29); }
Colour BodyColour(int y, int height) {
  return Mix(Rgb(36, 39, 47), Rgb(18, 20, 24), std::clamp(y * 255 / std::max(height, 1), 0, 255));
}

bool InsideRound(int x, int y, const Rect& r, int radius) {
  if (!r.Contains({x, y})) return false;
  // Within a corner square the reference point is the centre of that corner's circle; elsewhere it
  // is the pixel itself, which makes the distance zero. With radius 12 at the origin, pixel (4, 4)
  // gives 64 + 64 = 128, within 144, while (4, 3) gives 145 and is outside.
  const int cx = x < r.left + radius ? r.left + radius : x >= r.right - radius ? r.right - radius - 1 : x;
  const int cy = y < r.top + radius ? r.top + radius : y >= r.bottom - radius ? r.bottom - radius - 1 : y;
  const int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

void RoundButton(ui::Bitmap* b, const Rect& r, int radius, Colour top, Colour bottom, Colour outline, Colour light) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      if (!InsideRound(x, y, r, radius)) continue;
      const bool edge = !InsideRound(x - 1, y, r, radius) || !InsideRound(x + 1, y, r, radius) ||
                        !InsideRound(x, y - 1, r, radius) || !InsideRound(x, y + 1, r, radius);
      // Dividing by the height less one lets the last row reach the bottom colour exactly; the
      // lower bound of 1 covers a one-row rectangle.
      Colour c = Mix(top, bottom, (y - r.top) * 255 / std::max(r.Height() - 1, 1));
      // The outline takes precedence. The light then goes to pixels directly beneath it, whose
      // second neighbour above is already outside, so it follows the curve of the upper corners.
      if (edge) c = outline;
      else if (!InsideRound(x, y - 2, r, radius)) c = light;
      b->Set(x, y, c);
    }
}

void Disc(ui::Bitmap* b, double cx, double cy, double radius, Colour c) {
  for (int y = int(cy - radius) - 1; y <= int(cy + radius) + 1; ++y)
    for (int x = int(cx - radius) - 1; x <= int(cx + radius) + 1; ++x) {
      // Clips to the bitmap, so a disc may overlap its edges.
      if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) continue;
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4 - cx, py = y + (sy + 0.5) / 4 - cy;
          inside += px * px + py * py <= radius * radius;
        }
      // The covered share of the 16 samples becomes the blend weight: 8 samples give 127, all 16
      // give 255 and replace the pixel.
      if (inside) b->Set(x, y, Mix(b->At(x, y), c, inside * 255 / 16));
    }
}

void LogoMark(ui::Bitmap* b, double cx, double cy, double radius) {
  const double k = radius / 9.5;
  const int hx = std::clamp(int(cx), 0, b->Width() - 1), hy = std::clamp(int(cy), 0, b->Height() - 1);
  // Must be read before the first disc covers the centre. The hole is filled with this single
  // colour, even over a gradient.
  const Colour hole = b->At(hx, hy);
  Disc(b, cx, cy, radius, kAccent);
  Disc(b, cx, cy, 6.5 * k, hole);
  Disc(b, cx, cy, 3.0 * k, Mix(kAccent, Rgb(255, 255, 255), 90));
  // The tail of the Q.
  for (int t = 0; t < 6; ++t) Disc(b, cx + (4 + t * 0.8) * k, cy + (4 + t * 0.8) * k, 1.6 * k, kAccent);
}

void Text(ui::Bitmap* b, int x, int y, const std::string& text, int height, bool bold, Colour c) {
  ui::Dc dc(b);
  dc.SelectFont(ui::Font{"Arial", height, bold});
  dc.SetTextColour(c);
  dc.TextOut(x, y, text);
}

void CentredText(ui::Bitmap* b, const Rect& r, const std::string& text, int height, bool bold, Colour c) {
  ui::Dc dc(b);
  dc.SelectFont(ui::Font{"Arial", height, bold});
  dc.SetTextColour(c);
  dc.DrawText(text, r, ui::Dc::kTextCentre | ui::Dc::kTextVCentre);
}

ui::Bitmap WindowFace(int width, int height, int titleHeight) {
  ui::Bitmap b(width, height, ui::kKeyRed);
  const Rect body{0, 0, width, height};
  const int radius = 12;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!InsideRound(x, y, body, radius)) continue;
      // Scales the 30-step title gradient to the given height: with 60 rows, row 59 maps to step
      // 29.
      Colour c = y < titleHeight ? TitleBarColour(y * 30 / std::max(titleHeight, 1)) : BodyColour(y, height);
      const bool edge = !InsideRound(x - 1, y, body, radius) || !InsideRound(x + 1, y, body, radius) ||
                        !InsideRound(x, y - 1, body, radius) || !InsideRound(x, y + 1, body, radius);
      if (edge) c = kOutline;
      else if (!InsideRound(x, y - 1, body, radius - 1) || y == 1) c = kEdgeLight;
      b.Set(x, y, c);
    }
  // The line under the title bar.
  if (titleHeight >= 2)
    for (int x = 6; x < width - 6; ++x) {
      // A dark row above a faint light one makes the line look engraved. Both are the title bar's
      // own last rows, hence the minimum height of 2.
      b.Set(x, titleHeight - 2, Mix(b.At(x, titleHeight - 2), kOutline, 160));
      b.Set(x, titleHeight - 1, Mix(b.At(x, titleHeight - 1), kEdgeLight, 60));
    }
  return b;
}

ui::ControlScheme ControlSchemeOfSkin() {
  ui::ControlScheme s;
  s.face = Rgb(30, 33, 40);
  s.text = Rgb(206, 212, 222);
  s.field = Rgb(12, 14, 18);
  s.fieldText = Rgb(232, 236, 242);
  s.buttonTop = Rgb(62, 68, 80);
  s.buttonBottom = Rgb(36, 40, 48);
  s.edge = Rgb(78, 85, 100);
  s.light = Rgb(92, 99, 114);
  s.accent = kAccent;
  s.accentText = Rgb(6, 20, 30);
  s.inactiveText = Rgb(104, 112, 128);
  s.font = ui::Font{"Arial", 12, false};
  return s;
}

}  // namespace player::skin
