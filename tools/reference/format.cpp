/*
 * Holds the format's constant tables and the lookups on them: picture sizes, scan order, partition
 * lists and quantiser entries, plus the writer of the three-byte picture header. The size and scan
 * tables are built on first use and not changed afterwards. The header stores sizes as table
 * indexes, so each dimension goes through the size search before any byte is written.
 */
#include "tools/reference/format.h"

#include <algorithm>

namespace qvw::ref {

namespace {

struct SizeTable {
  int value[64];
  SizeTable() {
    const int small[11] = {16, 24, 32, 48, 60, 64, 80, 88, 96, 104, 120};
    for (int i = 0; i < 11; ++i) value[i] = small[i];
    for (int k = 0; k <= 28; ++k) value[11 + k] = 128 + 16 * k;  // 128 .. 576
    // The large sizes, in the table's own order (not sorted at its end).
    const int large[24] = {600,  640,  704,  720,  768,  800,  960,  1024, 1088, 1152, 1200, 1280,
                           1440, 1536, 1600, 1920, 1366, 1524, 2048, 2704, 2540, 3840, 4096, 4520};
    for (int i = 0; i < 24; ++i) value[40 + i] = large[i];
  }
};

const SizeTable& Sizes() {
  static const SizeTable table;
  return table;
}

// The scan starts at raster positions 0, 1, 8, 16, 9, 2. rank is the inverse of raster, so
// rank[16] is 3.
struct Zigzag {
  int raster[64];
  int rank[64];
  Zigzag() {
    // Anti-diagonal d holds the positions with row + column = d; the scan
    // runs down-left along the odd ones and up-right along the even ones.
    int scan = 0;
    for (int d = 0; d < 15; ++d) {
      const int first = std::max(0, d - 7), last = std::min(d, 7);
      for (int k = first; k <= last; ++k) {
        const int row = d % 2 == 1 ? k : d - k;
        raster[scan++] = row * 8 + (d - row);
      }
    }
    for (int i = 0; i < 64; ++i) rank[raster[i]] = i;
  }
};

const Zigzag& Scan() {
  static const Zigzag zigzag;
  return zigzag;
}

// The matrices of the quantiser tables, raster order.
constexpr int kIntraMatrix[64] = {16, 14, 11, 11, 12, 16,  24,  41,  14, 12, 11, 11, 12, 14,  20,  34,
                                  11, 11, 11, 12, 13, 16,  24,  40,  11, 11, 12, 13, 16, 21,  31,  53,
                                  12, 12, 13, 16, 20, 29,  45,  78,  16, 14, 16, 21, 29, 44,  71,  121,
                                  24, 20, 24, 31, 45, 71,  116, 197, 41, 34, 40, 53, 78, 121, 197, 330};
constexpr int kIndexZeroMatrix[64] = {8,  8,  9,  10, 11, 12, 13, 16, 8,  9,  10, 11, 12, 13, 16, 16,
                                      9,  10, 11, 12, 13, 16, 16, 16, 10, 11, 12, 13, 16, 16, 16, 16,
                                      11, 12, 13, 16, 16, 16, 16, 16, 12, 13, 16, 16, 16, 16, 16, 32,
                                      13, 16, 16, 16, 16, 16, 32, 48, 16, 16, 16, 16, 16, 32, 48, 48};
constexpr int kScale[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

int FlatMatrix(int raster) { return raster == 0 ? 8 : 16; }

}  // namespace

int SizeFromIndex(int index) { return index >= 0 && index < 64 ? Sizes().value[index] : -1; }

// Finds the smallest table size that is a multiple of 16 and not below d, or -1 above 4096. 1080
// gives index 48 (1088), and 600 gives 640 although 600 is in the table. The search cannot stop at
// the first fit because the large sizes are not sorted.
int SizeIndex(int d) {
  int best = -1, smallest = 999999;
  for (int i = 0; i < 64; ++i) {
    const int v = Sizes().value[i];
    if (v < d || v % 16 != 0 || v - d >= smallest) continue;
    best = i;
    smallest = v - d;
    if (smallest == 0) break;
  }
  return best;
}

int PaddedSize(int d) {
  const int i = SizeIndex(d);
  return i < 0 ? -1 : SizeFromIndex(i);
}

bool WritePictureHeader(uint8_t out[3], int type, int width, int height, int flag) {
  int w = -1;
  // Only a width may use an entry that is no multiple of 16, such as 1366 at index 56. Heights,
  // and widths without an exact entry, round up.
  if (width % 16 != 0)
    for (int i = 0; i < 64 && w < 0; ++i)
      if (Sizes().value[i] == width) w = i;
  if (w < 0) w = SizeIndex(width);
  const int h = SizeIndex(height);
  if (w < 0 || h < 0) return false;
  const int code = type == kInterPicture ? 1 : type == kRegionPicture ? 2 : type == kRepeatPicture ? 3 : 0;
  // The type takes bits 14 and 15, the width index bits 8 to 13, the height index bits 2 to 7 and
  // the flag bit 1. An inter picture of 96 x 128 with flag 0 has indexes 8 and 11 and gives
  // 0x482C, stored low byte first.
  const unsigned word = unsigned(code) << 14 | unsigned(w) << 8 | unsigned(h) << 2 | unsigned(flag & 1) << 1;
  out[0] = kPictureMarker;
  out[1] = uint8_t(word);
  out[2] = uint8_t(word >> 8);
  return true;
}

// Inter pictures put the vector partitions before the texture and add 2 and 3, the pattern bytes
// and intra bins; region pictures lead the same list with 62. Other types get an empty list.
const std::vector<int>& PartitionIds(int type) {
  static const std::vector<int> intra = {1, 4, 5, 58, 7, 8, 9};
  static const std::vector<int> inter = {16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
  static const std::vector<int> region = {62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
  static const std::vector<int> none;
  switch (type) {
    case kIntraPicture: return intra;
    case kInterPicture: return inter;
    case kRegionPicture: return region;
    default: return none;
  }
}

// Id 1 is in every non-empty list but does not count as texture data, and neither do 62 and the
// vector ids.
bool IsTextureDataId(int id) {
  switch (id) {
    case 2: case 3: case 4: case 5: case 58: case 7: case 8: case 9: return true;
    default: return false;
  }
}

int ZigzagRaster(int scanIndex) { return Scan().raster[scanIndex & 63]; }
int ZigzagRank(int raster) { return Scan().rank[raster & 63]; }

int QuantScale(int quantIndex) { return kScale[quantIndex & 15]; }

// c is a raster position and must be 0 to 63, as it is not masked like q. Any set other than the
// two intra ones follows the last three branches: at q = 5 its DC entry is 24 * 8 = 192 and the
// others are 24 * 16 = 384.
int QuantEntry(int set, int q, int c) {
  q &= 15;
  int a = kScale[q], m;
  if (set == kLumaIntraSet) {
    m = q == 0 ? kIndexZeroMatrix[c] : kIntraMatrix[c];
  } else if (set == kChromaIntraSet) {
    m = kIntraMatrix[c];
  } else if (q == 0) {
    m = kIndexZeroMatrix[c];
  } else if (q == 14) {
    m = kIntraMatrix[c];
  } else {
    m = FlatMatrix(c);
  }
  // With these tables the product runs from 32 to 128 * 330 = 42240, so the floor of 2 has no
  // effect and the result can exceed a signed 16-bit value.
  return std::max(2, a * m);
}

}  // namespace qvw::ref
