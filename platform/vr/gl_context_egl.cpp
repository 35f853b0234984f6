/*
 * Makes an OpenGL 3.3 core context that needs neither a window nor an X display, through EGL's
 * surfaceless platform. The factory calls Open once on a new object; when a step fails, the reason
 * goes to the caller's string and the object is destroyed, releasing what it had got so far. The
 * context is bound without surfaces, so drawing has to go to framebuffer objects.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "platform/vr/gl_context.h"

namespace platform::vr {

namespace {

class EglContext : public GlContext {
 public:
  ~EglContext() override {
    if (dpy_ == EGL_NO_DISPLAY) return;
    // Unbound first, because EGL puts off destroying a context for as long as it is current.
    eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (ctx_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, ctx_);
    // The display stays initialised: EGL counts no references, and another
    // device of the process may still use it.
    eglReleaseThread();
  }

  bool Open(std::string* error) {
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return Fail(error, "EGL has no platform displays");
    dpy_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (dpy_ == EGL_NO_DISPLAY || !eglInitialize(dpy_, &major, &minor)) {
      // Makes the destructor return early instead of using a display that was never initialised.
      dpy_ = EGL_NO_DISPLAY;
      return Fail(error, "no surfaceless EGL display");
    }
    // Must precede eglCreateContext: a thread's API starts as OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) return Fail(error, "EGL offers no desktop OpenGL");
    const EGLint context[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    ctx_ = eglCreateContext(dpy_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context);
    if (ctx_ == EGL_NO_CONTEXT) return Fail(error, "no OpenGL 3.3 core context");
    return true;
  }

  bool MakeCurrent(unsigned long) override {
    return eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_) == EGL_TRUE;
  }
  void ReleaseCurrent() override { eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
  // Width and height stay unwritten.
  bool DrawableSize(unsigned long, int*, int*) override { return false; }
  void SwapBuffers(unsigned long) override {}
  unsigned VideoMemoryMb() override { return 0; }

 private:
  static bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }
  EGLDisplay dpy_ = EGL_NO_DISPLAY;
  EGLContext ctx_ = EGL_NO_CONTEXT;
};

}  // namespace

std::unique_ptr<GlContext> CreateEglContext(std::string* error) {
  auto c = std::make_unique<EglContext>();
  if (!c->Open(error)) return nullptr;
  return c;
}

}  // namespace platform::vr
