#include "player/torve_mixer.h"

#include <atomic>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "output/audio_output.h"
#include "output/device_selection.h"
#include "output/output_globals.h"
#include "platform/alsa_pcm.h"
#include "platform/ui/app.h"
#include "player/player_layout.h"
#include "player/resources.h"

namespace player {

namespace {

// The sound library complains on standard error of every card it does not
// find: one line of it goes to the log instead, once.
void LogAlsaErrorOnce(const char* line) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) LogLine("%s (further messages of the sound library are not logged)", line);
}

}  // namespace

CTorveMixer::CTorveMixer(ui::Wnd* window, int destinationType, int sourceType, unsigned controlType) {
  // Only the volume of the speakers line itself is offered: the master volume.
  if (destinationType != kMixerSpeakers || sourceType != kMixerLineItself || controlType != kMixerVolumeControl)
    return;
  // Sound that goes to no sound card has no system volume to follow.
  if (!SoundCardChosen()) return;
  const ui::WindowHandle notify = window ? window->GetSafeHandle() : 0;
  platform::VolumeChangeCallback onChange;
  if (notify) onChange = [notify] { ui::PostMessageTo(notify, ui::Message(kWmMixerControlChange)); };
  platform::SetAlsaErrorSink(&LogAlsaErrorOnce);
  mixer_ = platform::OpenMasterVolumeMixer(std::move(onChange));
  if (!mixer_) {
    LogLine("No system volume control (the sound card's \"Master\"): the volume slider changes nothing");
    return;
  }
  minimum_ = mixer_->Minimum();
  maximum_ = mixer_->Maximum();
  usable_ = true;
}

int CTorveMixer::GetVolume() {
  if (!usable_) return 0;
  platform::CsGuard g(lock_);
  usable_ = false;
  long value = 0;
  if (!mixer_->Read(&value)) return 0;
  usable_ = true;
  return MixerVolumeToScale(value, minimum_, maximum_);
}

bool CTorveMixer::ApplyVolume(int volume) {
  if (!usable_) return false;
  platform::CsGuard g(lock_);
  // The stop path destroys the outputs under SubsystemLock.
  platform::CsGuard outputs(SubsystemLock);
  if (CAudioOutputComponent* audio = Out().AudioSubsystem.load()) audio->SetVolume(volume);
  usable_ = true;
  return true;
}

bool CTorveMixer::ApplyVolumeOne() { return ApplyVolume(1); }

bool CTorveMixer::ApplyVolumeZero() { return ApplyVolume(0); }

void CTorveMixer::ResetFields() {
  platform::CsGuard g(lock_);
  mixer_.reset();
  minimum_ = 0;
  maximum_ = 255;
  usable_ = false;
}

}  // namespace player
