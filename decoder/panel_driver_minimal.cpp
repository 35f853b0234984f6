// Minimal form of the front-panel driver, until the panel driver with its
// serial display, panel sharing and menu is built: the status lines reach
// the console and the shown lines, nothing is sent to a display.
#include "decoder/panel_driver_minimal.h"

#include <cstring>

#include "foundation/log.h"
#include "foundation/status_lines.h"

void InitLCD() {
  {
    platform::CsGuard g(StatusLineLock);
    PendingStatusLine1[0] = '\0';
    PendingStatusLine2[0] = '\0';
  }
  PanelReady.store(1);
}

void FlushStatusLines() {
  char line1[kStatusLineSize];
  char line2[kStatusLineSize];
  bool changed1 = false;
  bool changed2 = false;
  {
    platform::CsGuard g(StatusLineLock);
    if (PendingStatusLine1[0] && std::strcmp(PendingStatusLine1, ShownStatusLine1) != 0) {
      std::memcpy(ShownStatusLine1, PendingStatusLine1, kStatusLineSize);
      std::memcpy(line1, ShownStatusLine1, kStatusLineSize);
      changed1 = true;
    }
    if (PendingStatusLine2[0] && std::strcmp(PendingStatusLine2, ShownStatusLine2) != 0) {
      std::memcpy(ShownStatusLine2, PendingStatusLine2, kStatusLineSize);
      std::memcpy(line2, ShownStatusLine2, kStatusLineSize);
      changed2 = true;
    }
  }
  if (changed1) ConsolePrintf("[status 1] %s\n", line1);
  if (changed2) ConsolePrintf("[status 2] %s\n", line2);
}

void ReleaseLCD() { PanelReady.store(0); }
