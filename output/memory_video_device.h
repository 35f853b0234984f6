// A video device that keeps every presented picture: in memory (with the
// time it was presented) and, when asked, in a YUV4MPEG2 file. It runs where
// no display exists and is what the tests look at.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "output/recording_file.h"
#include "platform/video_device.h"
#include "platform/zero_pages.h"

class MemoryVideoDevice : public platform::VideoDevice {
 public:
  struct Frame {
    uint32_t timeMs = 0;
    platform::SurfaceFormat format = platform::SurfaceFormat::I420;
    int width = 0, height = 0;
    // Rows without padding: I420 planes Y, U, V; YUY2 2 x width bytes per
    // row; BGR24 3 x width bytes per row, bottom row first.
    std::vector<uint8_t> bytes;
  };

  explicit MemoryVideoDevice(std::function<uint32_t()> clock = nullptr);
  ~MemoryVideoDevice() override;

  // Keep presented frames in memory (on by default). Off, and without a
  // recording, Present copies nothing.
  void KeepFrames(bool keep) { keep_ = keep; }
  // Also writes every presented YUV frame to a YUV4MPEG2 file. False when
  // the file cannot be opened, with the reason in why (when given).
  bool RecordTo(const std::string& path, std::string* why = nullptr);
  // Makes Open refuse the formats whose bit is set (1 << format), so a caller
  // falls back to the next layout.
  void RefuseFormats(unsigned mask) { refuse_ = mask; }

  int Open(uintptr_t window, int width, int height, platform::SurfaceFormat format) override;
  uint8_t* Lock(int* pitch) override;
  void Unlock() override;
  int Present() override;
  void Close() override;
  void SetFrameRate(double framesPerSecond) override { rate_ = framesPerSecond; }
  bool Discards() const override;
  void ResizeClient(int width, int height) override;
  void SetFullScreen(bool fullScreen) override;
  void SetBorder(int pixels) override;
  // What the device was asked last: the client size, the border and the
  // full-screen state (it shows no window; a caller reads them back).
  void ClientSize(int* width, int* height) const;
  int Border() const;
  bool FullScreen() const;

  std::vector<Frame> Frames() const;
  size_t FrameCount() const;
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Pitch() const { return pitch_; }
  platform::SurfaceFormat Format() const { return format_; }
  bool IsOpen() const { return open_; }

 private:
  Frame Snapshot() const;
  void WriteY4m();  // the surface as it is now
  void CloseY4mLocked();

  std::function<uint32_t()> clock_;
  mutable std::mutex mu_;
  std::vector<Frame> frames_;
  bool keep_ = true;
  unsigned refuse_ = 0;
  bool open_ = false;
  bool locked_ = false;
  int width_ = 0, height_ = 0, pitch_ = 0;
  platform::SurfaceFormat format_ = platform::SurfaceFormat::I420;
  // Made on demand: a device that discards its pictures never writes it.
  platform::ZeroPages surface_;
  double rate_ = 25.0;
  std::string y4mPath_;
  std::FILE* y4m_ = nullptr;
  int y4mWidth_ = 0, y4mHeight_ = 0;
  bool y4mWarned_ = false;
  bool y4mFailed_ = false;
  uint64_t y4mWhole_ = 0;  // bytes of the file's whole pictures
  SignalFinish* finish_ = nullptr;
  int clientWidth_ = 0, clientHeight_ = 0, border_ = 0;
  bool fullScreen_ = false;
  std::vector<uint8_t> y4mPlane_;  // a plane gathered for its one write
};
