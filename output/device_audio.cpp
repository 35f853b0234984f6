#include "output/device_audio.h"

#include <string>

#include "foundation/log.h"

CDeviceAudio::CDeviceAudio(std::unique_ptr<platform::AudioDevice> device)
    : device_(std::move(device)) {}

CDeviceAudio::~CDeviceAudio() {
  Stop();
  CloseDevice();
}

int CDeviceAudio::OpenDevice() {
  noThread = 0;
  {
    platform::CsGuard g(lock);  // the audio-out thread reads the format under it
    if (outputChannels > 2) outputChannels = 2;
  }
  WriteLogFile((std::string(className_) + "::OpenDevice").c_str());
  if (!device_) {
    WriteLogFile("OpenDevice-Failed");
    return 1;
  }
  open_ = true;
  return 0;
}

int CDeviceAudio::Init() {
  platform::CsGuard g(deviceLock_);
  {
    platform::CsGuard f(lock);
    if (outputChannels > 2) outputChannels = 2;
  }
  LogConsole("%s Init %d Hz %d-ch\n", className_, outputRate, outputChannels);
  chunkFrames = 1280;
  blockSize_ = outputChannels * 2;
  bufferReady_ = false;
  if (!device_ || device_->Open(outputRate, outputChannels, chunkFrames) != 0) {
    LogConsole("IDirectSound_CreateSoundBuffer failed");
    return -1;
  }
  bufferReady_ = true;
  firstWrite_ = true;
  return 0;
}

int CDeviceAudio::CloseDevice() {
  platform::CsGuard g(deviceLock_);
  if (!open_) return 0;
  if (device_ && bufferReady_) device_->Close();
  bufferReady_ = false;
  open_ = false;
  WriteLogFile("Direct sound has been closed\n");
  return 0;
}

int CDeviceAudio::GetQueuedBytes() {
  platform::CsGuard g(deviceLock_);
  if (firstWrite_ || !bufferReady_) return 0;
  return device_->QueuedBytes();
}

int CDeviceAudio::GetBufferedBytes() {
  platform::CsGuard g(deviceLock_);
  if (firstWrite_ || !bufferReady_) return 0;
  return device_->BufferedBytes();
}

int CDeviceAudio::GetPending() {
  const int pending = blockSize_ > 0 ? GetQueuedBytes() / blockSize_ : 0;
  devicePending = pending;
  return pending;
}

int CDeviceAudio::WaitForRoom() {
  if (firstWrite_) return 0;
  // The next chunk goes out once less than one chunk lies between the play
  // position and the start of the chunk written last, so at most three of
  // the four chunks are ahead of the play position. Only the device's own
  // buffer counts here: a sound server's latency behind it delays the sound
  // (the clock), not the room.
  while (!StopRequested()) {
    const int queued = GetBufferedBytes() - ChunkBytes();
    if (queued < ChunkBytes()) break;
    device_->WaitTick();
  }
  return 0;
}

int CDeviceAudio::WriteChunk() {
  platform::CsGuard g(deviceLock_);
  if (!bufferReady_ || !chunkBuffer) return 0;
  if (device_->WriteChunk(chunkBuffer, ChunkBytes()) != 0) {
    if (firstWrite_) {
      LogConsole("IDirectSoundBuffer_Play failed.");
      return -1;
    }
    return 0;
  }
  firstWrite_ = false;
  return 0;
}

int CDeviceAudio::Hook(int) { return 0; }

int CDeviceAudio::SetFormat(int rate, int channels) {
  if (rate == sourceRate && channels == sourceChannels) return 0;
  if (rate < 1 || channels < 1) {
    // No buffer can be laid out for it: the device plays on as it is.
    LogConsoleThrottled("Audio: format of %d Hz %d-ch refused\n", rate, channels);
    return 0;
  }
  platform::CsGuard d(deviceLock_);
  CloseDevice();
  {
    platform::CsGuard g(lock);
    outputRate = sourceRate = rate;
    outputChannels = sourceChannels = channels;
  }
  OpenDevice();
  Init();
  return 0;
}
