// The hand-over of pictures from the video output to the VR renderer.
//
// Each eye has a pair of single-channel video textures: one is displayed
// (drawn from by the render thread), the other is mapped for writing. The
// producer (the video-out thread, SubmitVrFrame) waits until no picture is
// pending, copies the picture into the write textures through the frame
// source and marks it pending; the render thread, once per frame, unmaps the
// write textures, swaps the roles, maps the new write textures, clears the
// pending mark; the renderer then sets the frame event. Recreating the
// textures (a new picture size or VRMode) raises the recreating flag (taken
// atomically, a second taker yields until it is free), during which the
// render thread leaves the textures alone; the texture objects themselves
// change only under a lock that the render thread merely tries, so a frame
// never waits for the producer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "output/vr/vr_frame_source.h"
#include "platform/sync.h"
#include "platform/vr/gpu_device.h"

class VrHandOver {
 public:
  VrHandOver(std::shared_ptr<platform::vr::GpuDevice> device, std::shared_ptr<VrFrameSource> source);
  ~VrHandOver();
  VrHandOver(const VrHandOver&) = delete;
  VrHandOver& operator=(const VrHandOver&) = delete;

  // Textures for pictures of width x height in the layout VRMode asks for,
  // and the shader pair of the mode; the write members are mapped and the
  // frame source told the size and layout. Takes the recreating flag.
  void CreateVideoTextures(int width, int height);

  // ---- the producer
  // A picture (planes packed at its width; colorSpace 1 = 4:2:2): waits
  // while the previous one is pending, recreates the textures when the size
  // or VRMode changed, copies it (into eye 1's texture too when VRMode has
  // bit 1) and marks it pending. Width 0 only waits for the pending picture
  // to be taken. Returns 0.
  int Submit(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int colorSpace);

  // ---- the render thread
  // Takes a pending picture (see above); without textures it only clears
  // the mark. True when a picture was taken.
  bool Flip();
  // What to draw eye `eye` with: the shader pair, and the texture to bind
  // now (null: keep the bound one). With VRMode bit 1 and no standby
  // picture each eye has its own; otherwise eye 0's displayed texture after
  // a flip. False (nothing changed) while the textures are being recreated.
  bool TexturesForEye(int eye, platform::vr::TextureRef* texture, platform::vr::ShaderRef* shaders);
  // Set after every frame; the video output paces on it.
  platform::Event& FrameEvent() { return frameEvent_; }
  // The renderer ends: producers waiting for a pending picture return.
  void Stop();
  bool Running() const { return running_.load(); }

  bool Pending() const { return pending_.load() != 0; }
  int TextureWidth() const { return textureWidth_; }
  int TextureHeight() const { return textureHeight_; }
  int PictureWidth() const { return pictureWidth_; }
  int PictureHeight() const { return pictureHeight_; }
  // The displayed texture of an eye (tests).
  platform::vr::TextureRef Displayed(int eye) const;

 private:
  void AcquireRecreating();
  void ReleaseRecreating() { recreating_.store(0); }
  void MapWriteMembers();  // texturesMutex_ held

  std::shared_ptr<platform::vr::GpuDevice> device_;
  std::shared_ptr<VrFrameSource> source_;
  mutable std::mutex texturesMutex_;  // the texture objects, shaders and display index
  platform::vr::TextureRef textures_[2][2];  // [eye][member]
  platform::vr::ShaderRef shaders_;
  uint8_t* write_[2] = {nullptr, nullptr};
  int displayIndex_ = 0;
  int pictureWidth_ = -1, pictureHeight_ = -1, layout_ = -1;
  int textureWidth_ = 0, textureHeight_ = 0;

  std::atomic<uint8_t> pending_{0};
  std::atomic<uint8_t> recreating_{0};
  std::atomic<uint8_t> newTexture_{0};
  std::atomic<bool> running_{true};
  platform::Event frameEvent_{false, true};  // auto-reset, created set
};
