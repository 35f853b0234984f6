// A looping sound buffer of four chunks on an output device.
//
// The audio output writes one chunk at a time behind the chunks already
// queued; the device plays them in order and reports how many bytes are still
// waiting to be played. Samples are 16-bit signed, interleaved by channel.
// WriteChunk, QueuedBytes, BufferedBytes and WaitTick run on the audio-out
// thread; QueuedBytes
// also on the decoder thread; Open, Close and Reopen on the thread that
// starts, stops or changes the output's format.
#pragma once

#include <cstdint>

namespace platform {

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens the default output with a buffer of four chunks of chunkFrames
  // frames. 0 on success.
  virtual int Open(int rate, int channels, int chunkFrames) = 0;
  virtual void Close() = 0;
  // Closes and opens again with a new format (a fresh, empty buffer).
  virtual int Reopen(int rate, int channels, int chunkFrames) {
    Close();
    return Open(rate, channels, chunkFrames);
  }
  // Bytes written and not yet played (0 before the first write): the time
  // until a sample written now is heard.
  virtual int QueuedBytes() = 0;
  // Bytes written that the device has not yet taken out of its buffer of four
  // chunks: what decides whether the next chunk fits. The same as QueuedBytes
  // unless the device plays through a further stage (a sound server) whose
  // latency QueuedBytes also counts.
  virtual int BufferedBytes() { return QueuedBytes(); }
  // Appends one chunk; the first write starts playback. 0 on success.
  virtual int WriteChunk(const void* data, int bytes) = 0;
  // Waits about one millisecond (the pace at which the writer polls).
  virtual void WaitTick() = 0;
};

}  // namespace platform
