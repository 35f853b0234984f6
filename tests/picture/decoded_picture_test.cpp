// A decoded picture before it is shown: repeat smoothing and field delay.
#include <gtest/gtest.h>

#include <vector>

#include "picture/decoded_picture.h"

// Even rows from row 2 take the rounded mean of the source rows around them
// where they differ from it by more than the threshold; row 0, odd rows and
// a last even row with no row below stay as copied.
TEST(SmoothRepeatedLuma, SmoothsEvenRowsThatStandOut) {
  const int w = 2, h = 7;
  // Rows 1 and 3 have the mean 51 (rounded); row 2 differs by 11 and 10.
  const uint8_t src[h][w] = {{200, 200}, {40, 40}, {62, 61}, {61, 61}, {0, 255}, {90, 90}, {255, 0}};
  std::vector<uint8_t> dst(w * h, 0);
  SmoothRepeatedLuma(dst.data(), &src[0][0], w, h);
  const uint8_t expected[h][w] = {{200, 200}, {40, 40}, {51, 61}, {61, 61}, {76, 76}, {90, 90}, {255, 0}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(dst[size_t(y) * w + x], expected[y][x]) << y << "," << x;
}

// Rows parity, parity + 2, ... of all three 4:2:2 planes change places with
// the previous picture's; the other rows stay.
TEST(DelayField, ExchangesOneFieldOfEveryPlane) {
  const int w = 8, h = 4;
  const size_t luma = size_t(w) * h;
  // Plane p row y holds base + 10 * p + y.
  auto fill = [&](int base) {
    std::vector<uint8_t> picture(luma * 2);
    for (int p = 0; p < 3; ++p) {
      const int width = p == 0 ? w : w / 2;
      uint8_t* plane = picture.data() + (p == 0 ? 0 : luma + (p - 1) * luma / 2);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < width; ++x) plane[size_t(y) * width + x] = uint8_t(base + 10 * p + y);
    }
    return picture;
  };
  for (int parity : {0, 1}) {
    SCOPED_TRACE(parity);
    std::vector<uint8_t> picture = fill(100), previous = fill(0);
    DelayField(picture.data(), previous.data(), w, h, parity);
    EXPECT_EQ(picture.size(), luma * 2);
    for (int p = 0; p < 3; ++p) {
      const int width = p == 0 ? w : w / 2;
      const size_t at = p == 0 ? 0 : luma + (p - 1) * luma / 2;
      for (int y = 0; y < h; ++y) {
        const bool delayed = y % 2 == parity;
        const size_t last = at + size_t(y) * width + width - 1;
        EXPECT_EQ(picture[last], (delayed ? 0 : 100) + 10 * p + y) << p << "/" << y;
        EXPECT_EQ(previous[last], (delayed ? 100 : 0) + 10 * p + y) << p << "/" << y;
      }
    }
  }
}
