// Audio packets of the writer's streams: a test tone sweep coded with
// libgsm (GSM at the full rate, GSM-LB at a quarter of it) or Speex
// narrowband (CELP, a quarter of the rate), and AAC frames taken from an ADTS
// file. The payloads are laid out as the receive path reads them:
//  GSM, GSM-LB  whole 33-byte frames of 160 samples;
//  CELP         a frame count byte, then that many Speex frames of one size;
//  AAC          whole ADTS frames.
// Types 0xA0..0xA3 play at 44,100 Hz, 0xB0..0xB3 at 48,000 Hz.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvw {

enum class AudioKind { None, Gsm, GsmLb, Celp, Aac };

// Parses "none", "gsm", "gsm-lb", "celp" or "aac:FILE".
bool ParseAudioOption(const std::string& text, AudioKind* kind, std::string* adtsPath, std::string* error);

// Samples per second of the tone sweep at stream position n (output rate).
int16_t ToneSweepSample(int64_t n, int rate);

// Splits an ADTS file into frames; false with a message for a file that is
// not ADTS or has a rate other than 44,100 or 48,000 Hz.
bool ReadAdtsFrames(const std::string& path, std::vector<std::vector<uint8_t>>* frames, int* rate,
                    std::string* error);

class AudioSource;
std::unique_ptr<AudioSource> MakeAudioSource(AudioKind kind, int rate, const std::vector<std::vector<uint8_t>>& adts);

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Payloads (each within maxPayload bytes) that bring the stream's audio up
  // to outputSamples samples per channel at the output rate.
  virtual std::vector<std::vector<uint8_t>> Until(int64_t outputSamples, size_t maxPayload) = 0;
  uint8_t PacketType() const { return type_; }
  int Rate() const { return rate_; }

 protected:
  friend std::unique_ptr<AudioSource> MakeAudioSource(AudioKind, int, const std::vector<std::vector<uint8_t>>&);
  uint8_t type_ = 0;
  int rate_ = 48000;
};

// MakeAudioSource: kind != None; rate is 44100 or 48000 (AAC: the file's
// own rate).

}  // namespace qvw
