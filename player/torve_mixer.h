// The bridge to the system's master volume: read once at start-up (the
// volume slider's first position) and whenever it changes (the window is
// told with kWmMixerControlChange), and the path by which the slider's value
// reaches the audio output. While the mixer is not usable the slider moves
// and the volume does not change.
#pragma once

#include <memory>

#include "platform/sync.h"
#include "platform/ui/window.h"
#include "platform/volume_mixer.h"

namespace player {

// The player's mixer: the speakers line itself, its volume control.
constexpr int kMixerSpeakers = 4;
constexpr int kMixerLineItself = 4107;
constexpr unsigned kMixerVolumeControl = 0x50030001;

class CTorveMixer {
 public:
  // Opens the control; its changes are posted to the window (when given).
  CTorveMixer(ui::Wnd* window, int destinationType, int sourceType, unsigned controlType);
  virtual ~CTorveMixer() = default;
  // The control's value on the scale 0 to 255; 0 when not usable. A failed
  // read makes the mixer unusable for good.
  int GetVolume();
  // Hands the volume (0 to 256) to the audio output; false when not usable.
  bool ApplyVolume(int volume);
  // The audio output's volume to 1 and to 0, while the mixer is usable
  // (false otherwise).
  bool ApplyVolumeOne();
  bool ApplyVolumeZero();
  // Back to the fields of a mixer that was never opened: bounds 0 to 255,
  // not usable, no control (the lock stays).
  void ResetFields();
  bool Usable() const { return usable_; }
  long Minimum() const { return minimum_; }
  long Maximum() const { return maximum_; }

 private:
  platform::CriticalSection lock_;
  std::unique_ptr<platform::VolumeMixer> mixer_;
  long minimum_ = 0, maximum_ = 255;
  bool usable_ = false;
};

}  // namespace player
