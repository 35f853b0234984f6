// A picture surface presented into a window.
//
// The video output converts each picture into a surface it has locked
// (address and pitch), unlocks it and presents it scaled into the window.
// Layouts: I420 (Y rows at the pitch, then the U plane at height x pitch with
// half the pitch, then the V plane a quarter of height x pitch after U), YUY2
// (Y0 U Y1 V, two bytes per pixel) and BGR24 (three bytes per pixel, rows
// bottom-up as a 24-bit bitmap). Every call comes from the video-out thread,
// except Open and Close, which come from the thread that (re)initialises the
// output while that thread is stopped.
#pragma once

#include <cstdint>

namespace platform {

enum class SurfaceFormat : int { I420 = 0, YUY2 = 1, BGR24 = 2 };

// Bytes a surface of this size and layout occupies at the given pitch.
inline uint64_t SurfaceBytes(SurfaceFormat format, int pitch, int height) {
  uint64_t rows = uint64_t(pitch) * uint64_t(height > 0 ? height : 0);
  return format == SurfaceFormat::I420 ? rows + rows / 2 : rows;
}

class VideoDevice {
 public:
  virtual ~VideoDevice() = default;
  // Creates a width x height surface in the format, shown in the window
  // (0 = a window of the device's own). 0 on success, non-zero when the
  // format or size cannot be offered (the caller then tries another layout).
  virtual int Open(uintptr_t window, int width, int height, SurfaceFormat format) = 0;
  // Locks the surface for writing; null when it cannot be locked now.
  virtual uint8_t* Lock(int* pitch) = 0;
  virtual void Unlock() = 0;
  // Shows the surface's current contents; 0 on success.
  virtual int Present() = 0;
  virtual void Close() = 0;
  // The rate at which pictures will be presented (frames per second), for a
  // device that records or paces by it.
  virtual void SetFrameRate(double /*framesPerSecond*/) {}
  // For a window of the device's own: make its client area this size, or
  // let it cover the screen. A device without a window ignores both.
  virtual void ResizeClient(int /*width*/, int /*height*/) {}
  virtual void SetFullScreen(bool /*fullScreen*/) {}
  // For a window of the device's own: a border of this many pixels at each
  // edge of the client area, in the window's background colour, inside
  // which the picture is drawn (at its own size, pixel for pixel, while the
  // client area is the surface and its border). Full screen has none.
  virtual void SetBorder(int /*pixels*/) {}
  // True when nothing presented is shown, kept or recorded: the caller may
  // present without writing the surface first.
  virtual bool Discards() const { return false; }
  // For a device that keeps showing what it presented last (a window): how
  // often a caller with nothing new to show presents that again (a repaint,
  // and the window's events looked at). 0: the device wants every frame time
  // presented (a recorder).
  virtual uint32_t HeldRefreshMs() const { return 0; }
};

}  // namespace platform
