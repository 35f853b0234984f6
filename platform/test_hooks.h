// Hooks through which tests stand in for the clocks, the system's volume
// mixer and its sound cards. Nothing of the decoder calls them, and no
// header of the library declares them: a test includes this one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/volume_mixer.h"

namespace platform {

// Adds an offset to TimeGetTime (to cross the wrap).
void SetClockOffsetForTest(uint32_t offset);
// Replaces GetLocalTime's source; null restores the system clock.
void SetLocalTimeSourceForTest(LocalTime (*source)());
// Replaces what OpenMasterVolumeMixer opens (a fake); null restores the
// system's mixer.
using VolumeMixerFactory = std::unique_ptr<VolumeMixer> (*)(VolumeChangeCallback onChange);
void SetVolumeMixerFactoryForTest(VolumeMixerFactory factory);
// Replaces the sound cards SoundCardNames reports (their long names, in
// card order); null restores the machine's.
void SetSoundCardNamesForTest(std::vector<std::string> (*source)());

}  // namespace platform
