#include "output/direct_video.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "output/device_selection.h"
#include "output/output_globals.h"
#include "picture/reserve_scalers.h"
#include "platform/x11_display.h"
#include "platform/x11_video_device.h"

std::atomic<uintptr_t> VideoWindowHandle{0};

namespace {

// The surfaces as the window device uses them: the window comes from
// VideoWindowHandle at each open, and once XVideo could not be had the
// device stays with bitmaps until the window or mode is chosen anew.
class WindowDevice : public platform::VideoDevice {
 public:
  WindowDevice(CDirectVideo* owner, std::unique_ptr<platform::VideoDevice> surfaces)
      : owner_(owner), surfaces_(std::move(surfaces)) {}
  int Open(uintptr_t, int width, int height, platform::SurfaceFormat format) override {
    const uintptr_t window = VideoWindowHandle.load();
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
  SetStandardSizes(true);
  // Bitmaps are scaled to the window by the picture library's spline.
  platform::SetBitmapPlaneScaler(&ScalePlaneCubic);
}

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
  if (VideoWindowHandle.load() == 0) {
    int w = deviceHeight == 1080 || deviceHeight == 1088 ? 1920 : deviceWidth;
    dev->ResizeClient(w + 4, deviceHeight + 4);
    if (fullScreenFlag.load()) dev->SetFullScreen(true);
  }
  return 0;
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
  if (auto* v = dynamic_cast<CDeviceVideo*>(VideoSubsystem.load())) v->holdFlag = flag;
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
  auto* video = dynamic_cast<CDirectVideo*>(VideoSubsystem.load());
  if (video && window != 0) {
    VideoWindowHandle = window;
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
