// Choice of the test devices by environment variable:
//   QUELLVANE_VIDEO_DEVICE=y4m:PATH  record every presented picture as YUV4MPEG2
//                                    ("%n" in PATH: the number of the video
//                                    device made in this process, 1 for the
//                                    first: a file of its own per decoder start)
//   QUELLVANE_AUDIO_DEVICE=wav:PATH  record the played PCM as WAV ("%n" as
//                                    for y4m:, numbering the audio devices)
//   ...=none                          discard
// PATH "-" is standard output. A regular file is written anew by each start
// that records something; a pipe (or standard output) carries one recording
// across the starts, unless PATH holds "%n" (RecordingTarget).
// "x11", "alsa" or no variable ask for the real devices, which these
// functions do not make (they return null; the caller opens the real one).
#pragma once

#include <memory>
#include <string>

#include "platform/audio_device.h"
#include "platform/video_device.h"

class CVideoOutputComponent;
class CAudioOutputComponent;

// Whether the sound goes to the sound card (QUELLVANE_AUDIO_DEVICE unset,
// empty or "alsa") rather than to a test device.
bool SoundCardChosen();

// Whether a recording the environment names writes to standard output
// (y4m:/dev/stdout, wav:-, ...), which then holds nothing but the recording.
bool RecordingTakesStandardOutput();

// Null for a choice that names no device or a device that cannot be opened,
// with the reason in why (when given).
std::unique_ptr<platform::VideoDevice> VideoDeviceFromChoice(const std::string& choice, std::string* why = nullptr);
std::unique_ptr<platform::AudioDevice> AudioDeviceFromChoice(const std::string& choice);

// The outputs on the test devices the environment names; null when it asks
// for the real devices (or names an unknown device, which is logged).
CVideoOutputComponent* CreateVideoOutputFromEnvironment();
CAudioOutputComponent* CreateAudioOutputFromEnvironment();
// Why the last CreateVideoOutputFromEnvironment made no output although the
// environment named a device ("" when it made one or was not asked to):
// "QUELLVANE_VIDEO_DEVICE=VALUE: REASON".
std::string VideoDeviceFailure();
