// The decoder's own menu on the front panel: the tree of entries, the three
// callbacks the menu engine calls with an entry's id (value text, submenu
// entered, action) and the registration at every decoder start.
#pragma once

#include "decoder/menu_engine.h"

// Installs the callbacks and joins the panel sharing (which starts the
// panel and with it the status lines). Returns 1.
int RegisterDecoderMenu();
const char* MenuValueText(int id);
void MenuEnterSubmenu(int id);
int MenuAction(int id);
// Zeroes the receive statistics the INFO menu shows when any is non-zero;
// non-zero when it did.
int ClearReceiveCounters();
