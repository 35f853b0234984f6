#include "output/device_video.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "output/output_globals.h"
#include "picture/conversions.h"
#include "picture/dispatch.h"

using platform::SurfaceFormat;

CDeviceVideo::CDeviceVideo(std::unique_ptr<platform::VideoDevice> device, uintptr_t window)
    : device_(std::move(device)), window_(window) {
  deviceEvent = &ownDeviceEvent_;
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
    const int os = Out().OutputStandard.load();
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
  for (;;) {
    const double early = paceDueMs_ - (double(uint32_t(NowMs() - paceStart_)) + 5);
    if (early <= 0 || StopRequested()) break;
    if (pacingWait_)
      pacingWait_();
    else
      ownDeviceEvent_.Wait(uint32_t(early) + 1);
  }
  paceDueMs_ += 1000.0 / double(outputRate);
  return 0;
}

uint32_t CDeviceVideo::IdleSleepMs() {
  if (pacingWait_ || !paceStarted_ || !firstShown_ || !open_ || holdFlag.load() || outputRate <= 0) return 0;
  return device_->Discards() ? platform::kInfinite : device_->HeldRefreshMs();
}

int64_t CDeviceVideo::FrameTimesDue() {
  // As WaitFrameTime counts: a frame time is due 5 ms early.
  const double now = double(uint32_t(NowMs() - paceStart_)) + 5;
  if (now < paceDueMs_) return 0;
  return int64_t((now - paceDueMs_) * double(outputRate) / 1000.0) + 1;
}

void CDeviceVideo::SkipFrameTimes(int64_t n) { paceDueMs_ += double(n) * 1000.0 / double(outputRate); }

void CDeviceVideo::CatchUpFrameTimes() {
  // A schedule behind the clock is due now: the next pass waits for
  // nothing, and its picture is on time.
  if (!paceStarted_) return;
  const double now = double(uint32_t(NowMs() - paceStart_));
  if (paceDueMs_ < now) paceDueMs_ = now;
}

void CDeviceVideo::RefreshHeld() {
  if (open_ && !holdFlag.load() && !StopRequested()) device_->Present();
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

void CDeviceVideo::Transfer(const SlotPicture& pic) {
  // A device that discards what it presents gets no copy of the picture.
  if (device_->Discards()) {
    device_->Present();
    return;
  }
  // The picture is shown at the size it was stored with (planes packed at
  // that width), through the picture layer's conversions: in the middle of
  // a window's frame, at the top left of any other surface; anything of the
  // surface it does not cover is black.
  const int W = deviceWidth, H = deviceHeight;
  const int w = std::min(pic.width, W), h = std::min(pic.height, H);
  const bool covers = w == W && h == H;
  const int x0 = standardSizes_ ? ((W - w) / 2) & ~1 : 0, y0 = standardSizes_ ? ((H - h) / 2) & ~1 : 0;
  // The packed formats go through their planar-to-packed slot; the I420
  // surface through slot 0.
  PlanarToPackedFn packed = nullptr;
  switch (format_) {
    case SurfaceFormat::I420: break;
    case SurfaceFormat::YUY2:
      packed = PlanarToPackedAt(colorSpace == 1 ? kSlotYUV422ToYUY2 : kSlotYUV420ToYUY2);
      break;
    case SurfaceFormat::BGR24:
      packed = PlanarToPackedAt(colorSpace == 1 ? kSlotYUV422ToDib24 : kSlotYUV420ToDib24);
      break;
  }
  const bool haveKernel =
      format_ == SurfaceFormat::I420 ? ConversionAt<kSlotCopyYUV420ToSurface>() != nullptr : packed != nullptr;
  if (!haveKernel || w <= 0 || h <= 0) return;
  int pitch = 0;
  uint8_t* s = device_->Lock(&pitch);
  if (!s) return;
  switch (format_) {
    case SurfaceFormat::I420: {
      uint8_t* su = s + size_t(H) * pitch;
      uint8_t* sv = su + size_t(H) * pitch / 4;
      if (x0 == 0 && y0 == 0) {
        // Fills the columns and rows beyond the picture itself.
        ConversionAt<kSlotCopyYUV420ToSurface>()(pic.y, pic.u, pic.v, s, su, sv, pic.width, h, W, H, pitch);
        break;
      }
      // Black, and the picture's rows in its middle.
      std::memset(s, 0, size_t(H) * pitch);
      std::memset(su, 128, size_t(H / 2) * (pitch / 2) * 2);
      for (int r = 0; r < h; ++r)
        std::memcpy(s + size_t(y0 + r) * pitch + x0, pic.y + size_t(r) * pic.width, size_t(w));
      for (int r = 0; r < h / 2; ++r) {
        const size_t at = size_t(y0 / 2 + r) * (pitch / 2) + x0 / 2;
        std::memcpy(su + at, pic.u + size_t(r) * (pic.width / 2), size_t(w / 2));
        std::memcpy(sv + at, pic.v + size_t(r) * (pic.width / 2), size_t(w / 2));
      }
      break;
    }
    case SurfaceFormat::YUY2:
      if (!covers) {
        for (int r = 0; r < H; ++r) {
          uint8_t* d = s + size_t(r) * pitch;
          for (int x = 0; x + 1 < 2 * W; x += 2) {
            d[x] = 0;
            d[x + 1] = 128;
          }
        }
      }
      packed(pic.y, pic.u, pic.v, s + size_t(y0) * pitch + 2 * size_t(x0), pic.width, pic.height, w & ~1, h, pitch);
      break;
    case SurfaceFormat::BGR24:
      // Bottom-up rows: the picture's top row is the surface's last row.
      if (!covers) std::memset(s, 0, size_t(H) * pitch);
      packed(pic.y, pic.u, pic.v, s + size_t(H - h - y0) * pitch + 3 * size_t(x0), pic.width, h, w & ~1, h, pitch);
      break;
  }
  device_->Unlock();
  device_->Present();
}
