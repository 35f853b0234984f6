/*
 * Produces the test audio of a stream as packet payloads: a tone sweep coded with GSM or Speex, or
 * the AAC frames of an ADTS file. MakeAudioSource picks the source and sets its rate and type
 * byte, which must happen before the first Until. Until is then called with a growing count of
 * output samples and returns payloads for the frames that have become complete since the last
 * call. FramedSource keeps that clock for GSM and Speex and leaves Encode and Pack to them;
 * AacSource steps through a list of frames from ReadAdtsFrames.
 */
#include "tools/stream_writer/test_audio.h"

#include <gsm.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qvw {

namespace {

constexpr int kCodecFrame = 160;  // samples of one GSM or Speex frame
constexpr int kGsmBytes = 33;

// Frames of codec samples, each covering `stretch` output samples.
class FramedSource : public AudioSource {
 public:
  FramedSource(int stretch) : stretch_(stretch) {}
  std::vector<std::vector<uint8_t>> Until(int64_t outputSamples, size_t maxPayload) override {
    std::vector<std::vector<uint8_t>> frames;
    // Only whole frames that end by outputSamples are coded. With stretch 4 a frame covers 640
    // output samples, so 1500 gives two frames (1280) and the third waits for 1920. sent_ carries
    // over, so repeating a call with the same count adds nothing.
    while ((sent_ + 1) * kCodecFrame * stretch_ <= outputSamples) {
      int16_t pcm[kCodecFrame];
      // Takes one of every stretch_ output samples, which keeps the pitch right once the decoded
      // sound is played at rate_. The sweep ends at 2,000 Hz, below half of 44100 / 4, so no
      // filter is needed before thinning out.
      for (int i = 0; i < kCodecFrame; ++i)
        pcm[i] = ToneSweepSample((sent_ * kCodecFrame + i) * stretch_, rate_);
      frames.push_back(Encode(pcm));
      ++sent_;
    }
    return Pack(frames, maxPayload);
  }

 protected:
  // The coders carry state from frame to frame, so frames must be encoded once and in order.
  virtual std::vector<uint8_t> Encode(int16_t* pcm) = 0;
  virtual std::vector<std::vector<uint8_t>> Pack(const std::vector<std::vector<uint8_t>>& frames,
                                                 size_t maxPayload) = 0;
  int stretch_;
  int64_t sent_ = 0;
};

class GsmSource : public FramedSource {
 public:
  GsmSource(bool quarter) : FramedSource(quarter ? 4 : 1), gsm_(gsm_create()) {
    // A throw here skips the destructor, so gsm_destroy does not see a null handle.
    if (!gsm_) throw std::runtime_error("libgsm encoder not created");
  }
  ~GsmSource() override { gsm_destroy(gsm_); }

 protected:
  std::vector<uint8_t> Encode(int16_t* pcm) override {
    gsm_frame out;
    gsm_encode(gsm_, pcm, out);
    return std::vector<uint8_t>(out, out + kGsmBytes);
  }
  // Joins frames end to end with no count in front: a limit of 100 bytes takes three 33-byte
  // frames. A frame larger than the limit still goes out whole, in a payload of its own.
  std::vector<std::vector<uint8_t>> Pack(const std::vector<std::vector<uint8_t>>& frames,
                                         size_t maxPayload) override {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : frames) {
      if (out.empty() || out.back().size() + f.size() > maxPayload) out.emplace_back();
      out.back().insert(out.back().end(), f.begin(), f.end());
    }
    return out;
  }

 private:
  gsm gsm_;
};

class SpeexSource : public FramedSource {
 public:
  SpeexSource() : FramedSource(4), state_(speex_encoder_init(&speex_nb_mode)) {
    if (!state_) throw std::runtime_error("Speex encoder not created");
    int quality = 8, vbr = 0;
    speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
    // Variable rate is off so that frames come out equally long, which keeps Pack from padding.
    speex_encoder_ctl(state_, SPEEX_SET_VBR, &vbr);
    speex_bits_init(&bits_);
  }
  ~SpeexSource() override {
    speex_bits_destroy(&bits_);
    speex_encoder_destroy(state_);
  }

 protected:
  std::vector<uint8_t> Encode(int16_t* pcm) override {
    // Without the reset the bits of earlier frames would still be in the buffer and be written
    // again.
    speex_bits_reset(&bits_);
    speex_encode_int(state_, pcm, &bits_);
    std::vector<uint8_t> out(size_t(speex_bits_nbytes(&bits_)));
    speex_bits_write(&bits_, reinterpret_cast<char*>(out.data()), int(out.size()));
    return out;
  }
  // The receive side cuts a payload into equal parts: frames of one payload
  // are padded to the longest (a constant-rate coder makes them equal).
  std::vector<std::vector<uint8_t>> Pack(const std::vector<std::vector<uint8_t>>& frames,
                                         size_t maxPayload) override {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i < frames.size()) {
      size_t longest = 0, n = 0;
      while (i + n < frames.size() && n < 255) {
        // A longer frame raises the size of those already chosen, so the fit is tested with the
        // new longest: 20 and 30 bytes need 1 + 2 * 30 = 61. The limit of 255 comes from the
        // one-byte count in front.
        size_t l = std::max(longest, frames[i + n].size());
        if (1 + (n + 1) * l > maxPayload) break;
        longest = l;
        ++n;
      }
      // With n at 0 the outer loop would not advance and would run forever.
      if (n == 0) throw std::runtime_error("Speex frame larger than a packet");
      // The zero fill is the padding behind shorter frames.
      std::vector<uint8_t> p(1 + n * longest, 0);
      p[0] = uint8_t(n);
      for (size_t k = 0; k < n; ++k) std::copy(frames[i + k].begin(), frames[i + k].end(), p.begin() + 1 + k * longest);
      out.push_back(std::move(p));
      i += n;
    }
    return out;
  }

 private:
  void* state_;
  SpeexBits bits_;
};

class AacSource : public AudioSource {
 public:
  explicit AacSource(const std::vector<std::vector<uint8_t>>& frames) : frames_(frames) {}
  std::vector<std::vector<uint8_t>> Until(int64_t outputSamples, size_t maxPayload) override {
    std::vector<std::vector<uint8_t>> out;
    // An AAC frame stands for 1024 output samples: 3000 samples release two frames. When the list
    // runs out, later calls return nothing; it does not start over.
    while (next_ < frames_.size() && int64_t(next_ + 1) * 1024 <= outputSamples) {
      const auto& f = frames_[next_++];
      if (out.empty() || out.back().size() + f.size() > maxPayload) out.emplace_back();
      out.back().insert(out.back().end(), f.begin(), f.end());
    }
    return out;
  }

 private:
  std::vector<std::vector<uint8_t>> frames_;
  size_t next_ = 0;
};

}  // namespace

// *adtsPath is written only for aac, and "aac:" without a path is refused.
bool ParseAudioOption(const std::string& text, AudioKind* kind, std::string* adtsPath, std::string* error) {
  if (text == "none") *kind = AudioKind::None;
  else if (text == "gsm") *kind = AudioKind::Gsm;
  else if (text == "gsm-lb") *kind = AudioKind::GsmLb;
  else if (text == "celp") *kind = AudioKind::Celp;
  else if (text.rfind("aac:", 0) == 0 && text.size() > 4) {
    *kind = AudioKind::Aac;
    *adtsPath = text.substr(4);
  } else {
    *error = "--audio takes none, gsm, gsm-lb, celp or aac:ADTSFILE (got \"" + text + "\")";
    return false;
  }
  return true;
}

int16_t ToneSweepSample(int64_t n, int rate) {
  // A sweep from 200 Hz up to 2,000 Hz over four seconds, repeated: the
  // phase is the integral of the rising frequency.
  const double period = 4.0;
  const double t = std::fmod(double(n) / rate, period);
  const double f0 = 200.0, f1 = 2000.0;
  // At t = 4 the phase has reached 800 + 3600 = 4400 whole cycles, so the sweep restarts without a
  // click. Changing the period or the frequencies can lose that.
  const double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * period));
  return int16_t(std::lround(8000.0 * std::sin(phase)));
}

bool ReadAdtsFrames(const std::string& path, std::vector<std::vector<uint8_t>>* frames, int* rate,
                    std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  frames->clear();
  size_t pos = 0;
  int fileRate = 0;
  // Fewer than 7 bytes left at the end cannot hold a header and are ignored.
  while (pos + 7 <= data.size()) {
    const uint8_t* h = &data[pos];
    // The mask tests the rest of the sync word and the two layer bits, and lets the MPEG version
    // and checksum bits take either value.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) {
      *error = path + ": no ADTS frame header at byte " + std::to_string(pos);
      return false;
    }
    // The 13-bit length, header included, is spread over three bytes: 2 bits, 8 bits, 3 bits. Low
    // bits 0, then 0x2E and 0x7F, give 368 + 3 = 371.
    const size_t length = size_t((h[3] & 0x03) << 11 | h[4] << 3 | h[5] >> 5);
    const int r = kRates[(h[2] >> 2) & 15];
    // A length below 7 would not even cover the header, and 0 would keep pos in place forever.
    if (length < 7 || pos + length > data.size()) {
      *error = path + ": ADTS frame at byte " + std::to_string(pos) + " is cut short";
      return false;
    }
    if (fileRate == 0) fileRate = r;
    // The first frame sets the rate and later ones must match it. Reserved indices read as 0 from
    // the table and are refused here too.
    if (r != fileRate || (r != 44100 && r != 48000)) {
      *error = path + ": ADTS sampling rate " + std::to_string(r) + " Hz (44100 or 48000 only)";
      return false;
    }
    frames->emplace_back(data.begin() + ptrdiff_t(pos), data.begin() + ptrdiff_t(pos + length));
    pos += length;
  }
  if (frames->empty()) {
    *error = path + ": no ADTS frames";
    return false;
  }
  *rate = fileRate;
  return true;
}

std::unique_ptr<AudioSource> MakeAudioSource(AudioKind kind, int rate, const std::vector<std::vector<uint8_t>>& adts) {
  std::unique_ptr<AudioSource> s;
  int code = 0;
  switch (kind) {
    case AudioKind::Gsm: s = std::make_unique<GsmSource>(false), code = 0; break;
    case AudioKind::Aac: s = std::make_unique<AacSource>(adts), code = 1; break;
    case AudioKind::GsmLb: s = std::make_unique<GsmSource>(true), code = 2; break;
    case AudioKind::Celp: s = std::make_unique<SpeexSource>(), code = 3; break;
    // None has no source, so callers must expect a null pointer.
    case AudioKind::None: return nullptr;
  }
  s->rate_ = rate;
  // The high half tells the rate, the low half the coder: quarter-rate GSM at 48000 gives 0xB2, at
  // 44100 0xA2.
  s->type_ = uint8_t((rate == 48000 ? 0xB0 : 0xA0) + code);
  return s;
}

}  // namespace qvw
