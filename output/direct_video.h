// The video window device: pictures in a window of its own ("Quellvane") or in
// a window handed to it, through XVideo images (I420 for 4:2:0 pictures, else
// YUY2) or, when those are not wanted or not offered, as RGB bitmaps. Device
// sizes and rates follow the output standard (1920 x 1080 / 3840 x 2160 or
// 1280 x 720).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "output/device_video.h"

// Window supplied by the player window; 0 = the device makes its own.
extern std::atomic<uintptr_t> VideoWindowHandle;

class CDirectVideo : public CDeviceVideo {
 public:
  // surfaces: what the pictures are drawn on (the X11 window device unless given).
  CDirectVideo(int gdiFlag, int fullScreenFlag,
               std::unique_ptr<platform::VideoDevice> surfaces = nullptr);
  int DevInitRes() override;
  platform::VideoDevice* SurfaceDevice();
  // The colour key (a GDI colour, 0x00BBGGRR): red 5, green 10, blue 15, also
  // the background of the own window.
  uint32_t ColourKey() const { return 0x0F0A05; }
  // Copies raw bytes into the surface as it is laid out (at most its size)
  // and shows it; 0 on success.
  int CopyRawAndPresent(const uint8_t* bytes, size_t count);
  // Lets go of the picture surface after a Lock of the device; 0. (Our
  // surfaces cannot fail to unlock, so "DX unlock failed" is never logged.)
  int UnlockPictureSurface();
  // Returns 1; kept for callers that expect it.
  int ReservedEntry() const { return 1; }

  std::atomic<int32_t> gdiFlag;         // 1: draw RGB bitmaps, never XVideo
  std::atomic<int32_t> fullScreenFlag;
};

// One per decoder start; null when it cannot be made.
CDirectVideo* CreateDirectVideo(int gdiFlag, int fullScreenFlag);
// Close, then delete.
void CloseAndDeleteVideo(CVideoOutputComponent* video);
// Holds (1) or releases (0) the drawing of VideoSubsystem, under DecoderLock.
void SetVideoHold(int flag);
// Moves the video into another window or mode; 1 on success, 0 without a
// video output or window.
int ReopenVideoInWindow(uintptr_t window, int gdiFlag, int fullScreenFlag);

// The program's video output: the test device QUELLVANE_VIDEO_DEVICE names,
// else the window device when a display opens, else a device that discards
// the pictures (said on the console).
CVideoOutputComponent* CreateProgramVideoOutput(int gdiFlag, int fullScreenFlag);
