/*
 * Converts the 8-byte packet header between wire bytes and struct, sorts type codes into video and
 * audio, and orders counters that wrap, all without shared state.
 */
#include "transport/packet_header.h"

#include "foundation/byte_order.h"

// The length is not checked, so the caller must supply at least 8 readable bytes.
int ReadPacketHeader(TransportPacketHeader* header, const void* bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  header->SequenceNumber = ReadLE16(b);
  header->StreamId = b[2];
  header->Type = b[3];
  header->TimeStamp = ReadLE32(b + 4);
  return kPacketHeaderSize;
}

int WritePacketHeader(const TransportPacketHeader* header, void* bytes) {
  uint8_t* b = static_cast<uint8_t*>(bytes);
  WriteLE16(b, header->SequenceNumber);
  b[2] = header->StreamId;
  b[3] = header->Type;
  WriteLE32(b + 4, header->TimeStamp);
  return kPacketHeaderSize;
}

int ClassifyVideoType(int type, int* is422, int* sliceCount, int* sliceId) {
  int f422 = 0, count = 0, id = 0, video = 1;
  // Unsliced 4:2:0 keeps the defaults; a slice count of 0, not 1, marks an unsliced picture.
  if (type == 0x32) {
  } else if (type == 0x33) {
    f422 = 1;
  } else if (type >= 0x40 && type <= 0x43) {
    count = 4, id = type - 0x40;
  } else if (type >= 0x44 && type <= 0x47) {
    // The slice id is the offset from the range's first code: 0x46 gives 4:2:2, 4 slices, id 2.
    f422 = 1, count = 4, id = type - 0x44;
  } else if (type >= 0x48 && type <= 0x49) {
    count = 2, id = type - 0x48;
  } else if (type >= 0x4A && type <= 0x4B) {
    f422 = 1, count = 2, id = type - 0x4A;
  } else if (type >= 0x50 && type <= 0x57) {
    count = 8, id = type - 0x50;
  } else if (type >= 0x58 && type <= 0x5F) {
    f422 = 1, count = 8, id = type - 0x58;
  } else {
    video = 0;
  }
  if (is422) *is422 = f422;
  if (sliceCount) *sliceCount = count;
  if (sliceId) *sliceId = id;
  return video;
}

int IsAudioType(int type) {
  return (type >= 3 && type <= 10) || (type >= 0xA0 && type <= 0xA3) || (type >= 0xB0 && type <= 0xB3);
}

int MapLegacyPacketType(int type) {
  // Indexed by type - 1, so the order matters: 3 becomes 0xA0 and 12 becomes 0xF9.
  static const uint8_t kMap[12] = {0x32, 0x33, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3, 0xFE, 0xF9};
  return (type >= 1 && type <= 12) ? kMap[type - 1] : type;
}

int IsTimeBefore(uint32_t a, uint32_t b) {
  uint32_t d = a > b ? a - b : b - a;
  // A distance above 0x7FFFFFFE means one stamp has wrapped, which reverses the comparison:
  // 0xFFFFFFF0 lies before 0x10. Equal stamps give 0.
  return d > 0x7FFFFFFEu ? b < a : a < b;
}

int IsTimeBefore(int32_t a, int32_t b) {
  // The same rule on the unsigned magnitude of the signed difference.
  int64_t d = int64_t(a) - int64_t(b);
  uint64_t m = d < 0 ? uint64_t(-d) : uint64_t(d);
  return m > 0x7FFFFFFEu ? b < a : a < b;
}

int IsSeqBefore(uint16_t a, uint16_t b) {
  int d = a > b ? a - b : b - a;
  // 65535 lies before 2: the distance 65533 exceeds 32766, so b < a decides.
  return d > 32766 ? b < a : a < b;
}

uint32_t TimeStampDistance(uint32_t a, uint32_t b) {
  // The signed 32-bit difference, taken as a magnitude without overflow
  // (the difference 0x80000000 has the magnitude 0x80000000).
  uint32_t d = a - b;
  // For a = 2, b = 5, d is 0xFFFFFFFD and its negation 3.
  return (d & 0x80000000u) ? 0u - d : d;
}

const char* OnOffText(int flag) { return flag ? "ON" : "OFF"; }
