#include <cstring>

#include "codec/codec_context.h"
#include "codec/partitions.h"
#include "codec/picture_format.h"
#include "foundation/byte_order.h"

// The expansion of ExpandCodedPartitions into the context's scratch block,
// decoding with the context's model mode and one 512-byte model slot per
// partition id. Returns the scratch block, or null for a wrong marker, a
// damaged picture or one that does not fit the block.
uint8_t* ExpandPictureWithContext(CodecContext* c, const uint8_t* picture, size_t pictureSize) {
  if (c->expandScratch == nullptr || pictureSize < size_t(kCodedPictureHeadBytes) || picture[4] != kPictureMarker)
    return nullptr;
  uint8_t* dst = c->expandScratch;
  const size_t capacity = kExpandScratchBytes;
  const uint32_t length = ReadLE32(picture);
  const uint8_t* end = picture + (length + 4ull < pictureSize ? length + 4ull : pictureSize);
  int type = 0;
  ParsePictureHeader(picture + 4, &type, nullptr, nullptr, nullptr);
  std::memcpy(dst, picture, kCodedPictureHeadBytes);
  const uint8_t* in = picture + kCodedPictureHeadBytes;
  size_t out = kCodedPictureHeadBytes;
  if (type != kPictureRepeat) {
    const PartitionList list = PartitionListForType(type);
    bool textureAbsent = false;
    for (int k = 0; k < list.count; ++k) {
      const int id = list.ids[k];
      if (textureAbsent && IsTextureDataId(id)) continue;
      if (end - in < 2) return nullptr;
      const int n = PartitionBytes(PartitionLengthField(in));
      if (capacity - out < size_t(n) + 2) return nullptr;
      int used;
      if (PartitionIsRaw(in)) {
        if (end - in < n + 2) return nullptr;
        std::memcpy(dst + out + 2, in + 2, size_t(n));
        used = n + 2;
      } else {
        uint8_t* model = c->partitionModels ? c->partitionModels + id * kPartitionModelBytes : nullptr;
        used = DecodeCodedPartition(in, end, dst + out + 2, model, c->modelMode);
        if (used <= 0) return nullptr;
      }
      dst[out] = in[0];
      dst[out + 1] = uint8_t(in[1] | 0x80);
      if (id == kTextureHeaderId && (n == 0 || dst[out + 2] == 0)) textureAbsent = true;
      in += used;
      out += size_t(n) + 2;
    }
  }
  WriteLE32(dst, uint32_t(out - 4));
  return dst;
}
