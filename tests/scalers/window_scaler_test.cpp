// The window's bitmap scaler with the picture library's plane scaler
// installed (as the window video output installs it).
#include <gtest/gtest.h>

#include "picture/reserve_scalers.h"
#include "platform/x11_display.h"
#include "scaler_support.h"

using namespace scalers_test;

// Each colour plane of the bottom-up B,G,R bitmap (rows padded to 4 bytes)
// is scaled by itself and lands top-down in its byte of the B,G,R,x image.
TEST(WindowBitmapScaler, ColourPlanesGoThroughTheInstalledScaler) {
  const int w = 6, h = 4, pitch = 20, dw = 15, dh = 9;
  Plane bits(size_t(pitch) * h, 0xEE);
  Plane planes[3] = {Smooth(w, h, 1), Smooth(w, h, 2), Smooth(w, h, 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bits[size_t(h - 1 - y) * pitch + 3 * x + c] = planes[c][size_t(y) * w + x];
  platform::SetBitmapPlaneScaler(&ScalePlaneCubic);
  Plane out(size_t(dw) * 4 * dh, 0xEE);
  platform::ScaleBgr24ToBgrx(bits.data(), w, h, pitch, out.data(), dw, dh, dw * 4);
  platform::SetBitmapPlaneScaler(nullptr);
  for (int c = 0; c < 3; ++c) {
    Plane expect(size_t(dw) * dh);
    ScalePlaneCubic(expect.data(), dw, dh, dw, planes[c].data(), w, h, w);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        ASSERT_EQ(out[size_t(y) * dw * 4 + 4 * x + c], expect[size_t(y) * dw + x]) << c << " " << y << "," << x;
        ASSERT_EQ(out[size_t(y) * dw * 4 + 4 * x + 3], 0);
      }
  }
  // A constant bitmap stays constant at any size, down as well as up.
  const Plane flat(size_t(pitch) * h, 90);
  platform::SetBitmapPlaneScaler(&ScalePlaneCubic);
  Plane small(4 * 2 * 2);
  platform::ScaleBgr24ToBgrx(flat.data(), w, h, pitch, small.data(), 2, 2, 8);
  platform::SetBitmapPlaneScaler(nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(small[size_t(i)], i % 4 == 3 ? 0 : 90);
}
