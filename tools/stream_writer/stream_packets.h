// Transport packets as an encoder sends them: the 8-byte header and payload,
// FEC groups (XOR parity and erasure coding, the writer's own encoder),
// metadata packets with tagged items, encoder restart packets,
// retransmission answers and stream files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "tools/stream_writer/wire_format.h"

namespace qvw {

using Packet = std::vector<uint8_t>;

// Header and payload; the payload is cut to what a packet can carry.
Packet MakeTransportPacket(uint16_t sequence, uint8_t streamId, uint8_t type, uint32_t timeStamp,
                           const uint8_t* payload, size_t length);
// The older type code (1..12) of a current code, or 0 when it has none.
int LegacyTypeCode(int type);

// Metadata packet (0xFD). fecFields says how many of the four FEC bytes are
// written (0..4); the tag list follows behind the 0x12 0x34 marker and the
// version byte when items are given.
struct MetadataItem {
  uint8_t Tag;
  std::vector<uint8_t> Value;
};
MetadataItem Tag8(uint8_t tag, int value);
MetadataItem Tag16(uint8_t tag, int value);
MetadataItem Tag32(uint8_t tag, uint32_t value);
MetadataItem TagText(uint8_t tag, const std::string& text);
struct MetadataFields {
  int BufferKB = 1000;
  int DelayCentiSeconds = 100;
  int BitRateKbps = 4000;
  int FecFields = 4;
  int FecEnable = 0, FecDistance = 0, FecPackets = 0, FecShuffle = 1;
  int Version = 0x20;
};
Packet MakeMetadataPacket(uint16_t sequence, uint8_t streamId, uint32_t timeStamp, const MetadataFields& fields,
                          const std::vector<MetadataItem>& items);
// The checksum the decoder computes over the items (seeded with the stream id).
uint32_t MetadataChecksumOf(uint8_t streamId, const std::vector<MetadataItem>& items);

// Encoder restart (0xFA): header only.
Packet MakeEncoderRestart(uint16_t sequence, uint8_t streamId, uint32_t timeStamp);

// Link-information packet (0xFF): link name, provider, send time and the
// bitmap of the packets sent over the link (bit k: sequence base + k).
struct LinkInfo {
  std::string Name, Provider;
  bool HasSendTime = false;
  uint32_t SendSeconds = 0, SendMicroseconds = 0;
  uint16_t BitmapBase = 0;
  std::vector<uint8_t> Bitmap;
};
Packet MakeLinkInfoPacket(uint16_t sequence, uint8_t streamId, uint32_t timeStamp, const LinkInfo& info);

// mpudp wrapper around a packet: 5 bytes (0xF7) or 13 bytes (0xF6).
Packet WrapMpudp(const Packet& inner, uint16_t wrapperSequence, uint8_t kind, uint8_t echo, bool longForm);

// FEC mode of a stream.
struct FecConfig {
  int Mode = 0;      // 0 none, 1 XOR parity, 2 erasure coding
  int K = 0;         // data packets per group
  int M = 0;         // parity packets per group (erasure)
  int Shuffle = 1;   // groups interleaved on the wire
};
// Parses "none", "xor:K" or "erasure:K,M"; false with a message otherwise.
bool ParseFecOption(const std::string& text, FecConfig* out, std::string* error);

// Numbers packets and protects them with FEC. The choices the decoder's rules
// leave to the sender:
//  - FEC packets take their own sequence numbers right after their group's
//    data packets (S..S+K-1 data, S+K.. parity), so the receive side's
//    duplicate test by sequence number never meets two packets with one
//    number, and a gap in the data is always followed by its group's FEC;
//  - FEC packets carry the time stamp of their group's last data packet, so
//    they sort by sequence number with their group;
//  - with Shuffle s > 1, s consecutive groups (data and FEC) go out
//    interleaved packet by packet, round robin; the sequence numbers stay
//    group-consecutive and the receive side re-orders them within its FEC
//    depth s x (K + M).
class StreamPacketizer {
 public:
  StreamPacketizer(uint8_t streamId, const FecConfig& fec, uint16_t firstSequence = 0);
  // Adds one packet of the stream; finished packets go to Take().
  void Add(uint8_t type, uint32_t timeStamp, const uint8_t* payload, size_t length);
  // Ends the last group (a short group is protected as it stands).
  void Flush();
  // Packets ready to go out, in wire order.
  std::vector<Packet> Take();
  uint16_t NextSequence() const { return next_; }
  // Writes the older type codes (1..12) in place of the current ones, as
  // older encoders sent them; the receive side's demultiplexer maps them back.
  // Types without an older code are written as they are. FEC parity is
  // computed over the packets with their current codes, as they are held
  // and rebuilt on the receive side.
  void SetLegacyTypes(bool legacy) { legacy_ = legacy; }
  // Leaves n sequence numbers to packets made outside (metadata); call it
  // between groups, after Flush.
  void Skip(int n) { next_ = uint16_t(next_ + n); }
  // Retransmission answer: the packets a 0xFB request (7 bytes) asks for, as
  // they were first sent, from the last kHistory packets.
  std::vector<Packet> Answer(const uint8_t* request, size_t length) const;
  static constexpr size_t kHistory = 4096;

 private:
  void CloseGroup();
  void Interleave();
  uint8_t Code(uint8_t type) const;
  uint8_t streamId_;
  bool legacy_ = false;
  FecConfig fec_;
  uint16_t next_;
  std::vector<Packet> group_;               // data packets of the open group
  std::vector<std::vector<Packet>> shuffled_;  // closed groups waiting to interleave
  std::vector<Packet> ready_;
  std::deque<Packet> history_;
};

// Stream file: "RVXQ", 4 bytes, 16-bit width, 16-bit height, then records of
// 0xB6, a 32-bit length and one packet.
class StreamFileWriter {
 public:
  ~StreamFileWriter();
  bool Open(const std::string& path, int width, int height, std::string* error);
  bool Write(const Packet& packet, std::string* error);
  bool Close(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};
// The 12-byte header.
std::vector<uint8_t> StreamFileHeader(int width, int height);

}  // namespace qvw
