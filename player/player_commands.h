// The popup menu's check items that are settings: each is stored as 0 or
// 1 (default 0) under its key.
#pragma once

#include <array>

#include "player/resources.h"

namespace player {

struct CheckItemSetting {
  int command;
  const char* key;
};
inline constexpr std::array<CheckItemSetting, 5> kCheckItemSettings{{{kCmdFullScreenOnStart, "FullScreenOnStart"},
                                                                     {kCmdShowTimer, "ShowTimer"},
                                                                     {kCmdShowAudioLevel, "ShowAudioLevel"},
                                                                     {kCmdShowConsole, "ShowConsole"},
                                                                     {kCmdEnableVr, "VR"}}};

}  // namespace player
