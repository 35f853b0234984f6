/*
 * Runs one video surface at a time in an X window. Open picks where its pixels live: a 24-bit
 * bitmap in our memory, the XVideo image itself, or a contiguous I420 copy when the server spaces
 * its planes otherwise. Lock hands out that memory, and Present copies a staged picture into the
 * image if needed and shows it. Open must succeed before Lock or Present can, and each new Open
 * drops the previous surface.
 */
#include "platform/x11_video_device.h"

#include <cstring>

namespace platform {

X11VideoDevice::X11VideoDevice() = default;
X11VideoDevice::X11VideoDevice(const XvSupport& offered) : supportKnown_(true), support_(offered) {}
X11VideoDevice::~X11VideoDevice() { Close(); }

XvSupport X11VideoDevice::Support() {
  // Asked before the window is open, this returns the default of nothing offered without
  // remembering it, so a later call still queries the server.
  if (!supportKnown_ && window_.IsOpen()) {
    support_ = window_.QueryXvSupport();
    supportKnown_ = true;
  }
  return support_;
}

int X11VideoDevice::Open(uintptr_t window, int width, int height, SurfaceFormat format) {
  if (width <= 0 || height <= 0) return 1;
  // The same window keeps its connection when only the size or format changes; just the surface is
  // rebuilt.
  if (!window_.IsOpen() || windowId_ != window) {
    window_.Close();
    if (!window_.Open(window, "Quellvane", kColourKeyRgb, 200, 200)) return 1;
    windowId_ = window;
  }
  window_.DestroyXvImage();
  surface_ = false;
  staged_ = false;
  staging_.clear();
  width_ = width;
  height_ = height;
  format_ = format;
  if (format == SurfaceFormat::BGR24) {
    // A width of 5 needs 15 bytes a row and gets (15 + 3) & ~3 = 16.
    stagingPitch_ = (width * 3 + 3) & ~3;  // bitmap rows are padded to 4 bytes
    staging_.assign(size_t(stagingPitch_) * size_t(height), 0);
    surface_ = true;
    return 0;
  }
  XvSupport s = Support();
  bool offered = format == SurfaceFormat::I420 ? s.i420 : s.yuy2;
  if (!offered) return 1;
  if (!window_.CreateXvImage(format == SurfaceFormat::I420 ? XvLayout::I420 : XvLayout::YUY2, width, height))
    return 1;
  XvPlanes p;
  window_.LockXvImage(&p);
  if (format == SurfaceFormat::I420) {
    int pitch = p.pitch[0];
    // Callers get one pointer and one pitch, so the chroma planes must follow directly at half the
    // pitch. At 320 x 240 with pitch 320 that means offsets 76800 and 96000 and chroma pitch 160;
    // otherwise the picture is staged.
    staged_ = !(p.offset[0] == 0 && p.pitch[1] * 2 == pitch && p.pitch[2] == p.pitch[1] &&
                p.offset[1] == height * pitch && p.offset[2] == p.offset[1] + height * pitch / 4);
    stagingPitch_ = staged_ ? width : pitch;
  } else {
    staged_ = false;
    stagingPitch_ = p.pitch[0];
  }
  if (staged_) staging_.assign(size_t(SurfaceBytes(format, stagingPitch_, height)), 0);
  surface_ = true;
  return 0;
}

uint8_t* X11VideoDevice::Lock(int* pitch) {
  if (!surface_) return nullptr;
  *pitch = stagingPitch_;
  if (format_ == SurfaceFormat::BGR24 || staged_) return staging_.data();
  XvPlanes p;
  if (!window_.LockXvImage(&p)) return nullptr;
  return p.data + p.offset[0];
}

int X11VideoDevice::Present() {
  if (!surface_) return 1;
  window_.ProcessEvents();
  if (format_ == SurfaceFormat::BGR24)
    return window_.PresentBgr24(staging_.data(), width_, height_, stagingPitch_) ? 0 : 1;
  if (staged_) {
    // Copy the contiguous I420 picture into the server's plane layout.
    XvPlanes p;
    if (!window_.LockXvImage(&p)) return 1;
    const uint8_t* src = staging_.data();
    for (int plane = 0; plane < 3; ++plane) {
      int w = plane == 0 ? width_ : width_ / 2;
      int h = plane == 0 ? height_ : height_ / 2;
      int srcPitch = plane == 0 ? stagingPitch_ : stagingPitch_ / 2;
      for (int y = 0; y < h; ++y)
        std::memcpy(p.data + p.offset[plane] + size_t(y) * size_t(p.pitch[plane]), src + size_t(y) * size_t(srcPitch),
                    size_t(w));
      // Source planes lie back to back, so stepping over one plane's rows reaches the next.
      src += size_t(srcPitch) * size_t(h);
    }
  }
  return window_.PresentXvImage() ? 0 : 1;
}

void X11VideoDevice::Close() {
  window_.Close();
  windowId_ = 0;
  surface_ = false;
  staging_.clear();
}

void X11VideoDevice::ResizeClient(int width, int height) {
  window_.Show();
  window_.ResizeClient(width, height);
}

void X11VideoDevice::SetFullScreen(bool fullScreen) { window_.SetFullScreen(fullScreen); }

void X11VideoDevice::SetBorder(int pixels) { window_.SetBorder(pixels); }

}  // namespace platform
