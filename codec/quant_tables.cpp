/*
 * Fills the shared Quant tables from a stored scan order, a scale for each quantiser index and two
 * 8x8 base matrices. BuildQuantTables multiplies scale by matrix for the three table sets and then
 * derives the reciprocals, which divide by the finished entries and so must come after them. A
 * static object runs the build during start-up, and a later call passes over the same cells again
 * through Keep, which stores a value where it differs.
 */
#include "codec/quant_tables.h"

#include <algorithm>

QuantTableSet Quant;

const uint8_t kZigzagIndexOfRaster[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

const int kQuantScale[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

const int16_t kIntraBaseMatrix[64] = {
    16, 14, 11, 11, 12, 16, 24,  41,  14, 12, 11, 11, 12, 14, 20,  34,  11, 11, 11, 12, 13, 16,
    24, 40, 11, 11, 12, 13, 16,  21,  31, 53, 12, 12, 13, 16, 20,  29,  45, 78, 16, 14, 16, 21,
    29, 44, 71, 121, 24, 20, 24, 31, 45, 71, 116, 197, 41, 34, 40, 53, 78, 121, 197, 330};

const int16_t kIndexZeroMatrix[64] = {
    8,  8,  9,  10, 11, 12, 13, 16, 8,  9,  10, 11, 12, 13, 16, 16, 9,  10, 11, 12, 13, 16,
    16, 16, 10, 11, 12, 13, 16, 16, 16, 16, 11, 12, 13, 16, 16, 16, 16, 16, 12, 13, 16, 16,
    16, 16, 16, 32, 13, 16, 16, 16, 16, 16, 32, 48, 16, 16, 16, 16, 16, 32, 48, 48};

namespace {
int16_t FlatMatrixAt(int c) { return c == 0 ? 8 : 16; }
// The floor of 2 would keep the reciprocal's divisor above zero; with these matrices the smallest
// product is 4 x 8 = 32, so it does not act.
uint16_t Entry(int a, int m) { return uint16_t(std::max(2, a * m)); }
}  // namespace

// Built before main and again at every kernel set-up with the same
// contents: a rebuild finds every entry right and writes nothing, so threads
// that dequantise meanwhile never see a write.
namespace {
template <class T>
void Keep(T& cell, T value) {
  if (cell != value) cell = value;
}
}  // namespace

void BuildQuantTables() {
  // Inverts the stored table: raster position 8 has scan index 2, so ZigzagScan[2] becomes 8.
  for (int r = 0; r < 64; ++r) Keep(ZigzagScan[kZigzagIndexOfRaster[r]], uint8_t(r));
  for (int q = 0; q < kQuantIndexes; ++q) {
    for (int c = 0; c < 64; ++c) {
      Keep(QuantTables[0][q][c], q == 0 ? Entry(4, kIndexZeroMatrix[c]) : Entry(kQuantScale[q], kIntraBaseMatrix[c]));
      Keep(QuantTables[1][q][c], Entry(kQuantScale[q], kIntraBaseMatrix[c]));
      uint16_t inter;
      // The literals 4, 64 and 128 equal kQuantScale at 0, 14 and 15, so the cases differ in the
      // matrix alone. Position 1 gets 57 x 16 = 912 at index 13 but 64 x 14 = 896 at index 14.
      if (q == 0) inter = Entry(4, kIndexZeroMatrix[c]);
      else if (q == 14) inter = Entry(64, kIntraBaseMatrix[c]);
      else if (q == 15) inter = Entry(128, FlatMatrixAt(c));
      else inter = Entry(kQuantScale[q], FlatMatrixAt(c));
      Keep(QuantTables[2][q][c], inter);
    }
  }
  // The reciprocal forms (for an encoder's quantisation; decoding reads none).
  for (int set = 0; set < kQuantSets; ++set)
    for (int q = 0; q < kQuantIndexes; ++q)
      for (int c = 0; c < 64; ++c) Keep(QuantReciprocals[set][q][c], 65536 / int32_t(QuantTables[set][q][c]));
  for (int i = 0; i < 64; ++i) {
    Keep(IndexReciprocals[i][0], int32_t(i));
    Keep(IndexReciprocals[i][1], 65536 / (i == 0 ? 1 : i));
  }
}

namespace {
// The constructor reads constant-initialised arrays, so it depends on no other static object's
// constructor.
struct QuantTablesAtStart {
  QuantTablesAtStart() { BuildQuantTables(); }
} quantTablesAtStart;
}  // namespace
