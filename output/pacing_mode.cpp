#include "output/pacing_mode.h"

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"


bool ReadPacingModeFromEnvironment() {
  const char* v = std::getenv("QUELLVANE_PACING");
  bool off = false;
  if (v && *v) {
    if (std::strcmp(v, "off") == 0) {
      off = true;
    } else if (std::strcmp(v, "on") != 0) {
      LogConsole("QUELLVANE_PACING: unknown value %s (on or off), pacing stays on\n", v);
    }
  }
  Out().PacingOff = off;
  if (off) LogConsole("Pacing off: the stream plays as fast as it decodes\n");
  return off;
}

UnpacedDeviceVideo::UnpacedDeviceVideo(std::unique_ptr<platform::VideoDevice> device, uintptr_t window)
    : CDeviceVideo(std::move(device), window) {
  SetClock([this] { return clockMs_.load(); });
}

int UnpacedDeviceVideo::WaitFrameTime() {
  for (;;) {
    if (ready.load() > 0) {
      // A queue that ran empty is not refilled to its depth first: the
      // picture goes out now and is not shown twice meanwhile.
      PlayOutQueue();
      break;
    }
    // Init calls this once before the video-out thread runs, with nothing
    // queued: only the thread waits for a picture (set when one is queued;
    // bounded, so a missed set only slows it).
    if (!threadRunning.load() || StopRequested()) break;
    queuedEvent.Wait(100);
  }
  frameClockMs_ += outputRate > 0 ? 1000.0 / double(outputRate) : 40.0;
  clockMs_.store(uint32_t(frameClockMs_));
  return CDeviceVideo::WaitFrameTime();
}

int UnpacedDeviceVideo::ShowFrame() {
  const SlotPicture pic = HeadPicture();
  // A slot never put (the blank start) or a repeat of the picture shown last
  // is not presented: every queued picture is presented exactly once.
  if (!pic.y || pic.stale || pic.y == lastShown_) return 0;
  lastShown_ = pic.y;
  return CDeviceVideo::ShowFrame();
}

UnpacedDeviceAudio::UnpacedDeviceAudio(std::unique_ptr<platform::AudioDevice> device)
    : CDeviceAudio(std::move(device)) {
  // The prebuffer waits for PCM, not for a tick (bounded, so a missed set
  // only slows it).
  SetTimerWait([this] { pcmQueued.Wait(100); });
}

int UnpacedDeviceAudio::WaitForRoom() {
  while (!StopRequested()) {
    {
      platform::CsGuard g(lock);
      if (fill >= chunkFrames * outputChannels) break;
    }
    pcmQueued.Wait(100);
  }
  return CDeviceAudio::WaitForRoom();
}

CVideoOutputComponent* MakeDeviceVideo(std::unique_ptr<platform::VideoDevice> device) {
  if (Out().PacingOff.load()) return new UnpacedDeviceVideo(std::move(device));
  return new CDeviceVideo(std::move(device));
}

CAudioOutputComponent* MakeDeviceAudio(std::unique_ptr<platform::AudioDevice> device) {
  if (Out().PacingOff.load()) return new UnpacedDeviceAudio(std::move(device));
  return new CDeviceAudio(std::move(device));
}

std::unique_ptr<NullAudioDevice> MakeNullAudioDevice() {
  std::unique_ptr<NullAudioDevice> d;
  if (Out().PacingOff.load())
    d = std::make_unique<UnpacedNullAudioDevice>();
  else
    d = std::make_unique<NullAudioDevice>();
  d->KeepSamples(false);
  return d;
}
