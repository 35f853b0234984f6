/*
 * Turns the byte counts of the audio output into the frame counts of AlsaPcm and back. Open fixes
 * the bytes in a frame and clears the mark that something was written; a successful WriteChunk
 * sets it, and until then both queue queries answer 0. A timer signals the event that WaitTick
 * waits on.
 */
#include "platform/alsa_audio_device.h"

#include <utility>

namespace platform {

AlsaAudioDevice::AlsaAudioDevice(std::string device, std::string configText)
    : device_(std::move(device)), configText_(std::move(configText)) {
  // The writer polls for room every millisecond while it plays; the timer
  // sleeps while nothing waits on it (a stream not yet started).
  timer_.Start(1, &tick_, true);
}

AlsaAudioDevice::~AlsaAudioDevice() {
  // The timer signals tick_, so it stops first.
  timer_.Stop();
  Close();
}

int AlsaAudioDevice::Open(int rate, int channels, int chunkFrames) {
  if (rate <= 0 || channels <= 0 || chunkFrames <= 0) return 1;
  written_ = false;
  if (!pcm_.Open(device_, unsigned(rate), unsigned(channels), unsigned(chunkFrames), 4, configText_, &error_))
    return 1;
  // One 16-bit sample for each channel: stereo gives 4, so 4096 bytes are 1024 frames.
  blockBytes_ = channels * 2;
  return 0;
}

void AlsaAudioDevice::Close() {
  pcm_.Close();
  written_ = false;
}

int AlsaAudioDevice::QueuedBytes() {
  if (!written_) return 0;
  return int(pcm_.QueuedFrames()) * blockBytes_;
}

int AlsaAudioDevice::BufferedBytes() {
  if (!written_) return 0;
  return int(pcm_.BufferedFrames()) * blockBytes_;
}

int AlsaAudioDevice::WriteChunk(const void* data, int bytes) {
  if (!pcm_.IsOpen() || blockBytes_ == 0 || bytes < 0) return 1;
  long frames = bytes / blockBytes_;
  if (pcm_.Write(static_cast<const int16_t*>(data), static_cast<unsigned long>(frames)) != frames) return 1;
  written_ = true;
  return 0;
}

void AlsaAudioDevice::WaitTick() { tick_.Wait(5); }

}  // namespace platform
