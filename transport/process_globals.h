// The transport's values that the whole process shares, across every start
// of the receive path; everything else of the receive path is a member of
// the context each start makes (transport/transport_context.h).
//
// - ReceiveProcessValues (RxProcess(), transport/transport_context.h): the
//   values the decoder core sets up, the jitter settings, what the T1/E1
//   card probe found, the stream table's choice of stream and the locks of
//   the records below; every start's context reaches them under the same
//   names.
// - The current start's context and the one before it
//   (transport/transport_context.cpp), for threads without a binding.
// - The GF(2^8) tables of the FEC restoration: built once by FecInitTables
//   and only read after, by every start's FEC restoration and by the
//   encoder side.
// - The seams the decoder core binds once at its start and the receive path
//   calls through (declared beside their types): LinkStatsHooksInUse
//   (transport/link_stats.h) and ServerModeStepsInUse
//   (transport/ip_sockets.h).
// - The records of what outlives a start: IncomingStreams, the streams seen
//   and the one chosen, which a restart keeps (transport/stream_table.h), and
//   InterfaceInfo, the per-link statistics (transport/link_stats.h), read by
//   the statistics thread across starts.
#pragma once

#include <cstdint>

// GF(2^8) tables, built by FecInitTables.
extern uint8_t FecExp[256];
extern uint8_t FecLog[256];
extern uint8_t FecInv[256];
extern uint8_t FecMul[256][256];
