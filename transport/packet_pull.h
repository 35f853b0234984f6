// Packets leave the jitter buffer in order here: the oldest is released once
// the jitter depth is reached; on the way a short look-ahead finds sequence
// gaps, rebuilds them from FEC groups and, in reliable-IP mode, asks the
// encoder to resend them.
#pragma once

#include <cstdint>

#include "transport/packet_header.h"

constexpr int kRetransmitRequestSize = 7;

// Copies the payload of the packet at index (0) into buffer (room for
// kMaxPacketSize bytes), its header into header, removes it and returns its
// length; 0 when nothing is released or the packet was a late repeat.
int PullOldestPacket(uint8_t* buffer, TransportPacketHeader* header, int index);
// Asks once per gap and slot for the packets missing after position. Returns 1.
int RequestRetransmission(int position, int slot);
// Reliable IP: asks for the gaps that lie where a stack of the release depth
// holds them at three quarters (slot 0) and half (slot 1) of the depth,
// counted back from the newest packet. The receive thread calls it after
// each store, the pull before each release; under DataStackLock.
void RequestRetransmissionsBehindNewest();
// How long the packet behind an asked-for gap waits at the front for the
// answer (setting ReliableIPWaitMs, read at each start of the pull), from
// the gap's first request; the gap is asked for again after half of it.
// Reliable IP: an answer that comes up to kPassedWindow sequence numbers
// behind the last packet delivered (its gap let go unanswered) still goes to
// the decoder while the slice it belongs to is the one collected, once; the
// stream does not go back to it.
constexpr int kPassedWindow = 1024;
// Builds the 7-byte request (first missing sequence number, count, counter).
void BuildRetransmitRequest(uint8_t* out, uint16_t firstMissing, uint16_t count, uint16_t counter);

// State of the pull (reset at transport start).
void ResetPacketPull();
int FecLookAheadWidth();
uint16_t RetransmitRequestCounter();
