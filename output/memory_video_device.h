// A video device that keeps every presented picture: in memory (with the
// time it was presented) and, when asked, in a YUV4MPEG2 file. It runs where
// no display exists and is what the tests look at.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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
  // Also writes every presented YUV frame to a YUV4MPEG2 file
  // (RecordingTarget: a regular file is emptied at the first picture; a
  // stream kept across the starts when acrossStarts). False when the file
  // cannot be opened, with the reason in why (when given).
  //
  // A stream carries one size of picture from its first to its last. Into
  // one that no start has written yet, a start writes once it is known to
  // run at the size of its own pictures: once the decoder has put its first
  // picture of the stream, a test pattern or the picture of an audio-only
  // stream (Out().OwnPictureThisStart). Until then the standby pictures
  // that fill the wait stay out of it: the start may yet be replaced by the
  // start at the stream's own size. A later start of the stream's size
  // writes on, standby pictures and all. A picture of another size (or
  // chroma) in a start that has shown one of its own ends the stream's
  // recording, with one line; the playback goes on.
  bool RecordTo(const std::string& path, std::string* why = nullptr, bool acrossStarts = false);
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
  void WriteY4m();  // the surface as it is now (mu_ held)
  // Whether the picture presented now goes into the recording, which is
  // then begun with its header (y4m_->mu held).
  bool TakesPicture(RecordingTarget& r);
  // Ends the recording (y4m_->mu held): a write failed.
  void EndY4mAfterFailure(RecordingTarget& r);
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
  std::shared_ptr<RecordingTarget> y4m_;
  bool y4mWarned_ = false;
  int clientWidth_ = 0, clientHeight_ = 0, border_ = 0;
  bool fullScreen_ = false;
  std::vector<uint8_t> y4mPlane_;  // a plane gathered for its one write
};
