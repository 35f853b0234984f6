// The coded picture format as the writer knows it: picture types and the
// picture header, the table of picture sizes, the partition lists, and the
// coefficient tables (zigzag scan, quantiser tables, scale). Written from the
// format's description, for the writer only: nothing here is shared with the
// decoder, so that a decoder that misreads the format fails the writer's
// round trips instead of agreeing with itself.
#pragma once

#include <cstdint>
#include <vector>

namespace qvw::ref {

constexpr uint8_t kPictureMarker = 0xD7;
// Picture types (the header's type codes 0..3 stand for 1, 2, 5, 4).
constexpr int kIntraPicture = 1;
constexpr int kInterPicture = 2;
constexpr int kRepeatPicture = 4;
constexpr int kRegionPicture = 5;

// The 64 sizes a picture header can name, by index.
int SizeFromIndex(int index);
// The index of the smallest size that is a multiple of 16 and at least d,
// -1 when none.
int SizeIndex(int d);
// SizeFromIndex(SizeIndex(d)), or -1.
int PaddedSize(int d);

// Bytes 0..2 of a picture header; false when a dimension has no index. A
// width that is a table size but no multiple of 16 (1366, 1524, ...) is
// written by its own index.
bool WritePictureHeader(uint8_t out[3], int type, int width, int height, int flag);

// The partition ids of a picture type in stream order; a repeat picture has
// none.
const std::vector<int>& PartitionIds(int type);
constexpr int kTextureHeaderId = 1;
// Ids that follow the texture header and are absent when its first byte is 0.
bool IsTextureDataId(int id);

// Scan index -> raster position: the 8x8 zigzag that runs along the
// anti-diagonals, turning at the edges (0, 1, 8, 16, 9, 2, ...).
int ZigzagRaster(int scanIndex);
// Raster position -> scan index.
int ZigzagRank(int raster);

// Dequantisation sets.
constexpr int kLumaIntraSet = 0;
constexpr int kChromaIntraSet = 1;
constexpr int kInterSet = 2;
// The quantiser entry of a set, quantiser index (0..15) and raster position.
int QuantEntry(int set, int quantIndex, int raster);
// The scale of a quantiser index (deringing thresholds use it too).
int QuantScale(int quantIndex);
// The DC the forward transform gives a flat block of 128: the offset of a
// chroma intra block's DC.
constexpr int kFlatChromaDc = 1024;

}  // namespace qvw::ref
