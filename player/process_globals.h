// The player's process-wide state, in one place: PlayerDecoderControl
// (player_window.h), what the one player window of the process calls of the
// decoder (start, stop, close request, video hold, reopen, video window).
// The program binds it to the decoder at start; tests bind stand-ins.
#pragma once

#include "player/player_window.h"
