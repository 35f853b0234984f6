/*
 * Draws the current video picture on a sphere around the viewer, for a head-mounted display or,
 * without one, as a forward view into the back buffer. RunVrRenderer does setup, message loop and
 * teardown on the calling thread, while a render thread repeats RenderFrame. Other threads reach
 * the running renderer through the free functions at the end, which copy a shared pointer under
 * runningMutex and so keep the object alive while they use it. To end, Quit stops the message
 * loop, then Teardown joins the threads before it releases what they use.
 */
#include "output/vr/vr_renderer.h"

#include <chrono>
#include <cstdio>

#include "foundation/log.h"
#include "output/output_globals.h"
#include "output/vr/vr_sphere.h"
#include "platform/time.h"

using platform::vr::EyeFovLayer;
using platform::vr::Fov;
using platform::vr::GpuDevice;
using platform::vr::HmdSession;
using platform::vr::Matrix4;
using platform::vr::PipelineStates;
using platform::vr::Rect;
using platform::vr::ShaderRef;
using platform::vr::TextureRef;
using platform::vr::Vec3;
using platform::vr::VrWindow;
using platform::vr::WindowEvent;

namespace {

constexpr int kSphereStacks = 50, kSphereSlices = 50;
constexpr float kSphereRadius = 1.0f;
constexpr float kPi = 3.14159265358979f;

// Depth test and writes on ("less"), no culling, depth clipping; linear
// filtering with wrap addressing.
constexpr PipelineStates kStates{true, true, false, true, true, true};

// Without a display: the view straight ahead across the back buffer, 90
// degrees wide.
constexpr Fov kForwardFov{0.5625f, 0.5625f, 1.0f, 1.0f};

// The sphere turned so that a viewer at rest faces the middle of the picture.
Matrix4 SphereTurn() { return platform::vr::RotationY(-kPi / 2); }

// True from the first Setup until a Teardown shuts the runtime down; the exchange in Setup lets
// one caller initialise it.
std::atomic<bool> runtimeStarted{false};

// Guards the two pointers below, and is held just long enough to copy, set or clear them.
std::mutex runningMutex;
std::shared_ptr<VrRenderer> runningRenderer;
std::shared_ptr<VrHandOver> runningHandOver;

}  // namespace

VrRenderer::VrRenderer(int width, int height, uintptr_t window, bool headless)
    : width_(width), height_(height), parentWindow_(window), headless_(headless), title_(kVrTitleText) {}

VrRenderer::~VrRenderer() { Teardown(); }

// Only a missing graphics device makes this fail. Without a window the messages are replaced by a
// timed wait, and without a display session RenderFrame draws the forward view.
bool VrRenderer::Setup() {
  ConsolePrintf("Quellvane VR Init %dx%d\n", width_, height_);
  source_ = std::make_shared<VrFrameSource>();
  run_ = 1;
  titleFlag_ = 1;
  mirror_ = 1;

  if (!headless_) {
    window_ = std::make_unique<VrWindow>();
    if (!window_->Open(parentWindow_, kVrTitleText, kVrBackWidth / 2, kVrBackHeight / 2)) window_.reset();
  }

  if (!runtimeStarted.exchange(true)) platform::vr::InitializeHmdRuntime();
  session_ = HmdSession::Create();
  if (session_) {
    description_ = session_->Description();
    ConsolePrintf("%s: DisplayRefreshRate=%d HZ\n", description_.productName.c_str(), description_.refreshRate);
  }
  frameIndex_ = 0;
  visible_ = 1;
  ConsolePrintf("HMD session #%x\n", unsigned(reinterpret_cast<uintptr_t>(session_.get())));

  yuvMode_ = 1;
  source_->SetFrameSize(width_, height_);
  // Decided from the size given to the constructor: 2048x2048 sets it, 1920x1080 does not.
  overUnder_ = width_ == height_ ? 1 : 0;

  std::string error;
  device_ = GpuDevice::Create(window_.get(), kVrBackWidth, kVrBackHeight, &error);
  if (!device_) {
    LogConsole("VR renderer: no graphics device (%s)\n", error.c_str());
    return false;
  }
  const platform::vr::AdapterInfo adapter = device_->Adapter();
  ConsolePrintf("Available Adapter: %s - %uMB\n", adapter.name.c_str(), adapter.dedicatedMb);
  ConsolePrintf("Selected Adapter: %s - %uMB\n", adapter.name.c_str(), adapter.dedicatedMb);
  ConsolePrintf("Adapter: %s\n", adapter.name.c_str());

  if (mirror_ && session_) session_->CreateMirrorTexture(*device_, kVrBackWidth, kVrBackHeight);
  if (window_) window_->Show();

  const SphereMesh mesh = BuildSphereMesh(kSphereRadius, kSphereStacks, kSphereSlices);
  sphere_ = device_->CreateMesh(mesh.vertices, SphereMesh::kFloatsPerVertex, mesh.indices);
  sphereIndices_ = int(mesh.indices.size());
  handOver_ = std::make_shared<VrHandOver>(device_, source_);
  handOver_->CreateVideoTextures(width_, height_);

  for (int eye = 0; eye < 2; ++eye) {
    if (session_) {
      eyeSize_[eye] = session_->FovTextureSize(eye, description_.defaultEyeFov[eye], 1.0f);
      if (session_->CreateTextureSwapChain(*device_, eyeSize_[eye], &eyeChain_[eye]) < 0) {
        // A negative chain makes DrawEye skip this eye, so the renderer still runs when the
        // creation fails.
        eyeChain_[eye] = -1;
        ConsolePrintf("Failed to create eye texture.\n");
      }
    } else {
      eyeSize_[eye] = platform::vr::Size2{kVrBackWidth / 2, kVrBackHeight / 2};
    }
  }
  return true;
}

bool VrRenderer::BeginDrawing() {
  if (!device_ || !device_->BeginDrawing()) return false;
  device_->SetStates(kStates);
  return true;
}

void VrRenderer::EndDrawing() {
  boundTexture_.reset();
  boundShaders_.reset();
  if (device_) device_->EndDrawing();
}

void VrRenderer::StartRenderThread() {
  if (yuvMode_) {
    // Clears a wake-up left by an earlier stop, and must come before the thread starts to wait.
    queryWake_.Reset();
    queryThread_.Start([this] { QueryThreadBody(); }, 0, "vr-query");
  }
  renderThread_.Start([this] { RenderThreadBody(); }, 0, "vr-render");
}

// run_ is cleared before the wake-up so that the query thread finds it 0 when it looks again. The
// Joinable checks allow the call when the threads were never started, as after a failed Setup.
void VrRenderer::StopRenderThread() {
  run_ = 0;
  queryWake_.Set();
  if (queryThread_.Joinable()) queryThread_.Join();
  if (renderThread_.Joinable()) renderThread_.Join();
}

// The query thread holds a GPU event query (the render thread's next frame
// places it) and sleeps until the renderer ends: no wake-ups meanwhile.
void VrRenderer::QueryThreadBody() {
  const platform::vr::QueryRef query = device_ ? device_->CreateEventQuery() : nullptr;
  while (run_.load()) queryWake_.Wait();
}

void VrRenderer::RenderThreadBody() {
  if (!BeginDrawing()) {
    LogConsole("VR renderer: the graphics device cannot draw on the render thread\n");
    return;
  }
  if (session_) session_->SetTrackingOriginType(platform::vr::TrackingOrigin::FloorLevel);
  const auto start = std::chrono::steady_clock::now();
  while (run_.load()) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A refused frame comes back at once: wait a little before the next.
    if (RenderFrame(seconds) < 0) platform::SleepMs(10);
    framesRendered_.fetch_add(1);
    framesThisSecond_.fetch_add(1);
  }
  EndDrawing();
}

// Null results leave the earlier binding in place, so a frame drawn while the textures are being
// recreated, or without a new picture, shows the last bound texture again. The references held
// here also keep that texture alive after the hand-over has dropped it.
void VrRenderer::BindTextures(int eye) {
  TextureRef texture;
  ShaderRef shaders;
  if (!handOver_->TexturesForEye(eye, &texture, &shaders)) return;
  if (shaders) boundShaders_ = shaders;
  if (texture) boundTexture_ = texture;
}

void VrRenderer::DrawSphere(const Matrix4& proj, const Matrix4& modelview, const Matrix4& texmat) {
  device_->SetConstants(platform::vr::PerApplication{proj}, platform::vr::PerFrame{modelview, texmat});
  device_->SetShaders(boundShaders_);
  device_->SetTexture(boundTexture_);
  device_->SetMesh(sphere_);
  device_->DrawIndexed(sphereIndices_);
}

void VrRenderer::DrawEye(int eye) {
  if (eyeChain_[eye] < 0) return;
  const platform::vr::Size2 size = eyeSize_[eye];
  // The buffer is looked up for every frame, since the commit at the end moves the chain on to
  // another one.
  device_->SetRenderTarget(session_->SwapChainBuffer(eyeChain_[eye], session_->SwapChainCurrentIndex(eyeChain_[eye])));
  device_->SetViewport(Rect{0, 0, size.w, size.h});
  const Matrix4 proj = platform::vr::ProjectionFromFov(eyeRenderDesc_[eye].fov, kVrNearPlane, kVrFarPlane, 0);
  // The view turns against the head; the sphere stays centred on the viewer.
  const Matrix4 modelview = platform::vr::Multiply(
      platform::vr::Transposed(platform::vr::RotationFromQuat(eyePoses_[eye].orientation)), SphereTurn());
  Matrix4 texmat;
  if (overUnder_ && eye == 0) texmat.at(1, 3) = 0.5f;
  device_->Clear(255, 0, 0, 255);
  device_->ClearDepth(1.0f);
  BindTextures(eye);
  DrawSphere(proj, modelview, texmat);
  session_->CommitTextureSwapChain(eyeChain_[eye]);
}

// Without a display the window shows what the left eye would see at rest.
void VrRenderer::DrawForwardView() {
  device_->SetRenderTarget(nullptr);
  device_->SetViewport(Rect{0, 0, kVrBackWidth, kVrBackHeight});
  Matrix4 texmat;
  if (overUnder_) {
    // Scale and offset of 0.5 turn a vertical coordinate v into 0.5 v + 0.5: 0 becomes 0.5 and 1
    // stays 1, so half of the picture's height covers the sphere.
    texmat.at(1, 1) = 0.5f;
    texmat.at(1, 3) = 0.5f;
  }
  device_->Clear(0, 0, 0, 1);
  device_->ClearDepth(1.0f);
  BindTextures(0);
  DrawSphere(platform::vr::ProjectionFromFov(kForwardFov, kVrNearPlane, kVrFarPlane, 0), SphereTurn(), texmat);
}

int VrRenderer::RenderFrame(double) {
  if (session_) {
    Vec3 offsets[2];
    for (int eye = 0; eye < 2; ++eye) {
      eyeRenderDesc_[eye] = session_->RenderDesc(eye, description_.defaultEyeFov[eye]);
      offsets[eye] = eyeRenderDesc_[eye].hmdToEyeOffset;
    }
    // The poses sampled here are used for drawing and then handed over again in the layer, so that
    // the runtime knows which head position the images belong to.
    session_->GetEyePoses(frameIndex_, true, offsets, eyePoses_, &sensorSampleTime_);
    if (visible_) {
      DrawEye(0);
      DrawEye(1);
    }
  }
  // The flip comes before the event, so a producer woken by it finds the pending mark already
  // cleared. With a session the eyes are drawn by now and show the new picture in the next frame;
  // the forward view below shows it in this one.
  if (yuvMode_) handOver_->Flip();
  handOver_->FrameEvent().Set();
  if (!session_) {
    DrawForwardView();
    device_->Present(true);
    return 0;
  }
  EyeFovLayer layer;
  for (int eye = 0; eye < 2; ++eye) {
    layer.swapChain[eye] = eyeChain_[eye];
    layer.viewport[eye] = Rect{0, 0, eyeSize_[eye].w, eyeSize_[eye].h};
    layer.fov[eye] = eyeRenderDesc_[eye].fov;
    layer.renderPose[eye] = eyePoses_[eye];
  }
  layer.sensorSampleTime = sensorSampleTime_;
  const int result = session_->SubmitFrame(0, layer);
  if (result < 0) return result;
  // A positive result means the frame was accepted but not shown. The eyes are then no longer
  // drawn, but frames are still submitted, every 21 ms or more, because a later result of 0 is
  // what turns drawing on again.
  visible_ = result == 0 ? 1 : 0;
  if (!visible_) platform::SleepMs(21);
  if (session_->GetSessionStatus().shouldRecenter) session_->RecenterTrackingOrigin();
  if (visible_) ++frameIndex_;
  if (mirror_ && session_->MirrorTexture()) device_->CopyTexture(device_->BackBuffer(), session_->MirrorTexture());
  device_->Present(false);
  return 0;
}

std::string VrRenderer::Title() const {
  std::lock_guard<std::mutex> lock(titleMutex_);
  return title_;
}

void VrRenderer::SetTitle(const std::string& title) {
  {
    std::lock_guard<std::mutex> lock(titleMutex_);
    title_ = title;
  }
  // Outside the lock, so that Title() on another thread does not wait for the window call.
  if (window_) window_->SetTitle(title);
  ConsolePrintf("%s\n", title.c_str());
}

void VrRenderer::WindowProc(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::Close:
      Quit();
      break;
    case WindowEvent::Kind::KeyDown:
      if (event.key == platform::vr::Key::Space) {
        // While the flag is 0 UpdateTitle leaves the title alone and the Paused text stays; at 1
        // the frame rate replaces the Playing text at the next update.
        titleFlag_ = titleFlag_ ? 0 : 1;
        char text[512];
        std::snprintf(text, sizeof text, "%s - %s", kVrTitleText, titleFlag_ ? "Playing" : "Paused");
        SetTitle(text);
      } else if (event.key == platform::vr::Key::F11) {
        OpenDebugConsole();
      }
      break;
    case WindowEvent::Kind::ButtonDown:
      if (event.button == 1 && window_) window_->CaptureMouse();
      break;
    case WindowEvent::Kind::ButtonUp:
      if (event.button == 1 && window_) window_->ReleaseMouse();
      break;
    default:
      break;
  }
}

void VrRenderer::UpdateTitle(uint32_t nowMs) {
  // The unsigned difference stays right when the millisecond clock wraps: from 4294967040 to 744
  // it is 256 + 744 = 1000.
  if (uint32_t(nowMs - titleSecondStart_) < 1000) return;
  titleSecondStart_ = nowMs;
  // Taken before the flag is checked, so frames counted while the title is held do not add up into
  // the next figure.
  const uint32_t frames = framesThisSecond_.exchange(0);
  if (!titleFlag_) return;
  char text[512];
  std::snprintf(text, sizeof text, "%s - framerate %d FPS", kVrTitleText, int(frames));
  SetTitle(text);
}

// Returns a rising number for WaitAttached. A newer request replaces a window not yet handled: if
// requests 1 and 2 arrive together, the loop retargets once, to the second window, and sets
// attachDone_ to 2, which satisfies both waiters.
uint64_t VrRenderer::RequestAttach(uintptr_t window) {
  std::lock_guard<std::mutex> lock(attachMutex_);
  attachWindow_ = window;
  return ++attachAsked_;
}

// True also when the renderer is quitting, so the result does not prove that the window was
// attached; false means the time ran out.
bool VrRenderer::WaitAttached(uint64_t request, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(attachMutex_);
  return attachCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return attachDone_ >= request || quit_.load(); });
}

// Ends MessageLoop and releases waiting attach callers. The render thread goes on until Teardown
// clears run_.
void VrRenderer::Quit() {
  quit_ = true;
  quitEvent_.Set();
  attachCv_.notify_all();
}

void VrRenderer::MessageLoop() {
  titleSecondStart_ = platform::TimeGetTime();
  while (!quit_.load()) {
    uint64_t asked;
    uintptr_t target;
    {
      std::lock_guard<std::mutex> lock(attachMutex_);
      asked = attachAsked_;
      target = attachWindow_;
    }
    // Read without the lock because this thread alone writes attachDone_. Retarget runs unlocked
    // so that RequestAttach is not held up, and a request is marked done even without a window, so
    // its caller does not wait in vain.
    if (asked != attachDone_) {
      if (window_) window_->Retarget(target);
      std::lock_guard<std::mutex> lock(attachMutex_);
      attachDone_ = asked;
      attachCv_.notify_all();
    }
    WindowEvent event;
    if (window_) {
      // The 20 ms limit bounds how long an attach request or the title update waits when no window
      // event arrives.
      if (window_->NextEvent(&event, 20)) {
        if (session_) session_->HandleWindowEvent(event);
        WindowProc(event);
      }
    } else {
      quitEvent_.Wait(20);
    }
    UpdateTitle(platform::TimeGetTime());
  }
}

void VrRenderer::Teardown() {
  // A second call, such as the destructor's after RunVrRenderer, finds all three released and does
  // nothing.
  if (!source_ && !device_ && !window_) return;
  Quit();
  // The render thread uses the session, device and hand-over without a lock, so it must be joined
  // before they are released below.
  StopRenderThread();
  if (handOver_) handOver_->Stop();
  source_.reset();
  if (session_) session_->DestroyMirrorTexture();
  sphere_.reset();
  handOver_.reset();
  device_.reset();
  session_.reset();
  ConsolePrintf("before loop\n");
  // Only after the session is gone; clearing runtimeStarted then lets a later renderer initialise
  // the runtime again.
  platform::vr::ShutdownHmdRuntime();
  ConsolePrintf("ovr_Shutdown\n");
  runtimeStarted = false;
  if (window_) window_->Minimise();
  window_.reset();
}

// Blocks the calling thread until Quit. The renderer is published once Setup has succeeded, and
// withdrawn before Teardown, so new callers no longer find it while it is taken apart.
void RunVrRenderer(int width, int height, uintptr_t window) {
  auto renderer = std::make_shared<VrRenderer>(width, height, window, !VrWindow::DisplayAvailable());
  if (renderer->Setup()) {
    {
      std::lock_guard<std::mutex> lock(runningMutex);
      runningRenderer = renderer;
      runningHandOver = renderer->SharedHandOver();
    }
    renderer->StartRenderThread();
    renderer->MessageLoop();
  }
  {
    std::lock_guard<std::mutex> lock(runningMutex);
    // A renderer started later may have taken the place, and its pointers must not be cleared
    // here.
    if (runningRenderer == renderer) {
      runningRenderer.reset();
      runningHandOver.reset();
    }
  }
  renderer->Teardown();
}

namespace {
std::shared_ptr<VrHandOver> RunningHandOver() {
  std::lock_guard<std::mutex> lock(runningMutex);
  return runningHandOver;
}
}  // namespace

std::shared_ptr<VrRenderer> RunningVrRenderer() {
  std::lock_guard<std::mutex> lock(runningMutex);
  return runningRenderer;
}

int SubmitVrFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int colorSpace) {
  // The copied pointer keeps the hand-over alive while Submit waits, without holding runningMutex;
  // Teardown's Stop ends that wait.
  std::shared_ptr<VrHandOver> handOver = RunningHandOver();
  return handOver ? handOver->Submit(y, u, v, width, height, colorSpace) : 0;
}

// False means that no renderer runs; a wait that timed out also returns true.
bool WaitVrFrameEvent(uint32_t timeoutMs) {
  std::shared_ptr<VrHandOver> handOver = RunningHandOver();
  if (!handOver || !handOver->Running()) return false;
  handOver->FrameEvent().Wait(timeoutMs);
  return true;
}

bool VrRendererRunning() {
  std::shared_ptr<VrHandOver> handOver = RunningHandOver();
  return handOver && handOver->Running();
}

void VrAttachWindow(uintptr_t window) {
  std::shared_ptr<VrRenderer> renderer = RunningVrRenderer();
  if (!renderer) return;
  // The retargeting is done by the thread in MessageLoop, so a call made on that thread would wait
  // out the full second.
  renderer->WaitAttached(renderer->RequestAttach(window), 1000);
}

// Only asks for the end and returns at once; the teardown follows on the thread inside
// RunVrRenderer.
void StopVrRenderer() {
  if (std::shared_ptr<VrRenderer> renderer = RunningVrRenderer()) renderer->Quit();
}
