/*
 * Splits a finished coded picture into packets, walking its partitions one after another because
 * each begins where the last ends. A raw partition's header gives its extent, but an
 * arithmetic-coded one gives only its decoded size, so it is decoded here, with the encoder's own
 * RareShare and AdaptCounts, just to count its stored bytes. Cut checks the length field, then
 * sends the body whole if it fits one packet or in chunks otherwise. Picture number, count and
 * index go in last, once the count is known.
 */
#include "tools/picture_writer/picture_packets.h"

#include <algorithm>

#include "tools/picture_writer/picture_writer.h"
#include "tools/reference/format.h"

namespace qvw {

namespace {

// The byte-wise arithmetic decoding of a coded partition, only as far as
// its extent and first byte: the decisions the decoder makes, with fresh
// models, over the 2L bytes the header announces.
class PartitionDecoder {
 public:
  // Bytes 0 and 1 are the partition header. Byte 2 fills the 8-bit value and byte 3 is held to be
  // shifted in bit by bit, which is why reading resumes at byte 4.
  PartitionDecoder(const uint8_t* partition, size_t available) : p_(partition), available_(available) {
    value_ = Byte(2);
    current_ = Byte(3);
  }
  int Decide(uint8_t& count0, uint8_t& count1) {
    const int likely = count1 > count0 ? 1 : 0;
    const uint32_t q = RareShare(range_, count0, count1);
    int symbol;
    // The likely symbol owns the low part of the range and the rare one the top q. This layout,
    // and the tie rule that equal counts make 0 likely, must match ArithmeticEncoder::Encode.
    if (value_ < base_ + range_ - q) {
      symbol = likely;
      range_ -= q;
    } else {
      symbol = 1 - likely;
      base_ += range_ - q;
      range_ = q;
    }
    AdaptCounts(symbol, count0, count1);
    while (range_ < 128) {
      range_ <<= 1;
      base_ <<= 1;
      value_ = value_ << 1 | ((current_ >> (bitsLeft_ - 1)) & 1u);
      if (--bitsLeft_ > 0) continue;
      base_ &= 0xFFFFFF;
      value_ &= 0xFFFFFF;
      current_ = Byte(next_++);
      bitsLeft_ = 8;
      if (range_ > 0xFFFFFF - base_) range_ = uint32_t(0xFFFFFF - base_);
    }
    return symbol;
  }
  // The bytes read from the partition's start: up to the next unread one.
  size_t Read() const { return next_; }
  bool Overran() const { return next_ > available_ + 1; }

 private:
  // Past the end it supplies zeros, so a truncated partition still decodes to some length, which
  // Partition then compares with what is available.
  uint8_t Byte(size_t at) const { return at < available_ ? p_[at] : 0; }
  const uint8_t* p_;
  size_t available_;
  uint32_t range_ = 255;
  uint64_t base_ = 0, value_ = 0;
  uint32_t current_ = 0;
  int bitsLeft_ = 8;
  size_t next_ = 4;
};

// The extent of the partition at p and its first body byte (0 when empty).
size_t Partition(const uint8_t* p, size_t available, int* firstByte) {
  if (available < 2) return 0;
  const unsigned word = p[0] | p[1] << 8;
  const size_t n = 2 * size_t(word & 0x7FFF);
  const bool raw = (word & 0x8000) != 0;
  if (raw || n < 10) {
    if (n + 2 > available) return 0;
    *firstByte = n > 0 ? p[2] : 0;
    return n + 2;
  }
  PartitionDecoder decoder(p, available);
  uint8_t count0[256] = {}, count1[256] = {};
  for (size_t k = 0; k < n; ++k) {
    unsigned node = 0;
    for (unsigned m = 128; m != 0; m >>= 1) {
      // The index is the bits decoded so far with a 1 at the current place, so each prefix has its
      // own model. The byte 0xA0 visits 128, 192, 160, 176, 168, 164, 162 and 161.
      const unsigned index = m | node;
      if (decoder.Decide(count0[index], count1[index])) node = index;
    }
    if (k == 0) *firstByte = int(node);
  }
  const size_t span = std::max<size_t>(6, decoder.Read());
  return span > available ? 0 : span;
}

}  // namespace

size_t PartitionSpan(const uint8_t* partition, size_t available) {
  int first = 0;
  return Partition(partition, available, &first);
}

bool PicturePacketizer::Cut(const std::vector<uint8_t>& picture, int packetSize,
                            std::vector<std::vector<uint8_t>>* packets, std::string* error) {
  packets->clear();
  // The 32-byte minimum leaves a fresh packet room for its 16-byte header, an 8-byte chunk header
  // and some data, so the chunk loop below keeps advancing.
  if (picture.size() < 7 || picture[4] != ref::kPictureMarker || packetSize < 32) {
    *error = "not a coded picture";
    return false;
  }
  const uint32_t length = uint32_t(picture[0]) | uint32_t(picture[1]) << 8 | uint32_t(picture[2]) << 16 |
                          uint32_t(picture[3]) << 24;
  if (length < 3 || size_t(length) + 4 > picture.size()) {
    *error = "a coded picture shorter than its length field";
    return false;
  }
  const size_t end = size_t(length) + 4;
  static constexpr int kTypeOfCode[4] = {ref::kIntraPicture, ref::kInterPicture, ref::kRegionPicture,
                                         ref::kRepeatPicture};
  const int type = kTypeOfCode[picture[6] >> 6];
  std::vector<uint8_t> header(16, 0);
  header[0] = picture[5];
  header[1] = picture[6];
  std::copy(picture.begin(), picture.begin() + 4, header.begin() + 4);
  header[8] = 7;

  const size_t room = size_t(packetSize) - 16;
  // A body that fits follows the packet header directly, with no chunk headers and no closing 0.
  // With 1000-byte packets it may take 984 bytes.
  if (length - 3 <= room) {
    packets->push_back(header);
    packets->back().insert(packets->back().end(), picture.begin() + 7, picture.begin() + ptrdiff_t(end));
  } else {
    // (The region header of a type-5 picture reads as a raw partition of
    // L = 2 or 3: its kind and 0x80 are the partition header's bytes.)
    std::vector<uint8_t>* packet = nullptr;
    auto open = [&](size_t position) {
      packets->push_back(header);
      packet = &packets->back();
      (*packet)[8] = uint8_t(position);
      (*packet)[9] = uint8_t(position >> 8);
    };
    open(7);
    size_t at = 7;
    bool skipTexture = false;
    for (int id : ref::PartitionIds(type)) {
      if (skipTexture && ref::IsTextureDataId(id)) continue;
      if (at >= end) break;
      int first = 0;
      const size_t span = Partition(picture.data() + at, end - at, &first);
      if (span == 0) {
        *error = "partition " + std::to_string(id) + " runs past the picture's end";
        return false;
      }
      const unsigned word = picture[at] | picture[at + 1] << 8;
      const size_t stored = span - 2;
      const uint8_t* data = picture.data() + at + 2;
      // The test chunk == 0 gives an empty partition one chunk too. With 1000-byte packets, a raw
      // partition of 2000 bytes starting in a fresh packet becomes chunks of 976, 976 and 48 bytes
      // with flags 1, 0 and 2.
      for (size_t done = 0, chunk = 0; chunk == 0 || done < stored; ++chunk) {
        // A chunk takes its 8 header bytes and, unless its partition is
        // empty, at least one data byte.
        if (packet->size() + 8 + (stored > done ? 1 : 0) > size_t(packetSize)) open(at + 2 + done);
        const size_t n = std::min(stored - done, size_t(packetSize) - packet->size() - 8);
        const bool last = done + n == stored;
        packet->push_back(uint8_t(id));
        packet->push_back(uint8_t((chunk == 0 ? 1 : 0) | (last ? 2 : 0) | ((word & 0x8000) ? 0 : 4)));
        const size_t sizes[3] = {stored, 2 * size_t(word & 0x7FFF), n};
        for (size_t v : sizes) {
          packet->push_back(uint8_t(v));
          packet->push_back(uint8_t(v >> 8));
        }
        packet->insert(packet->end(), data + done, data + done + n);
        done += n;
      }
      // After a first byte of 0 the walk expects no texture data partitions, so their ids are
      // passed over without moving the position.
      if (id == ref::kTextureHeaderId && first == 0) skipTexture = true;
      at += span;
    }
    if (at != end) {
      *error = "a coded picture with more partitions than its type holds";
      return false;
    }
    if (packet->size() >= size_t(packetSize)) open(end);
    packet->push_back(0);
  }
  if (packets->size() > size_t(kMaxPicturePackets)) {
    *error = "a picture of more than 256 packets";
    return false;
  }
  for (size_t k = 0; k < packets->size(); ++k) {
    (*packets)[k][10] = pictureNumber_;
    (*packets)[k][11] = uint8_t(packets->size());
    (*packets)[k][12] = uint8_t(k);
  }
  // Reached only on success: a failed call keeps the number for the next picture, though *packets
  // may then hold part of the failed one.
  ++pictureNumber_;
  return true;
}

}  // namespace qvw
