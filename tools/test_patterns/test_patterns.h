// The test patterns of the decoder's TEST menu, drawn as 24-bit pictures:
// colour bars (SMPTE, full field, reverse, EIA), a resolution chart, a red
// field, multiburst, pulse and bar, a modulated ramp and grey steps. Colours
// are full-range RGB (black 0, white 255; the bars at 75 % are 191).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvp {

struct RgbPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // R, G, B, rows top to bottom
  void Set(int x, int y, int r, int g, int b);
  void Fill(int x0, int y0, int x1, int y1, int r, int g, int b);  // [x0, x1) x [y0, y1)
};

// The names the TEST menu loads ("patterns/" + name + ".bmp"), in its order.
const std::vector<std::string>& TestPatternNames();
// The size the patterns are drawn at: standard definition, 720 x 480.
constexpr int kPatternWidth = 720, kPatternHeight = 480;

// Draws a pattern; false for a name that is none of them or a size below
// 64 x 64.
bool DrawTestPattern(const std::string& name, int width, int height, RgbPicture* out);

// Writes a bottom-up 24-bit BMP file (B, G, R; rows padded to 4 bytes, as
// the format asks: none at widths that are multiples of 4).
bool WriteBmp24(const std::string& path, const RgbPicture& picture, std::string* error);

}  // namespace qvp
