/*
 * Provides the program's sound output through ALSA and keeps a report of the sound cards found.
 * Enumeration empties the report in Out() and the two pair names here, then sorts each card name
 * into them; the constructor and both Has queries run it afresh, so asking also rewrites what
 * OpenDevice later prints.
 */
#include "output/direct_audio.h"

#include <cstdlib>

#include "foundation/log.h"
#include "output/device_selection.h"
#include "platform/alsa_audio_device.h"
#include "platform/alsa_pcm.h"


namespace {
std::string firstXlrPair;
std::string secondXlrPair;
}

void CDirectAudio::RecordAudioDevice(const std::string& description) {
  if (description == "Mia 1-2 Virtual Out") {
    // Both pairs share XlrDeviceName, so the later one enumerated is reported; the separate
    // strings let each pair be asked for by itself.
    firstXlrPair = description;
    Out().XlrDeviceName = description;
  } else if (description == "Mia 3-4 Virtual Out") {
    secondXlrPair = description;
    Out().XlrDeviceName = description;
  } else if (description.rfind("AJA", 0) != 0 && description.rfind("Mia", 0) != 0 &&
             description.rfind("Xena", 0) != 0 && description.rfind("Ospr", 0) != 0) {
    // A name such as "Mia 5-6 Virtual Out" equals neither pair and is stopped by its prefix, so it
    // changes nothing.
    Out().RcaDeviceName = description;  // the last ordinary card wins
  }
}

int CDirectAudio::EnumerateAudioDevices() {
  Out().XlrDeviceName.clear();
  Out().RcaDeviceName.clear();
  firstXlrPair.clear();
  secondXlrPair.clear();
  for (const std::string& name : platform::SoundCardNames()) RecordAudioDevice(name);
  return 1;
}

namespace {
// The sound library's own complaints (a machine without a sound card gives
// a screen of them) go to the log, not the console.
void LogAlsaError(const char* line) { LogLine("%s\n", line); }
}  // namespace

// The base is built first and reads the strings before the members take them by move.
CDirectAudio::CDirectAudio(std::string device, std::string configText)
    : CDeviceAudio(std::make_unique<platform::AlsaAudioDevice>(device, configText)),
      device_(std::move(device)),
      configText_(std::move(configText)) {
  className_ = "CDirectAudio";
  platform::SetAlsaErrorSink(&LogAlsaError);
  ConsoleWrite("DirectSoundEnumerate\n");
  EnumerateAudioDevices();
}

int CDirectAudio::OpenDevice() {
  if (CDeviceAudio::OpenDevice() != 0) return 1;
  // The device must open now, so that a machine without sound hardware is
  // known at start and the decoder runs without audio.
  platform::AlsaPcm probe;
  std::string error;
  if (!probe.Open(device_, unsigned(outputRate), unsigned(outputChannels), 1280, 4, configText_, &error)) {
    WriteLogFile("OpenDevice-Failed");
    LogConsole("Sound device %s: %s\n", device_.c_str(), error.c_str());
    // The base class has already opened, so that is undone before failure is returned.
    CloseDevice();
    return 1;
  }
  probe.Close();
  WriteLogFile("DirectSoundCreate -OK");
  // An XLR name takes precedence when both kinds were found.
  if (!Out().XlrDeviceName.empty())
    ConsolePrintf("DIRECT X/XLR AUDIO device name: %s\n", Out().XlrDeviceName.c_str());
  else if (!Out().RcaDeviceName.empty())
    ConsolePrintf("DIRECT X/RCA AUDIO device name: %s\n", Out().RcaDeviceName.c_str());
  else
    ConsoleWrite("DIRECT X AUDIO device UNKNOWN\n");
  return 0;
}

bool CDirectAudio::HasXlrDevice() {
  EnumerateAudioDevices();
  return !firstXlrPair.empty();
}

bool CDirectAudio::HasSecondXlrPair() {
  EnumerateAudioDevices();
  return !secondXlrPair.empty();
}

void StopAndDeleteAudio(CAudioOutputComponent* audio) {
  if (!audio) return;
  audio->Stop();
  delete audio;
}

// A failed allocation of the object gives null instead of throwing.
CDirectAudio* CreateDirectAudio() { return new (std::nothrow) CDirectAudio(); }

CAudioOutputComponent* CreateProgramAudioOutput() {
  const char* v = std::getenv("QUELLVANE_AUDIO_DEVICE");
  // Unset, empty and "alsa" all lead to the ALSA device.
  if (v && *v && std::string(v) != "alsa") return CreateAudioOutputFromEnvironment();
  return CreateDirectAudio();
}
