// The decoder's own menu on the front panel: the tree of entries, the three
// callbacks the menu engine calls with an entry's id (value text, submenu
// entered, action) and the registration at every decoder start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "decoder/panel_port.h"
#include "panel/menu_engine.h"

// The tree: the root entry "DECODER MENU" leads to one of three main menus.
struct DecoderMenus {
  MenuItem* root;
  MenuItem* mainMenu;
  MenuItem* variantA;  // with the appliance-role entries (an encoder installation)
  MenuItem* variantB;  // without the panel switch (a transport installation)
  MenuItem* network;
  MenuItem* ipMulticast;
  MenuItem* output;
  MenuItem* info;
  MenuItem* patternTests;
  MenuItem* signalTests;
};
extern const DecoderMenus DecoderMenuTree;

// Which output hardware exists (the bits of PanelStateFlags, decoder/panel_port.h);
// none on this platform, so the hardware entries read "N/A" and their actions do nothing.

// The installation folder whose program files choose the main menu (the
// setting "ApplianceFolder", default "/opt/quellvane/"): one of the encoder
// programs chooses variant A, else one of the transport programs variant B.
std::string ApplianceFolder();
extern const char* const EncoderProgramFiles[4];
extern const char* const TransportProgramFiles[2];

// Start-up steps: clears the output states and points the root at the main
// menu the installation calls for; removes the entries of what this
// machine lacks (no T1/E1 card, no ASI, SDI, composite or analogue outputs).
void ChooseDecoderMenu();
void PruneDecoderMenu();

// Installs the callbacks and joins the panel sharing (which starts the
// panel and with it the status lines). Returns 1.
int RegisterDecoderMenu();
const char* MenuValueText(int id);
void MenuEnterSubmenu(int id);
int MenuAction(int id);
// Zeroes the receive statistics the INFO menu shows when any is non-zero;
// non-zero when it did.
int ClearReceiveCounters();

// The program the "RUN UPGRADE" entry runs: the setting "UpgradeProgram"
// (empty: none). It runs only when it is a regular file owned by this user
// or by root that no one else may write (nor the folder it is in).
bool UpgradeProgramAcceptable(const std::string& path, std::string* why);
