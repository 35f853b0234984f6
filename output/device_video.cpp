#include "output/device_video.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "output/output_globals.h"
#include "picture/dispatch.h"

using platform::SurfaceFormat;

CDeviceVideo::CDeviceVideo(std::unique_ptr<platform::VideoDevice> device, uintptr_t window)
    : device_(std::move(device)), window_(window) {
  deviceEvent = &ownDeviceEvent_;
  pacingWait_ = [] { WaitSystemTimer(5); };
}

CDeviceVideo::~CDeviceVideo() {
  ownDeviceEvent_.Set();
  Close();
  deviceEvent = nullptr;
}

int CDeviceVideo::CreateOutputWindow() { return device_ ? 0 : 1; }

int CDeviceVideo::AcceptsAnySize(int, int) { return 1; }

int CDeviceVideo::DevInitRes() {
  firstShown_ = false;
  paceStarted_ = false;
  paceDueMs_ = 0;
  if (standardSizes_) {
    const int os = OutputStandard.load();
    if (deviceHeight >= 1080 || deviceHeight == 540 || deviceHeight == 544) {
      if (deviceHeight == 2160) {
        deviceWidth = 3840;
      } else {
        deviceWidth = 1920;
        deviceHeight = 1080;
      }
      switch (os) {
        case 1: outputRate = 25.0f; break;
        case 2: outputRate = 23.976f; break;
        case 4: outputRate = 24.0f; break;
        case 5: outputRate = 30.0f; break;
        case 6: outputRate = 50.0f; break;
        case 7: outputRate = 59.94f; break;
        case 8: outputRate = 60.0f; break;
        default: outputRate = 29.97f; break;
      }
    } else {
      deviceWidth = 1280;
      deviceHeight = 720;
      switch (os) {
        case 1: outputRate = 50.0f; break;
        case 2: outputRate = 23.976f; break;
        case 4: outputRate = 24.0f; break;
        case 8: outputRate = 60.0f; break;
        default: outputRate = 59.94f; break;
      }
    }
  }
  // Layouts in order of preference: I420 for 4:2:0 pictures, YUY2, then 24-bit RGB.
  const SurfaceFormat order[3] = {SurfaceFormat::I420, SurfaceFormat::YUY2, SurfaceFormat::BGR24};
  open_ = false;
  for (SurfaceFormat f : order) {
    if (f == SurfaceFormat::I420 && colorSpace != 0) continue;
    if (device_->Open(window_, deviceWidth, deviceHeight, f) == 0) {
      format_ = f;
      open_ = true;
      break;
    }
  }
  if (!open_) {
    LogConsole("video device: no surface for %dx%d\n", deviceWidth, deviceHeight);
    holdFlag = 0;
    return -1;
  }
  device_->SetFrameRate(outputRate);
  holdFlag = 0;
  return 0;
}

int CDeviceVideo::CloseDevice() {
  ownDeviceEvent_.Set();
  if (open_ && device_) device_->Close();
  open_ = false;
  return -1;
}

int CDeviceVideo::WaitFrameTime() {
  if (!paceStarted_) {
    paceStart_ = NowMs();
    paceStarted_ = true;
  }
  while (paceDueMs_ > double(uint32_t(NowMs() - paceStart_)) + 5 && !StopRequested())
    pacingWait_();
  paceDueMs_ += 1000.0 / double(outputRate);
  return 0;
}

int CDeviceVideo::ShowFrame() {
  if (StopRequested() || holdFlag.load() || !open_) return 0;
  SlotPicture pic = HeadPicture();
  if (!pic.y) return 0;
  const double late = double(uint32_t(NowMs() - paceStart_)) - 5;
  if (!firstShown_ || (paceDueMs_ > late && ready.load() > 0 && !pic.stale)) {
    Transfer(pic);
    firstShown_ = true;
  }
  return 0;
}

namespace {
void CopyRowsClear(uint8_t* dst, int dstPitch, int dstRowBytes, int dstRows, const uint8_t* src,
                   int srcRowBytes, int srcRows, uint8_t blank) {
  const int w = std::min(dstRowBytes, srcRowBytes);
  for (int r = 0; r < dstRows; ++r) {
    uint8_t* d = dst + size_t(r) * dstPitch;
    if (r < srcRows) {
      CallCopyBytes(d, src + size_t(r) * srcRowBytes, uint32_t(w));
      if (w < dstRowBytes) std::memset(d + w, blank, size_t(dstRowBytes - w));
    } else {
      std::memset(d, blank, size_t(dstRowBytes));
    }
  }
}
inline uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void CDeviceVideo::Transfer(const SlotPicture& pic) {
  int pitch = 0;
  uint8_t* s = device_->Lock(&pitch);
  if (!s) return;
  // The picture is shown at the size it was stored with; planes are packed
  // at that width. Anything of the surface it does not cover is black.
  const int W = deviceWidth, H = deviceHeight;
  const int w = std::min(pic.width, W), h = std::min(pic.height, H);
  const int cw = pic.width / 2;
  const int chromaRows = colorSpace == 1 ? pic.height : pic.height / 2;
  switch (format_) {
    case SurfaceFormat::I420: {
      uint8_t* su = s + size_t(H) * pitch;
      uint8_t* sv = su + size_t(H) * pitch / 4;
      CopyRowsClear(s, pitch, W, H, pic.y, pic.width, h, 0);
      CopyRowsClear(su, pitch / 2, W / 2, H / 2, pic.u, cw, std::min(chromaRows, H / 2), 128);
      CopyRowsClear(sv, pitch / 2, W / 2, H / 2, pic.v, cw, std::min(chromaRows, H / 2), 128);
      break;
    }
    case SurfaceFormat::YUY2: {
      for (int r = 0; r < H; ++r) {
        uint8_t* d = s + size_t(r) * pitch;
        int cr = colorSpace == 1 ? r : r / 2;
        for (int x = 0; x + 1 < W; x += 2) {
          if (r < h && x + 1 < w) {
            d[2 * x] = pic.y[size_t(r) * pic.width + x];
            d[2 * x + 1] = pic.u[size_t(cr) * cw + x / 2];
            d[2 * x + 2] = pic.y[size_t(r) * pic.width + x + 1];
            d[2 * x + 3] = pic.v[size_t(cr) * cw + x / 2];
          } else {
            d[2 * x] = 0;
            d[2 * x + 1] = 128;
            d[2 * x + 2] = 0;
            d[2 * x + 3] = 128;
          }
        }
      }
      break;
    }
    case SurfaceFormat::BGR24: {
      // Bottom-up rows, BT.601 studio range.
      for (int r = 0; r < H; ++r) {
        uint8_t* d = s + size_t(H - 1 - r) * pitch;
        int cr = colorSpace == 1 ? r : r / 2;
        for (int x = 0; x < W; ++x) {
          if (r >= h || x >= w) {
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = 0;
            continue;
          }
          int Y = pic.y[size_t(r) * pic.width + x] - 16;
          int U = pic.u[size_t(cr) * cw + x / 2] - 128;
          int V = pic.v[size_t(cr) * cw + x / 2] - 128;
          d[3 * x + 2] = Clamp8((298 * Y + 409 * V + 128) >> 8);
          d[3 * x + 1] = Clamp8((298 * Y - 100 * U - 208 * V + 128) >> 8);
          d[3 * x] = Clamp8((298 * Y + 516 * U + 128) >> 8);
        }
      }
      break;
    }
  }
  device_->Unlock();
  device_->Present();
}
