// Receive-side values shared by the jitter buffer, the packet pull, the FEC
// restoration, the metadata reader and the packet parser. Plain values that
// other threads read without a lock are atomics. The four the video output
// uses as well (RebufferRequest, AUTOJITTER, NETWORK_JITTER2,
// AutoJitterRestart) live in output/output_globals.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "output/output_globals.h"

// Packets held back before release (NETWORK_JITTER2, the extra depth of a
// first rebuffer, is in output/output_globals.h).
extern std::atomic<int> NETWORK_JITTER;
// AUTOJITTER's time-out in seconds, and the seconds of learning left (shown
// on screen).
extern std::atomic<int> AUTOJITTERTIMEOUT;
extern std::atomic<int> AutoJitterSecondsLeft;

// Packets an FEC group needs in the buffer before release (0: no FEC).
extern std::atomic<int> FEC_SIZE;
// Prebuffer in bytes.
extern std::atomic<int> BYTES_PREBUFFER;
// FEC parameters of the stream: 0 none, 1 XOR parity, 2 erasure coding;
// group length, parity packets per group, interleaving.
extern std::atomic<int> FEC_P_Enable;
extern std::atomic<int> FEC_Distance;
extern std::atomic<int> FEC_Packets;
extern std::atomic<int> FEC_Shuffle;
// Packets seen since the last FEC packet; the metadata reader clears
// FEC_SIZE when it grows large.
extern std::atomic<int> FecDecayCount;

// Rebuffer state of the frame builder (with RebufferRequest).
extern std::atomic<int> FirstRebuffer;
extern std::atomic<uint32_t> RebufferStartTime;  // 0 = not started

// Minimum jitter depths carried by the metadata (0 = none) and the ABN value
// (while non-zero nothing stays in the buffer).
extern std::atomic<int> MetadataMinJitter1;
extern std::atomic<int> MetadataMinJitter2;
extern std::atomic<int> MetadataAbn;

// Reliable-IP mode: ask the encoder for lost packets.
extern std::atomic<int> EnableReliableIP;
// Set when a stream file is open, and once its end has been read.
extern std::atomic<int> StreamFileActive;
extern std::atomic<int> EndOfFileReached;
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
// Metadata tags are being logged (a new stream's metadata).
extern std::atomic<int> MetadataTagsLogging;
// Frames waiting in the frame stack.
extern std::atomic<int> FramesWaiting;
// Slice id the packet parser is working on (for loss logging).
extern std::atomic<int> ParserSliceId;

// Counters of the link statistics.
struct ReceiveCounters {
  std::atomic<uint64_t> VideoBytes{0}, VideoPackets{0}, AudioBytes{0};
  std::atomic<uint64_t> FecBytes{0}, FecPackets{0}, RestoredPackets{0};
  std::atomic<uint32_t> LostPictures{0}, RestoredSinceReset{0};
  // Bytes of every packet read, and the packet parser's video packets and
  // complete pictures (transport/link_stats.h).
  std::atomic<uint64_t> TotalBytes{0}, ParserVideoPackets{0}, ParserFrames{0};
};
extern ReceiveCounters ReceiveStats;

// Clocks of the receive path (replaceable in tests): the millisecond clock
// and the calendar time in seconds.
uint32_t ReceiveClockMs();
int64_t ReceiveCalendarSeconds();
