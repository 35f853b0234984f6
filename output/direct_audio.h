// The sound device: four chunks of 1,280 frames on ALSA's "default" device,
// the amount still queued taken from the device's own delay.
#pragma once

#include <string>

#include "output/device_audio.h"
#include "output/output_globals.h"

class CDirectAudio : public CDeviceAudio {
 public:
  // device/configText as platform::AlsaPcm takes them; the program uses the
  // system's "default".
  explicit CDirectAudio(std::string device = "default", std::string configText = "");
  int OpenDevice() override;

  // Clears the device report and fills it again; returns 1.
  static int EnumerateAudioDevices();
  // Applies one device description to the report (the enumeration's rule).
  static void RecordAudioDevice(const std::string& description);
  // Enumerate again; whether the first ("Mia 1-2 Virtual Out") or the second
  // ("Mia 3-4 Virtual Out") XLR pair is there.
  static bool HasXlrDevice();
  static bool HasSecondXlrPair();

 private:
  std::string device_;
  std::string configText_;
};

CDirectAudio* CreateDirectAudio();
// Stop, then delete.
void StopAndDeleteAudio(CAudioOutputComponent* audio);

// The program's audio output: the test device QUELLVANE_AUDIO_DEVICE names,
// else the sound device (null when none opens: the decoder plays without sound).
CAudioOutputComponent* CreateProgramAudioOutput();
