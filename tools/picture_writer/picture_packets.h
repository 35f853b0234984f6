// Coded pictures cut into picture packets, as an encoder sends them: each
// packet a 16-byte header (the picture header's word, the picture's length
// field, the position of the packet's first data byte, the picture number,
// the packet count and the packet's index) and, when the partitions do not
// fit one packet, chunks of the partitions in their stream order, each
// naming its partition id, flags and sizes; a 0 byte ends the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvw {

constexpr int kMaxPicturePackets = 256;

class PicturePacketizer {
 public:
  // The packets of one coded picture (length field first), each at most
  // packetSize bytes. False with *error for a picture whose header or
  // partitions cannot be read, or one that takes more than 256 packets.
  // Every picture cut takes the next picture number (modulo 256).
  bool Cut(const std::vector<uint8_t>& picture, int packetSize, std::vector<std::vector<uint8_t>>* packets,
           std::string* error);

 private:
  uint8_t pictureNumber_ = 0;
};

// The bytes a partition occupies in its picture (its 2-byte header
// included): 2L + 2 for a raw one; for an arithmetic-coded one what its
// decoding reads (at least 6), found by decoding it. 0 when the partition
// runs past `available` bytes.
size_t PartitionSpan(const uint8_t* partition, size_t available);

}  // namespace qvw
