// Several settings written as one save of the settings file.
#pragma once

// Writes made while one lives (on its thread; others wait) are saved
// together when the outermost one ends: one save of the file instead of one
// per value.
class SettingsWriteBatch {
 public:
  SettingsWriteBatch();
  ~SettingsWriteBatch();
  SettingsWriteBatch(const SettingsWriteBatch&) = delete;
  SettingsWriteBatch& operator=(const SettingsWriteBatch&) = delete;
};
