// Hooks through which tests stand in for the transport's clocks, memory,
// sockets and devices and put its process-wide state back as a fresh process
// has it. Nothing of the decoder calls them, and no header of the library
// declares them: a test includes this one.
#pragma once

#include <cstddef>
#include <cstdint>

class DatagramIo;

// Replaces the socket I/O of the IP receive (null restores the BSD sockets);
// returns the old one.
DatagramIo* SetDatagramIoForTest(DatagramIo* io);
// Replaces the clocks of the receive path (the TCP input's too): the
// millisecond clock and the calendar time in seconds (null restores each).
void SetReceiveClocksForTest(uint32_t (*ms)(), int64_t (*seconds)());
// Replaces the link statistics' wall clock in microseconds since 1970-01-01
// UTC (null restores it).
void SetLinkStatsWallClockForTest(int64_t (*us)());
// Replaces the millisecond clock of the stream server's request cadence;
// null restores platform::TimeGetTime. Also forgets the last request time.
void SetServerRequestClockForTest(uint32_t (*clock)());
// The packet parser's slots for the packets of one picture and their size in
// bytes (null before AllocateVideoPacketSlots).
const uint8_t* VideoPacketSlotsForTest(size_t* bytes);
// Replaces the allocator of the frame ring; null restores malloc.
void SetFrameStackAllocatorForTest(void* (*alloc)(size_t));
// The FEC look-ahead width as at process start (0) or any other value.
void SetFecLookAheadWidthForTest(int w);
// Port an HTTP source uses when its URL names none (a test's server); 0
// restores 80.
void SetHttpDefaultPortForTest(int port);
// Forgets the WAN card's presence answer and its open devices.
void ResetWanCardForTest();
// false: StartTransport starts none of the transport's threads, and the
// test runs their steps itself (ReceiveStep, CheckFrameStack) beside the
// frame fetch; true (as at process start) starts them.
void SetTransportThreadsForTest(bool start);
// The TCP input's clients as at its opening: the next client's first packet
// plays (otherwise, once a client has played, only one that sends the
// stream's metadata takes the role over).
void ForgetTcpPlayerForTest();
// Replaces the waits of the receive step (the stream-file reader holding
// off, a full buffer, the end of the file or a format change waiting for the
// frames read before it to be taken): a test that runs the steps in one
// thread runs the others there. Null restores the waits.
void SetReaderWaitForTest(void (*wait)());

// The jitter buffer's figures: payload blocks in existence (held and waiting
// for reuse), the AUTOJITTER statistics of one source, and the re-order depth
// of the last stored packet.
int DataStackLiveBlocks();
struct JitterSourceStats {
  bool Present = false;
  uint64_t Last = 0, Sum = 0, Peak = 0, Count = 0;
  uint32_t Created = 0;
};
enum JitterMap { kSinceStart = 0, kCurrentWindow = 1, kPreviousWindow = 2 };
JitterSourceStats GetJitterStats(JitterMap map, uint32_t address, uint16_t port);
int LastReorderDepth();
