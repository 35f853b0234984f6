// The front panel's state: the driver's, the sharing's, the menu engine's
// and the adapter menu's values, in one object the panel owns (Panel). The
// panel is one device of the process and its menu one tree, so one object
// serves the whole process; the members keep the names the rest of the
// system knows them by.
#pragma once

#include <atomic>
#include <cstdint>

#include "panel/adapter_config.h"
#include "panel/menu_engine.h"
#include "platform/serial_port.h"
#include "platform/sync.h"

constexpr int kPanelApplications = 5;
constexpr int kAdapterMenuEntries = 100;

struct PanelState {
  // ---- the driver (front_panel.cpp)
  // 1 while the panel shows the status lines, 0 while the menu uses it.
  std::atomic<int> PanelStatusMode{1};
  // The setting "NEWLCD" (default 1): which keypad answers the key poll.
  std::atomic<int> KeypadVariant{1};
  // Serialises every write-and-read on the port.
  platform::CriticalSection LCDPortLock;
  // The keypad loop's run flag (cleared by ReleaseLCD).
  std::atomic<int> KeypadLoopRun{0};
  // The port's time-outs (read interval 20 ms, read 2 ms a byte + 50 ms,
  // write 2 ms a byte + 20 ms). Tests on a busy machine may lengthen them
  // before opening the port.
  platform::SerialTimeouts LCDPortTimeouts{20, 2, 50, 2, 20};

  // ---- the sharing (panel_sharing.cpp)
  // The applications that share the panel, also the "SWITCH LCD TO" menu:
  // "ENCODER" 10000, "DECODER" 10001, "STUDIO" 10002, "PLAYOUT" 10003,
  // "RECORDER" 10004, then the end entry. InitLCDSharing removes the own
  // entry and those without a peer.
  MenuItem PanelApplicationTable[kPanelApplications + 1] = {
      {"ENCODER", nullptr, 10000}, {"DECODER", nullptr, 10001}, {"STUDIO", nullptr, 10002},
      {"PLAYOUT", nullptr, 10003}, {"RECORDER", nullptr, 10004}, {nullptr, nullptr, 0},
  };
  // The peer count InitLCDSharing found (0: none; the next call sets up again).
  std::atomic<int> PanelPeerCount{0};
  std::atomic<int> LCDTargetIndex{-1};

  // ---- the menu engine (menu_engine.cpp)
  MenuStackState MenuStack;
  // The owner of the tree's callbacks (null: the defaults, an empty text, 0,
  // nothing).
  MenuCallbacks MenuCallbacksInUse;
  // The root list KeypadLoop starts from (set by the decoder's menu).
  std::atomic<MenuItem*> MenuRoot{nullptr};
  // Whether a keypad loop runs (its thread clears it as it ends).
  std::atomic<int> KeypadLoopRunning{0};
  // The live value of an entered value entry.
  char liveValue[256] = "";
  // Pseudo-menus that mark value entries: the entry's submenu points at one
  // of them; entering it shows the entry's title and its value, refreshed.
  MenuItem ValueMarkerNumbered[2] = {{liveValue, nullptr, 0}, {nullptr, nullptr, 0}};
  MenuItem ValueMarkerPlain[2] = {{liveValue, nullptr, 0}, {nullptr, nullptr, 0}};

  // ---- the decoder's menu (decoder_menu.cpp)
  // Which output hardware exists (the bits of PanelStateFlags,
  // decoder/panel_port.h); none on this platform, so the hardware entries
  // read "N/A" and their actions do nothing.
  std::atomic<int32_t> PanelOutputHardware{0};

  // ---- the adapter menu (adapter_config.cpp)
  // What the configuration uses; tests install fakes.
  NetworkConfigPorts NetworkConfigPortsInUse;
  MenuItem AdapterMenu[kAdapterMenuEntries + 1] = {{"NO ADAPTERS", nullptr, 0}, {nullptr, nullptr, 0}};
  MenuItem AdapterDetailMenu[6] = {{nullptr, nullptr, 0}};
  // The selected adapter's address, mask and gateway (host order).
  uint32_t SelectedAddress = 0, SelectedMask = 0, SelectedGateway = 0;
};
extern PanelState Panel;
