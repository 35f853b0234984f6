// An audio device without sound hardware: it plays in real time on a clock
// of its own (injectable, so tests can drive it) and writes what it plays to
// a WAV file when asked, and keeps it in memory for a caller to read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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

  // Also writes what it plays to a WAV file (RecordingTarget: a regular
  // file is emptied at the first sample; a stream kept across the starts
  // when acrossStarts). The header goes out with the first sample; a stream
  // that cannot go back to it has its lengths unknown there. A stream holds
  // one format of sound: sound of another format (of a later start) ends its
  // recording, with one line. False when the file cannot be opened.
  bool RecordTo(const std::string& wavPath, bool acrossStarts = false);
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
  // The WAV recording (mu_ held): its file, opened; closed with its header
  // written; the header written in place (where the file can go back).
  bool OpenWavLocked();
  void CloseWavLocked();
  bool UpdateWavHeader(RecordingTarget& r);
  // Writes one chunk of sound into the recording, its header first.
  void RecordChunk(const void* data, int bytes);
  // Ends a recording whose file took less than it was given.
  void WavWriteFailed(RecordingTarget& r, int error);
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
  bool wavAcrossStarts_ = false;
  std::shared_ptr<RecordingTarget> wav_;
};
