/*
 * Gives the renderer an OpenGL 3.3 core context on an X connection that it opens and closes
 * itself. The factory at the end makes the object and runs Open, which connects, finds the
 * framebuffer configuration of the window's visual and creates the context; when a step fails, the
 * half-built object is dropped and its destructor undoes what was done. Afterwards the context has
 * to be made current on a thread before that thread draws, and drawables are passed in by the
 * caller rather than stored.
 */
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include <cstring>

#include "platform/vr/gl_context.h"
#include "platform/x11_errors.h"

namespace platform::vr {

namespace {

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using QueryRendererInteger = Bool (*)(Display*, int, int, int, unsigned int*);

class GlxContext : public GlContext {
 public:
  // Objects whose Open failed come through here too, hence the null checks. The context is unbound
  // first, since GLX puts off destroying one that is still current.
  ~GlxContext() override {
    if (!dpy_) return;
    if (ctx_) {
      glXMakeContextCurrent(dpy_, None, None, nullptr);
      glXDestroyContext(dpy_, ctx_);
    }
    if (!x11::ConnectionLost(dpy_)) XSync(dpy_, False);
    x11::CloseConnection(dpy_);
  }

  bool Open(unsigned long visualId, std::string* error) {
    dpy_ = static_cast<Display*>(x11::OpenConnection());
    if (!dpy_) return Fail(error, "no X display");
    // The window drawn into may be destroyed by another connection.
    x11::TolerateErrors(dpy_);
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(dpy_, DefaultScreen(dpy_), attributes, &count);
    GLXFBConfig config = nullptr;
    for (int i = 0; configs && i < count && !config; ++i) {
      XVisualInfo* vi = glXGetVisualFromFBConfig(dpy_, configs[i]);
      // The context must fit the window's visual, so the first configuration with the same visual
      // ID is taken and ends the loop. Its handle stays usable after the array is freed.
      if (vi && vi->visualid == visualId) config = configs[i];
      if (vi) XFree(vi);
    }
    if (configs) XFree(configs);
    if (!config) return Fail(error, "no GLX configuration for the window's visual");
    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!create) return Fail(error, "GLX cannot make core profile contexts");
    const int context[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                           GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    ctx_ = create(dpy_, config, nullptr, True, context);
    // Waits until the server has handled the creation, so that an X error from it arrives here and
    // not during some later call.
    XSync(dpy_, False);
    if (!ctx_) return Fail(error, "no OpenGL 3.3 core context");
    return true;
  }

  // Once the X server went away nothing is drawn into its windows.
  bool MakeCurrent(unsigned long drawable) override {
    if (x11::ConnectionLost(dpy_)) return false;
    return glXMakeContextCurrent(dpy_, GLXDrawable(drawable), GLXDrawable(drawable), ctx_) == True;
  }
  void ReleaseCurrent() override { glXMakeContextCurrent(dpy_, None, None, nullptr); }
  bool DrawableSize(unsigned long drawable, int* width, int* height) override {
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    if (!drawable || x11::ConnectionLost(dpy_) ||
        !XGetGeometry(dpy_, Window(drawable), &root, &x, &y, &w, &h, &border, &depth))
      return false;
    *width = int(w);
    *height = int(h);
    // The size is written even when a side is zero, but the result is then false: there is nothing
    // to draw on.
    return w > 0 && h > 0;
  }
  void SwapBuffers(unsigned long drawable) override {
    if (drawable && !x11::ConnectionLost(dpy_)) glXSwapBuffers(dpy_, GLXDrawable(drawable));
  }
  unsigned VideoMemoryMb() override {
    const char* ext = glXQueryExtensionsString(dpy_, DefaultScreen(dpy_));
    if (!ext || !std::strstr(ext, "GLX_MESA_query_renderer")) return 0;
    auto query = reinterpret_cast<QueryRendererInteger>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
    unsigned value[1] = {0};
    // Renderer 0 is the screen's default one.
    if (!query || !query(dpy_, DefaultScreen(dpy_), 0, GLX_RENDERER_VIDEO_MEMORY_MESA, value)) return 0;
    return value[0];
  }

 private:
  static bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }
  Display* dpy_ = nullptr;
  GLXContext ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<GlContext> CreateGlxContext(unsigned long visualId, std::string* error) {
  auto c = std::make_unique<GlxContext>();
  if (!c->Open(visualId, error)) return nullptr;
  return c;
}

}  // namespace platform::vr
