/*
 * Defines the one Panel object; its member initialisers give the starting state.
 */
#include "panel/panel_state.h"

PanelState Panel;
