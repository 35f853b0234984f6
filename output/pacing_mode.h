// Pacing off: with QUELLVANE_PACING=off the decoder plays a stream file as
// fast as it decodes it, for measurement and batch decoding. The memory
// video device then presents every queued picture as soon as it is queued
// (each once, none dropped or repeated), and the null audio device plays
// whatever the ring holds without a clock of its own. With pacing on (the
// default) every output keeps its real-time schedule.
#pragma once

#include <atomic>
#include <memory>

#include "output/device_audio.h"
#include "output/device_video.h"
#include "output/null_audio_device.h"
#include "output/output_globals.h"

// QUELLVANE_PACING: "off" turns pacing off, "on" or unset keeps it on; any
// other value is reported once and keeps it on. Stores and returns the mode.
bool ReadPacingModeFromEnvironment();

// A video output whose pictures are shown as soon as they are queued. Its
// millisecond clock is a frame clock: it advances by one output period per
// picture, so the device's schedule always finds the next picture due.
class UnpacedDeviceVideo : public CDeviceVideo {
 public:
  explicit UnpacedDeviceVideo(std::unique_ptr<platform::VideoDevice> device, uintptr_t window = 0);

  int WaitFrameTime() override;
  int ShowFrame() override;

 protected:
  // Its frame times follow the pictures: WaitFrameTime already waits for one.
  uint32_t IdleSleepMs() override { return 0; }

 private:
  double frameClockMs_ = 0;  // video-out thread only
  std::atomic<uint32_t> clockMs_{0};
  const uint8_t* lastShown_ = nullptr;
};

// An audio output that writes a chunk as soon as its ring holds one: it
// neither waits for the device's play position nor makes up silence.
class UnpacedDeviceAudio : public CDeviceAudio {
 public:
  explicit UnpacedDeviceAudio(std::unique_ptr<platform::AudioDevice> device);
  int WaitForRoom() override;
};

// The null device without a clock: what is written counts as played at once.
class UnpacedNullAudioDevice : public NullAudioDevice {
 public:
  int QueuedBytes() override { return 0; }
};

// The video output for a device in the current pacing mode.
CVideoOutputComponent* MakeDeviceVideo(std::unique_ptr<platform::VideoDevice> device);
// The audio output for a device in the current pacing mode.
CAudioOutputComponent* MakeDeviceAudio(std::unique_ptr<platform::AudioDevice> device);
// A null audio device (kept samples off) in the current pacing mode.
std::unique_ptr<NullAudioDevice> MakeNullAudioDevice();
