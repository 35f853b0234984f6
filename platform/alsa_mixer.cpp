// The master volume on ALSA's simple mixer: element "Master" of the
// "default" card, watched by a thread that polls the mixer's descriptors.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/test_hooks.h"
#include "platform/volume_mixer.h"

namespace platform {

namespace {

std::atomic<VolumeMixerFactory> factoryOverride{nullptr};

// Open finds the element and, given a callback, starts the thread that waits for changes. mutex_
// keeps Read on a caller's thread apart from the watcher's calls on the same mixer handle.
class AlsaMasterMixer : public VolumeMixer {
 public:
  ~AlsaMasterMixer() override {
    // The watcher uses mixer_, so it must have ended before the handle is closed.
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (mixer_) snd_mixer_close(mixer_);
  }

  bool Open(VolumeChangeCallback onChange) {
    if (snd_mixer_open(&mixer_, 0) < 0) return false;
    // A failure from here on leaves mixer_ open; the destructor closes it when the caller drops
    // the object.
    if (snd_mixer_attach(mixer_, "default") < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer_) < 0)
      return false;
    snd_mixer_selem_id_t* id;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, "Master");
    element_ = snd_mixer_find_selem(mixer_, id);
    if (!element_ || !snd_mixer_selem_has_playback_volume(element_)) return false;
    if (snd_mixer_selem_get_playback_volume_range(element_, &min_, &max_) < 0) return false;
    // What the thread and the callback read is set before the thread starts. Without a callback
    // there is no thread to join later.
    if (onChange) {
      onChange_ = std::move(onChange);
      snd_mixer_elem_set_callback_private(element_, this);
      snd_mixer_elem_set_callback(element_, &ElementChanged);
      watcher_ = std::thread([this] {
        SetCurrentThreadName("qv-mixer-watch");
        Watch();
      });
    }
    return true;
  }

  long Minimum() const override { return min_; }
  long Maximum() const override { return max_; }
  bool Read(long* value) override {
    std::lock_guard<std::mutex> g(mutex_);
    return snd_mixer_selem_get_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, value) == 0;
  }

 private:
  // Called from snd_mixer_handle_events, so on the watcher thread with mutex_ held: onChange_ must
  // not call Read, which would lock the same mutex again, nor destroy the mixer, which would join
  // its own thread.
  static int ElementChanged(snd_mixer_elem_t* element, unsigned int mask) {
    auto* self = static_cast<AlsaMasterMixer*>(snd_mixer_elem_get_callback_private(element));
    if (self && (mask & SND_CTL_EVENT_MASK_VALUE) && self->onChange_) self->onChange_();
    return 0;
  }

  void Watch() {
    while (!stop_) {
      // The descriptors are fetched anew in each round under the lock, but poll waits without it,
      // so that Read is not held up for the 200 ms.
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> g(mutex_);
        int n = snd_mixer_poll_descriptors_count(mixer_);
        if (n <= 0) return;
        fds.resize(size_t(n));
        snd_mixer_poll_descriptors(mixer_, fds.data(), unsigned(n));
      }
      // A short time-out, so that the destructor never waits long.
      if (poll(fds.data(), fds.size(), 200) > 0) {
        std::lock_guard<std::mutex> g(mutex_);
        snd_mixer_handle_events(mixer_);
      }
    }
  }

  snd_mixer_t* mixer_ = nullptr;
  snd_mixer_elem_t* element_ = nullptr;
  long min_ = 0, max_ = 0;
  VolumeChangeCallback onChange_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<VolumeMixer> OpenMasterVolumeMixer(VolumeChangeCallback onChange) {
  // A test's factory replaces the whole mixer; what it returns, null included, goes to the caller.
  if (VolumeMixerFactory f = factoryOverride.load()) return f(std::move(onChange));
  auto mixer = std::make_unique<AlsaMasterMixer>();
  if (!mixer->Open(std::move(onChange))) return nullptr;
  return mixer;
}

void SetVolumeMixerFactoryForTest(VolumeMixerFactory factory) { factoryOverride = factory; }

}  // namespace platform
