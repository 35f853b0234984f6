// Frame-rate standard switch, stream time-outs and buffer queries of the
// receive path.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/transport_context.h"

// Follows an announced or detected VideoStandard code; 1 when the standards
// changed and a restart was requested.
int SwitchVideoStandard(int code);
// Stream and metadata time-outs; returns RebufferRequest.
int CheckStreamTimeouts();
// Time stamp of the newest held packet (flag 0) or of the newest video packet
// below the release depth (flag 1); 0 when nothing is held.
uint32_t GetBufferedVideoTimeStamp(int flag);
// Milliseconds between the smallest non-zero and the largest time stamp of
// the held audio and video packets other than the newest (flag 1: only those
// below the release depth).
uint32_t GetBufferedTimeSpan(int flag);
