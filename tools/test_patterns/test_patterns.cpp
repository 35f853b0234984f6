#include "tools/test_patterns/test_patterns.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace qvp {

namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
// The seven bars at 75 %: grey, yellow, cyan, green, magenta, red, blue.
constexpr Rgb kBars75[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
// -I and +Q of the bars' bottom row.
constexpr Rgb kMinusI{0, 63, 105}, kPlusQ{50, 0, 106};

void Fill(RgbPicture* p, int x0, int y0, int x1, int y1, Rgb c) { p->Fill(x0, y0, x1, y1, c.r, c.g, c.b); }

// Bars side by side over rows [y0, y1): bar i from i * w / n.
void Bars(RgbPicture* p, const Rgb* colours, int n, int y0, int y1) {
  for (int i = 0; i < n; ++i) Fill(p, i * p->width / n, y0, (i + 1) * p->width / n, y1, colours[i]);
}

// The bottom row of SMPTE and EIA bars: -I, white, +Q, then black.
void IwqRow(RgbPicture* p, int y0, int y1) {
  const int w = p->width;
  Fill(p, 0, y0, w, y1, kBlack);
  Fill(p, 0, y0, 5 * w / 28, y1, kMinusI);
  Fill(p, 5 * w / 28, y0, 10 * w / 28, y1, kWhite);
  Fill(p, 10 * w / 28, y0, 15 * w / 28, y1, kPlusQ);
}

void Smpte(RgbPicture* p) {
  const int w = p->width, h = p->height;
  Bars(p, kBars75, 7, 0, 2 * h / 3);
  // Reverse blue bars: blue, black, magenta, black, cyan, black, grey.
  const Rgb castellations[7] = {kBars75[6], kBlack, kBars75[4], kBlack, kBars75[2], kBlack, kBars75[0]};
  Bars(p, castellations, 7, 2 * h / 3, 3 * h / 4);
  IwqRow(p, 3 * h / 4, h);
  // PLUGE below the fifth bar: black, a step just above black, black.
  Fill(p, 5 * w / 7 + w / 21, 3 * h / 4, 5 * w / 7 + 2 * w / 21, h, Rgb{10, 10, 10});
}

void FullBars(RgbPicture* p) {
  const Rgb bars[8] = {kWhite, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, kBlack};
  Bars(p, bars, 8, 0, p->height);
}

void ReverseBars(RgbPicture* p) {
  Rgb bars[7];
  std::reverse_copy(std::begin(kBars75), std::end(kBars75), bars);
  Bars(p, bars, 7, 0, p->height);
}

void EiaBars(RgbPicture* p) {
  Bars(p, kBars75, 7, 0, 3 * p->height / 4);
  IwqRow(p, 3 * p->height / 4, p->height);
}

// A resolution chart: a grey field with a white grid, a circle and, at the
// centre, black and white stripes.
void Chart(RgbPicture* p) {
  const int w = p->width, h = p->height;
  Fill(p, 0, 0, w, h, Rgb{112, 112, 112});
  const int cellX = w / 12, cellY = h / 8;
  for (int x = 0; x < w; x += cellX) Fill(p, x, 0, std::min(x + 2, w), h, kWhite);
  for (int y = 0; y < h; y += cellY) Fill(p, 0, y, w, std::min(y + 2, h), kWhite);
  const double cx = w / 2.0, cy = h / 2.0, radius = h * 0.42;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (std::fabs(d - radius) < 1.5) p->Set(x, y, 255, 255, 255);
    }
  const int side = h / 4, left = w / 2 - side / 2, top = h / 2 - side / 2, stripes = 12;
  for (int i = 0; i < stripes; ++i)
    Fill(p, left + i * side / stripes, top, left + (i + 1) * side / stripes, top + side, i % 2 ? kWhite : kBlack);
}

void RedField(RgbPicture* p) { Fill(p, 0, 0, p->width, p->height, kBars75[5]); }

// A white flag and a black step, then six bursts of rising frequency
// between 20 % and 80 % on grey.
void Multiburst(RgbPicture* p) {
  const int w = p->width, h = p->height, y0 = h / 8, y1 = 7 * h / 8;
  Fill(p, 0, 0, w, h, Rgb{128, 128, 128});
  Fill(p, 0, y0, w / 12, y1, kWhite);
  Fill(p, w / 12, y0, w / 8, y1, kBlack);
  const double periods[6] = {24, 12, 8, 6, 4, 3};
  const int start = w / 8, burst = (w - start - w / 48) / 6, gap = std::max(2, w / 120);
  for (int k = 0; k < 6; ++k) {
    const int b0 = start + k * burst + gap, b1 = start + (k + 1) * burst - gap;
    for (int x = b0; x < b1; ++x) {
      const int v = int(std::lround(128 + 76 * std::sin(2 * M_PI * (x - b0) / periods[k])));
      Fill(p, x, y0, x + 1, y1, Rgb{v, v, v});
    }
  }
}

// Pulse and bar on black: a narrow raised-cosine pulse, then a white window.
void PulseAndBar(RgbPicture* p) {
  const int w = p->width, h = p->height;
  Fill(p, 0, 0, w, h, kBlack);
  const int centre = w / 5, half = std::max(2, w / 180);
  for (int x = centre - half; x <= centre + half; ++x) {
    const double c = std::cos(M_PI / 2 * (x - centre) / half);
    const int v = int(std::lround(255 * c * c));
    Fill(p, x, h / 8, x + 1, 7 * h / 8, Rgb{v, v, v});
  }
  Fill(p, 3 * w / 8, h / 4, 5 * w / 8, 3 * h / 4, kWhite);
}

// Black, a ramp to white carrying a colour swing of constant size, white.
void ModulatedRamp(RgbPicture* p) {
  const int w = p->width, h = p->height, x0 = w / 10, x1 = 9 * w / 10;
  for (int x = 0; x < w; ++x) {
    Rgb c = x < x0 ? kBlack : x >= x1 ? kWhite : Rgb{0, 0, 0};
    if (x >= x0 && x < x1) {
      const int g = 255 * (x - x0) / (x1 - x0 - 1);
      const int swing = (x / 4) % 2 ? 24 : -24;
      c = Rgb{std::clamp(g + swing, 0, 255), g, std::clamp(g - swing, 0, 255)};
    }
    Fill(p, x, 0, x + 1, h, c);
  }
}

// Equal grey steps from black to white, left to right.
void Steps(RgbPicture* p, int steps) {
  for (int k = 0; k < steps; ++k) {
    const int v = k * 255 / (steps - 1);
    Fill(p, k * p->width / steps, 0, (k + 1) * p->width / steps, p->height, Rgb{v, v, v});
  }
}

void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void RgbPicture::Set(int x, int y, int r, int g, int b) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* px = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
  px[0] = uint8_t(r);
  px[1] = uint8_t(g);
  px[2] = uint8_t(b);
}

void RgbPicture::Fill(int x0, int y0, int x1, int y1, int r, int g, int b) {
  for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) Set(x, y, r, g, b);
}

const std::vector<std::string>& TestPatternNames() {
  static const std::vector<std::string> names = {"smpte",  "fullbars", "testpat", "rvsbars", "eiabars", "redref",
                                                  "mburst", "tpulse",   "modramp", "10step",  "5step"};
  return names;
}

bool DrawTestPattern(const std::string& name, int width, int height, RgbPicture* out) {
  if (width < 64 || height < 64) return false;
  RgbPicture p;
  p.width = width;
  p.height = height;
  p.rgb.assign(size_t(width) * size_t(height) * 3, 0);
  if (name == "smpte") Smpte(&p);
  else if (name == "fullbars") FullBars(&p);
  else if (name == "testpat") Chart(&p);
  else if (name == "rvsbars") ReverseBars(&p);
  else if (name == "eiabars") EiaBars(&p);
  else if (name == "redref") RedField(&p);
  else if (name == "mburst") Multiburst(&p);
  else if (name == "tpulse") PulseAndBar(&p);
  else if (name == "modramp") ModulatedRamp(&p);
  else if (name == "10step") Steps(&p, 10);
  else if (name == "5step") Steps(&p, 5);
  else return false;
  *out = std::move(p);
  return true;
}

bool WriteBmp24(const std::string& path, const RgbPicture& picture, std::string* error) {
  const int w = picture.width, h = picture.height;
  const size_t rowBytes = (size_t(w) * 3 + 3) & ~size_t(3);
  const size_t pixelBytes = rowBytes * size_t(h);
  std::vector<uint8_t> file(54 + pixelBytes, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(&file[2], uint32_t(file.size()));
  Put32(&file[10], 54);
  Put32(&file[14], 40);  // the info header
  Put32(&file[18], uint32_t(w));
  Put32(&file[22], uint32_t(h));
  file[26] = 1;   // one plane
  file[28] = 24;  // bits a pixel
  Put32(&file[34], uint32_t(pixelBytes));
  Put32(&file[38], 2835);  // 72 dots an inch
  Put32(&file[42], 2835);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = &picture.rgb[size_t(h - 1 - y) * size_t(w) * 3];
    uint8_t* dst = &file[54 + size_t(y) * rowBytes];
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !ok) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace qvp
