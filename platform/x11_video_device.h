// The window device on X11: I420 and YUY2 surfaces are XVideo images scaled
// by the server; BGR24 surfaces are bitmaps shown as scaled RGB images.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video_device.h"
#include "platform/x11_display.h"

namespace platform {

class X11VideoDevice : public VideoDevice {
 public:
  // Background of the own window (and the colour key of an overlay): red 5,
  // green 10, blue 15.
  static constexpr uint32_t kColourKeyRgb = 0x050A0F;

  X11VideoDevice();
  // A device whose XVideo offer is already known (not queried from the
  // server), so a caller can drive the surface choice.
  explicit X11VideoDevice(const XvSupport& offered);
  ~X11VideoDevice() override;
  int Open(uintptr_t window, int width, int height, SurfaceFormat format) override;
  uint8_t* Lock(int* pitch) override;
  void Unlock() override {}
  int Present() override;
  uint32_t HeldRefreshMs() const override { return 100; }
  void Close() override;

  // What the server offers for XVideo (queried at the first Open, unless
  // given at construction).
  XvSupport Support();
  // Own window: make the client area this size / switch full screen.
  void ResizeClient(int width, int height) override;
  void SetFullScreen(bool fullScreen) override;
  void SetBorder(int pixels) override;
  X11VideoWindow& Window() { return window_; }

 private:
  X11VideoWindow window_;
  uintptr_t windowId_ = 0;
  bool supportKnown_ = false;
  XvSupport support_;
  SurfaceFormat format_ = SurfaceFormat::BGR24;
  int width_ = 0, height_ = 0;
  bool surface_ = false;
  bool staged_ = false;            // XVideo planes not laid out contiguously: copy at present
  std::vector<uint8_t> staging_;   // BGR24 bitmap, or the contiguous I420/YUY2 picture
  int stagingPitch_ = 0;
};

}  // namespace platform
