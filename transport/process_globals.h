// The transport's values that the whole process shares, across every start
// of the receive path; everything else of the receive path is a member of
// its context (transport/transport_context.h).
//
// - The GF(2^8) tables of the FEC restoration: built once by FecInitTables
//   and only read after, by every start's FEC restoration and by the
//   encoder side.
// - The seams the decoder core binds once at its start and the receive path
//   calls through (declared beside their types): LinkStatsHooksInUse
//   (transport/link_stats.h) and ServerModeStepsInUse
//   (transport/ip_sockets.h).
// - Records of the receive path not yet moved into its context, kept as the
//   process's: Metadata (transport/metadata.h), FrameStack
//   (transport/frame_stack.h), IncomingStreams (transport/stream_table.h)
//   and InterfaceInfo (transport/link_stats.h).
#pragma once

#include <cstdint>

// GF(2^8) tables, built by FecInitTables.
extern uint8_t FecExp[256];
extern uint8_t FecLog[256];
extern uint8_t FecInv[256];
extern uint8_t FecMul[256][256];
