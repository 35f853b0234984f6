// Complete frames as the transport hands them to the decoder thread, and the
// ring (FrameStack) in which the check-stack thread publishes them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "transport/transport_context.h"

constexpr int kCaptionAreaSize = 1024;        // bytes
constexpr int kAncillaryAreaSize = 4096;      // 10-bit values, one per int
constexpr int kPcmAreaSize = 409600;          // interleaved 16-bit PCM
constexpr int kSliceAreaSize = 276480;        // 32-bit length, then the coded slice
constexpr int kSliceAreas = 8;
constexpr int kFrameStackDepth = 1;           // entries = depth + 1

struct FrameRecord {
  int SliceCount;          // 0 (one picture), 2, 4 or 8
  int NumSlicesReceived;
  int PcmBytes;
  int VideoBytes;          // each slice counted with its 4-byte length
  int AudioPacketBytes;
  int VideoPacketBytes;
  int VideoPacketOverhead;
  int CaptionBytes;
  int AncillaryWords;
  uint32_t AudioTimeStamp;
  int32_t VideoTimeStamp;  // -1: no video yet
  uint32_t CaptionTimeStamp;
  uint8_t Captions[kCaptionAreaSize];
  int32_t Ancillary[kAncillaryAreaSize];
  uint8_t Pcm[kPcmAreaSize];
  uint8_t Slices[kSliceAreas][kSliceAreaSize];
};

// Clears a record the way a new frame starts (counts 0, no video time).
void ClearFrameRecord(FrameRecord* record);

// The ring itself (FrameStackState) is the context's `FrameStack`
// (transport/transport_context.h): each start allocates its entries.

// Allocates and frees the ring; false when the memory is not there.
bool AllocateFrameStack();
// Whether the last allocation failed.
bool FrameStackAllocationFailed();
void FreeFrameStack();
// Resets indices and counts and clears the first record (video time -1).
void ResetFrameStack();

// Whether everything read so far has reached the decoder thread: no packet
// left in the jitter buffer, no record waiting in the ring and none between
// its parse and its publication in the check-stack step. A record still
// waiting for the rest of its picture or slices does not count.
bool ReceivePathDrained();

// Check-stack thread body and its single step (1 when a record was published).
void CheckStackThread();
int CheckFrameStack();

// The decoder thread's call for each frame: 1 after copying a frame into
// record (or when it gives up waiting: video time stamp -1, no PCM), 0 while
// rebuffering or with nothing to deliver.
int GetNextFrame(FrameRecord* record);
// Whether the frame fetch sleeps until the next packet: a rebuffer with no
// packet and no frame held (a live stream that stopped, or has yet to come).
bool FetchWaitsForWork();
// Sleeps while FetchWaitsForWork says so, until a packet is stored (or a
// stop wakes every loop), at most timeoutMs.
void WaitForFetchWork(uint32_t timeoutMs);
int GetNextFrameAlways(FrameRecord* record);
int IsFrameStackFull();
int NextFrameIndex(int i);
