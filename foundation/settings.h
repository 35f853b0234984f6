// Settings store: one XML file "qvn_mplayer.xml" beside the executable.
#pragma once

#include <cstdint>
#include <string>

constexpr int kSettingTextSize = 1024;

void initXML();
void closeXML();
int GetIntSetting(const char* key, int defaultValue);
// Copies the stored text (or the default) into out (kSettingTextSize bytes)
// and returns out; while the store is closed returns defaultValue untouched.
const char* GetTextSetting(const char* key, char* out, const char* defaultValue);
void SetIntSetting(const char* key, int value);
// A null value removes the key.
void SetTextSetting(const char* key, const char* value);
std::string IntToText(int value);
int TextToInt(const char* text, int defaultValue);

// Folder of the settings file, ending in '/' (the folder a test set, else the
// executable's folder); other files of the installation live beside it.
std::string SettingsFolder();

// The settings file as it is now, byte for byte (or that there is none),
// taken before a start whose options may be stored, and how many writes
// this process had made by then.
struct SettingsSnapshot {
  bool taken = false;
  bool existed = false;
  std::string bytes;
  uint64_t serial = 0;
};
SettingsSnapshot TakeSettingsSnapshot();
// Puts back what this process wrote since the snapshot (a start that was
// refused leaves the settings as they were): while no other process has
// saved the file since this one did, the file as the snapshot holds it,
// byte for byte; otherwise each key this process wrote, to the value the
// snapshot's file held (removed when it held none), unless another process
// has changed that key since, leaving every other key as it is now. A file
// this process has not written since the snapshot is left alone. Reads the
// store's document from the file again when the store is open. False when
// the file could not be put back.
bool RestoreSettingsSnapshot(const SettingsSnapshot& snapshot);
