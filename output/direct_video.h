// The video window device: pictures in a window of its own ("Quellvane") or in
// a window handed to it, through XVideo images (I420 for 4:2:0 pictures, else
// YUY2) or, when those are not wanted or not offered, as RGB bitmaps. Device
// sizes and rates follow the output standard (1920 x 1080 / 3840 x 2160 or
// 1280 x 720). In VR mode (setting "VR") the pictures go to the VR renderer
// instead, which shows its mirror in the device's window, and the device
// paces on the renderer's frame event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "output/device_video.h"
#include "output/output_globals.h"

// The VR renderer thread's routine: processors 2 and up (on a machine with
// four or more), then the renderer for pictures of width x height showing
// its mirror in the window.
void VrThreadStart(int width, int height, uintptr_t window);
// Ends the VR renderer thread (at the process's exit; tests). The next VR
// device starts a new one.
void StopVrThread();

class CDirectVideo : public CDeviceVideo {
 public:
  // surfaces: what the pictures are drawn on (the X11 window device unless given).
  CDirectVideo(int gdiFlag, int fullScreenFlag,
               std::unique_ptr<platform::VideoDevice> surfaces = nullptr);
  ~CDirectVideo() override;
  int DevInitRes() override;
  int CloseDevice() override;
  int ShowFrame() override;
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

  // The own window's client area is the frame and this many pixels of the
  // background colour at each edge; the frame is drawn inside them at its
  // size.
  static constexpr int kOwnWindowBorder = 2;

  std::atomic<int32_t> gdiFlag;         // 1: draw RGB bitmaps, never XVideo
  std::atomic<int32_t> fullScreenFlag;

 private:
  bool leaveWindowToSurface_ = false;  // VR: the renderer is to leave the window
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
