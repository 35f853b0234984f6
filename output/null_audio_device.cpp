#include "output/null_audio_device.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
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
  if (wav_) {
    WriteWavHeader();
    std::fclose(wav_);
    wav_ = nullptr;
  }
}

bool NullAudioDevice::RecordTo(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  if (wav_) std::fclose(wav_);
  wav_ = OpenRecordingFile(path, "audio recording");
  wavPath_ = path;
  wavRate_ = wavChannels_ = 0;
  wavData_ = 0;
  return wav_ != nullptr;
}

// RIFF/WAVE header of 16-bit PCM; the sizes are those written so far.
void NullAudioDevice::WriteWavHeader() {
  if (!wav_ || wavRate_ == 0) return;
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  WriteLE32(h + 4, 36 + wavData_);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  WriteLE32(h + 16, 16);
  WriteLE16(h + 20, 1);
  WriteLE16(h + 22, uint16_t(wavChannels_));
  WriteLE32(h + 24, uint32_t(wavRate_));
  WriteLE32(h + 28, uint32_t(wavRate_ * wavChannels_ * 2));
  WriteLE16(h + 32, uint16_t(wavChannels_ * 2));
  WriteLE16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  WriteLE32(h + 40, wavData_);
  long pos = std::ftell(wav_);
  std::fseek(wav_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, wav_);
  if (pos > 44) std::fseek(wav_, pos, SEEK_SET);
  std::fflush(wav_);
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
    wav_ = std::freopen(wavPath_.c_str(), "wb", wav_);
    wavRate_ = 0;
    wavData_ = 0;
  }
  if (wav_ && wavRate_ == 0) {
    wavRate_ = rate;
    wavChannels_ = channels;
    wavData_ = 0;
    WriteWavHeader();
    std::fseek(wav_, 44, SEEK_SET);
  }
  return 0;
}

void NullAudioDevice::Close() {
  std::lock_guard<std::mutex> g(mu_);
  open_ = false;
  playing_ = false;
  written_ = 0;
  if (wav_) WriteWavHeader();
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
    std::fwrite(data, 1, size_t(bytes), wav_);
    wavData_ += uint32_t(bytes);
  }
  return 0;
}

void NullAudioDevice::WaitTick() { tick_(); }

std::vector<int16_t> NullAudioDevice::Played() const {
  std::lock_guard<std::mutex> g(mu_);
  return samples_;
}
