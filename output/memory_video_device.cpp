#include "output/memory_video_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "foundation/log.h"
#include "output/output_globals.h"
#include "output/recording_file.h"
#include "platform/time.h"

using platform::SurfaceFormat;

MemoryVideoDevice::MemoryVideoDevice(std::function<uint32_t()> clock)
    : clock_(clock ? std::move(clock) : std::function<uint32_t()>(platform::TimeGetTime)) {}

MemoryVideoDevice::~MemoryVideoDevice() {
  Close();
  std::lock_guard<std::mutex> g(mu_);
  CloseY4mLocked();
}

bool MemoryVideoDevice::RecordTo(const std::string& path, std::string* why, bool acrossStarts) {
  std::lock_guard<std::mutex> g(mu_);
  CloseY4mLocked();
  y4m_ = RecordingTarget::Open(path, "video recording", acrossStarts, why);
  y4mWarned_ = false;
  return y4m_ != nullptr;
}

void MemoryVideoDevice::CloseY4mLocked() {
  if (!y4m_) return;
  // A stream the starts share stays open for the next start.
  if (!y4m_->Kept()) {
    std::lock_guard<std::mutex> g(y4m_->mu);
    if (!y4m_->End()) ReportRecordingWriteFailure("video recording", y4m_->Path(), errno);
  }
  y4m_.reset();
}

int MemoryVideoDevice::Open(uintptr_t, int width, int height, SurfaceFormat format) {
  std::lock_guard<std::mutex> g(mu_);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return 1;
  if (refuse_ & (1u << int(format))) return 1;
  width_ = width;
  height_ = height;
  format_ = format;
  // Rows padded to 16 bytes, as a hardware surface would be.
  switch (format) {
    case SurfaceFormat::I420: pitch_ = (width + 15) & ~15; break;
    case SurfaceFormat::YUY2: pitch_ = (2 * width + 15) & ~15; break;
    case SurfaceFormat::BGR24: pitch_ = (3 * width + 15) & ~15; break;
  }
  if (!surface_.Allocate(platform::SurfaceBytes(format, pitch_, height))) {
    LogLine("Memory video device: no memory for a %dx%d surface\n", width, height);
    return 1;
  }
  open_ = true;
  return 0;
}

uint8_t* MemoryVideoDevice::Lock(int* pitch) {
  std::lock_guard<std::mutex> g(mu_);
  if (!open_ || locked_) return nullptr;
  locked_ = true;
  if (pitch) *pitch = pitch_;
  return surface_.data();
}

void MemoryVideoDevice::Unlock() {
  std::lock_guard<std::mutex> g(mu_);
  locked_ = false;
}

MemoryVideoDevice::Frame MemoryVideoDevice::Snapshot() const {
  Frame f;
  f.format = format_;
  f.width = width_;
  f.height = height_;
  const uint8_t* s = surface_.data();
  auto rows = [&](const uint8_t* src, int rowBytes, int count, int pitch) {
    for (int r = 0; r < count; ++r)
      f.bytes.insert(f.bytes.end(), src + size_t(r) * pitch, src + size_t(r) * pitch + rowBytes);
  };
  switch (format_) {
    case SurfaceFormat::I420: {
      const uint8_t* u = s + size_t(height_) * pitch_;
      const uint8_t* v = u + size_t(height_) * pitch_ / 4;
      rows(s, width_, height_, pitch_);
      rows(u, width_ / 2, height_ / 2, pitch_ / 2);
      rows(v, width_ / 2, height_ / 2, pitch_ / 2);
      break;
    }
    case SurfaceFormat::YUY2: rows(s, 2 * width_, height_, pitch_); break;
    case SurfaceFormat::BGR24: rows(s, 3 * width_, height_, pitch_); break;
  }
  return f;
}

int MemoryVideoDevice::Present() {
  std::lock_guard<std::mutex> g(mu_);
  if (!open_) return 1;
  // Only what is kept or recorded is copied: a device that discards its
  // pictures costs nothing per frame.
  if (y4m_) WriteY4m();
  if (keep_) {
    Frame f = Snapshot();
    f.timeMs = clock_();
    frames_.push_back(std::move(f));
  }
  return 0;
}

namespace {
void RateFraction(double rate, int* num, int* den) {
  const struct { double r; int n, d; } known[] = {
      {23.976, 24000, 1001}, {29.97, 30000, 1001}, {59.94, 60000, 1001}};
  for (const auto& k : known)
    if (std::fabs(rate - k.r) < 0.01) {
      *num = k.n;
      *den = k.d;
      return;
    }
  *num = int(std::lround(rate * 1000));
  *den = 1000;
  if (*num % 1000 == 0) {
    *num /= 1000;
    *den = 1;
  }
}
}  // namespace

bool MemoryVideoDevice::TakesPicture(RecordingTarget& r) {
  const int layout = format_ == SurfaceFormat::I420 ? 420 : 422;
  const bool same = r.headerWritten && r.width == width_ && r.height == height_ && r.layout == layout;
  if (same) return true;
  if (r.Kept()) {
    // Until the start shows a picture of its own, it may yet be replaced by
    // the start at the stream's size: what it presents stays out of the
    // stream, which carries one size.
    if (!Out().OwnPictureThisStart.load()) return false;
    if (r.headerWritten) {
      LogConsole("video recording: the pictures changed from %dx%d to %dx%d (C%d to C%d); the recording into %s "
                 "ends, as a stream carries one size\n",
                 r.width, r.height, width_, height_, r.layout, layout, r.Path().c_str());
      r.End();
      return false;
    }
  } else if (r.headerWritten) {
    if (!y4mWarned_) LogConsole("video recording: picture size changed, later pictures skipped\n");
    y4mWarned_ = true;
    return false;
  }
  if (!r.Begin()) {
    EndY4mAfterFailure(r);
    return false;
  }
  int num, den;
  RateFraction(rate_, &num, &den);
  const bool failed = std::fprintf(r.File(), "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 %s\n", width_, height_, num, den,
                                   layout == 420 ? "C420jpeg" : "C422") < 0;
  r.headerWritten = true;
  r.width = width_;
  r.height = height_;
  r.layout = layout;
  if (failed) {
    EndY4mAfterFailure(r);
    return false;
  }
  if (!r.finish) r.finish = SignalFinish::Take(SignalFinish::kY4m, ::fileno(r.File()));
  return true;
}

void MemoryVideoDevice::EndY4mAfterFailure(RecordingTarget& r) {
  // A full disk, or a pipe whose reader went: the recording ends here, with
  // the pictures it holds whole; the rest of the last one is cut off.
  const int error = errno;
  ReportRecordingWriteFailure("video recording", r.Path(), error);
  if (r.finish) r.finish->Release();
  r.finish = nullptr;
  if (r.Seekable() && r.File()) (void)!::ftruncate(::fileno(r.File()), off_t(r.bytes));
  r.End();
}

void MemoryVideoDevice::WriteY4m() {
  RecordingTarget& rec = *y4m_;
  std::lock_guard<std::mutex> g(rec.mu);
  if (!rec.File()) return;  // ended
  if (format_ == SurfaceFormat::BGR24) {
    if (!y4mWarned_) LogConsole("video recording: RGB pictures are not recorded\n");
    y4mWarned_ = true;
    return;
  }
  if (!TakesPicture(rec)) return;
  std::FILE* const file = rec.File();
  bool failed = std::fputs("FRAME\n", file) < 0;
  // Each plane goes to the file in one write: straight from the surface
  // when its rows lie end to end, else gathered first. Row by row, the
  // rows of a 3840x2160 picture went through the stream's small buffer
  // in thousands of writes, each byte copied twice, which took about half
  // a frame period and on a busy machine more than a whole one: paced
  // playback then skipped pictures as late.
  const uint8_t* s = surface_.data();
  size_t pictureBytes = 6;
  auto plane = [&](const uint8_t* data, size_t bytes) {
    if (!failed) failed = std::fwrite(data, 1, bytes, file) != bytes;
    pictureBytes += bytes;
  };
  if (format_ == SurfaceFormat::I420) {
    const uint8_t* u = s + size_t(height_) * pitch_;
    const uint8_t* v = u + size_t(height_) * pitch_ / 4;
    auto rows = [&](const uint8_t* src, int rowBytes, int count, int pitch) {
      if (rowBytes == pitch) {
        plane(src, size_t(rowBytes) * size_t(count));
        return;
      }
      y4mPlane_.resize(size_t(rowBytes) * size_t(count));
      for (int r = 0; r < count; ++r)
        std::memcpy(&y4mPlane_[size_t(r) * size_t(rowBytes)], src + size_t(r) * pitch, size_t(rowBytes));
      plane(y4mPlane_.data(), y4mPlane_.size());
    };
    rows(s, width_, height_, pitch_);
    rows(u, width_ / 2, height_ / 2, pitch_ / 2);
    rows(v, width_ / 2, height_ / 2, pitch_ / 2);
  } else {
    // YUY2 (Y0 U Y1 V) to planar 4:2:2, losslessly: the Y plane, then U, then V.
    for (int p = 0; p < 3; ++p) {
      const int count = p == 0 ? width_ : width_ / 2;
      y4mPlane_.resize(size_t(count) * size_t(height_));
      for (int r = 0; r < height_; ++r) {
        const uint8_t* row = s + size_t(r) * pitch_;
        uint8_t* out = &y4mPlane_[size_t(r) * size_t(count)];
        if (p == 0)
          for (int x = 0; x < count; ++x) out[x] = row[2 * x];
        else
          for (int x = 0; x < count; ++x) out[x] = row[4 * x + (p == 1 ? 1 : 3)];
      }
      plane(y4mPlane_.data(), y4mPlane_.size());
    }
  }
  if (!failed && std::fflush(file) != 0) failed = true;
  if (failed) {
    EndY4mAfterFailure(rec);
    return;
  }
  // The whole pictures' end: where the file stands (a pipe has no place).
  const long at = std::ftell(file);
  rec.bytes = at >= 0 ? uint64_t(at) : rec.bytes + pictureBytes;
  if (rec.finish) rec.finish->SetWhole(rec.bytes);
}

bool MemoryVideoDevice::Discards() const {
  std::lock_guard<std::mutex> g(mu_);
  // A recording that has ended (a stream of an earlier start) takes nothing.
  return !keep_ && !(y4m_ && y4m_->File());
}

void MemoryVideoDevice::Close() {
  std::lock_guard<std::mutex> g(mu_);
  open_ = false;
  locked_ = false;
}

std::vector<MemoryVideoDevice::Frame> MemoryVideoDevice::Frames() const {
  std::lock_guard<std::mutex> g(mu_);
  return frames_;
}

size_t MemoryVideoDevice::FrameCount() const {
  std::lock_guard<std::mutex> g(mu_);
  return frames_.size();
}

void MemoryVideoDevice::ResizeClient(int width, int height) {
  std::lock_guard<std::mutex> g(mu_);
  clientWidth_ = width;
  clientHeight_ = height;
}

void MemoryVideoDevice::SetFullScreen(bool fullScreen) {
  std::lock_guard<std::mutex> g(mu_);
  fullScreen_ = fullScreen;
}

void MemoryVideoDevice::SetBorder(int pixels) {
  std::lock_guard<std::mutex> g(mu_);
  border_ = pixels;
}

int MemoryVideoDevice::Border() const {
  std::lock_guard<std::mutex> g(mu_);
  return border_;
}

void MemoryVideoDevice::ClientSize(int* width, int* height) const {
  std::lock_guard<std::mutex> g(mu_);
  *width = clientWidth_;
  *height = clientHeight_;
}

bool MemoryVideoDevice::FullScreen() const {
  std::lock_guard<std::mutex> g(mu_);
  return fullScreen_;
}
