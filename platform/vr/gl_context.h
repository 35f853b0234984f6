// The OpenGL context under a GpuDevice (files of platform/vr only): GLX on
// an X display connection of its own, or EGL without a display.
#pragma once

#include <memory>
#include <string>

namespace platform::vr {

class GlContext {
 public:
  virtual ~GlContext() = default;
  // Makes the context current on the calling thread, drawing into the
  // window `drawable` (0: no window; everything goes to framebuffer objects).
  virtual bool MakeCurrent(unsigned long drawable) = 0;
  virtual void ReleaseCurrent() = 0;
  // The size of the window being drawn into; false when it is gone.
  virtual bool DrawableSize(unsigned long drawable, int* width, int* height) = 0;
  virtual void SwapBuffers(unsigned long drawable) = 0;
  // Video memory in MB as the driver reports it, 0 when it does not.
  virtual unsigned VideoMemoryMb() = 0;
};

// A 3.3 core context whose visual is `visualId` (that of the window it will
// draw into). Null with the reason when none can be made.
std::unique_ptr<GlContext> CreateGlxContext(unsigned long visualId, std::string* error);
// A 3.3 core context without a display (Mesa's surfaceless platform).
std::unique_ptr<GlContext> CreateEglContext(std::string* error);

}  // namespace platform::vr
