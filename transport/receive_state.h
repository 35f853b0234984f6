// Receive-side values shared by the jitter buffer, the packet pull, the FEC
// restoration, the metadata reader and the packet parser: members of the
// receive path's context (transport/transport_context.h, Rx()). The four the
// video output uses as well (RebufferRequest, AUTOJITTER, NETWORK_JITTER2,
// AutoJitterRestart) are the output's (output/output_globals.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "output/output_globals.h"
#include "transport/transport_context.h"

// A live stream that has sent nothing for kLivePauseMs (packets came since
// the last reset; no stream file): the jitter buffer lets go of what it
// holds back, as at the end of a stream file, so that the last picture
// before the pause (a stream's last one when it ended) is shown.
constexpr uint32_t kLivePauseMs = 500;
bool LiveInputPaused();
// Milliseconds from the last packet stored to `now` (a reading of the
// receive clock), -1 when nothing came since the last reset. The receive
// thread notes its clock with the low bit set (0 means nothing), so a packet
// stored in now's very millisecond lies one after it: that reads 0, and the
// clock's wrap reads as the short time it is.
int32_t MsSinceLastPacket(uint32_t now);
// The end of a stream file, or a paused live stream.
bool ReleaseHeldPackets();
// Clocks of the receive path (replaceable in tests): the millisecond clock
// and the calendar time in seconds.
uint32_t ReceiveClockMs();
int64_t ReceiveCalendarSeconds();
