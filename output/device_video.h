// A video output that shows its frame slots on a platform::VideoDevice:
// paced against a millisecond schedule derived from the output frame rate,
// skipping pictures that are more than one period late.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "output/video_output.h"
#include "platform/video_device.h"

class CDeviceVideo : public CVideoOutputComponent {
 public:
  explicit CDeviceVideo(std::unique_ptr<platform::VideoDevice> device, uintptr_t window = 0);
  ~CDeviceVideo() override;

  int CreateOutputWindow() override;
  int DevInitRes() override;
  int CloseDevice() override;
  int WaitFrameTime() override;
  int ShowFrame() override;
  int AcceptsAnySize(int width, int height) override;

  // The wait between two looks at the clock while a picture is not yet due.
  // Unless replaced, the thread sleeps until the picture is due (less the 5 ms
  // it may come early) on the device event, which a stop sets.
  void SetPacingWait(std::function<void()> wait) { pacingWait_ = std::move(wait); }
  // When on, the device size snaps to 1920 x 1080 (or 3840 x 2160) for
  // pictures of 1080 lines and up, else to 1280 x 720, with the rate of
  // OutputStandard, as a window device does; off (the default) shows every
  // picture at its decoded size.
  void SetStandardSizes(bool on) { standardSizes_ = on; }
  platform::VideoDevice* Device() { return device_.get(); }
  platform::SurfaceFormat Format() const { return format_; }

  std::atomic<int32_t> holdFlag{1};  // nothing is drawn while set

 protected:
  // A device that discards its pictures sleeps until a picture is queued; a
  // window wakes at its refresh interval to repaint the picture it holds; a
  // recorder, or pacing on another thread's event, passes every frame time.
  uint32_t IdleSleepMs() override;
  int64_t FrameTimesDue() override;
  void SkipFrameTimes(int64_t n) override;
  void RefreshHeld() override;
  void CatchUpFrameTimes() override;

 private:
  void Transfer(const SlotPicture& pic);

  std::unique_ptr<platform::VideoDevice> device_;
  uintptr_t window_ = 0;
  platform::SurfaceFormat format_ = platform::SurfaceFormat::I420;
  bool open_ = false;
  bool firstShown_ = false;
  bool standardSizes_ = false;
  bool paceStarted_ = false;
  uint32_t paceStart_ = 0;
  double paceDueMs_ = 0;
  std::function<void()> pacingWait_;
  platform::Event ownDeviceEvent_{false, false};
};
