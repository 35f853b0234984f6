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

NullAudioDevice::NullAudioDevice(std::function<uint32_t()> clock, std::function<void()> tick)
    : clock_(clock ? std::move(clock) : std::function<uint32_t()>(platform::TimeGetTime)),
      tick_(tick ? std::move(tick) : std::function<void()>([] { platform::SleepMs(1); })) {}

NullAudioDevice::~NullAudioDevice() {
  Close();
  std::lock_guard<std::mutex> g(mu_);
  CloseWavLocked();
}

bool NullAudioDevice::RecordTo(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  CloseWavLocked();
  wavPath_ = path;
  return OpenWavLocked();
}

bool NullAudioDevice::OpenWavLocked() {
  wavRate_ = wavChannels_ = 0;
  wavData_ = 0;
  wavHeaderWritten_ = false;
  wav_ = OpenRecordingFile(wavPath_, "audio recording");
  if (!wav_) return false;
  // Every chunk reaches the file as it is written, so that the header a
  // stop signal writes (FinishRecordingsAtSignal) counts what the file holds.
  std::setvbuf(wav_, nullptr, _IONBF, 0);
  struct stat st;
  wavSeekable_ = ::fstat(::fileno(wav_), &st) == 0 && S_ISREG(st.st_mode);
  finish_ = SignalFinish::Take(SignalFinish::kWav, ::fileno(wav_));
  return true;
}

void NullAudioDevice::CloseWavLocked() {
  if (!wav_) return;
  bool written = WriteWavHeader();
  int error = errno;
  if (finish_) finish_->Release();
  finish_ = nullptr;
  if (std::fclose(wav_) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) ReportRecordingWriteFailure("audio recording", wavPath_, error);
  wav_ = nullptr;
}

void NullAudioDevice::WavWriteFailed(int error) {
  ReportRecordingWriteFailure("audio recording", wavPath_, error);
  // What was written whole is kept, under a header that counts it (written
  // in place, where a full disk still takes it).
  WriteWavHeader();
  if (finish_) finish_->Release();
  finish_ = nullptr;
  std::fclose(wav_);
  wav_ = nullptr;
}

// RIFF/WAVE header of 16-bit PCM; the sizes are those written so far. A
// pipe gets it once, at its start. False (errno set) when the file did not
// take it.
bool NullAudioDevice::WriteWavHeader() {
  if (!wav_ || wavRate_ == 0) return true;
  if (finish_) finish_->SetWav(wavRate_, wavChannels_, wavData_);
  uint8_t h[44];
  BuildWavHeader(h, wavRate_, wavChannels_, wavData_);
  errno = 0;
  if (wavSeekable_) return ::pwrite(::fileno(wav_), h, sizeof h, 0) == ssize_t(sizeof h);
  if (wavHeaderWritten_) return true;
  wavHeaderWritten_ = true;
  return std::fwrite(h, 1, sizeof h, wav_) == sizeof h;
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
  if (wav_ && wavRate_ != 0 && (wavRate_ != rate || wavChannels_ != channels)) {
    // One WAV file holds one format: the recording starts again.
    LogConsole("audio recording: format changed to %d Hz %d-ch, %s restarted\n", rate, channels,
               wavPath_.c_str());
    CloseWavLocked();
    OpenWavLocked();
  }
  if (wav_ && wavRate_ == 0) {
    wavRate_ = rate;
    wavChannels_ = channels;
    wavData_ = 0;
    if (!WriteWavHeader() || (wavSeekable_ && std::fseek(wav_, 44, SEEK_SET) != 0)) WavWriteFailed(errno);
  }
  return 0;
}

void NullAudioDevice::Close() {
  std::lock_guard<std::mutex> g(mu_);
  open_ = false;
  playing_ = false;
  written_ = 0;
  if (wav_ && !WriteWavHeader()) WavWriteFailed(errno);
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
  if (wav_) {
    errno = 0;
    if (std::fwrite(data, 1, size_t(bytes), wav_) != size_t(bytes)) {
      WavWriteFailed(errno);
    } else {
      wavData_ += uint32_t(bytes);
      if (finish_) finish_->SetWav(wavRate_, wavChannels_, wavData_);
    }
  }
  return 0;
}

void NullAudioDevice::WaitTick() { tick_(); }

std::vector<int16_t> NullAudioDevice::Played() const {
  std::lock_guard<std::mutex> g(mu_);
  return samples_;
}
