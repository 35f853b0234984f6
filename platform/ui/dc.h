// A drawing context: draws into a bitmap (a window's picture or a memory
// bitmap) through a clip rectangle, in the coordinates of its owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/geometry.h"

namespace ui {

struct Font {
  std::string face = "Arial";  // "Arial" and other sans faces draw in the desktop's sans-serif face
  int height = 12;             // pixels
  bool bold = false;
};

class Dc {
 public:
  // Draws into target; owner coordinates (x, y) land on target pixel
  // (x - origin.x, y - origin.y). Nothing outside clip (owner coordinates)
  // or the target is touched.
  explicit Dc(Bitmap* target, Point origin = {}, const Rect* clip = nullptr);

  Bitmap* Target() const { return target_; }
  Rect ClipBox() const { return clip_; }
  // Whether anything was drawn since the context was made.
  bool Drawn() const { return drawn_; }

  void FillSolidRect(const Rect& r, Colour colour);
  // Copies w x h pixels of src from (sx, sy) to (x, y).
  void BitBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy);
  void DrawBitmap(const Bitmap& src, int x, int y) { BitBlt(x, y, src.Width(), src.Height(), src, 0, 0); }
  // As BitBlt, leaving the destination as it is where src has the key colour.
  void DrawKeyed(int x, int y, int w, int h, const Bitmap& src, int sx, int sy, Colour key = kKeyRed);

  void SelectFont(const Font& font) { font_ = font; }
  const Font& CurrentFont() const { return font_; }
  // Each setter returns the colour it replaces.
  Colour SetTextColour(Colour c) {
    const Colour old = textColour_;
    textColour_ = c;
    return old;
  }
  Colour TextColour() const { return textColour_; }
  // The background colour of the context: what owner-drawn items fill with.
  Colour SetBkColour(Colour c) {
    const Colour old = bkColour_;
    bkColour_ = c;
    return old;
  }
  Colour BkColour() const { return bkColour_; }
  // Size of the text's cell in the selected font.
  Size GetTextExtent(const std::string& text) const;
  // Draws the text with its cell's top left corner at (x, y), on a
  // transparent background.
  void TextOut(int x, int y, const std::string& text);
  // One line of text in a rectangle, clipped to it.
  enum TextFormat : unsigned { kTextLeft = 0, kTextCentre = 1, kTextRight = 2, kTextVCentre = 4 };
  void DrawText(const std::string& text, const Rect& r, unsigned format);

 private:
  Rect VisibleTarget(int x, int y, int w, int h) const;
  Bitmap* target_;
  Point origin_;
  Rect clip_;
  Font font_;
  Colour textColour_ = 0;
  Colour bkColour_ = Rgb(255, 255, 255);
  bool drawn_ = false;
};

// The text raster of the display's fonts: coverage 0 to 255 per pixel of
// the text's cell, row by row. The window layer installs it when it opens
// the display; without it, text takes an estimated size and draws nothing.
struct TextRaster {
  Size (*measure)(const Font& font, const std::string& text) = nullptr;
  bool (*render)(const Font& font, const std::string& text, int width, int height, std::vector<uint8_t>* coverage) =
      nullptr;
};
void InstallTextRaster(const TextRaster& raster);

}  // namespace ui
