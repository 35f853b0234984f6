// Draws textured meshes with OpenGL into offscreen textures and shows the back buffer by scaling
// it onto the window. Creating a texture, mesh or shader pair only records its data; the first use
// on the drawing thread builds the GL objects. Release runs the other way: destructors, on
// whichever thread, put the GL names into a shared pool that Present and EndDrawing empty. The Set
// calls store or apply state that DrawIndexed then uses, and a session runs from BeginDrawing
// through draws and Presents to EndDrawing, which gives the context up. Event queries are fences
// placed and polled in Present.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/vr/gpu_device.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/vr/gl_context.h"
#include "platform/vr/shader_sources.h"
#include "platform/vr/vr_window.h"

namespace platform::vr {

namespace {

// GL names whose last holder let go; deleted by the drawing thread.
struct Garbage {
  // Guards the lists below: destructors fill them on any thread while Collect empties them.
  std::mutex mu;
  std::vector<GLuint> textures, framebuffers, renderbuffers, buffers, vertexArrays, programs;
  std::vector<GLsync> fences;

  // Needs the context current on the calling thread. The lists must be cleared because GL may hand
  // out a deleted name again, and a second delete would then hit a new object.
  void Collect() {
    std::lock_guard<std::mutex> lock(mu);
    if (!textures.empty()) glDeleteTextures(GLsizei(textures.size()), textures.data());
    if (!framebuffers.empty()) glDeleteFramebuffers(GLsizei(framebuffers.size()), framebuffers.data());
    if (!renderbuffers.empty()) glDeleteRenderbuffers(GLsizei(renderbuffers.size()), renderbuffers.data());
    if (!buffers.empty()) glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    if (!vertexArrays.empty()) glDeleteVertexArrays(GLsizei(vertexArrays.size()), vertexArrays.data());
    for (GLuint p : programs) glDeleteProgram(p);
    for (GLsync f : fences) glDeleteSync(f);
    textures.clear();
    framebuffers.clear();
    renderbuffers.clear();
    buffers.clear();
    vertexArrays.clear();
    programs.clear();
    fences.clear();
  }
};

// Name 0 means the GL object was never made, as for a texture that was never used. The caller
// holds the pool's lock.
void Keep(std::vector<GLuint>& list, GLuint name) {
  if (name) list.push_back(name);
}

class GlTexture : public Texture {
 public:
  GlTexture(TextureFormat format, int width, int height, bool cpuWritable, std::shared_ptr<Garbage> garbage)
      : Texture(format, width, height), cpuWritable(cpuWritable), garbage_(std::move(garbage)) {
    // Format() is already valid here because the base class is constructed first. A 640 x 480
    // texture takes 307200 bytes as R8 and 1228800 as Rgba8.
    if (cpuWritable) memory.assign(size_t(width) * size_t(height) * BytesPerPixel(), 0);
  }
  ~GlTexture() override {
    std::lock_guard<std::mutex> lock(garbage_->mu);
    Keep(garbage_->textures, tex);
    Keep(garbage_->framebuffers, fbo);
    Keep(garbage_->renderbuffers, depth);
  }
  size_t BytesPerPixel() const { return Format() == TextureFormat::R8 ? 1 : 4; }

  const bool cpuWritable;
  std::vector<uint8_t> memory;
  // Starts true so that the zeroed memory is uploaded at first use even if nobody has mapped the
  // texture.
  std::atomic<bool> dirty{true};
  // The drawing thread's.
  GLuint tex = 0, fbo = 0, depth = 0;

 private:
  // Shared, so a texture that outlives the device still has a pool to put its names in.
  std::shared_ptr<Garbage> garbage_;
};

class GlMesh : public Mesh {
 public:
  GlMesh(std::vector<float> v, int floatsPerVertex, std::vector<uint16_t> i, std::shared_ptr<Garbage> garbage)
      : vertices(std::move(v)), stride(floatsPerVertex), indices(std::move(i)), garbage_(std::move(garbage)) {}
  ~GlMesh() override {
    std::lock_guard<std::mutex> lock(garbage_->mu);
    Keep(garbage_->vertexArrays, vao);
    Keep(garbage_->buffers, vbo);
    Keep(garbage_->buffers, ibo);
  }
  const std::vector<float> vertices;
  const int stride;
  const std::vector<uint16_t> indices;
  GLuint vao = 0, vbo = 0, ibo = 0;

 private:
  std::shared_ptr<Garbage> garbage_;
};

class GlProgram : public ShaderProgram {
 public:
  GlProgram(ShaderPair pair, std::shared_ptr<Garbage> garbage) : pair(pair), garbage_(std::move(garbage)) {}
  ~GlProgram() override {
    std::lock_guard<std::mutex> lock(garbage_->mu);
    Keep(garbage_->programs, program);
  }
  const ShaderPair pair;
  GLuint program = 0;
  // Remembers a failed build, so that later draws skip the pair instead of compiling and logging
  // again.
  bool failed = false;

 private:
  std::shared_ptr<Garbage> garbage_;
};

class GlQuery : public EventQuery {
 public:
  explicit GlQuery(std::shared_ptr<Garbage> garbage) : garbage_(std::move(garbage)) {}
  // A query may be let go while its fence is pending. The fence then goes to the pool, since
  // deleting it needs the context.
  ~GlQuery() override {
    if (!fence) return;
    std::lock_guard<std::mutex> lock(garbage_->mu);
    garbage_->fences.push_back(fence);
  }
  void MarkPassed() { passed_ = true; }
  // The drawing thread's: the fence once placed, until the GPU has passed it.
  GLsync fence = nullptr;
  bool placed = false;

 private:
  std::shared_ptr<Garbage> garbage_;
};

// Joins the parts in the order given and returns the shader, or 0 after logging the compiler's
// message.
GLuint Compile(GLenum kind, const char* const* parts, int count, const char* what) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, count, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
    std::fprintf(stderr, "VR %s shader does not compile: %s\n", what, log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

class GlDevice : public GpuDevice {
 public:
  GlDevice(std::unique_ptr<GlContext> context, VrWindow* window, int backWidth, int backHeight)
      : context_(std::move(context)), window_(window), garbage_(std::make_shared<Garbage>()) {
    backBuffer_ = CreateTexture(TextureFormat::Rgba8, backWidth, backHeight, false);
  }
  ~GlDevice() override {
    // Everything still held goes with the context.
    backBuffer_.reset();
    target_.reset();
    texture_.reset();
    mesh_.reset();
    shaders_.reset();
  }

  // The renderer string can be read only while a context is current, so it is bound briefly
  // without a drawable. It must be released again: a context is current on one thread at a time,
  // and the drawing thread may be another one.
  bool Describe(std::string* error) {
    if (!context_->MakeCurrent(0)) {
      if (error) *error = "the OpenGL context cannot be made current";
      return false;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    adapter_.name = renderer ? renderer : "OpenGL";
    adapter_.dedicatedMb = context_->VideoMemoryMb();
    context_->ReleaseCurrent();
    return true;
  }

  AdapterInfo Adapter() const override { return adapter_; }

  TextureRef CreateTexture(TextureFormat format, int width, int height, bool cpuWritable) override {
    if (width <= 0 || height <= 0) return nullptr;
    return std::make_shared<GlTexture>(format, width, height, cpuWritable, garbage_);
  }
  uint8_t* Map(const TextureRef& texture) override {
    auto* t = static_cast<GlTexture*>(texture.get());
    return t && t->cpuWritable ? t->memory.data() : nullptr;
  }
  void Unmap(const TextureRef& texture) override {
    if (auto* t = static_cast<GlTexture*>(texture.get())) t->dirty = true;
  }
  MeshRef CreateMesh(const std::vector<float>& vertices, int floatsPerVertex,
                     const std::vector<uint16_t>& indices) override {
    // Position takes three floats and the texture coordinate two; with a shorter vertex the
    // attributes would read into the next one.
    if (floatsPerVertex < 5) return nullptr;
    return std::make_shared<GlMesh>(vertices, floatsPerVertex, indices, garbage_);
  }
  ShaderRef CreateShaders(ShaderPair pair) override { return std::make_shared<GlProgram>(pair, garbage_); }
  TextureRef BackBuffer() override { return backBuffer_; }
  QueryRef CreateEventQuery() override {
    auto query = std::make_shared<GlQuery>(garbage_);
    std::lock_guard<std::mutex> lock(queriesMu_);
    // Stored as a weak reference, so the list does not keep a query alive; TrackQueries drops
    // expired entries.
    queries_.push_back(query);
    return query;
  }

  // Tries the window's drawable first and falls back to a context without one, so offscreen
  // drawing works even when the window has no usable drawable.
  bool BeginDrawing() override {
    unsigned long drawable = 0;
    if (window_) {
      auto lock = window_->LockDrawable();
      drawable = window_->Drawable();
      if (!context_->MakeCurrent(drawable)) drawable = 0;
    }
    if (!drawable && !context_->MakeCurrent(0)) return false;
    bound_ = drawable;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGenBuffers(2, ubo_);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_[0]);
    // One matrix of 4 x 4 floats is 64 bytes; the second buffer holds two, 128 bytes. Binding
    // points 0 and 1 are the ones Realise assigns to the shader blocks.
    glBufferData(GL_UNIFORM_BUFFER, 64, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_[1]);
    glBufferData(GL_UNIFORM_BUFFER, 128, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo_[0]);
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, ubo_[1]);
    // Must exist before SetStates, which writes filtering and addressing into it. Bound to unit 0,
    // it overrides the parameters of the texture there.
    glGenSamplers(1, &sampler_);
    glBindSampler(0, sampler_);
    SetStates(PipelineStates{});
    SetRenderTarget(nullptr);
    drawing_ = true;
    return true;
  }

  void EndDrawing() override {
    if (!drawing_) return;
    // Dropping these references first lets objects that nobody else holds reach the pool before it
    // is emptied. Their destructors take the pool's lock, so this cannot be done inside Collect.
    target_.reset();
    texture_.reset();
    mesh_.reset();
    shaders_.reset();
    garbage_->Collect();
    glDeleteBuffers(2, ubo_);
    glDeleteSamplers(1, &sampler_);
    // After this wait the GPU has passed every placed fence, so TrackQueries need not poll. Both
    // need the context, hence it is released afterwards.
    glFinish();
    TrackQueries(true);
    context_->ReleaseCurrent();
    bound_ = 0;
    drawing_ = false;
  }

  void SetStates(const PipelineStates& s) override {
    if (s.depthTest) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LESS);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(s.depthWrite ? GL_TRUE : GL_FALSE);
    if (s.cullBackFaces) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
    } else {
      glDisable(GL_CULL_FACE);
    }
    // Clamping is the reverse of clipping: with it on, geometry beyond the near or far plane is
    // kept and its depth limited to the range.
    if (s.depthClip) glDisable(GL_DEPTH_CLAMP); else glEnable(GL_DEPTH_CLAMP);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, s.linearFilter ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, s.linearFilter ? GL_LINEAR : GL_NEAREST);
    const GLint wrap = s.wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, wrap);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, wrap);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, wrap);
    glSamplerParameterf(sampler_, GL_TEXTURE_MIN_LOD, -1000.0f);
    glSamplerParameterf(sampler_, GL_TEXTURE_MAX_LOD, 1000.0f);
  }

  void SetShaders(const ShaderRef& shaders) override { shaders_ = shaders; }

  void SetRenderTarget(const TextureRef& target) override {
    // The back buffer is an offscreen texture too, so target_ is not null while drawing.
    target_ = target ? target : backBuffer_;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Framebuffer(static_cast<GlTexture*>(target_.get())));
  }

  // OpenGL counts from the bottom, so y is flipped with the current target's height: in a target
  // 1000 high, y 100 and height 300 give 1000 - 100 - 300 = 600. Set the render target first;
  // changing it later does not adjust the viewport.
  void SetViewport(const Rect& v) override {
    const int h = target_ ? target_->Height() : 0;
    glViewport(v.x, h - v.y - v.h, v.w, v.h);
  }

  void Clear(float r, float g, float b, float a) override {
    auto sat = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
    glClearColor(sat(r), sat(g), sat(b), sat(a));
    glClear(GL_COLOR_BUFFER_BIT);
  }

  void ClearDepth(float depth) override {
    // Depth 0..1 of the callers is OpenGL's depth range as it stands.
    glClearDepth(depth);
    glClearStencil(0);
    // glClear leaves depth alone while the depth mask is off, so writing is switched on here and
    // stays on until the next SetStates.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }

  void SetConstants(const PerApplication& app, const PerFrame& frame) override {
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_[0]);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, 64, app.proj.m);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_[1]);
    // Offsets 0 and 64 follow the std140 layout of the perFrame block, modelview before texmat.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, 64, frame.modelview.m);
    glBufferSubData(GL_UNIFORM_BUFFER, 64, 64, frame.texmat.m);
  }

  void SetTexture(const TextureRef& texture) override { texture_ = texture; }
  void SetMesh(const MeshRef& mesh) override { mesh_ = mesh; }

  // Builds whatever is still missing on the GL side, then draws. Without shaders or mesh, or when
  // the pair failed to build, it returns without drawing.
  void DrawIndexed(int indexCount) override {
    auto* program = static_cast<GlProgram*>(shaders_.get());
    auto* mesh = static_cast<GlMesh*>(mesh_.get());
    if (!program || !mesh || !Realise(program)) return;
    Realise(mesh);
    glUseProgram(program->program);
    // TextureName binds the texture when it creates or uploads it, so unit 0 has to be active
    // before that call.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_ ? TextureName(static_cast<GlTexture*>(texture_.get())) : 0);
    glBindVertexArray(mesh->vao);
    // Keeps the draw inside the index buffer: asking for 12 indices of a mesh with 6 draws 6.
    const int count = std::min<int>(indexCount, int(mesh->indices.size()));
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
    glBindVertexArray(0);
  }

  void CopyTexture(const TextureRef& destination, const TextureRef& source) override {
    if (!destination || !source) return;
    // Differing sizes are cut to the common part at the top-left corner: 800 x 600 into 640 x 720
    // copies 640 x 600.
    const int w = std::min(destination->Width(), source->Width());
    const int h = std::min(destination->Height(), source->Height());
    Blit(destination.get(), Rect{0, 0, w, h}, source.get(), Rect{0, 0, w, h}, GL_NEAREST);
  }

  void BlitTexture(const TextureRef& destination, const Rect& to, const TextureRef& source,
                   const Rect& from) override {
    if (destination && source) Blit(destination.get(), to, source.get(), from, GL_LINEAR);
  }

  void Present(bool vsync) override {
    garbage_->Collect();
    TrackQueries(false);
    if (window_) {
      // Held from reading the drawable until the swap is done.
      auto lock = window_->LockDrawable();
      const unsigned long drawable = window_->Drawable();
      // The window's drawable may differ from the last one, and framebuffer 0 belongs to whichever
      // is bound, so the context is moved before the blit.
      if (drawable != bound_) {
        if (!context_->MakeCurrent(drawable)) context_->MakeCurrent(0);
        bound_ = drawable;
      }
      int w = 0, h = 0;
      if (drawable && context_->DrawableSize(drawable, &w, &h)) {
        auto* back = static_cast<GlTexture*>(backBuffer_.get());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(back));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Both sides count rows from the bottom, so the picture needs no flip, only scaling.
        glBlitFramebuffer(0, 0, back->Width(), back->Height(), 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        context_->SwapBuffers(drawable);
      }
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Framebuffer(static_cast<GlTexture*>(target_.get())));
    } else {
      // With no swap to submit the commands, a flush does it; otherwise polled fences might stay
      // unsignalled.
      glFlush();
    }
    if (vsync) {
      const auto period = std::chrono::microseconds(16667);
      const auto now = std::chrono::steady_clock::now();
      // If the last present counts as 0 and this one comes at 5000 microseconds, it sleeps until
      // 16667 and records 16667, not the later waking time, so oversleeping does not add up.
      // Coming at 40000 it does not sleep and records 40000, so lost time is not caught up by
      // shorter periods.
      if (lastPresent_ + period > now) std::this_thread::sleep_until(lastPresent_ + period);
      lastPresent_ = std::max(now, lastPresent_ + period);
    } else {
      lastPresent_ = std::chrono::steady_clock::now();
    }
  }

  void Finish() override { glFinish(); }

  bool ReadPixels(const TextureRef& target, std::vector<uint8_t>* rgba) override {
    auto* t = static_cast<GlTexture*>((target ? target : backBuffer_).get());
    if (!t || !drawing_) return false;
    const int w = t->Width(), h = t->Height();
    std::vector<uint8_t> bottomUp(size_t(w) * size_t(h) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(t));
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    rgba->resize(bottomUp.size());
    const size_t row = size_t(w) * 4;
    // glReadPixels delivers the bottom row first: with h = 4, output row 0 comes from row 3.
    for (int y = 0; y < h; ++y)
      std::copy_n(bottomUp.data() + size_t(h - 1 - y) * row, row, rgba->data() + size_t(y) * row);
    return glGetError() == GL_NO_ERROR;
  }

 private:
  // Marks the placed queries the GPU has passed (after a glFinish,
  // `finished`, all of them) and, unless finished, places those made since
  // the last look after the commands so far. Queries let go of, or passed,
  // are dropped from the list.
  void TrackQueries(bool finished) {
    std::lock_guard<std::mutex> lock(queriesMu_);
    for (size_t i = 0; i < queries_.size();) {
      // The strong reference keeps the query alive while it is examined. Should it become the last
      // one, the destructor takes the pool's lock while queriesMu_ is held, so code holding the
      // pool's lock must not take queriesMu_.
      std::shared_ptr<GlQuery> q = queries_[i].lock();
      bool done = !q;
      if (q && q->placed) {
        GLint status = GL_UNSIGNALED;
        if (!finished) glGetSynciv(q->fence, GL_SYNC_STATUS, 1, nullptr, &status);
        if (finished || status == GL_SIGNALED) {
          glDeleteSync(q->fence);
          q->fence = nullptr;
          q->MarkPassed();
          done = true;
        }
      } else if (q && !finished) {
        q->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // If no fence could be made, placed stays false and the next Present tries again.
        q->placed = q->fence != nullptr;
      }
      if (done) {
        // The last entry fills the gap, as order does not matter; i stays put so that the moved
        // entry is examined too.
        queries_[i] = queries_.back();
        queries_.pop_back();
      } else {
        ++i;
      }
    }
  }

  GLuint TextureName(GlTexture* t) {
    if (!t->tex) {
      glGenTextures(1, &t->tex);
      glBindTexture(GL_TEXTURE_2D, t->tex);
      const bool r8 = t->Format() == TextureFormat::R8;
      glTexImage2D(GL_TEXTURE_2D, 0, r8 ? GL_R8 : GL_RGBA8, t->Width(), t->Height(), 0, r8 ? GL_RED : GL_RGBA,
                   GL_UNSIGNED_BYTE, nullptr);
      // One level: the sampler's mip filtering sees a complete texture.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    // The flag is cleared before the memory is read, so an Unmap during the upload sets it again
    // and causes another one. Tightly packed rows rely on the unpack alignment of 1 from
    // BeginDrawing: at the default of 4, an R8 texture 5 wide would be read at 8 bytes a row.
    if (t->cpuWritable && t->dirty.exchange(false)) {
      glBindTexture(GL_TEXTURE_2D, t->tex);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->Width(), t->Height(),
                      t->Format() == TextureFormat::R8 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, t->memory.data());
    }
    return t->tex;
  }

  GLuint Framebuffer(GlTexture* t) {
    // Name 0 is the default framebuffer.
    if (!t) return 0;
    if (!t->fbo) {
      const GLuint tex = TextureName(t);
      GLint previous = 0;
      // Creation has to bind the new framebuffer, so the caller's draw binding is saved here and
      // put back at the end.
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
      glGenFramebuffers(1, &t->fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t->fbo);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
      glGenRenderbuffers(1, &t->depth);
      glBindRenderbuffer(GL_RENDERBUFFER, t->depth);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, t->Width(), t->Height());
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->depth);
      if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::fprintf(stderr, "VR render target %dx%d is incomplete\n", t->Width(), t->Height());
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
    }
    return t->fbo;
  }

  // Rectangles counted from the top-left corner of each target.
  void Blit(Texture* destination, const Rect& to, Texture* source, const Rect& from, GLenum filter) {
    auto* d = static_cast<GlTexture*>(destination);
    auto* s = static_cast<GlTexture*>(source);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(s));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Framebuffer(d));
    const int sh = s->Height(), dh = d->Height();
    // Flips both rectangles: in a source 900 high, from.y 600 and from.h 300 give rows 0 to 300
    // from the bottom, its lowest third.
    glBlitFramebuffer(from.x, sh - from.y - from.h, from.x + from.w, sh - from.y, to.x, dh - to.y - to.h, to.x + to.w,
                      dh - to.y, GL_COLOR_BUFFER_BIT, filter);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Framebuffer(static_cast<GlTexture*>(target_.get())));
  }

  bool Realise(GlProgram* p) {
    if (p->program) return true;
    if (p->failed) return false;
    const bool yuv = p->pair == ShaderPair::Yuv;
    // The constant blocks go first because they open with the #version line, which must precede
    // other GLSL code; the pixel sources carry their own.
    const char* vertex[2] = {shaders::kConstantBlocks, yuv ? shaders::kYuvVertex : shaders::kRgbVertex};
    const char* pixel[1] = {yuv ? shaders::kYuvPixel : shaders::kRgbPixel};
    GLuint vs = Compile(GL_VERTEX_SHADER, vertex, 2, "vertex");
    GLuint fs = Compile(GL_FRAGMENT_SHADER, pixel, 1, "pixel");
    GLuint program = 0;
    if (vs && fs) {
      program = glCreateProgram();
      glAttachShader(program, vs);
      glAttachShader(program, fs);
      glLinkProgram(program);
      GLint ok = 0;
      glGetProgramiv(program, GL_LINK_STATUS, &ok);
      if (!ok) {
        std::fprintf(stderr, "VR shaders do not link\n");
        glDeleteProgram(program);
        program = 0;
      }
    }
    // Shaders attached to a program are only marked by this and go when the program is deleted.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!program) {
      p->failed = true;
      return false;
    }
    // GLSL 3.30 has no binding qualifier for blocks, so the points BeginDrawing filled are
    // assigned here.
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "perApplication"), 0);
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "perFrame"), 1);
    // glUniform1i acts on the program in use, so it has to be selected first.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    p->program = program;
    return true;
  }

  void Realise(GlMesh* m) {
    if (m->vao) return;
    glGenVertexArrays(1, &m->vao);
    glBindVertexArray(m->vao);
    glGenBuffers(1, &m->vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m->vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m->vertices.size() * sizeof(float)), m->vertices.data(), GL_DYNAMIC_DRAW);
    glGenBuffers(1, &m->ibo);
    // The vertex array records this binding, so it must be made while the array is bound;
    // DrawIndexed then binds only the array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m->ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m->indices.size() * sizeof(uint16_t)), m->indices.data(),
                 GL_STATIC_DRAW);
    // With 5 floats a vertex the stride is 20 bytes and the texture coordinate starts at byte 12.
    // Floats after the fifth are stepped over.
    const GLsizei stride = GLsizei(m->stride * sizeof(float));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
    glBindVertexArray(0);
  }

  // Declared first and therefore destroyed last, after the other members.
  std::unique_ptr<GlContext> context_;
  // Not owned, null when headless. BeginDrawing and Present use it, so it must outlive the
  // drawing.
  VrWindow* window_;
  std::shared_ptr<Garbage> garbage_;
  AdapterInfo adapter_;
  TextureRef backBuffer_;
  // The drawing thread's.
  bool drawing_ = false;
  unsigned long bound_ = 0;
  GLuint ubo_[2] = {0, 0};
  GLuint sampler_ = 0;
  TextureRef target_, texture_;
  MeshRef mesh_;
  ShaderRef shaders_;
  std::chrono::steady_clock::time_point lastPresent_{};
  std::mutex queriesMu_;
  std::vector<std::weak_ptr<GlQuery>> queries_;
};

}  // namespace

std::unique_ptr<GpuDevice> GpuDevice::Create(VrWindow* window, int backWidth, int backHeight, std::string* error) {
  // Checked here because CreateTexture would return null for such a size, and Present uses the
  // back buffer without a test.
  if (backWidth <= 0 || backHeight <= 0) {
    if (error) *error = "no back buffer size";
    return nullptr;
  }
  std::unique_ptr<GlContext> context =
      window ? CreateGlxContext(window->VisualId(), error) : CreateEglContext(error);
  if (!context) return nullptr;
  auto device = std::make_unique<GlDevice>(std::move(context), window, backWidth, backHeight);
  if (!device->Describe(error)) return nullptr;
  return device;
}

}  // namespace platform::vr
