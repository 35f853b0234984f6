/*
 * Plays samples through ALSA's blocking write calls and measures how much of them is still
 * waiting. Open negotiates the format and keeps the rate and buffer size the device settled on,
 * which the two queue queries then use as limits. Close resets the whole state, and a null pcm
 * handle marks the object as closed. Library error messages take a separate path, through a
 * process-wide handler to a replaceable sink.
 */
#include "platform/alsa_pcm.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
std::atomic<void (*)(const char*)> alsaErrorSink{nullptr};
std::atomic<std::vector<std::string> (*)()> cardNamesOverride{nullptr};

void AlsaErrorHandler(const char* file, int line, const char* function, int err, const char* format, ...) {
  void (*sink)(const char*) = alsaErrorSink.load();
  if (!sink) return;
  char text[512];
  int n = std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) ", file ? file : "?", line, function ? function : "?");
  // A prefix that does not fit is given up, so that the message itself starts at the beginning of
  // the buffer.
  if (n < 0 || size_t(n) >= sizeof text) n = 0;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + n, sizeof text - size_t(n), format, ap);
  va_end(ap);
  if (err) {
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, ": %s", snd_strerror(err));
  }
  sink(text);
}
}  // namespace

void SetAlsaErrorSink(void (*sink)(const char* line)) {
  alsaErrorSink.store(sink);
  snd_lib_error_set_handler(sink ? &AlsaErrorHandler : nullptr);
}

void SetSoundCardNamesForTest(std::vector<std::string> (*source)()) { cardNamesOverride = source; }

std::vector<std::string> SoundCardNames() {
  if (auto source = cardNamesOverride.load()) return source();
  std::vector<std::string> names;
  // -1 asks for the first card, and the library sets it back to -1 after the last.
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char* name = nullptr;
    if (snd_card_get_longname(card, &name) == 0 && name) {
      names.emplace_back(name);
      std::free(name);
    }
  }
  return names;
}

struct AlsaPcm::State {
  snd_pcm_t* pcm = nullptr;
  snd_config_t* config = nullptr;
  unsigned rate = 0;
  unsigned channels = 0;
  snd_pcm_uframes_t bufferFrames = 0;
};

AlsaPcm::AlsaPcm() : s_(std::make_unique<State>()) {}
AlsaPcm::~AlsaPcm() { Close(); }

bool AlsaPcm::Open(const std::string& device, unsigned rate, unsigned channels, unsigned chunkFrames,
                   unsigned chunks, const std::string& configText, std::string* error) {
  Close();
  // Each failure closes what was opened so far, so a failed Open leaves the object closed,
  // whatever it held before.
  auto fail = [&](const char* what, int rc) {
    if (error) *error = std::string(what) + ": " + snd_strerror(rc);
    Close();
    return false;
  };
  int rc;
  if (!configText.empty()) {
    // A private configuration: the system's files are not read at all.
    snd_input_t* in = nullptr;
    if ((rc = snd_config_top(&s_->config)) < 0) return fail("config", rc);
    if ((rc = snd_input_buffer_open(&in, configText.data(), ssize_t(configText.size()))) < 0)
      return fail("config", rc);
    rc = snd_config_load(s_->config, in);
    snd_input_close(in);
    if (rc < 0) return fail("config", rc);
    rc = snd_pcm_open_lconf(&s_->pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0, s_->config);
  } else {
    rc = snd_pcm_open(&s_->pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  }
  if (rc < 0) return fail("open", rc);

  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if ((rc = snd_pcm_hw_params_any(s_->pcm, hw)) < 0) return fail("hw params", rc);
  if ((rc = snd_pcm_hw_params_set_access(s_->pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return fail("access", rc);
  if ((rc = snd_pcm_hw_params_set_format(s_->pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0) return fail("format", rc);
  if ((rc = snd_pcm_hw_params_set_channels(s_->pcm, hw, channels)) < 0) return fail("channels", rc);
  // The device may take a neighbouring rate; r then holds it, and Rate() reports it in place of
  // the one asked for.
  unsigned r = rate;
  if ((rc = snd_pcm_hw_params_set_rate_near(s_->pcm, hw, &r, nullptr)) < 0) return fail("rate", rc);
  snd_pcm_uframes_t period = chunkFrames;
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(s_->pcm, hw, &period, &dir);
  // Chunks of 1024 frames, 4 of them, ask for 4096 frames. The device may choose another size, so
  // the one in force is read back after the parameters are set.
  snd_pcm_uframes_t buffer = snd_pcm_uframes_t(chunkFrames) * chunks;
  snd_pcm_hw_params_set_buffer_size_near(s_->pcm, hw, &buffer);
  if ((rc = snd_pcm_hw_params(s_->pcm, hw)) < 0) return fail("hw params", rc);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(s_->pcm, sw);
  // Playback starts with the first chunk, as the looping buffer did.
  snd_pcm_sw_params_set_start_threshold(s_->pcm, sw, 1);
  snd_pcm_sw_params(s_->pcm, sw);

  s_->rate = r;
  s_->channels = channels;
  s_->bufferFrames = buffer;
  return true;
}

void AlsaPcm::Close() {
  if (s_->pcm) {
    // Drop stops at once and discards what is queued, where a drain would wait for it to play.
    snd_pcm_drop(s_->pcm);
    snd_pcm_close(s_->pcm);
  }
  if (s_->config) snd_config_delete(s_->config);
  *s_ = State{};
}

bool AlsaPcm::IsOpen() const { return s_->pcm != nullptr; }
unsigned AlsaPcm::Rate() const { return s_->rate; }
unsigned AlsaPcm::Channels() const { return s_->channels; }
unsigned long AlsaPcm::BufferFrames() const { return s_->bufferFrames; }

long AlsaPcm::Write(const int16_t* samples, unsigned long frames) {
  if (!s_->pcm) return -1;
  unsigned long done = 0;
  while (done < frames) {
    // A short write continues behind the frames taken: if 600 of 1024 stereo frames went in, the
    // next call starts at sample 1200 with 424 frames left.
    snd_pcm_sframes_t n = snd_pcm_writei(s_->pcm, samples + done * s_->channels, frames - done);
    if (n < 0) {
      // After recovery from an underrun, a suspend or an interrupted call the same remainder is
      // tried again; other errors end the write.
      if (snd_pcm_recover(s_->pcm, int(n), 1) < 0) return -1;
      continue;
    }
    done += static_cast<unsigned long>(n);
  }
  return long(done);
}

long AlsaPcm::QueuedFrames() {
  if (!s_->pcm) return 0;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(s_->pcm, &delay) < 0 || delay < 0) return 0;
  if (delay > snd_pcm_sframes_t(s_->rate)) delay = snd_pcm_sframes_t(s_->rate);
  return long(delay);
}

long AlsaPcm::BufferedFrames() {
  if (!s_->pcm) return 0;
  snd_pcm_sframes_t room = snd_pcm_avail(s_->pcm);
  // An underrun shows as a negative room. Room for the whole buffer or more means nothing is
  // waiting, and the check keeps the unsigned subtraction from wrapping. With 4096 frames and room
  // for 1024, 3072 are buffered.
  if (room < 0 || snd_pcm_uframes_t(room) >= s_->bufferFrames) return 0;
  return long(s_->bufferFrames - snd_pcm_uframes_t(room));
}

}  // namespace platform
