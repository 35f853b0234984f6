// What the display tests share: 24-bit BMP files written the standard way
// (bottom-up rows padded to 4 bytes), the BT.601 studio-range values of a
// colour, and a temporary working folder with its own settings store.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"

namespace display_test {

struct Rgb {
  uint8_t r, g, b;
};

inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x), v[at + 1] = uint8_t(x >> 8);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// A BMP file of w x h pixels; pixel(x, y) gives the colour with y counted
// from the top.
template <class F>
std::vector<uint8_t> MakeBmp(int w, int h, F pixel) {
  const int pitch = ((w * 24 + 31) / 32) * 4;
  std::vector<uint8_t> f(54 + size_t(pitch) * h, 0);
  f[0] = 'B', f[1] = 'M';
  Put32(f, 2, uint32_t(f.size()));
  Put32(f, 10, 54);
  Put32(f, 14, 40);
  Put32(f, 18, uint32_t(w));
  Put32(f, 22, uint32_t(h));
  Put16(f, 26, 1);
  Put16(f, 28, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f.data() + 54 + size_t(h - 1 - y) * pitch;  // bottom-up
    for (int x = 0; x < w; ++x) {
      const Rgb c = pixel(x, y);
      row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
    }
  }
  return f;
}
inline std::vector<uint8_t> SolidBmp(int w, int h, Rgb c) {
  return MakeBmp(w, h, [c](int, int) { return c; });
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
inline std::string ReadText(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// BT.601 studio range from 8-bit RGB, rounded (the textbook formula).
struct Yuv {
  int y, u, v;
};
inline Yuv Bt601(Rgb c) {
  const double r = c.r, g = c.g, b = c.b;
  return {int(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255)),
          int(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255)),
          int(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255))};
}

// A temporary current folder with an empty settings store of its own.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-display-XXXXXX";
    dir_ = mkdtemp(tmpl);
    char cwd[4096];
    old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    closeXML();
    SetSettingsFolderForTest(dir_ + "/");
    initXML();
  }
  void TearDown() override {
    CloseLogFile();
    closeXML();
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  std::string dir_, old_;
};

}  // namespace display_test
