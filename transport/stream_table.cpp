#include "transport/stream_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "transport/shared_values.h"
#include "transport/metadata.h"
#include "transport/packet_header.h"
#include "transport/receive_state.h"
#include "transport/test_hooks.h"

StreamTable IncomingStreams;

namespace {

constexpr int kMetadataMinPayload = 13;
constexpr uint8_t kTagStartTime = 48;
constexpr uint8_t kTagFlowRole = 173;
constexpr uint32_t kLogEveryMs = 3000;

// ---- socket I/O

class SocketDatagramIo : public DatagramIo {
 public:
  bool WaitReadable(int socket, int timeoutMs) override {
    pollfd p{};
    p.fd = socket;
    p.events = POLLIN;
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
  }
  int Receive(int socket, uint8_t* buffer, int size, uint32_t* address, uint16_t* port) override {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(socket, buffer, size_t(size), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) return 0;
    *address = from.sin_addr.s_addr;
    *port = ntohs(from.sin_port);
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n);
  }
  int Send(int socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    const ssize_t n =
        ::sendto(socket, bytes, size_t(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : int(n);
  }
};

SocketDatagramIo g_socketIo;
std::atomic<DatagramIo*> g_io{&g_socketIo};
std::atomic<uint32_t> g_serverAddress{0};

// Throttles of the selection's and the table limits' log lines (StreamTableLock).
struct Throttle {
  bool started = false;
  uint32_t last = 0;
  // The first use starts the timer; a line is due every kLogEveryMs after it.
  bool Due(uint32_t now) {
    if (!started) {
      started = true;
      last = now;
      return false;
    }
    if (now - last < kLogEveryMs) return false;
    last = now;
    return true;
  }
};
Throttle g_lookingLog, g_noStreamLog;

// A line written at once, then at most once every kLogEveryMs.
struct AtMostEvery {
  bool started = false;
  uint32_t last = 0;
  bool Due(uint32_t now) {
    if (started && now - last < kLogEveryMs) return false;
    started = true;
    last = now;
    return true;
  }
};
AtMostEvery g_tableFullLog, g_flowsFullLog;

uint32_t Now() { return ReceiveClockMs(); }

// A source whose stream is erased and created again with every datagram
// (garbage, a flood): the lines of one datagram's erasing and creating are
// written once, and those of the datagrams that follow at once are only
// counted (LogBlockRepeats) while the log takes nothing else. Sets the
// datagram's log key and whether its lines are left out, once per datagram.
void QuietWhileRepeating(uint32_t address, uint16_t port, std::string* key, bool* quiet) {
  if (!key->empty()) return;
  char text[80];
  std::snprintf(text, sizeof text, "the stream of %u.%u.%u.%u:%u erased and created again", address & 255,
                (address >> 8) & 255, (address >> 16) & 255, address >> 24, unsigned(port));
  *key = text;
  *quiet = LogBlockRepeats(*key);
}

uint32_t RotateAdd(uint32_t h, uint8_t byte) { return ((h << 1) | (h >> 31)) + byte; }

bool InIdentity(uint8_t tag) {
  switch (tag) {
    case 48: case 113: case 114: case 115: case 145: case 148: case 150: case 155: case 156: case 157: case 167:
      return true;
    default:
      return false;
  }
}

bool InMetadataHash(uint8_t tag) {
  switch (tag) {
    case 153: case 154: case 160: case 161: case 162: case 163: case 164: case 165: case 173:
      return false;
    default:
      return true;
  }
}

bool MetadataTimeSet(const StreamEntry& s) { return s.MetadataTime != 0xFFFFFFFFu; }

bool Live(const StreamEntry& s, uint32_t now) { return now - s.LastPacketTime < kStreamLiveMs; }

bool Mature(const StreamEntry& s, uint32_t now) {
  return now - s.CreatedTime >= kStreamMatureMs || MetadataTimeSet(s);
}

bool MediaRecentlyTaken(uint32_t now) { return now - Rx().LastMediaFrameTime.load() <= kMediaFrameGraceMs; }

bool HasFlowFrom(const StreamEntry& s, uint32_t address) {
  for (int f = 0; f < s.FlowCount; f++)
    if (s.Flows[f].Address == address) return true;
  return false;
}

void AddressText(uint32_t address, char* out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u.%u", address & 255, (address >> 8) & 255, (address >> 16) & 255,
                address >> 24);
}

void LogStreamLine(int index) {
  LogLine("[%2d] - ID:%9u", index, unsigned(IncomingStreams.Streams[index].Serial));
}

// Whether a datagram was delivered since the input opened.
std::atomic<bool> g_deliveredSinceOpen{false};

// Sets the active stream to the stream at index (lock held). The change
// restarts the decoder, unless no stream was active and nothing has been
// delivered since the input opened: the decoder then holds nothing of
// another stream, and the stream plays from its first packet on.
void MakeActive(int index, const char* how, bool wasActive) {
  LogLine("%s [%2d] - ID:%9u", how, index, unsigned(IncomingStreams.Streams[index].Serial));
  Rx().ActiveStreamSerial.store(IncomingStreams.Streams[index].Serial);
  PrintStreamFlows(index);
  if (wasActive || g_deliveredSinceOpen.load()) MarkStreamChange();
}

// Step 4 of the selection: the first live and mature stream other than
// the active one; in server mode only a stream with a flow from the server.
void SelectStream(int active, uint32_t now) {
  const uint32_t server = g_serverAddress.load();
  if (server == 0 && g_lookingLog.Due(now)) LogLine("[No active stream selected yet. Looking....]");
  StreamTable& t = IncomingStreams;
  for (int i = 0; i < t.Count; i++) {
    if (i == active || !Live(t.Streams[i], now) || !Mature(t.Streams[i], now)) continue;
    if (server != 0 && !HasFlowFrom(t.Streams[i], server)) continue;
    MakeActive(i, "Stream found:", active >= 0);
    return;
  }
  if (active < 0 && server == 0 && g_noStreamLog.Due(now)) LogLine("No active streams yet");
}

// The index of a stream that may make room for a new one from metadata: the
// oldest stream that never carried metadata and is not active (lock held).
int SilentStreamToReplace() {
  const int active = FindStreamBySerial(Rx().ActiveStreamSerial.load());
  for (int i = 0; i < IncomingStreams.Count; i++)
    if (i != active && !MetadataTimeSet(IncomingStreams.Streams[i])) return i;
  return -1;
}

// Appends a stream (lock held); -1 when the table is full.
int CreateStream(uint32_t address, int port, int role, uint32_t now, bool fromMetadata) {
  StreamTable& t = IncomingStreams;
  if (t.Count >= kMaxStreams && fromMetadata) {
    const int silent = SilentStreamToReplace();
    if (silent >= 0) {
      LogLine("Stream table full: the silent stream [%2d] makes room for a stream with metadata", silent);
      EraseStream(silent);
    }
  }
  if (t.Count >= kMaxStreams) {
    if (g_tableFullLog.Due(now)) {
      char text[20];
      AddressText(address, text, sizeof text);
      LogConsole("Stream table full (%d streams): new source %s:%d refused\n", kMaxStreams, text, port);
    }
    return -1;
  }
  StreamEntry& s = t.Streams[t.Count];
  s = StreamEntry();
  s.Serial = NextStreamSerial();
  s.FlowCount = 1;
  s.Flows[0].Address = address;
  s.Flows[0].Port = port;
  s.Flows[0].Role = role;
  s.CreatedTime = now;
  s.LastPacketTime = now;
  return t.Count++;
}

// The datagram's wrapper: 5 or 13 bytes, or none.
int WrapperSize(const uint8_t* d, int length) {
  if (length < 4) return 0;
  if (d[3] == PT_MPUDP_5) return 5;
  if (d[3] == PT_MPUDP_13) return 13;
  return 0;
}

// The flow acknowledgement of a wrapped datagram: the short form (5 bytes)
// or the long one with the latency and the stream's history. Returns its size.
int BuildAck(const uint8_t* wrapper, const StreamEntry* stream, uint8_t* out) {
  out[0] = wrapper[0];
  out[1] = wrapper[1];
  out[2] = wrapper[2];
  out[3] = PT_FLOW_ACK;
  out[4] = wrapper[4];
  if (!stream) return 5;
  uint32_t latency = Rx().DecoderLatencyMs.load();
  if (latency > 0xFFFFFF) latency = 0xFFFFFF;  // the field holds 24 bits
  out[5] = uint8_t(latency);
  out[6] = uint8_t(latency >> 8);
  out[7] = uint8_t(latency >> 16);
  out[8] = 0;
  int n = 9;
  for (int k = 0; k < stream->AckCount; k++, n += 2) WriteLE16(out + n, uint16_t(stream->AckHistory[k]));
  return n;
}

// Whether a known stream and a metadata packet describe different encoders.
// The identity hash folds the start time's four bytes in with one-bit
// rotations, so start times some 2 s apart (2044 ms, from most start
// times) can hash alike: an encoder that starts over must not pass for the
// run it replaces, so the start times themselves are compared as well.
bool DiffersFrom(const StreamEntry& s, const StreamMetadata& m, int wrapped, int headerStreamId) {
  if (s.Wrapped != wrapped) return true;
  if (!m.HasStartTime)
    return s.HasStartTime || s.MetadataHash != m.MetadataHash || s.HeaderStreamId != headerStreamId;
  return !s.HasStartTime || s.IdentityHash != m.IdentityHash || s.EncoderStartTime != m.StartTime;
}

// Whether a metadata packet of a new source is one more link of stream s.
bool SameEncoder(const StreamEntry& s, const StreamMetadata& m, int wrapped, int headerStreamId) {
  if (s.Wrapped != wrapped) return false;
  if (m.HasStartTime)
    return s.HasStartTime && s.IdentityHash == m.IdentityHash && s.EncoderStartTime == m.StartTime;
  return !s.HasStartTime && s.MetadataHash == m.MetadataHash && s.HeaderStreamId == headerStreamId;
}

// IP_Src_Find's body; sets *serverMoved when the stream server's address
// moved the active stream away (lock held).
int FindSource(uint32_t address, int port, bool* serverMoved) {
  StreamTable& t = IncomingStreams;
  const uint32_t server = g_serverAddress.load();
  for (;;) {
    const uint32_t now = Now();
    int active = FindStreamBySerial(Rx().ActiveStreamSerial.load());
    bool select = true;
    if (server != 0 && address == server && active >= 0 && !HasFlowFrom(t.Streams[active], server)) {
      for (int i = 0; i < t.Count; i++) {
        if (i == active || !Live(t.Streams[i], now) || !Mature(t.Streams[i], now)) continue;
        if (!HasFlowFrom(t.Streams[i], server)) continue;
        Rx().ActiveStreamSerial.store(-1);
        MarkStreamChange();
        if (serverMoved) *serverMoved = true;
        active = -1;
        break;
      }
    }
    if (active >= 0 && (Live(t.Streams[active], now) || MediaRecentlyTaken(now))) select = false;
    if (select) SelectStream(active, now);

    active = FindStreamBySerial(Rx().ActiveStreamSerial.load());
    bool erased = false;
    for (int i = 0; i < t.Count; i++) {
      if (now - t.Streams[i].LastPacketTime < kStreamDeadMs) continue;
      if (i == active && MediaRecentlyTaken(now)) continue;
      LogLine("erasing stream from IP_Src_Find (DEAD TIME OUT)");
      EraseStream(i);
      erased = true;
      break;
    }
    if (erased) continue;
    for (int i = 0; i < t.Count; i++)
      for (int f = 0; f < t.Streams[i].FlowCount; f++)
        if (t.Streams[i].Flows[f].Address == address && t.Streams[i].Flows[f].Port == port) return i;
    return -1;
  }
}

}  // namespace

DatagramIo* SetDatagramIoForTest(DatagramIo* io) { return g_io.exchange(io ? io : &g_socketIo); }
DatagramIo& CurrentDatagramIo() { return *g_io.load(); }

void SetStreamServerAddress(uint32_t address) { g_serverAddress.store(address); }
uint32_t StreamServerAddressValue() { return g_serverAddress.load(); }

StreamMetadata ReadStreamMetadata(const uint8_t* packet, int length) {
  StreamMetadata m;
  if (length < kPacketHeaderSize || packet[3] != PT_METADATA) return m;
  const uint8_t* p = packet + kPacketHeaderSize;
  const int n = length - kPacketHeaderSize;
  if (n < kMetadataMinPayload || p[10] != 0x12 || p[11] != 0x34 || p[12] < 0x20) return m;
  m.Valid = true;
  for (int at = kMetadataMinPayload; at + 2 <= n;) {
    const uint8_t tag = p[at], size = p[at + 1];
    if (tag == 0 || at + 2 + size > n) break;
    const uint8_t* value = p + at + 2;
    if (tag == kTagStartTime) {
      uint8_t v[4] = {};
      std::memcpy(v, value, size < 4 ? size : 4);
      m.HasStartTime = true;
      m.StartTime = ReadLE32(v);
    }
    if (tag == kTagFlowRole && size >= 1) m.FlowRole = value[0];
    const bool identity = InIdentity(tag), all = InMetadataHash(tag);
    for (int k = -2; k < size; k++) {
      const uint8_t byte = k == -2 ? tag : k == -1 ? size : value[k];
      if (identity) m.IdentityHash = RotateAdd(m.IdentityHash, byte);
      if (all) m.MetadataHash = RotateAdd(m.MetadataHash, byte);
    }
    at += 2 + size;
  }
  return m;
}

void PrintStreamFlows(int index) {
  if (index < 0 || index >= IncomingStreams.Count) return;
  const StreamEntry& s = IncomingStreams.Streams[index];
  LogLine("----------------------------------------");
  for (int f = 0; f < s.FlowCount; f++) {
    char text[20];
    AddressText(s.Flows[f].Address, text, sizeof text);
    LogLine("ip/port = %s:%u", text, unsigned(s.Flows[f].Port));
  }
  LogLine("----------------------------------------");
}

void MarkStreamChange() { Rx().StreamChangeRequest.store(3); }

int FindStreamBySerial(int serial) {
  if (serial < 0) return -1;
  for (int i = 0; i < IncomingStreams.Count; i++)
    if (IncomingStreams.Streams[i].Serial == serial) return i;
  return -1;
}

int NextStreamSerial() { return IncomingStreams.SerialCounter++; }

void PrintNewSource(uint32_t address, int port) {
  char text[20];
  AddressText(address, text, sizeof text);
  ConsolePrintf("New source: %s:%d\n", text, port);
}

bool IsLegacyPacketType(int type) { return type >= 1 && type <= 12; }

bool ActiveStreamCarriesMetadata() {
  platform::CsGuard g(Rx().StreamTableLock);
  const int index = FindStreamBySerial(Rx().ActiveStreamSerial.load());
  return index >= 0 && MetadataTimeSet(IncomingStreams.Streams[index]);
}

bool HasFreshMetadata(int index) {
  const StreamEntry& s = IncomingStreams.Streams[index];
  return MetadataTimeSet(s) && s.MetadataTime - s.CreatedTime < kStreamMatureMs;
}

bool IsStreamMature(int index) { return Mature(IncomingStreams.Streams[index], Now()); }

void EraseStream(int index, bool quiet) {
  StreamTable& t = IncomingStreams;
  if (index < 0 || index >= t.Count) return;
  if (!quiet) {
    LogLine("Erasing stream: [%2d] - ID:%9u", index, unsigned(t.Streams[index].Serial));
    PrintStreamFlows(index);
  }
  const int active = Rx().ActiveStreamSerial.load();
  if (active < 0) {
    if (!quiet) LogLine("there was no active stream");
  } else if (t.Streams[index].Serial == active) {
    if (!quiet) LogLine("current stream deleted");
    Rx().ActiveStreamSerial.store(-1);
    MarkStreamChange();
  } else {
    if (!quiet) LogLine("background stream deleted");
  }
  for (int i = index; i + 1 < t.Count; i++) t.Streams[i] = t.Streams[i + 1];
  t.Count--;
}

int IP_Src_Find(uint32_t address, int port) {
  platform::CsGuard g(Rx().StreamTableLock);
  return FindSource(address, port, nullptr);
}

int SelectStreamByIndex(int index) {
  platform::CsGuard g(Rx().StreamTableLock);
  StreamTable& t = IncomingStreams;
  if (index < 0 || index >= t.Count) return 0;
  const uint32_t now = Now();
  const uint32_t server = g_serverAddress.load();
  int chosen = index;
  // In server mode only a stream of the server's address may play.
  if (server != 0 && !HasFlowFrom(t.Streams[index], server)) {
    chosen = -1;
    for (int i = 0; i < t.Count && chosen < 0; i++)
      if (Live(t.Streams[i], now) && HasFlowFrom(t.Streams[i], server)) chosen = i;
    if (chosen < 0) return 0;
  }
  const int active = FindStreamBySerial(Rx().ActiveStreamSerial.load());
  if (active == chosen || (active >= 0 && Live(t.Streams[active], now))) return 1;
  Rx().ActiveStreamSerial.store(t.Streams[chosen].Serial);
  if (active >= 0 || chosen != index) MarkStreamChange();
  PrintStreamFlows(chosen);
  return 1;
}

void NoteIpInputOpened() { g_deliveredSinceOpen.store(false); }

void ResetStreamTable() {
  platform::CsGuard g(Rx().StreamTableLock);
  IncomingStreams.Count = 0;
  IncomingStreams.SerialCounter = 0;
  Rx().ActiveStreamSerial.store(-1);
  g_deliveredSinceOpen.store(false);
  g_lookingLog = g_noStreamLog = Throttle();
  g_tableFullLog = g_flowsFullLog = AtMostEvery();
}

int ReceiveUdpDatagram(int socket, uint8_t* buffer) {
  if (socket < 0) return 0;
  DatagramIo& io = *g_io.load();
  uint32_t address = 0;
  uint16_t port = 0;
  // What has arrived is read without a poll; only an empty socket is waited
  // on (up to 100 ms), so a burst costs one read a datagram, not a poll and
  // a read.
  int length = io.Receive(socket, buffer, kCallbackDataSize, &address, &port);
  if (length <= 0) {
    if (!io.WaitReadable(socket, 100)) return 0;
    length = io.Receive(socket, buffer, kCallbackDataSize, &address, &port);
  }
  if (length <= 0) return 0;
  WriteLE32(buffer + kCallbackDataSize, address);
  WriteLE16(buffer + kCallbackDataSize + 4, port);

  // Only the bytes that arrived are looked at: a datagram longer than the
  // buffer is attributed by what fits and never delivered.
  const int held = length < kCallbackDataSize ? length : kCallbackDataSize;
  const int wrap = WrapperSize(buffer, held);
  const int inner = held - wrap;
  // A datagram too short for its wrapper and a packet header carries
  // nothing to attribute or deliver.
  if (inner < kPacketHeaderSize) return 0;
  const uint8_t* packet = buffer + wrap;
  const int headerStreamId = packet[2];
  const bool legacy = IsLegacyPacketType(packet[3]);
  const StreamMetadata meta = ReadStreamMetadata(packet, inner);
  const int wrapped = wrap != 0;
  const int kind = wrap ? buffer[2] : 0;

  int serial = -1;
  bool heldBack = false;
  uint8_t ack[9 + 2 * kAckHistorySize];
  int ackSize = 0;
  uint32_t ackAddress = address;
  uint16_t ackPort = port;
  // The log key of the source's stream erased and created again by this
  // datagram, and whether that repeats what the log took last (nothing of
  // it is then written).
  std::string recreated;
  bool quiet = false;

  for (int pass = 0; pass < 8; pass++) {
    bool serverMoved = false;
    serial = -1;
    heldBack = false;
    ackSize = 0;
    ackAddress = address;
    ackPort = port;
    platform::CsGuard g(Rx().StreamTableLock);
    StreamTable& t = IncomingStreams;
    int index = FindSource(address, port, &serverMoved);
    const uint32_t now = Now();
    if (index >= 0) {
      StreamEntry& s = t.Streams[index];
      const bool changed = meta.Valid && DiffersFrom(s, meta, wrapped, headerStreamId);
      const bool idChanged = !meta.Valid && !s.HasStartTime && s.HeaderStreamId != headerStreamId;
      if (changed || idChanged) {
        // A source that changes its stream with every datagram (garbage, a
        // flood): its erasing and creating again is written once, then
        // counted while nothing else comes between.
        QuietWhileRepeating(address, port, &recreated, &quiet);
        if (!quiet && changed) LogLine("Erasing stream by metadata or stream_id changed");
        if (!quiet && idChanged) LogLine("Erasing stream by stream_id changed (For streams without START_TIME TAG");
        EraseStream(index, quiet);
        continue;
      }
    } else if (meta.Valid) {
      for (int i = 0; i < t.Count && index < 0; i++) {
        if (!HasFreshMetadata(i) || !SameEncoder(t.Streams[i], meta, wrapped, headerStreamId)) continue;
        StreamEntry& s = t.Streams[i];
        if (s.FlowCount >= kMaxFlowsPerStream) {
          if (g_flowsFullLog.Due(now))
            LogConsole("Stream [%2d] has %d flows: one more link is refused\n", i, kMaxFlowsPerStream);
          index = -2;  // refused; the source stays without a stream
          break;
        }
        LogLine("Adding extra flow to: ");
        LogStreamLine(i);
        PrintStreamFlows(i);
        s.Flows[s.FlowCount].Address = address;
        s.Flows[s.FlowCount].Port = port;
        s.Flows[s.FlowCount].Role = meta.FlowRole;
        s.FlowCount++;
        LogLine("After update: ");
        LogStreamLine(i);
        PrintStreamFlows(i);
        index = i;
      }
      if (index == -1 && meta.FlowRole != 1) {
        QuietWhileRepeating(address, port, &recreated, &quiet);
        index = CreateStream(address, port, meta.FlowRole, now, true);
        if (index >= 0) {
          StreamEntry& s = t.Streams[index];
          s.HasStartTime = meta.HasStartTime;
          s.EncoderStartTime = meta.HasStartTime ? meta.StartTime : 0xFFFFFFFFu;
          s.IdentityHash = meta.IdentityHash;
          s.MetadataHash = meta.MetadataHash;
          s.HeaderStreamId = headerStreamId;
          s.Wrapped = wrapped;
          s.MetadataTime = now;
          if (!quiet) {
            LogLine("Creating new stream:");
            LogStreamLine(index);
            PrintStreamFlows(index);
          }
        }
      }
      if (index < 0) index = -1;
    } else if (!wrapped && !legacy) {
      QuietWhileRepeating(address, port, &recreated, &quiet);
      index = CreateStream(address, port, 0, now, false);
      if (index >= 0) {
        t.Streams[index].HeaderStreamId = headerStreamId;
        if (!quiet) {
          LogLine("Creating new silent udp stream:");
          LogStreamLine(index);
          PrintStreamFlows(index);
        }
      }
    }

    if (index >= 0) {
      StreamEntry& s = t.Streams[index];
      serial = s.Serial;
      if (meta.Valid && !MetadataTimeSet(s)) s.MetadataTime = now;
      s.LastPacketTime = now;
      heldBack = now - s.CreatedTime < kStreamMatureMs && !MetadataTimeSet(s);
      if (!heldBack && !(wrapped && (kind == 2 || kind == 3))) FindSource(address, port, &serverMoved);
      if (serverMoved) continue;
      index = FindStreamBySerial(serial);
    } else if (serverMoved) {
      continue;
    }

    if (wrapped) {
      if (index >= 0) {
        StreamEntry& s = t.Streams[index];
        if (s.AckCount < kAckHistorySize) {
          s.AckHistory[s.AckCount++] = ReadLE16(buffer);
          if (!quiet) {
            LogLine("Filling mpudp stack for:");
            LogLine("[%2d] - ID:%9u mpudp_amt = %d", index, unsigned(s.Serial), s.AckCount);
          }
        } else {
          std::memmove(s.AckHistory, s.AckHistory + 1, sizeof(int) * (kAckHistorySize - 1));
          s.AckHistory[kAckHistorySize - 1] = ReadLE16(buffer);
        }
        if (kind == 1 || kind == 3) {
          bool send = true;
          if (meta.FlowRole == 0 || meta.FlowRole == 1) {
            int target = -1;
            for (int f = 0; f < s.FlowCount; f++)
              if (s.Flows[f].Role == 2) target = f;
            if (target >= 0) {
              ackAddress = s.Flows[target].Address;
              ackPort = uint16_t(s.Flows[target].Port);
            } else if (meta.FlowRole == 1) {
              send = false;
            }
          }
          if (send) ackSize = BuildAck(buffer, &s, ack);
        }
      } else if ((kind == 1 || kind == 3) && meta.FlowRole != 1) {
        ackSize = BuildAck(buffer, nullptr, ack);
      }
    }
    if (!recreated.empty() && !quiet) EndLogBlock(recreated);
    break;
  }

  if (ackSize > 0) io.Send(socket, ack, ackSize, ackAddress, ackPort);
  if (serial < 0 || heldBack || (wrapped && (kind == 2 || kind == 3))) return 0;
  if (serial != Rx().ActiveStreamSerial.load()) return 0;
  if (length >= kCallbackDataSize) return 0;
  if (legacy) buffer[wrap + 3] = uint8_t(MapLegacyPacketType(buffer[wrap + 3]));
  g_deliveredSinceOpen.store(true);
  PulseSystemTimer();
  return length;
}
