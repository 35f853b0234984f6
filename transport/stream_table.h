// The table of incoming streams and the datagram demultiplexer of the UDP
// input. Several encoders, or one encoder over several links, may send to
// the decoder's port at once: every datagram is attributed to a stream by
// its source (a flow) and, for metadata packets, by the identity items of
// the metadata. One stream at a time is active; only its datagrams reach
// the receive thread. Wrapped (mpudp) datagrams are acknowledged to their
// sender, and legacy packet type codes are turned into current ones.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "transport/transport_context.h"

constexpr int kMaxStreams = 256;
constexpr int kMaxFlowsPerStream = 20;
constexpr int kAckHistorySize = 32;
// The receive callbacks' buffer: 2,048 bytes of datagram, then the source
// IPv4 address (32-bit, as received) and port (16-bit, host order).
constexpr int kCallbackDataSize = 2048;
constexpr int kCallbackBufferSize = kCallbackDataSize + 6;

// Times of the stream rules (milliseconds).
constexpr uint32_t kStreamLiveMs = 5000;      // a live stream sent within this
constexpr uint32_t kStreamMatureMs = 6000;    // a stream without metadata delivers after this
constexpr uint32_t kStreamDeadMs = 10000;     // a silent stream is erased after this
constexpr uint32_t kMediaFrameGraceMs = 500;  // the decoder still plays the active stream

struct StreamFlow {
  uint32_t Address = 0;  // IPv4, as received (first octet in the low byte)
  int Port = 0;          // host order
  int Role = 0;          // the FlowRole the flow announced (0 without metadata)
};

struct StreamEntry {
  int Serial = 0;
  int FlowCount = 0;
  StreamFlow Flows[kMaxFlowsPerStream];
  bool HasStartTime = false;
  uint32_t EncoderStartTime = 0xFFFFFFFFu;  // metadata tag 48
  uint32_t IdentityHash = 0;
  uint32_t MetadataHash = 0;
  int HeaderStreamId = 0;
  int Wrapped = 0;
  uint32_t CreatedTime = 0;
  uint32_t LastPacketTime = 0;
  uint32_t MetadataTime = 0xFFFFFFFFu;  // unset until a valid metadata packet
  int AckCount = 0;
  int AckHistory[kAckHistorySize] = {};  // wrapper sequence numbers, oldest first
};

struct StreamTable {
  int Count = 0;
  int SerialCounter = 0;
  StreamEntry Streams[kMaxStreams];
};

// The table lives as long as the process: a restart of the decoder keeps the
// stream it played active.
extern StreamTable IncomingStreams;

// Reads and sends datagrams for the demultiplexer (a test replaces it).
class DatagramIo {
 public:
  virtual ~DatagramIo() = default;
  // Waits up to timeoutMs for the socket to become readable.
  virtual bool WaitReadable(int socket, int timeoutMs) = 0;
  // Reads one datagram into buffer (at most size bytes). Returns the
  // datagram's full length (it may exceed size; then only size bytes were
  // stored), or <= 0 when nothing was read. Fills the source.
  virtual int Receive(int socket, uint8_t* buffer, int size, uint32_t* address, uint16_t* port) = 0;
  // Sends one datagram; returns the bytes sent or -1.
  virtual int Send(int socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port) = 0;
};
DatagramIo& CurrentDatagramIo();

// Server mode: only datagrams of the stream server's address may become the
// active stream. 0 turns server mode off.
void SetStreamServerAddress(uint32_t address);
uint32_t StreamServerAddressValue();

// The UDP branch of ReceiveIpPacket: reads at most one datagram from the
// socket (waiting up to 100 ms), attributes it to a stream, acknowledges a
// wrapper and returns the datagram's length when it is delivered, else 0.
int ReceiveUdpDatagram(int socket, uint8_t* buffer);

// Selects or keeps the active stream, erases dead streams and returns the
// index of the stream that owns the flow (address, port), or -1.
int IP_Src_Find(uint32_t address, int port);
// Removes one stream (StreamTableLock held).
// quiet: writes none of its log lines (a repeat LogBlockRepeats counted).
void EraseStream(int index, bool quiet = false);
// Writes the flows of a stream to the log file.
void PrintStreamFlows(int index);

int SelectStreamByIndex(int index);
void MarkStreamChange();
int FindStreamBySerial(int serial);
int NextStreamSerial();
void PrintNewSource(uint32_t address, int port);
bool IsLegacyPacketType(int type);
bool HasFreshMetadata(int index);
bool IsStreamMature(int index);
// Whether the active stream has shown metadata (false: none active).
bool ActiveStreamCarriesMetadata();

// What the demultiplexer reads of a metadata packet.
struct StreamMetadata {
  bool Valid = false;
  bool HasStartTime = false;
  uint32_t StartTime = 0;
  int FlowRole = 0;
  uint32_t IdentityHash = 0;
  uint32_t MetadataHash = 0;
};
// Reads a transport packet (header included) of length bytes.
StreamMetadata ReadStreamMetadata(const uint8_t* packet, int length);

// Empties the table and forgets the active stream (tests and benchmarks).
void ResetStreamTable();
// The input opened (a decoder start): until a datagram is delivered, the
// first stream made active raises no stream change.
void NoteIpInputOpened();
