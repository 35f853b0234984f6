// The jitter buffer of the receive path: every accepted packet is stored,
// moved back into time-stamp and sequence order, and taken out oldest first.
//
// Held packets live in a ring of kStackSlots entries indexed by the distance
// from a moving base (index 0 = oldest), so taking the oldest packet out,
// storing a packet and the duplicate test cost the same with one packet held
// or thirty thousand; re-ordering walks back only as far as the packet moves.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "transport/transport_context.h"
#include "transport/packet_header.h"

constexpr int kStackSlots = 35000;
constexpr int kStackBlockSize = 2008;       // payload of up to 2,000 bytes and spare room
constexpr int kStackReceiveLimit = 34900;   // receive threads stop storing here
constexpr int kMaxReleaseDepth = kStackReceiveLimit - 2;

struct PacketSource {
  uint32_t Address = 0;  // IPv4, first octet in the low byte
  uint16_t Port = 0;
};

// Empties the buffer, the duplicate signatures and the statistics (blocks
// come on first use); FreeDataStack gives every block back. A block belongs
// to a held packet or waits on the free list for the next store; blocks
// still there when the process ends are deleted with the buffer.
void InitDataStack();
void FreeDataStack();

// Stores a packet (restored = 1 for FEC rebuilt ones) and re-orders it. The
// caller holds DataStackLock. Returns 0 (the packet may have been dropped).
int StoreReceivedPacket(const TransportPacketHeader* header, const uint8_t* payload,
                        const PacketSource* source, int length, int restored);
void InsertReordered(int index, int restored);
// Removes the packet at index; the caller holds the lock and adjusts the
// buffered bytes.
void RemovePacket(int index);
void PurgeStackReset(int n);
void ResetReceiveState();
// Forgets the signatures of the packets stored so far, so none of them counts
// as a duplicate any more (a stream that starts over after a time-out).
// Takes the lock itself.
void ClearDuplicateSignatures();
int GetPacketCount();
int IsTransportIdle();
// 1 when no stream file is open, no frame waits in the FrameStack and the
// DataStack is empty (whatever the stream's metadata): nothing the
// check-stack thread can do comes before the next packet, which its wait
// for work then ends (WaitForWork).
int NothingHeld();
// How long such a wait lasts at most, in milliseconds.
constexpr uint32_t kNothingHeldWaitMs = 500;
int HasEnoughBuffered();
void ReleasePacketBytes(int index);

// Access to held packet i (0 = oldest, i < ThreadedIndex), under the lock.
int StackLength(int i);
const TransportPacketHeader& StackHeader(int i);
uint8_t* StackPayload(int i);
PacketSource StackSource(int i);

// Depth d limited to what the buffer can ever hold (limit); the first
// limitation of each kind is logged once.
int ClampDepthToStack(int d, int limit, int kind);

// Receive state kept in other files registers its reset here; it runs
// inside ResetReceiveState under the lock.
void AddReceiveResetHook(void (*hook)());

// Clears the lost-picture and restored-packet counters: ours, and those
// registered from elsewhere (the packet parser's lost pictures).
void ClearLostCounters();
void AddLostCountersResetHook(void (*hook)());
