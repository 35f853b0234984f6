// The graphics device of the VR renderer: textures, mesh buffers, the two
// shader pairs, constant blocks, render targets, drawing, copies and the
// presentation of a back buffer in a window, on OpenGL 3.3 core through Mesa.
// With a window (VrWindow) the device draws through GLX; without one it
// runs headless through EGL (no display needed), its back buffer only read
// back.
//
// Threads: resources are created, mapped, unmapped and released from any
// thread; their GL objects are made on the drawing thread when a draw first
// uses them, and released there once nobody holds them. Everything between
// BeginDrawing and EndDrawing is called by that one drawing thread.
//
// Conventions of the callers: a render target's row 0 is its top row (clip y
// = +1), clip depth runs from 0 (near) to w (far), viewports and rectangles
// are counted from the top-left corner; texture coordinate (0, 0) is the
// first byte of a mapped texture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vr/vr_types.h"

namespace platform::vr {

class VrWindow;

enum class TextureFormat { R8, Rgba8 };

class Texture {
 public:
  virtual ~Texture() = default;
  int Width() const { return width_; }
  int Height() const { return height_; }
  TextureFormat Format() const { return format_; }

 protected:
  Texture(TextureFormat format, int width, int height) : format_(format), width_(width), height_(height) {}

 private:
  TextureFormat format_;
  int width_, height_;
};
using TextureRef = std::shared_ptr<Texture>;

class Mesh {
 public:
  virtual ~Mesh() = default;
};
using MeshRef = std::shared_ptr<Mesh>;

// Two shader pairs. Both vertex shaders give the position (proj x modelview)
// x (position, 1) and the texture coordinate texmat x (u, v, 0, 1). The YUV
// pixel shader samples Y, U and V from one single-channel texture (Y in the
// top two thirds, U and V side by side in the bottom third) and returns
// full-range BT.601 RGB with alpha 0; the RGB pixel shader returns the
// texture's sample.
enum class ShaderPair { Yuv, Rgb };

class ShaderProgram {
 public:
  virtual ~ShaderProgram() = default;
};
using ShaderRef = std::shared_ptr<ShaderProgram>;

// The fixed pipeline states. Depth: test and write with "less". Rasterizer:
// solid fill, back faces culled or not, depth clipping. Sampler: linear or
// nearest filtering (with mips), wrap or clamp addressing.
struct PipelineStates {
  bool depthTest = true;
  bool depthWrite = true;
  bool cullBackFaces = false;
  bool depthClip = true;
  bool linearFilter = true;
  bool wrap = true;
};

// Constant blocks of the vertex shaders.
struct PerApplication {
  Matrix4 proj;
};
struct PerFrame {
  Matrix4 modelview;
  Matrix4 texmat;
};

// A GPU event query: a mark in the drawing thread's commands that tells any
// thread when the GPU has passed it. Made on any thread; the drawing thread
// places it at its next Present, after that frame's commands, and finds at
// each later Present (or at EndDrawing) whether the GPU is past it.
class EventQuery {
 public:
  virtual ~EventQuery() = default;
  // False until the GPU has passed the mark.
  bool Passed() const { return passed_.load(); }

 protected:
  std::atomic<bool> passed_{false};
};
using QueryRef = std::shared_ptr<EventQuery>;

struct AdapterInfo {
  std::string name;           // the renderer's name
  unsigned dedicatedMb = 0;   // video memory as the driver reports it (0: not reported)
};

class GpuDevice {
 public:
  // A device presenting into the window (through GLX), or headless (EGL)
  // with a null window. The back buffer is backWidth x backHeight and is
  // shown scaled to the window's client area. Null with the reason when
  // OpenGL 3.3 cannot be had.
  static std::unique_ptr<GpuDevice> Create(VrWindow* window, int backWidth, int backHeight, std::string* error);
  virtual ~GpuDevice() = default;
  virtual AdapterInfo Adapter() const = 0;

  // ---- any thread
  // A texture; cpuWritable ones can be mapped (their memory starts at 0),
  // the others serve as render targets and copy sources (undefined until
  // cleared or drawn).
  virtual TextureRef CreateTexture(TextureFormat format, int width, int height, bool cpuWritable) = 0;
  // The memory of a cpuWritable texture, rows Width() x 1 (R8) or 4 (Rgba8,
  // R,G,B,A) bytes apart, top row first, to be
  // written until Unmap; the contents reach the GPU at the next draw that
  // samples the texture after Unmap. Null for other textures.
  virtual uint8_t* Map(const TextureRef& texture) = 0;
  virtual void Unmap(const TextureRef& texture) = 0;
  // Vertices of `floatsPerVertex` floats: position (3) then texture
  // coordinate (2) at the start of each; 16-bit indices, triangle list.
  virtual MeshRef CreateMesh(const std::vector<float>& vertices, int floatsPerVertex,
                             const std::vector<uint16_t>& indices) = 0;
  virtual ShaderRef CreateShaders(ShaderPair pair) = 0;
  virtual TextureRef BackBuffer() = 0;
  virtual QueryRef CreateEventQuery() = 0;

  // ---- the drawing thread
  // Makes the device's context current on the calling thread; false when it
  // cannot be.
  virtual bool BeginDrawing() = 0;
  virtual void EndDrawing() = 0;
  virtual void SetStates(const PipelineStates& states) = 0;
  virtual void SetShaders(const ShaderRef& shaders) = 0;
  // Render into `target` (with a depth buffer of its size), null for the back buffer.
  virtual void SetRenderTarget(const TextureRef& target) = 0;
  virtual void SetViewport(const Rect& viewport) = 0;
  virtual void Clear(float red, float green, float blue, float alpha) = 0;  // saturated to 0..1
  virtual void ClearDepth(float depth) = 0;
  virtual void SetConstants(const PerApplication& app, const PerFrame& frame) = 0;
  virtual void SetTexture(const TextureRef& texture) = 0;
  virtual void SetMesh(const MeshRef& mesh) = 0;
  virtual void DrawIndexed(int indexCount) = 0;
  // Copies a whole texture into another of the same size.
  virtual void CopyTexture(const TextureRef& destination, const TextureRef& source) = 0;
  // Copies a rectangle into another, scaled with linear filtering.
  virtual void BlitTexture(const TextureRef& destination, const Rect& to, const TextureRef& source,
                           const Rect& from) = 0;
  // Shows the back buffer in the window. With vsync the call returns no
  // sooner than one 60 Hz period after the previous one.
  virtual void Present(bool vsync) = 0;
  // Waits until the GPU has finished every command so far.
  virtual void Finish() = 0;
  // Reads a render target (null: the back buffer) as top-down R,G,B,A bytes.
  virtual bool ReadPixels(const TextureRef& target, std::vector<uint8_t>* rgba) = 0;
};

}  // namespace platform::vr
