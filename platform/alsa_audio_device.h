// The sound device on ALSA: a buffer of four chunks on the "default" device;
// the amount still queued is the device's own delay.
#pragma once

#include <string>

#include "platform/alsa_pcm.h"
#include "platform/audio_device.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace platform {

class AlsaAudioDevice : public AudioDevice {
 public:
  // device and configText as AlsaPcm::Open takes them ("default" and the
  // system's configuration unless a test names its own).
  explicit AlsaAudioDevice(std::string device = "default", std::string configText = "");
  ~AlsaAudioDevice() override;
  int Open(int rate, int channels, int chunkFrames) override;
  void Close() override;
  int QueuedBytes() override;
  int BufferedBytes() override;
  int WriteChunk(const void* data, int bytes) override;
  void WaitTick() override;
  const std::string& LastError() const { return error_; }

 private:
  std::string device_;
  std::string configText_;
  std::string error_;
  AlsaPcm pcm_;
  int blockBytes_ = 0;
  bool written_ = false;
  Event tick_{false, false};
  PeriodicTimer timer_;
};

}  // namespace platform
