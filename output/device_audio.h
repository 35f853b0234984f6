// An audio output that plays its chunks through a platform::AudioDevice: a
// looping buffer of four chunks, written one chunk ahead of the play
// position, reopened when the decoder changes the format.
#pragma once

#include <atomic>

#include <memory>

#include "output/audio_output.h"
#include "platform/audio_device.h"

class CDeviceAudio : public CAudioOutputComponent {
 public:
  explicit CDeviceAudio(std::unique_ptr<platform::AudioDevice> device);
  ~CDeviceAudio() override;

  int OpenDevice() override;
  int Init() override;
  int CloseDevice() override;
  int WaitForRoom() override;
  int WriteChunk() override;
  int Hook(int value) override;
  int GetPending() override;
  int SetFormat(int rate, int channels) override;

  platform::AudioDevice* Device() { return device_.get(); }
  // Bytes written and not yet played (0 until playback starts).
  int GetQueuedBytes();
  // Bytes written and still in the device's buffer (0 until playback starts).
  int GetBufferedBytes();

 protected:
  // The device's name in its log lines ("<name>::OpenDevice", "<name> Init ...").
  const char* className_ = "CDeviceAudio";

 private:
  int ChunkBytes() const { return chunkFrames * blockSize_; }

  std::unique_ptr<platform::AudioDevice> device_;
  platform::CriticalSection deviceLock_;
  bool open_ = false;
  bool bufferReady_ = false;
  std::atomic<bool> firstWrite_{true};  // read by WaitForRoom without the device lock
  int blockSize_ = 4;
};
