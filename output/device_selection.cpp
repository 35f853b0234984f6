/*
 * Reads the device variables at each call and builds a discarding or recording output from them.
 * The CreateXOutputFromEnvironment functions first sort out requests for the real device, then
 * pass the value to the matching FromChoice function and wrap the device it returns in an output
 * component. Null therefore has two meanings: the real device was asked for, or the choice failed.
 * For video, VideoDeviceFailure tells them apart, through a string that each creation resets.
 */
#include "output/device_selection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "output/device_audio.h"
#include "output/device_video.h"
#include "output/memory_video_device.h"
#include "output/null_audio_device.h"
#include "output/pacing_mode.h"
#include "output/recording_file.h"

namespace {
// The path of a recording: "%n" becomes the number of the device made (one
// per start), which makes the path the start's own.
std::string RecordingPath(std::string path, int made, bool* ownPath) {
  const size_t at = path.find("%n");
  *ownPath = at != std::string::npos;
  // Only the first "%n" is replaced: with made = 3, "a%n-%n.wav" becomes "a3-%n.wav".
  if (*ownPath) path.replace(at, 2, std::to_string(made));
  return path;
}
}  // namespace

std::unique_ptr<platform::VideoDevice> VideoDeviceFromChoice(const std::string& choice, std::string* why) {
  if (choice == "none") {
    auto d = std::make_unique<MemoryVideoDevice>();
    d->KeepFrames(false);
    return d;
  }
  // rfind with position 0 can match only at the start, so this is a prefix test. A bare "y4m:" has
  // size 4 and falls through to the "no file named" reason.
  if (choice.rfind("y4m:", 0) == 0 && choice.size() > 4) {
    static std::atomic<int> made{0};
    bool ownPath = false;
    // The number is taken before the recording is opened, so a failed attempt uses one up too.
    const std::string path = RecordingPath(choice.substr(4), ++made, &ownPath);
    auto d = std::make_unique<MemoryVideoDevice>();
    d->KeepFrames(false);
    if (!d->RecordTo(path, why, !ownPath)) return nullptr;
    return d;
  }
  if (why)
    *why = choice == "y4m:" ? "no file named (y4m:PATH)"
                            : "no such video device (the devices are x11, none and y4m:PATH)";
  return nullptr;
}

std::unique_ptr<platform::AudioDevice> AudioDeviceFromChoice(const std::string& choice) {
  if (choice == "none") return MakeNullAudioDevice();
  if (choice.rfind("wav:", 0) == 0 && choice.size() > 4) {
    static std::atomic<int> made{0};
    bool ownPath = false;
    const std::string path = RecordingPath(choice.substr(4), ++made, &ownPath);
    auto d = MakeNullAudioDevice();
    if (!d->RecordTo(path, !ownPath)) return nullptr;
    return d;
  }
  return nullptr;
}

namespace {
bool RealDeviceWanted(const char* value, const char* real) {
  // The null test must come first, since a std::string cannot be built from null. A false result
  // also assures callers that value is non-null and not empty.
  return !value || !*value || std::string(value) == real;
}

std::mutex g_videoFailureMutex;
std::string g_videoFailure;

void SetVideoDeviceFailure(const std::string& why) {
  std::lock_guard<std::mutex> g(g_videoFailureMutex);
  g_videoFailure = why;
}
}  // namespace

std::string VideoDeviceFailure() {
  std::lock_guard<std::mutex> g(g_videoFailureMutex);
  return g_videoFailure;
}

bool RecordingTakesStandardOutput() {
  const struct {
    const char* variable;
    const char* recording;
  } choices[] = {{"QUELLVANE_VIDEO_DEVICE", "y4m:"}, {"QUELLVANE_AUDIO_DEVICE", "wav:"}};
  for (const auto& c : choices) {
    const char* v = std::getenv(c.variable);
    // Both prefixes are four characters long, so after a match v[4] is either the path's first
    // character or the terminator, which means no path.
    if (v && std::strncmp(v, c.recording, 4) == 0 && v[4] && RecordingPathIsStandardOutput(v + 4)) return true;
  }
  return false;
}

bool SoundCardChosen() { return RealDeviceWanted(std::getenv("QUELLVANE_AUDIO_DEVICE"), "alsa"); }

CVideoOutputComponent* CreateVideoOutputFromEnvironment() {
  // Cleared before the early return below, so that asking for the real device leaves no reason
  // from an earlier start.
  SetVideoDeviceFailure("");
  ClearRecordingFailure();  // the last start's
  const char* v = std::getenv("QUELLVANE_VIDEO_DEVICE");
  if (RealDeviceWanted(v, "x11")) return nullptr;
  std::string why;
  auto device = VideoDeviceFromChoice(v, &why);
  if (!device) {
    const std::string line = std::string("QUELLVANE_VIDEO_DEVICE=") + v + ": " + why;
    LogConsole("%s\n", line.c_str());
    SetVideoDeviceFailure(line);
    return nullptr;
  }
  return MakeDeviceVideo(std::move(device));
}

CAudioOutputComponent* CreateAudioOutputFromEnvironment() {
  const char* v = std::getenv("QUELLVANE_AUDIO_DEVICE");
  if (RealDeviceWanted(v, "alsa")) return nullptr;
  auto device = AudioDeviceFromChoice(v);
  if (!device) {
    LogConsole("QUELLVANE_AUDIO_DEVICE: no such audio device: %s\n", v);
    return nullptr;
  }
  return MakeDeviceAudio(std::move(device));
}
