// A simulated head-mounted display behind the operations a VR renderer uses
// of a display runtime: a session, the display's fixed description, eye
// texture sizes, tracking (the head's orientation), eye swap chains, a mirror
// texture and frame submission.
//
// The display: 1920 x 1080 at 90 Hz, two eyes with a field of view of
// tangent 1 up, down and outwards and 7/9 inwards, so that an eye texture at
// one pixel per display pixel is 960 x 1080. A submitted frame is "shown" by
// composing the two eye images side by side into the mirror texture; the
// submit waits for the display's next refresh (unless pacing is off).
//
// The head: turned by a script of timed poses (QUELLVANE_VR_POSES, e.g.
// "0:0,0,0;3000:40,10,0" = at 0 ms straight ahead, from 3,000 ms yaw 40
// degrees to the left and pitch 10 degrees up; times from the session's
// creation), or else by the arrow keys (5 degrees a press) and by dragging
// with the left mouse button in the renderer's window; "R" asks for a
// recentre. QUELLVANE_VR_HMD=none simulates a machine without a display.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vr/gpu_device.h"
#include "platform/vr/vr_types.h"
#include "platform/vr/vr_window.h"

namespace platform::vr {

struct HmdDescription {
  std::string productName;
  int refreshRate = 0;  // Hz
  Size2 resolution;
  Fov defaultEyeFov[2];
};

struct EyeRenderDesc {
  int eye = 0;
  Fov fov;
  Vec3 hmdToEyeOffset;
};

enum class TrackingOrigin { EyeLevel, FloorLevel };

struct SessionStatus {
  bool shouldRecenter = false;  // the wearer asked for a recentre
};

// One layer of two eye views.
struct EyeFovLayer {
  int swapChain[2] = {-1, -1};
  Rect viewport[2];
  Fov fov[2];
  Pose renderPose[2];
  double sensorSampleTime = 0;
};

struct TimedPose {
  uint32_t atMs = 0;
  float yawDeg = 0, pitchDeg = 0, rollDeg = 0;
};

// Parses "T:YAW,PITCH,ROLL;..." (times ascending); false on any other text.
bool ParsePoseScript(const std::string& text, std::vector<TimedPose>* script);

// The runtime's start and end, once per process.
void InitializeHmdRuntime();
void ShutdownHmdRuntime();

class HmdSession {
 public:
  // The display, or null when none is present (QUELLVANE_VR_HMD=none) or
  // the runtime is not started.
  static std::unique_ptr<HmdSession> Create();
  ~HmdSession();

  const HmdDescription& Description() const { return description_; }
  Size2 FovTextureSize(int eye, const Fov& fov, float pixelsPerDisplayPixel) const;
  EyeRenderDesc RenderDesc(int eye, const Fov& fov) const;

  // Eye swap chains of 8-bit RGBA textures (three buffers). 0 and the
  // chain's number, or negative on failure.
  int CreateTextureSwapChain(GpuDevice& device, Size2 size, int* chain);
  TextureRef SwapChainBuffer(int chain, int index) const;
  int SwapChainCurrentIndex(int chain) const;
  // Hands the current buffer over (the next submit shows it) and moves on.
  int CommitTextureSwapChain(int chain);

  int CreateMirrorTexture(GpuDevice& device, int width, int height);
  TextureRef MirrorTexture() const { return mirror_; }
  void DestroyMirrorTexture() { mirror_.reset(); }

  double TimeInSeconds() const;
  // The head's pose now and the two eyes' (the eyes share the head's
  // orientation and sit at the offsets from it); the time the head was read.
  Pose HeadPose() const;
  void GetEyePoses(uint64_t frameIndex, bool latencyMarker, const Vec3 hmdToEyeOffset[2], Pose eyePoses[2],
                   double* sensorSampleTime) const;
  void SetTrackingOriginType(TrackingOrigin origin);
  SessionStatus GetSessionStatus() const;
  // The head's present heading becomes straight ahead.
  void RecenterTrackingOrigin();

  // Shows a frame: 0 shown, positive when not visible, negative on error
  // (a chain with nothing committed). Call on the device's drawing thread.
  int SubmitFrame(uint64_t frameIndex, const EyeFovLayer& layer);

  // Input of the simulated head: keys and mouse of the renderer's window.
  void HandleWindowEvent(const WindowEvent& event);
  // Replaces the pose script (times from now); an empty one hands the head
  // back to keys and mouse.
  void SetPoseScript(std::vector<TimedPose> script);
  // Submits wait for the display's refresh (default) or return at once.
  void SetPaced(bool paced) { paced_ = paced; }

 private:
  HmdSession();
  struct Chain {
    std::vector<TextureRef> buffers;
    int current = 0;
    int committed = -1;
  };

  HmdDescription description_;
  mutable std::mutex mu_;
  std::vector<Chain> chains_;
  TextureRef mirror_;
  GpuDevice* device_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastSubmit_{};
  std::atomic<bool> paced_{true};
  // Head state (under mu_).
  std::vector<TimedPose> script_;
  std::chrono::steady_clock::time_point scriptStart_;
  float yaw_ = 0, pitch_ = 0, yawOrigin_ = 0;
  bool dragging_ = false;
  int dragX_ = 0, dragY_ = 0;
  bool recenterAsked_ = false;
  TrackingOrigin origin_ = TrackingOrigin::EyeLevel;
};

// Projection from a field of view: right-handed, clip depth 0 at the near
// plane to w at the far plane (the only form offered; flags must be 0).
Matrix4 ProjectionFromFov(const Fov& fov, float zNear, float zFar, unsigned flags);

}  // namespace platform::vr
