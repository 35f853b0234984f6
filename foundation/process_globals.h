// The foundation's process-wide state, in one place. Each record groups one
// subsystem's values; its members keep the names the rest of the code uses
// (the header of each record gives them as references). They stay
// process-wide because the whole process shares them:
//   DecoderShared (shared_state.h): the tick event, the stop and restart
//     codes and the slice done events, on which every thread of the decoder
//     and the player window meet;
//   DecoderLocks (shared_state.h): the decoder core's two locks, which order
//     every thread's use of the core and the output components;
//   StatusLines, TextLocks (status_lines.h): the two status lines of the one
//     status strip and panel, written by every thread, the log lines
//     collected for the panel, and the locks of the lines, the log and the
//     panel's text with the panel's event;
//   LogOutput (log.h): the one log file and its level.
// The processor's capability mask (cpu_info.h) is identified once per
// process and kept inside cpu_info.cpp.
#pragma once

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
