#include "player/torve_mixer.h"

#include "foundation/shared_state.h"
#include "output/audio_output.h"
#include "output/output_globals.h"
#include "platform/ui/app.h"
#include "player/player_layout.h"
#include "player/resources.h"

namespace player {

CTorveMixer::CTorveMixer(ui::Wnd* window, int destinationType, int sourceType, unsigned controlType) {
  // Only the volume of the speakers line itself is offered: the master volume.
  if (destinationType != kMixerSpeakers || sourceType != kMixerLineItself || controlType != kMixerVolumeControl)
    return;
  const ui::WindowHandle notify = window ? window->GetSafeHandle() : 0;
  platform::VolumeChangeCallback onChange;
  if (notify) onChange = [notify] { ui::PostMessageTo(notify, ui::Message(kWmMixerControlChange)); };
  mixer_ = platform::OpenMasterVolumeMixer(std::move(onChange));
  if (!mixer_) return;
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
  if (CAudioOutputComponent* audio = AudioSubsystem.load()) audio->SetVolume(volume);
  usable_ = true;
  return true;
}

}  // namespace player
