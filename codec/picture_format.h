// Coded picture layout: 32-bit length, 3-byte picture header, partitions.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kPictureMarker = 0xD7;
constexpr int kPictureHeaderBytes = 3;
constexpr int kCodedPictureHeadBytes = 7;  // length field + picture header

// Picture types as the context stores them.
constexpr int kPictureIntra = 1;
constexpr int kPictureInter = 2;
constexpr int kPictureRepeat = 4;
constexpr int kPictureInterRegion = 5;

extern const int PictureSizeTable[64];

// Returns 3, or 0 when the first byte is not the marker (outs untouched).
int ParsePictureHeader(const uint8_t* header, int* type, int* width, int* height, int* flag);
// Returns 3, or 0 when width or height has no table index.
int WritePictureHeader(uint8_t* dst, int type, int width, int height, int flag);
int PictureSizeIndex(int dimension);
int PaddedPictureSize(int dimension);
int PictureSizeFromIndex(int index);
uint32_t CodedPictureLength(const uint8_t* codedPicture);
inline int PartitionBytes(int lengthField) { return 2 * lengthField; }
inline int PartitionLengthField(const uint8_t* header) { return (header[0] | header[1] << 8) & 0x7FFF; }
inline bool PartitionIsRaw(const uint8_t* header) { return (header[1] & 0x80) != 0; }

// The partition ids of a picture type in stream order (repeat pictures: {0}).
struct PartitionList {
  const uint8_t* ids;
  int count;
};
PartitionList PartitionListForType(int type);
// True for the ids that follow the texture header (id 1) in the list and are
// absent when its first byte is 0.
bool IsTextureDataId(int id);
constexpr int kTextureHeaderId = 1;

// Turns every coded partition of a picture into a raw one with the same
// length value. Reads at most pictureSize bytes, writes at most capacity.
// Returns the size of the written picture, or 0 for a wrong marker, a length
// value of 15, type 5, damaged data or too little room.
size_t ExpandCodedPartitions(const uint8_t* picture, size_t pictureSize, uint8_t* dst, size_t capacity);
// The same expansion into the context's scratch block, with the context's
// model mode and model slots (512 bytes per partition id). Returns the block,
// or null for a wrong marker, damaged data or a picture that does not fit.
struct CodecContext;
uint8_t* ExpandPictureWithContext(CodecContext* context, const uint8_t* picture, size_t pictureSize);
