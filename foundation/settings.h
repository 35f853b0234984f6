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

// Folder of the settings file (default: the executable's folder, ending in
// '/'). Tests point it at a temporary folder before initXML. It closes an
// open store (every write is already saved), and while a folder is set the
// store may be closed and opened again (the program itself ends on a second
// initXML after closeXML). Reopening reads the file again: a test that wants
// an empty store uses a fresh folder. An empty folder restores the
// executable's folder and that rule.
void SetSettingsFolderForTest(const std::string& folder);
// Folder of the settings file, ending in '/' (the folder a test set, else the
// executable's folder); other files of the installation live beside it.
std::string SettingsFolder();
