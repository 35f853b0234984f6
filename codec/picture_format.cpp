/*
 * Translates between picture headers and their type, size and flag values, and rewrites a coded
 * picture so that its partitions are raw. Sizes travel as 6-bit indices into one fixed table, and
 * the picture type selects the order in which partitions are expected. The expansion parses the
 * header, walks that order while copying or decoding each partition, and writes the total length
 * last.
 */
#include "codec/picture_format.h"

#include <cstring>
#include <vector>

#include "codec/partitions.h"
#include "foundation/byte_order.h"

// The position of an entry is its coded value, so the order must not change. It is not sorted
// throughout, and some entries are not multiples of 16.
const int PictureSizeTable[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1366, 1524, 2048, 2704, 2540, 3840, 4096, 4520};

namespace {
const uint8_t kIntraIds[] = {1, 4, 5, 58, 7, 8, 9};
const uint8_t kInterIds[] = {16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
// In these lists id 1 has to precede the texture data ids, because its content decides whether
// they are present.
const uint8_t kInterRegionIds[] = {62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
const uint8_t kRepeatIds[] = {0};
}  // namespace

int ParsePictureHeader(const uint8_t* header, int* type, int* width, int* height, int* flag) {
  if (header[0] != kPictureMarker) return 0;
  // From the top: 2 bits type code, 6 bits width index, 6 bits height index, the flag, and a
  // lowest bit that is ignored.
  unsigned v = header[1] | header[2] << 8;
  static const int kTypes[4] = {kPictureIntra, kPictureInter, kPictureInterRegion, kPictureRepeat};
  if (type) *type = kTypes[v >> 14];
  if (width) *width = PictureSizeTable[(v >> 8) & 63];
  if (height) *height = PictureSizeTable[(v >> 2) & 63];
  if (flag) *flag = (v >> 1) & 1;
  return kPictureHeaderBytes;
}

// Sizes are rounded up to a table entry, so parsing may return larger ones than were passed. An
// inter picture of 64 x 48 with flag 0 has indices 5 and 3 and becomes the bytes D7 0C 45.
int WritePictureHeader(uint8_t* dst, int type, int width, int height, int flag) {
  int wi = PictureSizeIndex(width);
  int hi = PictureSizeIndex(height);
  if (wi < 0 || hi < 0) return 0;
  unsigned code = type == kPictureInter ? 1 : type == kPictureInterRegion ? 2 : type == kPictureRepeat ? 3 : 0;
  unsigned v = code << 14 | unsigned(wi) << 8 | unsigned(hi) << 2 | unsigned(flag & 1) << 1;
  dst[0] = kPictureMarker;
  dst[1] = uint8_t(v);
  dst[2] = uint8_t(v >> 8);
  return kPictureHeaderBytes;
}

int PictureSizeIndex(int d) {
  int best = -1;
  int smallest = 999999;
  for (int i = 0; i < 64; ++i) {
    int value = PictureSizeTable[i];
    // Only multiples of 16 qualify, so 50 skips 60 and gets index 5 (64). Anything above 4096
    // finds no entry and gives -1.
    if (value >= d && value % 16 == 0 && value - d < smallest) {
      best = i;
      smallest = value - d;
      if (smallest == 0) break;
    }
  }
  return best;
}

int PaddedPictureSize(int d) {
  int i = PictureSizeIndex(d);
  return i < 0 ? -1 : PictureSizeTable[i];
}

int PictureSizeFromIndex(int index) { return PictureSizeTable[index & 63]; }

uint32_t CodedPictureLength(const uint8_t* codedPicture) { return ReadLE32(codedPicture); }

PartitionList PartitionListForType(int type) {
  switch (type) {
    case kPictureIntra: return {kIntraIds, int(sizeof kIntraIds)};
    case kPictureInter: return {kInterIds, int(sizeof kInterIds)};
    case kPictureInterRegion: return {kInterRegionIds, int(sizeof kInterRegionIds)};
    default: return {kRepeatIds, 1};
  }
}

bool IsTextureDataId(int id) {
  return id == 2 || id == 3 || id == 4 || id == 5 || id == 58 || id == 7 || id == 8 || id == 9;
}

size_t ExpandCodedPartitions(const uint8_t* picture, size_t pictureSize, uint8_t* dst, size_t capacity) {
  if (pictureSize < size_t(kCodedPictureHeadBytes) || capacity < size_t(kCodedPictureHeadBytes)) return 0;
  uint32_t length = ReadLE32(picture);
  if (picture[4] != kPictureMarker || length == 15) return 0;
  int type = 0;
  ParsePictureHeader(picture + 4, &type, nullptr, nullptr, nullptr);
  if (type == kPictureInterRegion) return 0;
  // The 64-bit sum keeps a length near the 32-bit limit from wrapping round to a small end.
  const uint8_t* end = picture + (length + 4ull < pictureSize ? length + 4ull : pictureSize);
  std::memcpy(dst, picture, kCodedPictureHeadBytes);
  const uint8_t* in = picture + kCodedPictureHeadBytes;
  size_t out = kCodedPictureHeadBytes;
  if (type != kPictureRepeat) {
    PartitionList list = PartitionListForType(type);
    bool textureAbsent = false;
    std::vector<uint8_t> body;
    for (int k = 0; k < list.count; ++k) {
      int id = list.ids[k];
      if (textureAbsent && IsTextureDataId(id)) continue;
      if (end - in < 2) return 0;
      int n = PartitionBytes(PartitionLengthField(in));
      // The room is checked against the expanded size before anything of this partition is
      // written.
      if (capacity - out < size_t(n) + 2) return 0;
      int used;
      if (PartitionIsRaw(in)) {
        if (end - in < n + 2) return 0;
        std::memcpy(dst + out + 2, in + 2, size_t(n));
        used = n + 2;
      } else {
        used = DecodeCodedPartition(in, end, dst + out + 2, nullptr, 0);
        if (used <= 0) return 0;
      }
      dst[out] = in[0];
      // Setting the top bit marks the partition raw and keeps its length value.
      dst[out + 1] = uint8_t(in[1] | 0x80);
      // Testing n first keeps an empty partition from being judged by a byte it does not have.
      if (id == kTextureHeaderId && (n == 0 || dst[out + 2] == 0)) textureAbsent = true;
      in += used;
      out += size_t(n) + 2;
    }
  }
  // The copied length described the coded picture; the new one leaves out its own 4 bytes.
  WriteLE32(dst, uint32_t(out - 4));
  return out;
}
