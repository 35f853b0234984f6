// The front panel's process-wide state, in one place: Panel
// (panel/panel_state.h), the one object that holds the panel's driver, its
// sharing with the other applications of the machine, the menu engine, the
// decoder's menu and the adapter menu. The process drives one front panel
// (one serial device, one keypad loop), and the decoder's starts and stops
// and the status lines reach it from their own threads.
#pragma once

#include "panel/panel_state.h"
