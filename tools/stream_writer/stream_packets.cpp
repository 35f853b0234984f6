/*
 * Lays out transport packets byte by byte, protects them with parity and stores them in a stream
 * file. The metadata, restart and link builders keep no state and leave the header to
 * MakeTransportPacket. StreamPacketizer holds the state: Add numbers a packet into the open group,
 * CloseGroup appends parity, Interleave mixes closed groups into ready_, and Take hands them over.
 * Packets also enter history_, from which Answer serves retransmissions. Call Flush before the
 * last Take, or a group still open stays behind. StreamFileWriter works on its own, in the order
 * Open, Write, Close.
 */
#include "tools/stream_writer/stream_packets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/stream_writer/fec_encoder.h"
#include "tools/stream_writer/wire_format.h"

namespace qvw {

Packet MakeTransportPacket(uint16_t sequence, uint8_t streamId, uint8_t type, uint32_t timeStamp,
                           const uint8_t* payload, size_t length) {
  // A longer payload is cut without a sign to the caller, so data that must arrive whole has to be
  // split before this call. The cut also keeps the packet within the size StreamFileWriter::Write
  // accepts.
  length = std::min(length, size_t(wire::kMaxPacket - wire::kHeaderSize));
  Packet p(wire::kHeaderSize + length);
  wire::WriteHeader(p.data(), sequence, streamId, type, timeStamp);
  // MakeEncoderRestart passes a null payload with length 0; memcpy must not be given a null
  // pointer even for zero bytes.
  if (length) std::memcpy(p.data() + wire::kHeaderSize, payload, length);
  return p;
}

// Searches wire::CurrentType backwards, so the mapping is kept in one place. The lowest matching
// code wins, and 0 can mean "none" because the search starts at 1.
int LegacyTypeCode(int type) {
  for (int code = 1; code <= 12; code++)
    if (wire::CurrentType(code) == type) return code;
  return 0;
}

MetadataItem Tag8(uint8_t tag, int value) { return {tag, {uint8_t(value)}}; }
// Low byte first: 0x1234 is stored as 34 12. Bits above the tag's width are dropped.
MetadataItem Tag16(uint8_t tag, int value) { return {tag, {uint8_t(value), uint8_t(value >> 8)}}; }
MetadataItem Tag32(uint8_t tag, uint32_t value) {
  return {tag, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}};
}
MetadataItem TagText(uint8_t tag, const std::string& text) {
  MetadataItem item{tag, std::vector<uint8_t>(text.begin(), text.end())};
  // The item's length goes out as a single byte in MakeMetadataPacket, so 255 bytes is the most it
  // can describe.
  if (item.Value.size() > 255) item.Value.resize(255);
  return item;
}

// Rotates the sum left by one bit before adding the tag, the length and then the value bytes,
// which makes the order of items count. Stream id 1 with one item of tag 2 and value {3}: 1, then
// 2+2=4, 8+1=9, 18+3=21.
uint32_t MetadataChecksumOf(uint8_t streamId, const std::vector<MetadataItem>& items) {
  auto rotl1 = [](uint32_t h) { return (h << 1) | (h >> 31); };
  uint32_t h = streamId;
  for (const MetadataItem& item : items) {
    h = rotl1(h) + item.Tag;
    h = rotl1(h) + uint32_t(item.Value.size());
    // These tags still add their tag and length, only their bytes stay out, so a value can change
    // at the same length without changing the checksum.
    bool skipValue = item.Tag == 153 || item.Tag == 154 || (item.Tag >= 160 && item.Tag <= 165) || item.Tag == 173;
    if (skipValue) continue;
    for (uint8_t b : item.Value) h = rotl1(h) + b;
  }
  return h;
}

Packet MakeMetadataPacket(uint16_t sequence, uint8_t streamId, uint32_t timeStamp, const MetadataFields& f,
                          const std::vector<MetadataItem>& items) {
  std::vector<uint8_t> payload(6);
  wire::Put16(payload.data(), uint32_t(f.BufferKB));
  wire::Put16(payload.data() + 2, uint32_t(f.DelayCentiSeconds));
  wire::Put16(payload.data() + 4, uint32_t(f.BitRateKbps));
  const int fecBytes[4] = {f.FecEnable, f.FecDistance, f.FecPackets, f.FecShuffle};
  // Fewer than four fields shorten the payload instead of writing zeros: with FecFields 2 only
  // FecEnable and FecDistance follow the six fixed bytes.
  for (int i = 0; i < std::clamp(f.FecFields, 0, 4); i++) payload.push_back(uint8_t(fecBytes[i]));
  // Without items the packet ends after the FEC bytes, with neither marker nor version.
  if (!items.empty()) {
    payload.push_back(0x12);
    payload.push_back(0x34);
    payload.push_back(uint8_t(f.Version));
    for (const MetadataItem& item : items) {
      payload.push_back(item.Tag);
      payload.push_back(uint8_t(item.Value.size()));
      payload.insert(payload.end(), item.Value.begin(), item.Value.end());
    }
  }
  return MakeTransportPacket(sequence, streamId, wire::kMetadata, timeStamp, payload.data(), payload.size());
}

Packet MakeEncoderRestart(uint16_t sequence, uint8_t streamId, uint32_t timeStamp) {
  return MakeTransportPacket(sequence, streamId, wire::kEncoderRestart, timeStamp, nullptr, 0);
}

Packet MakeLinkInfoPacket(uint16_t sequence, uint8_t streamId, uint32_t timeStamp, const LinkInfo& info) {
  std::vector<uint8_t> payload;
  // Appends kind, 16-bit length (low byte first) and data: 300 bytes of data give the length bytes
  // 2C 01.
  auto item = [&payload](int kind, const std::vector<uint8_t>& data) {
    payload.push_back(uint8_t(kind));
    payload.push_back(uint8_t(data.size()));
    payload.push_back(uint8_t(data.size() >> 8));
    payload.insert(payload.end(), data.begin(), data.end());
  };
  if (!info.Name.empty()) item(0, std::vector<uint8_t>(info.Name.begin(), info.Name.end()));
  if (!info.Provider.empty()) item(1, std::vector<uint8_t>(info.Provider.begin(), info.Provider.end()));
  if (info.HasSendTime) {
    std::vector<uint8_t> t(8);
    wire::Put32(t.data(), info.SendSeconds);
    wire::Put32(t.data() + 4, info.SendMicroseconds);
    item(2, t);
  }
  if (!info.Bitmap.empty()) {
    std::vector<uint8_t> b(4);
    wire::Put16(b.data(), info.BitmapBase);
    // The size counts bitmap bytes, not packets: 3 bytes cover base to base + 23.
    wire::Put16(b.data() + 2, uint32_t(info.Bitmap.size()));
    b.insert(b.end(), info.Bitmap.begin(), info.Bitmap.end());
    item(3, b);
  }
  return MakeTransportPacket(sequence, streamId, wire::kLinkInfo, timeStamp, payload.data(), payload.size());
}

Packet WrapMpudp(const Packet& inner, uint16_t wrapperSequence, uint8_t kind, uint8_t echo, bool longForm) {
  // The long form leaves bytes 5 to 12 zero. The inner packet follows whole, with its own header
  // and sequence number.
  Packet out(longForm ? 13 : 5, 0);
  wire::Put16(out.data(), wrapperSequence);
  out[2] = kind;
  out[3] = longForm ? wire::kMpudp13 : wire::kMpudp5;
  out[4] = echo;
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

bool ParseFecOption(const std::string& text, FecConfig* out, std::string* error) {
  FecConfig c;
  int k = 0, m = 0;
  char tail = 0;
  if (text == "none") {
    *out = c;
    return true;
  }
  // The extra %c catches trailing text: "xor:10" converts one item, "xor:10x" two, which falls
  // through to the general message at the end.
  if (std::sscanf(text.c_str(), "xor:%d%c", &k, &tail) == 1) {
    if (k < 1 || k > 255) {
      *error = "--fec xor:K needs K from 1 to 255";
      return false;
    }
    c.Mode = 1, c.K = k;
    *out = c;
    return true;
  }
  if (std::sscanf(text.c_str(), "erasure:%d,%d%c", &k, &m, &tail) == 2) {
    if (k < 1 || m < 1 || k + m > 255) {
      *error = "--fec erasure:K,M needs K, M >= 1 and K + M <= 255";
      return false;
    }
    c.Mode = 2, c.K = k, c.M = m;
    *out = c;
    return true;
  }
  *error = "--fec takes none, xor:K or erasure:K,M (got \"" + text + "\")";
  return false;
}

StreamPacketizer::StreamPacketizer(uint8_t streamId, const FecConfig& fec, uint16_t firstSequence)
    : streamId_(streamId), fec_(fec), next_(firstSequence) {
  if (fec_.Shuffle < 1) fec_.Shuffle = 1;
}

uint8_t StreamPacketizer::Code(uint8_t type) const {
  // 0 from LegacyTypeCode means there is no older code, so the current one is written.
  int old = legacy_ ? LegacyTypeCode(type) : 0;
  return old ? uint8_t(old) : type;
}

void StreamPacketizer::Add(uint8_t type, uint32_t timeStamp, const uint8_t* payload, size_t length) {
  Packet p = MakeTransportPacket(next_++, streamId_, Code(type), timeStamp, payload, length);
  if (fec_.Mode == 0) {
    // The copy for history_ has to be made before p is moved into ready_.
    history_.push_back(p);
    if (history_.size() > kHistory) history_.pop_front();
    ready_.push_back(std::move(p));
    return;
  }
  group_.push_back(std::move(p));
  if (int(group_.size()) >= fec_.K) CloseGroup();
}

void StreamPacketizer::CloseGroup() {
  // Makes a repeated Flush harmless: an empty group produces no parity and uses up no sequence
  // numbers.
  if (group_.empty()) return;
  // Parity covers the packets as the receive side holds them, with current
  // type codes (its demultiplexer maps older codes before they are stored
  // and rebuilt), so groups written with older codes restore the same way.
  FecGroup held;
  for (const Packet& p : group_) {
    held.push_back(p);
    held.back()[3] = uint8_t(wire::CurrentType(held.back()[3]));
  }
  const uint16_t first = uint16_t(wire::Get16(group_.front().data()));
  // Bytes 4 to 7 of the header hold the time stamp; the parity takes that of the group's last
  // packet.
  const uint32_t ts = wire::Get32(group_.back().data() + 4);
  std::vector<Packet> out = group_;
  if (fec_.Mode == 1) {
    const std::vector<uint8_t> payload = XorParityPayload(held, first);
    // Parity draws on the same counter as the data: a group of 10 starting at 100 uses 100..109,
    // its parity 110, and a second erasure packet 111.
    out.push_back(MakeTransportPacket(next_++, streamId_, Code(wire::kFecXor), ts, payload.data(), payload.size()));
  } else {
    for (int r = 0; r < fec_.M; r++) {
      const std::vector<uint8_t> payload = ErasureParityPayload(held, first, r);
      out.push_back(
          MakeTransportPacket(next_++, streamId_, Code(wire::kFecErasure), ts, payload.data(), payload.size()));
    }
  }
  group_.clear();
  shuffled_.push_back(std::move(out));
  // Closed groups wait here until Shuffle of them are present; with Shuffle 1 a group goes out at
  // once.
  if (int(shuffled_.size()) < fec_.Shuffle) return;
  Interleave();
}

// Takes packet i of each waiting group in turn: groups A0 A1 Ap and B0 B1 Bp leave as A0 B0 A1 B1
// Ap Bp. A shorter group drops out early, and the loop ends at the first i that no group reaches.
void StreamPacketizer::Interleave() {
  for (size_t i = 0;; i++) {
    bool any = false;
    for (auto& grp : shuffled_) {
      if (i < grp.size()) {
        history_.push_back(grp[i]);
        if (history_.size() > kHistory) history_.pop_front();
        ready_.push_back(grp[i]);
        any = true;
      }
    }
    if (!any) break;
  }
  shuffled_.clear();
}

void StreamPacketizer::Flush() {
  CloseGroup();
  Interleave();  // a last, shorter round of the groups still waiting
}

std::vector<Packet> StreamPacketizer::Take() {
  std::vector<Packet> out;
  out.swap(ready_);
  return out;
}

std::vector<Packet> StreamPacketizer::Answer(const uint8_t* request, size_t length) const {
  std::vector<Packet> out;
  if (length < 7 || request[0] != wire::kRetransmitRequest) return out;
  uint16_t first = wire::Get16(request + 1);
  uint16_t count = wire::Get16(request + 3);
  for (const Packet& p : history_)
    if (uint16_t(wire::Get16(p.data()) - first) < count) out.push_back(p);
  // Interleaving leaves history_ in wire order, so the answer is sorted by distance from first.
  // The 16-bit subtraction carries over the wrap: with first 65534 and count 4, numbers 65534,
  // 65535, 0 and 1 have distances 0 to 3. A plain comparison would put 0 and 1 in front.
  std::sort(out.begin(), out.end(), [first](const Packet& a, const Packet& b) {
    return uint16_t(wire::Get16(a.data()) - first) < uint16_t(wire::Get16(b.data()) - first);
  });
  return out;
}

std::vector<uint8_t> StreamFileHeader(int width, int height) {
  std::vector<uint8_t> h = {'R', 'V', 'X', 'Q', 0, 0, 0, 0, 0, 0, 0, 0};
  wire::Put16(h.data() + 8, uint32_t(width));
  wire::Put16(h.data() + 10, uint32_t(height));
  return h;
}

StreamFileWriter::~StreamFileWriter() {
  if (file_) std::fclose(file_);
}

bool StreamFileWriter::Open(const std::string& path, int width, int height, std::string* error) {
  // Checked before fopen, since "wb" empties an existing file; a bad size leaves it untouched.
  if (width < 1 || width > 4096 || height < 1 || height > 4096) {
    *error = "picture size " + std::to_string(width) + "x" + std::to_string(height) + " is outside 1..4096";
    return false;
  }
  file_ = std::fopen(path.c_str(), "wb");
  path_ = path;
  if (!file_) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> h = StreamFileHeader(width, height);
  if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool StreamFileWriter::Write(const Packet& packet, std::string* error) {
  if (!file_) {
    *error = "stream file is not open";
    return false;
  }
  if (packet.empty() || packet.size() > size_t(wire::kMaxPacket)) {
    *error = "packet of " + std::to_string(packet.size()) + " bytes cannot be stored in " + path_;
    return false;
  }
  uint8_t lead[5] = {0xB6};
  wire::Put32(lead + 1, uint32_t(packet.size()));
  if (std::fwrite(lead, 1, 5, file_) != 5 || std::fwrite(packet.data(), 1, packet.size(), file_) != packet.size()) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Buffered bytes may reach the disk only in fclose, so a full disk can show up here after
// successful writes. The destructor closes too but reports nothing.
bool StreamFileWriter::Close(std::string* error) {
  if (!file_) return true;
  bool ok = std::fclose(file_) == 0;
  // The handle is gone even when fclose fails; clearing it keeps the destructor from closing it
  // twice.
  file_ = nullptr;
  if (!ok) *error = "cannot finish " + path_ + ": " + std::strerror(errno);
  return ok;
}

}  // namespace qvw
