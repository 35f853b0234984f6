#include "output/null_audio_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "output/recording_file.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace {
// The data size a WAV header states for what the recording holds, at most
// the largest a RIFF size can count.
uint32_t WavDataSize(const RecordingTarget& r) {
  return uint32_t(std::min<uint64_t>(r.bytes, kWavLengthUnknown - 36));
}
}  // namespace

NullAudioDevice::NullAudioDevice(std::function<uint32_t()> clock, std::function<void()> tick)
    : clock_(clock ? std::move(clock) : std::function<uint32_t()>(platform::TimeGetTime)),
      tick_(tick ? std::move(tick) : std::function<void()>([] { platform::SleepMs(1); })) {}

NullAudioDevice::~NullAudioDevice() {
  Close();
  std::lock_guard<std::mutex> g(mu_);
  CloseWavLocked();
}

bool NullAudioDevice::RecordTo(const std::string& path, bool acrossStarts) {
  std::lock_guard<std::mutex> g(mu_);
  CloseWavLocked();
  wavPath_ = path;
  wavAcrossStarts_ = acrossStarts;
  return OpenWavLocked();
}

bool NullAudioDevice::OpenWavLocked() {
  wav_ = RecordingTarget::Open(wavPath_, "audio recording", wavAcrossStarts_);
  if (!wav_) return false;
  std::lock_guard<std::mutex> g(wav_->mu);
  // Every chunk reaches the file as it is written, so that the header a
  // stop signal writes (FinishRecordingsAtSignal) counts what the file holds.
  if (wav_->File() && !wav_->headerWritten) std::setvbuf(wav_->File(), nullptr, _IONBF, 0);
  return true;
}

void NullAudioDevice::CloseWavLocked() {
  if (!wav_) return;
  RecordingTarget& r = *wav_;
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (r.File()) {
      // A file of this start's own that holds nothing (a start without sound
      // into a file of its own) is still a WAV file: the header alone.
      struct stat st;
      if (!r.Kept() && !r.headerWritten && rate_ > 0 && r.Seekable() && ::fstat(::fileno(r.File()), &st) == 0 &&
          st.st_size == 0) {
        uint8_t h[44];
        BuildWavHeader(h, rate_, channels_, 0);
        (void)!std::fwrite(h, 1, sizeof h, r.File());
      }
      bool written = UpdateWavHeader(r);
      int error = errno;
      // A stream the starts share stays open for the next start.
      if (!r.Kept() && !r.End() && written) {
        written = false;
        error = errno;
      }
      if (!written) ReportRecordingWriteFailure("audio recording", r.Path(), error);
    }
  }
  wav_.reset();
}

void NullAudioDevice::WavWriteFailed(RecordingTarget& r, int error) {
  ReportRecordingWriteFailure("audio recording", r.Path(), error);
  // What was written whole is kept, under a header that counts it (written
  // in place, where a full disk still takes it).
  UpdateWavHeader(r);
  r.End();
}

// The header in place with the sizes written so far, where the file can go
// back to it (a stream keeps the one it began with). False (errno set) when
// the file did not take it.
bool NullAudioDevice::UpdateWavHeader(RecordingTarget& r) {
  if (!r.File() || !r.headerWritten) return true;
  const uint32_t data = WavDataSize(r);
  if (r.finish) r.finish->SetWav(r.rate, r.channels, data);
  if (!r.Seekable()) return true;
  uint8_t h[44];
  BuildWavHeader(h, r.rate, r.channels, data);
  errno = 0;
  return ::pwrite(::fileno(r.File()), h, sizeof h, 0) == ssize_t(sizeof h);
}

void NullAudioDevice::RecordChunk(const void* data, int bytes) {
  RecordingTarget& r = *wav_;
  std::lock_guard<std::mutex> g(r.mu);
  if (!r.File()) return;  // ended
  if (r.headerWritten && (r.rate != rate_ || r.channels != channels_)) {
    // Only a stream gets here (a file of the start's own starts again at
    // the change, in Open): it carries one format.
    LogConsole("audio recording: the sound changed from %d Hz %d-ch to %d Hz %d-ch; the recording into %s ends, as a "
               "stream carries one format\n",
               r.rate, r.channels, rate_, channels_, r.Path().c_str());
    r.End();
    return;
  }
  if (!r.headerWritten) {
    // The header with the first sample: a start that plays nothing leaves
    // the file as it was. A stream that cannot go back to it gives its
    // lengths as unknown.
    if (!r.Begin()) {
      WavWriteFailed(r, errno);
      return;
    }
    uint8_t h[44];
    BuildWavHeader(h, rate_, channels_, r.Seekable() ? 0 : kWavLengthUnknown);
    r.headerWritten = true;
    r.rate = rate_;
    r.channels = channels_;
    r.bytes = 0;
    errno = 0;
    if (std::fwrite(h, 1, sizeof h, r.File()) != sizeof h) {
      WavWriteFailed(r, errno);
      return;
    }
    if (!r.finish) r.finish = SignalFinish::Take(SignalFinish::kWav, ::fileno(r.File()));
  }
  errno = 0;
  if (std::fwrite(data, 1, size_t(bytes), r.File()) != size_t(bytes)) {
    WavWriteFailed(r, errno);
    return;
  }
  r.bytes += uint64_t(bytes);
  if (r.finish) r.finish->SetWav(r.rate, r.channels, WavDataSize(r));
}

int NullAudioDevice::Open(int rate, int channels, int chunkFrames) {
  std::lock_guard<std::mutex> g(mu_);
  if (rate <= 0 || channels <= 0 || chunkFrames <= 0) return 1;
  rate_ = rate;
  channels_ = channels;
  chunkFrames_ = chunkFrames;
  open_ = true;
  playing_ = false;
  written_ = 0;
  ++openCount_;
  bool restart = false;
  if (wav_ && !wav_->Kept()) {
    std::lock_guard<std::mutex> w(wav_->mu);
    restart = wav_->File() && wav_->headerWritten && (wav_->rate != rate || wav_->channels != channels);
  }
  if (restart) {
    // One WAV file holds one format: the recording starts again.
    LogConsole("audio recording: format changed to %d Hz %d-ch, %s restarted\n", rate, channels, wavPath_.c_str());
    CloseWavLocked();
    OpenWavLocked();
  }
  return 0;
}

void NullAudioDevice::Close() {
  std::lock_guard<std::mutex> g(mu_);
  open_ = false;
  playing_ = false;
  written_ = 0;
  if (!wav_) return;
  std::lock_guard<std::mutex> w(wav_->mu);
  if (!UpdateWavHeader(*wav_)) WavWriteFailed(*wav_, errno);
}

int64_t NullAudioDevice::PlayedBytesLocked() const {
  if (!playing_) return 0;
  const uint32_t elapsed = clock_() - playStart_;
  const int64_t frames = int64_t(elapsed) * rate_ / 1000;
  return std::min(written_, frames * channels_ * 2);
}

int NullAudioDevice::QueuedBytes() {
  std::lock_guard<std::mutex> g(mu_);
  if (!open_) return 0;
  return int(written_ - PlayedBytesLocked());
}

int NullAudioDevice::WriteChunk(const void* data, int bytes) {
  std::lock_guard<std::mutex> g(mu_);
  if (!open_ || bytes <= 0 || !data) return 1;
  if (!playing_) {
    playing_ = true;
    playStart_ = clock_();
  } else if (PlayedBytesLocked() >= written_) {
    // The buffer ran empty: playback goes on from now, so the time the
    // device stood idle is not counted as played.
    const int64_t frames = written_ / (channels_ * 2);
    playStart_ = clock_() - uint32_t(frames * 1000 / rate_);
  }
  written_ += bytes;
  const int16_t* s = static_cast<const int16_t*>(data);
  if (keep_) samples_.insert(samples_.end(), s, s + bytes / 2);
  if (wav_) RecordChunk(data, bytes);
  return 0;
}

void NullAudioDevice::WaitTick() { tick_(); }

std::vector<int16_t> NullAudioDevice::Played() const {
  std::lock_guard<std::mutex> g(mu_);
  return samples_;
}
