/*
 * Cuts a coded picture into numbered packets and rebuilds it from them, substituting a repeat
 * picture when the rebuild fails. The cutter walks the partitions in the order of the picture
 * type's list and wraps their stored bytes in chunks; the two joiners look packets up by index and
 * turn the chunk headers back into partition headers. Both joiners accept a result only when its
 * size equals the length carried in the first packet's header. The calls share only a running
 * picture number; everything else lives in the caller's buffers.
 */
#include "codec/depacketizer.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "codec/partitions.h"
#include "codec/picture_format.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"

namespace {

// Shared by every call in the process, and atomic so that concurrent packetizers draw successive
// numbers.
std::atomic<int> pictureNumber{0};

// Appends to a bounded destination; a write that does not fit fails.
struct Output {
  // Size never exceeds capacity, so the subtraction in Append cannot wrap. A failed Append leaves
  // size and the bytes as they were.
  uint8_t* dst;
  size_t capacity;
  size_t size;
  bool Append(const void* data, size_t n) {
    if (n > capacity - size) return false;
    if (n) std::memcpy(dst + size, data, n);
    size += n;
    return true;
  }
  bool AppendByte(uint8_t b) { return Append(&b, 1); }
};

// Overwrites whatever a failed rebuild left at the start of dst. With too little capacity nothing
// is written; without a usable first packet the picture is just a zero length field.
int WriteRepeatReplacement(uint8_t* dst, size_t capacity, const uint8_t* first, int firstSize) {
  ConsoleWrite("Cannot restore\n");
  if (capacity < size_t(kCodedPictureHeadBytes)) return kRestoredAsRepeat;
  if (first == nullptr || firstSize < kPicturePacketHeaderBytes) {
    WriteLE32(dst, 0);
    return kRestoredAsRepeat;
  }
  // Packets do not carry the marker byte, so it is put back in front of the two header bytes
  // before parsing.
  uint8_t header[3] = {kPictureMarker, first[0], first[1]};
  int type, width, height, flag;
  ParsePictureHeader(header, &type, &width, &height, &flag);
  int written = WritePictureHeader(dst + 4, kPictureRepeat, width, height, flag);
  WriteLE32(dst, uint32_t(written));
  return kRestoredAsRepeat;
}

// Rebuild progress of one partition id: start is the offset of its two-byte header in the output,
// remaining and written count stored body bytes, and passedEmpty marks a partition filled in
// because no chunk of it had come by its turn.
struct PartitionState {
  bool started;
  bool passedEmpty;
  bool fromStoredChunk;
  size_t start;
  uint32_t remaining;
  uint32_t written;
};

}  // namespace

// The count is stored as a single byte, so 256 wraps to 0 on writing and is mapped back here.
int PicturePacketCount(const uint8_t* packet) { return packet[11] == 0 ? kMaxPicturePackets : packet[11]; }

// The first match wins, so a later duplicate of an index is ignored. Null and short entries are
// skipped before byte 12 is read.
int FindPacketByIndex(int index, int count, const uint8_t* const* packets, const int* sizes) {
  for (int i = 0; i < count; ++i) {
    if (packets[i] == nullptr || sizes[i] < kPicturePacketHeaderBytes) continue;
    if (packets[i][12] == index) return i;
  }
  return -1;
}

// Follows the type's partition list while reading chunks, so that it can fill gaps with empty
// partitions. packets[0] need not have index 0, but it must be usable: type, size, length and
// packet count are all taken from it.
int RestorePictureFromPackets(int count, uint8_t* dst, size_t capacity, const uint8_t* const* packets,
                              const int* sizes) {
  if (count < 1 || packets == nullptr || sizes == nullptr || packets[0] == nullptr ||
      sizes[0] < kPicturePacketHeaderBytes || capacity < size_t(kCodedPictureHeadBytes))
    return WriteRepeatReplacement(dst, capacity, count >= 1 && packets ? packets[0] : nullptr,
                                  count >= 1 && sizes ? sizes[0] : 0);
  const uint8_t* first = packets[0];
  const uint32_t length = ReadLE32(first + 4);
  const int n = PicturePacketCount(first);
  Output out{dst, capacity, 0};
  uint8_t head[7];
  WriteLE32(head, length);
  head[4] = kPictureMarker;
  head[5] = first[0];
  head[6] = first[1];
  out.Append(head, sizeof head);
  int type = 0;
  ParsePictureHeader(head + 4, &type, nullptr, nullptr, nullptr);
  const PartitionList list = PartitionListForType(type);
  const bool inter = type == kPictureInter || type == kPictureInterRegion;
  int listPos = 0;
  // Indexed directly by partition id; the check for ids above 63 below keeps the index in range.
  PartitionState parts[64] = {};
  int lastStarted = -1;
  int missing = 0;
  bool failed = false;

  for (int k = 0; k < n && !failed; ++k) {
    int at = FindPacketByIndex(k, count, packets, sizes);
    // A gap does not stop the walk: later packets are still placed, and the count decides the
    // result at the end.
    if (at < 0) {
      ++missing;
      continue;
    }
    if (out.size > size_t(length) + 4) {
      failed = true;
      break;
    }
    const uint8_t* payload = packets[at] + kPicturePacketHeaderBytes;
    size_t left = size_t(sizes[at] - kPicturePacketHeaderBytes);
    // A lone packet holds the picture body as it is, without chunk headers, so it must not be
    // parsed as chunks.
    if (n == 1) {
      if (!out.Append(payload, left)) failed = true;
      break;
    }
    bool ended = false;
    while (left > 0 && !failed) {
      const int id = payload[0];
      if (id == 0) {
        ended = true;
        break;
      }
      // Leaves only the rest of this packet unread; the final size comparison decides whether
      // anything was lost.
      if (id > 63 || left < size_t(kChunkHeaderBytes)) break;
      const int flags = payload[1];
      const uint32_t stored = ReadLE16(payload + 2);
      const uint32_t twiceL = ReadLE16(payload + 4);
      const uint32_t bytes = ReadLE16(payload + 6);
      payload += kChunkHeaderBytes;
      left -= kChunkHeaderBytes;
      // The header is written at the first chunk seen, whatever its first-chunk flag says. Each
      // chunk repeats the sizes, so any of them can supply it.
      if (!parts[id].started) {
        // Advances through the list until it reaches this id. If the list ran 1, 2, 3 and the
        // first chunk were for 3, then 1 and 2 would each be written as 00 80, a raw partition of
        // length 0.
        for (;;) {
          if (lastStarted >= 0) {
            PartitionState& last = parts[lastStarted];
            // A partition cut short after an odd number of body bytes gets one zero byte, so its
            // body stays a whole number of byte pairs.
            if (last.remaining > 0 && (last.written & 1)) {
              if (!out.AppendByte(0)) {
                failed = true;
                break;
              }
              last.written++;
            }
          }
          // The list position only moves forward, so an id that is not in the list, or whose turn
          // has passed, runs off the end and fails.
          if (listPos >= list.count) {
            failed = true;
            break;
          }
          const int next = list.ids[listPos];
          if (next == id) break;
          static const uint8_t kEmpty[2] = {0x00, 0x80};
          parts[next] = {true, true, false, out.size, 0, 0};
          if (!out.Append(kEmpty, 2)) {
            failed = true;
            break;
          }
          lastStarted = next;
          ++listPos;
        }
        if (failed) break;
        // Checked once, when the texture header partition starts, because only then is it settled
        // which of partitions 16 to 20 arrived complete.
        if (inter && id == kTextureHeaderId && parts[20].started && parts[20].fromStoredChunk) {
          bool incomplete = false;
          for (int j = 16; j <= 20; ++j)
            if (parts[j].passedEmpty || !parts[j].started || parts[j].remaining > 0) incomplete = true;
          if (incomplete) {
            // The vector partitions are unusable: keep partition 20 as an
            // empty raw partition and continue right behind its header.
            dst[parts[20].start] = 0x00;
            dst[parts[20].start + 1] = 0x80;
            out.size = parts[20].start + 2;
            parts[20].remaining = 0;
          }
        }
        // The low 15 bits are the length and the top bit marks a raw partition. For example,
        // twiceL 10 without flag 4 gives 0x8005, written as 05 80.
        uint32_t word = (twiceL >> 1) | ((flags & 4) ? 0u : 0x8000u);
        uint8_t header[2] = {uint8_t(word), uint8_t(word >> 8)};
        parts[id] = {true, false, stored != 0, out.size, stored, 0};
        if (!out.Append(header, 2)) {
          failed = true;
          break;
        }
        lastStarted = id;
        ++listPos;
      }
      PartitionState& part = parts[id];
      // A chunk that claims more than its partition still lacks is stepped over without being
      // copied.
      if (bytes <= part.remaining) {
        if (bytes > left || !out.Append(payload, bytes)) {
          failed = true;
          break;
        }
        part.remaining -= bytes;
        part.written += bytes;
      }
      if (bytes > left) break;
      payload += bytes;
      left -= bytes;
    }
    if (ended) break;
  }
  // Filled gaps never count as whole: one packet missing before the end mark is enough to return
  // the repeat picture.
  if (!failed && missing == 0 && out.size == size_t(length) + 4) return kRestoredWhole;
  return WriteRepeatReplacement(dst, capacity, first, sizes[0]);
}

// Unlike RestorePictureFromPackets, it relies on the first-chunk flag for partition headers,
// checks no ids against the list and gives up at the first gap. Both arrays must be non-null when
// count is 1 or more.
int JoinPicturePackets(int count, uint8_t* dst, size_t capacity, const uint8_t* const* packets, const int* sizes) {
  if (count < 1 || packets[0] == nullptr || sizes[0] < kPicturePacketHeaderBytes ||
      capacity < size_t(kCodedPictureHeadBytes))
    return WriteRepeatReplacement(dst, capacity, count >= 1 ? packets[0] : nullptr, count >= 1 ? sizes[0] : 0);
  const uint8_t* first = packets[0];
  const uint32_t length = ReadLE32(first + 4);
  const int n = PicturePacketCount(first);
  // With as many entries as indexes, finding every index also means that there are no duplicates.
  bool failed = n != count;
  Output out{dst, capacity, 0};
  uint8_t head[7];
  WriteLE32(head, length);
  head[4] = kPictureMarker;
  head[5] = first[0];
  head[6] = first[1];
  out.Append(head, sizeof head);
  for (int k = 0; k < n && !failed; ++k) {
    int at = FindPacketByIndex(k, count, packets, sizes);
    if (at < 0) {
      failed = true;
      break;
    }
    const uint8_t* payload = packets[at] + kPicturePacketHeaderBytes;
    size_t left = size_t(sizes[at] - kPicturePacketHeaderBytes);
    if (n == 1) {
      failed = !out.Append(payload, left);
      break;
    }
    bool ended = false;
    while (left > 0) {
      if (payload[0] == 0) {
        ended = true;
        break;
      }
      if (left < size_t(kChunkHeaderBytes)) break;
      const int flags = payload[1];
      const uint32_t twiceL = ReadLE16(payload + 4);
      const uint32_t bytes = ReadLE16(payload + 6);
      // Only the first chunk of a partition yields a header; continuation chunks add body bytes
      // alone.
      if (flags & 1) {
        uint32_t word = (twiceL >> 1) | ((flags & 4) ? 0u : 0x8000u);
        uint8_t header[2] = {uint8_t(word), uint8_t(word >> 8)};
        if (!out.Append(header, 2)) {
          failed = true;
          break;
        }
      }
      payload += kChunkHeaderBytes;
      left -= kChunkHeaderBytes;
      if (bytes > left || !out.Append(payload, bytes)) {
        failed = true;
        break;
      }
      payload += bytes;
      left -= bytes;
    }
    if (ended) break;
  }
  if (!failed && out.size == size_t(length) + 4) return kRestoredWhole;
  return WriteRepeatReplacement(dst, capacity, first, sizes[0]);
}

// Sets the number the next successful PacketizePicture call will stamp; only its low 8 bits are
// kept.
void SetPacketizerPictureNumber(int number) { pictureNumber.store(number & 255); }

// On a result of 0, packets and usedSizes may already be partly filled and must not be used.
int PacketizePicture(int packetSize, const uint8_t* picture, size_t pictureSize, uint8_t* const* packets,
                     int* usedSizes, const int* storedSizes) {
  // The minimum packet size leaves room for one body byte behind both headers, so every new packet
  // makes progress.
  if (packetSize < kPicturePacketHeaderBytes + kChunkHeaderBytes + 1 || pictureSize < size_t(kCodedPictureHeadBytes) ||
      picture[4] != kPictureMarker)
    return 0;
  const uint32_t length = ReadLE32(picture);
  // Ruling out lengths below 3 keeps the unsigned length - 3 further down from wrapping.
  if (length < 3 || size_t(length) + 4 > pictureSize) return 0;
  int type = 0;
  ParsePictureHeader(picture + 4, &type, nullptr, nullptr, nullptr);
  const uint8_t* end = picture + 4 + length;
  const size_t room = size_t(packetSize - kPicturePacketHeaderBytes);

  uint8_t headerTemplate[kPicturePacketHeaderBytes] = {};
  headerTemplate[0] = picture[5];
  headerTemplate[1] = picture[6];
  WriteLE32(headerTemplate + 4, length);

  int count = 0;
  size_t used = 0;  // bytes used in the open packet
  auto openPacket = [&](size_t position) -> bool {
    if (count == kMaxPicturePackets) {
      ConsoleWrite("packetizer overflow\n");
      return false;
    }
    std::memcpy(packets[count], headerTemplate, kPicturePacketHeaderBytes);
    // Offset in the picture of the first body byte this packet carries. Neither joiner here reads
    // it.
    WriteLE16(packets[count] + 8, uint32_t(position));
    ++count;
    used = kPicturePacketHeaderBytes;
    return true;
  };

  // With packetSize 1000 the room is 984, so a length of 987 still travels in one packet and 988
  // is cut into chunks. Chunking adds bytes, so a chunked picture takes at least two packets,
  // which is how the joiners tell the two forms apart.
  if (length - 3 <= room) {
    if (!openPacket(kCodedPictureHeadBytes)) return 0;
    std::memcpy(packets[0] + used, picture + kCodedPictureHeadBytes, length - 3);
    used += length - 3;
    usedSizes[0] = int(used);
  } else {
    if (!openPacket(kCodedPictureHeadBytes)) return 0;
    const PartitionList list = PartitionListForType(type);
    const uint8_t* in = picture + kCodedPictureHeadBytes;
    bool textureAbsent = false;
    int partitionIndex = 0;
    // Room for the largest partition a coded partition can decode to. Taken
    // per call: a static per-thread buffer would add its size to every
    // thread of every program that links the codec.
    std::vector<uint8_t> decodedBuffer;
    for (int k = 0; k < list.count && in < end; ++k) {
      const int id = list.ids[k];
      // An id of 0 would read as the end mark in a packet.
      if (id == 0) return 0;
      // Skipped partitions have no bytes in the picture and do not advance partitionIndex, so
      // storedSizes has no entries for them either.
      if (textureAbsent && IsTextureDataId(id)) continue;
      if (end - in < 2) return 0;
      const int L = PartitionLengthField(in);
      const bool raw = PartitionIsRaw(in);
      int stored;
      int firstByte = -1;
      if (raw) {
        stored = 2 * L;
        if (end - in - 2 < stored) return 0;
        if (L > 0) firstByte = in[2];
      } else {
        if (decodedBuffer.empty()) decodedBuffer.resize(65536);
        uint8_t* const decoded = decodedBuffer.data();
        // A coded partition does not state its stored size, so it is decoded to learn how many
        // bytes it occupies, header included, and what its first decoded byte is.
        int occupied = DecodeCodedPartition(in, end, decoded, nullptr, 0);
        if (occupied == 0) return 0;
        stored = storedSizes ? storedSizes[partitionIndex] : occupied - 2;
        if (stored < 0 || end - in - 2 < stored) return 0;
        if (L > 0) firstByte = decoded[0];
      }
      if (stored > 0xFFFF) return 0;  // the chunk's size fields are 16-bit
      // An empty texture header (firstByte still -1) or one starting with 0 means that the texture
      // data partitions are left out.
      if (id == kTextureHeaderId && firstByte <= 0) textureAbsent = true;
      const uint8_t* body = in + 2;
      int sent = 0;
      bool firstChunk = true;
      // Runs at least once, so an empty partition still sends one chunk, flagged both first and
      // last.
      do {
        // A chunk header is not placed without at least one body byte, unless no body is left.
        // With 8 bytes free an empty partition still fits; any other opens a new packet.
        if (packetSize - used < size_t(kChunkHeaderBytes) + (stored > sent ? 1 : 0)) {
          usedSizes[count - 1] = int(used);
          if (!openPacket(size_t(body + sent - picture))) return 0;
        }
        // With packetSize 100, a stored size of 200 starting in a fresh packet is sent as 76, 76
        // and 48 bytes, with first and last flags 1, 0 and 2.
        int n = int(size_t(packetSize) - used - kChunkHeaderBytes);
        if (n > stored - sent) n = stored - sent;
        uint8_t* chunk = packets[count - 1] + used;
        chunk[0] = uint8_t(id);
        chunk[1] = uint8_t((firstChunk ? 1 : 0) | (sent + n == stored ? 2 : 0) | (raw ? 0 : 4));
        WriteLE16(chunk + 2, uint32_t(stored));
        WriteLE16(chunk + 4, uint32_t(2 * L));
        WriteLE16(chunk + 6, uint32_t(n));
        std::memcpy(chunk + kChunkHeaderBytes, body + sent, size_t(n));
        used += kChunkHeaderBytes + size_t(n);
        sent += n;
        firstChunk = false;
      } while (sent < stored);
      in = body + stored;
      ++partitionIndex;
    }
    if (in != end) return 0;  // more partitions than the type's list holds
    // The end mark needs a byte of its own; when the last packet is exactly full, it goes alone
    // into one more.
    if (used >= size_t(packetSize)) {
      usedSizes[count - 1] = int(used);
      if (!openPacket(size_t(end - picture))) return 0;
    }
    packets[count - 1][used++] = 0;
    usedSizes[count - 1] = int(used);
  }
  // Drawn only after all checks have passed, so a refused picture uses up no number. The count is
  // also known only now, so these bytes are stamped last.
  const int number = pictureNumber.fetch_add(1) & 255;
  for (int i = 0; i < count; ++i) {
    packets[i][10] = uint8_t(number);
    packets[i][11] = uint8_t(count);  // 256 packets travel as 0
    packets[i][12] = uint8_t(i);
  }
  return count;
}
