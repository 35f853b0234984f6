// The VR renderer: decoded pictures shown on the inside of a sphere in a
// head-mounted display (the simulated one of platform/vr), drawn through the
// graphics device of platform/vr, with a mirror of what the display shows in
// a window.
//
// It runs on a thread of its own (RunVrRenderer, started once per process by
// the video device): a window (its own, or covering the video output's), the
// display session, the device, the video textures the frame source fills,
// and a render thread that draws both eyes, takes handed-over pictures,
// submits frames and presents the mirror, beside it an idle query thread
// holding a GPU event query; the renderer thread itself runs the window's
// message loop. The video output hands pictures over with
// SubmitVrFrame and paces itself on the renderer's frame event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/vr/vr_frame_source.h"
#include "output/vr/vr_hand_over.h"
#include "platform/sync.h"
#include "platform/vr/gpu_device.h"
#include "platform/vr/simulated_hmd.h"
#include "platform/vr/vr_window.h"

// The title of the renderer's window before the frame rate is added.
constexpr const char* kVrTitleText = "Quellvane MP VR for Oculus ";
// Near and far planes of the eye projections. A near plane of 0 puts every
// point at depth 1, where the depth test ("less" against a cleared 1) lets
// nothing through: the near plane is a centimetre in front of the eye.
constexpr float kVrNearPlane = 0.01f;
constexpr float kVrFarPlane = 1000.0f;
// The swap chain, back buffer and mirror texture; the own window's client
// area is half of it.
constexpr int kVrBackWidth = 1920, kVrBackHeight = 1080;

class VrRenderer {
 public:
  // headless: draw without a window even where a display is available.
  VrRenderer(int width, int height, uintptr_t window, bool headless = false);
  ~VrRenderer();
  VrRenderer(const VrRenderer&) = delete;
  VrRenderer& operator=(const VrRenderer&) = delete;

  // The set-up up to the start of the render thread: frame source, window,
  // display session, device, sphere, video textures, eye swap chains.
  // False when no graphics device can be had.
  bool Setup();
  // The render thread (VrRenderThread) and, with YUV textures, the query
  // thread (VrQueryThread): they start together and end together once the
  // run flag is cleared (Quit, Teardown).
  void StartRenderThread();
  void StopRenderThread();
  // The message loop of the renderer thread, until Quit.
  void MessageLoop();
  void Quit();
  bool QuitRequested() const { return quit_.load(); }
  // Joins the render thread and releases everything.
  void Teardown();

  // For a caller that draws on its own thread in place of the render thread
  // (tests, benchmarks): BeginDrawing, RenderFrame..., EndDrawing.
  bool BeginDrawing();
  void EndDrawing();
  // One frame (RenderVrFrame); negative when the display refused it.
  int RenderFrame(double seconds);

  // The window procedure: close, keys (space: title on and off; F11: the
  // debug console), mouse capture.
  void WindowProc(const platform::vr::WindowEvent& event);
  // Asks the message loop to move the picture into another window (0:
  // none); WaitAttached waits for it (true when done within the time).
  uint64_t RequestAttach(uintptr_t window);
  bool WaitAttached(uint64_t request, uint32_t timeoutMs);

  VrHandOver* HandOver() { return handOver_.get(); }
  std::shared_ptr<VrHandOver> SharedHandOver() { return handOver_; }
  platform::vr::HmdSession* Session() { return session_.get(); }
  platform::vr::GpuDevice* Device() { return device_.get(); }
  platform::vr::VrWindow* Window() { return window_.get(); }
  std::string Title() const;
  uint64_t FramesRendered() const { return framesRendered_.load(); }
  platform::vr::Size2 EyeSize(int eye) const { return eyeSize_[eye & 1]; }
  bool TitleFlag() const { return titleFlag_.load() != 0; }

 private:
  void DrawEye(int eye);
  void DrawForwardView();
  void BindTextures(int eye);
  void DrawSphere(const platform::vr::Matrix4& proj, const platform::vr::Matrix4& modelview,
                  const platform::vr::Matrix4& texmat);
  void RenderThreadBody();
  void QueryThreadBody();
  void UpdateTitle(uint32_t nowMs);
  void SetTitle(const std::string& title);

  const int width_, height_;
  const uintptr_t parentWindow_;
  const bool headless_;
  std::shared_ptr<VrFrameSource> source_;
  std::unique_ptr<platform::vr::VrWindow> window_;
  std::unique_ptr<platform::vr::HmdSession> session_;
  std::shared_ptr<platform::vr::GpuDevice> device_;
  std::shared_ptr<VrHandOver> handOver_;
  platform::vr::MeshRef sphere_;
  int sphereIndices_ = 0;
  platform::vr::HmdDescription description_;
  platform::vr::EyeRenderDesc eyeRenderDesc_[2];
  platform::vr::Pose eyePoses_[2];
  double sensorSampleTime_ = 0;
  int eyeChain_[2] = {-1, -1};
  platform::vr::Size2 eyeSize_[2];
  uint64_t frameIndex_ = 0;
  platform::vr::TextureRef boundTexture_;
  platform::vr::ShaderRef boundShaders_;

  std::atomic<uint8_t> yuvMode_{1}, run_{0}, titleFlag_{1}, mirror_{1}, visible_{1}, overUnder_{0};
  std::atomic<bool> quit_{false};
  std::atomic<uint64_t> framesRendered_{0};
  std::atomic<uint32_t> framesThisSecond_{0};
  uint32_t titleSecondStart_ = 0;
  mutable std::mutex titleMutex_;
  std::string title_;
  platform::Thread renderThread_;
  platform::Thread queryThread_;
  platform::Event queryWake_{true, false};  // set when the run flag is cleared
  platform::Event quitEvent_{true, false};
  std::mutex attachMutex_;
  std::condition_variable attachCv_;
  uintptr_t attachWindow_ = 0;
  uint64_t attachAsked_ = 0, attachDone_ = 0;
};

// ---- the renderer thread and the video output's side of it

// The VR renderer thread's body: returns when the renderer ends (its own
// window closed, or StopVrRenderer).
void RunVrRenderer(int width, int height, uintptr_t window);
// Hands a picture to the renderer (planes packed at its width; colorSpace
// the chroma layout of the planes, 1 = 4:2:2, else 4:2:0): waits until the
// previous one was taken, copies it into the textures, marks it pending.
// Width 0: only waits for the pending picture to be taken. Returns 0 (also
// when no renderer runs).
int SubmitVrFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int colorSpace);
// Waits up to timeoutMs for the renderer's frame event; false at once when
// no renderer runs.
bool WaitVrFrameEvent(uint32_t timeoutMs);
bool VrRendererRunning();
// Moves the renderer's picture into another window (0: none) and returns
// once it is there (or after a second without an answer).
void VrAttachWindow(uintptr_t window);
// Ends the running renderer as closing its own window does.
void StopVrRenderer();
// The running renderer (null when none), held as long as the caller keeps it.
std::shared_ptr<VrRenderer> RunningVrRenderer();
