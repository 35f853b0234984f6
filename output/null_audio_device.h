// An audio device without sound hardware: it plays in real time on a clock
// of its own (injectable, so tests can drive it) and writes what it plays to
// a WAV file when asked, and keeps it in memory for a caller to read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "output/recording_file.h"
#include "platform/audio_device.h"

class NullAudioDevice : public platform::AudioDevice {
 public:
  // clock: milliseconds; tick: the wait of WaitTick (a 1 ms sleep unless given).
  explicit NullAudioDevice(std::function<uint32_t()> clock = nullptr,
                           std::function<void()> tick = nullptr);
  ~NullAudioDevice() override;

  bool RecordTo(const std::string& wavPath);
  void KeepSamples(bool keep) { keep_ = keep; }

  int Open(int rate, int channels, int chunkFrames) override;
  void Close() override;
  int QueuedBytes() override;
  int WriteChunk(const void* data, int bytes) override;
  void WaitTick() override;

  // Everything written since construction, as played (interleaved samples).
  std::vector<int16_t> Played() const;
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  int OpenCount() const { return openCount_; }

 private:
  // The WAV file at wavPath_ (mu_ held): opened anew, or closed with its
  // header written.
  bool OpenWavLocked();
  void CloseWavLocked();
  bool WriteWavHeader();
  // Ends a recording whose file took less than it was given.
  void WavWriteFailed(int error);
  int64_t PlayedBytesLocked() const;

  std::function<uint32_t()> clock_;
  std::function<void()> tick_;
  mutable std::mutex mu_;
  bool open_ = false;
  bool playing_ = false;
  bool keep_ = true;
  int rate_ = 0, channels_ = 0, chunkFrames_ = 0;
  int openCount_ = 0;
  uint32_t playStart_ = 0;
  int64_t written_ = 0;  // bytes written since playback started
  std::vector<int16_t> samples_;
  std::string wavPath_;
  std::FILE* wav_ = nullptr;
  int wavRate_ = 0, wavChannels_ = 0;
  uint32_t wavData_ = 0;
  bool wavSeekable_ = false;
  bool wavHeaderWritten_ = false;
  SignalFinish* finish_ = nullptr;
};
