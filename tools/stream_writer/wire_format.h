// The transport packet as the writer sends it, from the format's description:
// the 8-byte little-endian header (sequence number, stream id, type, time
// stamp), the type codes the writer uses, the older codes 1..12, and the
// little-endian field access the packets need. The writer's own: nothing
// here is the decoder's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvw::wire {

constexpr int kHeaderSize = 8;
constexpr int kMaxPacket = 2000;  // header and payload, as stream files carry them

// Packet types.
constexpr uint8_t kVideo420 = 0x32;
constexpr uint8_t kVideo422 = 0x33;
constexpr uint8_t kMpudp13 = 0xF6;
constexpr uint8_t kMpudp5 = 0xF7;
constexpr uint8_t kFecErasure = 0xF9;
constexpr uint8_t kEncoderRestart = 0xFA;
constexpr uint8_t kRetransmitRequest = 0xFB;
constexpr uint8_t kMetadata = 0xFD;
constexpr uint8_t kFecXor = 0xFE;
constexpr uint8_t kLinkInfo = 0xFF;

// The current code of an older code 1..12 (0x32, 0x33, 0xA0..0xA3,
// 0xB0..0xB3, 0xFE, 0xF9 in turn); other codes stand as they are.
inline int CurrentType(int code) {
  static constexpr uint8_t kCurrent[12] = {0x32, 0x33, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3, 0xFE, 0xF9};
  return code >= 1 && code <= 12 ? kCurrent[code - 1] : code;
}

// Picture packets: one picture (0x32, 0x33) or a slice of 4 (0x40..0x47),
// 2 (0x48..0x4B) or 8 (0x50..0x5F).
inline bool IsVideoType(int code) {
  return code == 0x32 || code == 0x33 || (code >= 0x40 && code <= 0x4B) || (code >= 0x50 && code <= 0x5F);
}

inline uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

inline void WriteHeader(uint8_t* out, uint16_t sequence, uint8_t streamId, uint8_t type, uint32_t timeStamp) {
  Put16(out, sequence);
  out[2] = streamId;
  out[3] = type;
  Put32(out + 4, timeStamp);
}

}  // namespace qvw::wire
