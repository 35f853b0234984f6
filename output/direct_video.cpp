#include "output/direct_video.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "output/device_selection.h"
#include "output/output_globals.h"
#include "output/vr/vr_renderer.h"
#include "picture/reserve_scalers.h"
#include "platform/sync.h"
#include "platform/x11_display.h"
#include "platform/x11_video_device.h"


void VrThreadStart(int width, int height, uintptr_t window) {
  const int cpus = platform::AllowedCpuCount();
  if (cpus >= 4) {
    const uint64_t mask = (cpus >= 64 ? ~uint64_t(0) : (uint64_t(1) << cpus) - 1) & ~uint64_t(3);
    if (platform::SetCurrentThreadAffinity(mask) == 0)
      LogConsole("VR renderer: the thread could not be moved to processors 2 and up\n");
  }
  RunVrRenderer(width, height, window);
}

// The renderer thread outlives every video output; the process ends it.
void StopVrThread() {
  platform::Thread* thread = Out().VrThreadHandle.exchange(nullptr);
  if (!thread) return;
  for (int tries = 0; tries < 50; ++tries) {
    StopVrRenderer();
    if (thread->WaitEnded(100)) {
      delete thread;
      return;
    }
  }
  LogConsole("VR renderer: does not end, left running\n");
}

namespace {

// The surfaces as the window device uses them: the window comes from
// VideoWindowHandle at each open, and once XVideo could not be had the
// device stays with bitmaps until the window or mode is chosen anew.
class WindowDevice : public platform::VideoDevice {
 public:
  WindowDevice(CDirectVideo* owner, std::unique_ptr<platform::VideoDevice> surfaces)
      : owner_(owner), surfaces_(std::move(surfaces)) {}
  int Open(uintptr_t, int width, int height, platform::SurfaceFormat format) override {
    const uintptr_t window = Out().VideoWindowHandle.load();
    if (format != platform::SurfaceFormat::BGR24) {
      if (owner_->gdiFlag.load()) return 1;
      int rc = surfaces_->Open(window, width, height, format);
      if (rc == 0)
        LogConsole(format == platform::SurfaceFormat::I420 ? "DirectX-I420 enabled.\n"
                                                           : "DirectX-YUY2 enabled.\n");
      return rc;
    }
    if (!owner_->gdiFlag.load()) {
      LogConsole("Cannot initialize DirectX surface\n");
      owner_->gdiFlag = 1;
    }
    return surfaces_->Open(window, width, height, format);
  }
  uint8_t* Lock(int* pitch) override { return surfaces_->Lock(pitch); }
  void Unlock() override { surfaces_->Unlock(); }
  int Present() override { return surfaces_->Present(); }
  void Close() override { surfaces_->Close(); }
  void SetFrameRate(double fps) override { surfaces_->SetFrameRate(fps); }
  void ResizeClient(int width, int height) override { surfaces_->ResizeClient(width, height); }
  void SetFullScreen(bool fullScreen) override { surfaces_->SetFullScreen(fullScreen); }
  void SetBorder(int pixels) override { surfaces_->SetBorder(pixels); }
  uint32_t HeldRefreshMs() const override { return surfaces_->HeldRefreshMs(); }
  platform::VideoDevice* Surfaces() { return surfaces_.get(); }

 private:
  CDirectVideo* owner_;
  std::unique_ptr<platform::VideoDevice> surfaces_;
};

}  // namespace

CDirectVideo::CDirectVideo(int gdi, int fullScreen, std::unique_ptr<platform::VideoDevice> surfaces)
    : CDeviceVideo(std::make_unique<WindowDevice>(
          this, surfaces ? std::move(surfaces) : std::make_unique<platform::X11VideoDevice>())),
      gdiFlag(gdi),
      fullScreenFlag(fullScreen) {
  Out().VrFlag = ReadIntSetting(Setting::VR);
  SetStandardSizes(true);
  // In VR mode the schedule waits on the renderer's frame event.
  if (Out().VrFlag.load())
    SetPacingWait([] {
      if (!WaitVrFrameEvent(5)) WaitSystemTimer(5);
    });
  // Bitmaps are scaled to the window by the picture library's spline.
  platform::SetBitmapPlaneScaler(&ScalePlaneCubic);
}

// Closed here, while the device is still a CDirectVideo.
CDirectVideo::~CDirectVideo() { Close(); }

platform::VideoDevice* CDirectVideo::SurfaceDevice() {
  return static_cast<WindowDevice*>(Device())->Surfaces();
}

int CDirectVideo::DevInitRes() {
  // The window device shows NTSC pictures at 640 x 480.
  if (inputHeight == 486) inputHeight = 480;
  if (inputWidth == 720) inputWidth = 640;
  int rc = CDeviceVideo::DevInitRes();
  if (rc != 0) return rc;
  platform::VideoDevice* dev = Device();
  if (Out().VideoWindowHandle.load() == 0) {
    // The client area is the frame with a border of 2 pixels around it:
    // the frame is shown at its size, pixel for pixel, not stretched over
    // the 4 pixels more. Where the desktop's work area has no room for
    // them, the window gives up the border (and then its frame) instead.
    int w = deviceHeight == 1080 || deviceHeight == 1088 ? 1920 : deviceWidth;
    dev->SetBorder(kOwnWindowBorder);
    dev->ResizeClient(w + 2 * kOwnWindowBorder, deviceHeight + 2 * kOwnWindowBorder);
    if (fullScreenFlag.load()) dev->SetFullScreen(true);
  }
  if (Out().VrFlag.load()) {
    // The window exists once the surface is open: the renderer, started
    // once per process, shows its mirror in it (and leaves it to the
    // surface in full screen).
    auto* x11 = dynamic_cast<platform::X11VideoDevice*>(SurfaceDevice());
    const uintptr_t window = x11 ? uintptr_t(x11->Window().WindowId()) : 0;
    if (!Out().VrThreadHandle.load()) {
      auto* thread = new platform::Thread();
      const int w = deviceWidth, h = deviceHeight;
      if (thread->Start([w, h, window] { VrThreadStart(w, h, window); }, 0, "vr-renderer")) {
        Out().VrThreadHandle = thread;
        // Started in full screen: the renderer leaves the window once it runs.
        leaveWindowToSurface_ = fullScreenFlag.load() != 0;
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(&StopVrThread); });
      } else {
        delete thread;
      }
    } else {
      VrAttachWindow(fullScreenFlag.load() ? 0 : window);
    }
  }
  return 0;
}

int CDirectVideo::ShowFrame() {
  if (!Out().VrFlag.load() || !VrRendererRunning()) return CDeviceVideo::ShowFrame();
  if (fullScreenFlag.load()) {
    if (leaveWindowToSurface_) {
      VrAttachWindow(0);
      leaveWindowToSurface_ = false;
    }
    return CDeviceVideo::ShowFrame();
  }
  if (StopRequested() || holdFlag.load()) return 0;
  // The picture at its stored size, planes packed at its width.
  SlotPicture pic = HeadPicture();
  if (pic.y) SubmitVrFrame(pic.y, pic.u, pic.v, pic.width, pic.height, colorSpace);
  return 0;
}

int CDirectVideo::CloseDevice() {
  if (Out().VrFlag.load() && VrRendererRunning()) {
    // The last picture is taken, and the renderer leaves the window before
    // the surface closes it.
    SubmitVrFrame(nullptr, nullptr, nullptr, 0, 0, colorSpace);
    VrAttachWindow(0);
  }
  return CDeviceVideo::CloseDevice();
}

int CDirectVideo::CopyRawAndPresent(const uint8_t* bytes, size_t count) {
  platform::VideoDevice* dev = Device();
  int pitch = 0;
  uint8_t* s = bytes ? dev->Lock(&pitch) : nullptr;
  if (!s) return 1;
  const size_t room = size_t(platform::SurfaceBytes(Format(), pitch, deviceHeight));
  std::memcpy(s, bytes, count < room ? count : room);
  dev->Unlock();
  return dev->Present();
}

int CDirectVideo::UnlockPictureSurface() {
  Device()->Unlock();
  return 0;
}

void CloseAndDeleteVideo(CVideoOutputComponent* video) {
  if (!video) return;
  video->Close();
  delete video;
}

CDirectVideo* CreateDirectVideo(int gdiFlag, int fullScreenFlag) {
  return new (std::nothrow) CDirectVideo(gdiFlag, fullScreenFlag);
}

void SetVideoHold(int flag) {
  platform::CsGuard g(DecoderLock);
  if (auto* v = dynamic_cast<CDeviceVideo*>(Out().VideoSubsystem.load())) v->holdFlag = flag;
}

int ReopenVideoInWindow(uintptr_t window, int gdiFlag, int fullScreenFlag) {
  // DecoderLock first, then try SubsystemLock; back off and retry so that
  // this thread never waits for one lock while holding the other.
  for (;;) {
    DecoderLock.Enter();
    if (SubsystemLock.TryEnter()) break;
    DecoderLock.Leave();
    platform::SleepMs(1);
  }
  int result = 0;
  auto* video = dynamic_cast<CDirectVideo*>(Out().VideoSubsystem.load());
  if (video && window != 0) {
    Out().VideoWindowHandle = window;
    video->gdiFlag = gdiFlag;
    video->fullScreenFlag = fullScreenFlag;
    result = video->Reinit(video->inputWidth, video->inputHeight, video->palFlag, 1) == 0 ? 1 : 0;
  }
  DecoderLock.Leave();
  SubsystemLock.Leave();
  return result;
}

CVideoOutputComponent* CreateProgramVideoOutput(int gdiFlag, int fullScreenFlag) {
  const char* v = std::getenv("QUELLVANE_VIDEO_DEVICE");
  if (v && *v && std::string(v) != "x11") return CreateVideoOutputFromEnvironment();
  if (platform::X11VideoWindow::DisplayAvailable()) return CreateDirectVideo(gdiFlag, fullScreenFlag);
  LogConsole("No display: pictures are decoded but not shown\n");
  return new CDeviceVideo(VideoDeviceFromChoice("none"));
}
