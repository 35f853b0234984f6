// 16-bit interleaved PCM playback on an ALSA device, as a looping buffer of
// a few equal chunks: the caller writes whole chunks when there is room and
// asks how much is still queued (taken from the device's own delay).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Where the ALSA library's own error messages go: one finished line each
// (without a newline) to the sink, in place of the library's printing on
// standard error. Null gives them back to the library's default.
void SetAlsaErrorSink(void (*sink)(const char* line));

// The long names of the machine's sound cards, in card order (empty when
// there is none).
std::vector<std::string> SoundCardNames();

class AlsaPcm {
 public:
  AlsaPcm();
  ~AlsaPcm();
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  // Opens the named device (e.g. "default") for rate and channels with a
  // buffer of `chunks` periods of chunkFrames frames. configText, when not
  // empty, is an ALSA configuration (e.g. a "pcm.NAME { ... }" definition)
  // read in place of the system's. False with a reason in *error.
  bool Open(const std::string& device, unsigned rate, unsigned channels, unsigned chunkFrames,
            unsigned chunks, const std::string& configText, std::string* error);
  void Close();
  bool IsOpen() const;
  unsigned Rate() const;
  unsigned Channels() const;
  unsigned long BufferFrames() const;

  // Writes the frames (blocking only as long as the device has no room);
  // recovers from an underrun. Returns the frames written, or -1.
  long Write(const int16_t* samples, unsigned long frames);
  // Frames written but not yet played (the device's delay, which counts a
  // sound server's latency too, at most one second); 0 before the first
  // write or after an underrun.
  long QueuedFrames();
  // Frames written and still in the buffer (buffer size less the room).
  long BufferedFrames();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform
