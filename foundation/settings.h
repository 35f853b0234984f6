// Settings store: one XML file "qvn_mplayer.xml" beside the executable.
#pragma once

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
// taken before a start whose options may be stored.
struct SettingsSnapshot {
  bool taken = false;
  bool existed = false;
  std::string bytes;
};
SettingsSnapshot TakeSettingsSnapshot();
// Puts the settings file back as the snapshot holds it, when it changed
// since (a start that was refused leaves the settings as they were), and
// reads the store's document from it again when the store is open. False
// when the file could not be put back.
bool RestoreSettingsSnapshot(const SettingsSnapshot& snapshot);
