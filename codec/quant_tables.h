// Dequantisation tables shared by every context, built by the kernel set-up.
#pragma once

#include <cstdint>

constexpr int kQuantSets = 3;  // 0 luma intra, 1 chroma intra, 2 inter
constexpr int kQuantIndexes = 16;
// Built once by the kernel set-up and read by every context: process-wide.
// Reached by their own names below.
struct QuantTableSet {
  uint16_t QuantTables[kQuantSets][kQuantIndexes][64];
  int32_t QuantReciprocals[kQuantSets][kQuantIndexes][64];
  int32_t IndexReciprocals[64][2];
  uint8_t ZigzagScan[64];
};
extern QuantTableSet Quant;

// QuantTables[set][quantIndex][raster position]; unsigned, so the largest
// entry (128 x 330) keeps its value.
inline constexpr auto& QuantTables = Quant.QuantTables;
// 65536 / entry of every QuantTables entry, and the pairs (i, 65536 / i) for
// i = 0..63 (i = 0 taken as 1): built with the tables for an encoder's use;
// decoding reads neither.
inline constexpr auto& QuantReciprocals = Quant.QuantReciprocals;
inline constexpr auto& IndexReciprocals = Quant.IndexReciprocals;
// Scan index -> raster position (conventional 8x8 zigzag).
inline constexpr auto& ZigzagScan = Quant.ZigzagScan;
// Raster position -> scan index (the stored form ZigzagScan is built from).
extern const uint8_t kZigzagIndexOfRaster[64];
extern const int kQuantScale[16];
extern const int16_t kIntraBaseMatrix[64];
extern const int16_t kIndexZeroMatrix[64];
void BuildQuantTables();
