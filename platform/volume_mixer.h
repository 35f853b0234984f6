// The system's master volume control, read-only: its bounds, its value and a
// notification whenever it changes. On Linux: ALSA's simple mixer element
// "Master" of the "default" card.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class VolumeMixer {
 public:
  virtual ~VolumeMixer() = default;
  // Bounds of the control's value.
  virtual long Minimum() const = 0;
  virtual long Maximum() const = 0;
  // Reads the value of the first channel; false when the read fails.
  virtual bool Read(long* value) = 0;
};

// Called on a thread of the mixer's own whenever the control changes.
using VolumeChangeCallback = std::function<void()>;

// Opens the master volume control; null when the system has no mixer, no
// such control or no volume on it. Until the mixer is destroyed, onChange
// (when given) is called at every change of the control.
std::unique_ptr<VolumeMixer> OpenMasterVolumeMixer(VolumeChangeCallback onChange);

}  // namespace platform
