// The popup menu's check items that are settings: each is stored as 0 or
// 1 (default 0) under its key.
#pragma once

#include <array>

#include "foundation/settings_registry.h"
#include "player/resources.h"

namespace player {

struct CheckItemSetting {
  int command;
  Setting key;
};
inline constexpr std::array<CheckItemSetting, 5> kCheckItemSettings{{{kCmdFullScreenOnStart, Setting::FullScreenOnStart},
                                                                     {kCmdShowTimer, Setting::ShowTimer},
                                                                     {kCmdShowAudioLevel, Setting::ShowAudioLevel},
                                                                     {kCmdShowConsole, Setting::ShowConsole},
                                                                     {kCmdEnableVr, Setting::VR}}};

}  // namespace player
