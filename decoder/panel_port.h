// The front panel as the decoder reaches it. The panel and its menus sit in
// a library above the decoder (panel/); the decoder calls them only through
// this port, which the programs fill (BindPanel in panel/panel_wiring.h).
// Entries left null are skipped: a decoder without a panel still takes its
// status lines (they show in the player window and the console).
#pragma once

#include <cstdint>

// Bits of PanelStateFlags: the outputs the panel's OUTPUT entries show as on.
constexpr int32_t kPanelSdiVideo = 1;
constexpr int32_t kPanelSdiAudio = 2;
constexpr int32_t kPanelXlrAudio = 4;
constexpr int32_t kPanelAesAudio = 8;
constexpr int32_t kPanelComposite = 16;  // hardware only

struct PanelPort {
  // At each start: chooses the menu the installation calls for, removes the
  // entries of what this machine lacks, installs the menu's callbacks and
  // joins the panel sharing (which starts the panel and its status lines).
  void (*startPanel)() = nullptr;
  // The decoder thread's input status on the status lines.
  void (*updateStatus)() = nullptr;
};
