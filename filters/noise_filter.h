// Adaptive noise filter of 8-bit planes: each 4x4 block is smoothed with a
// 3x3 kernel whose weights come from a table row chosen by the block's local
// variance, so flat areas are smoothed strongly and busy ones lightly or not
// at all. Beside it: the builder of the weight tables, the four process-wide
// table pairs (a luma and a chroma table each), the 4:2:0 picture driver,
// the macroblock drivers over the bordered-block filters (through
// PostFilterTable) and the pyramid drivers (filter, reduce to half size,
// filter again).
//
// Planes are rows of `width` samples, pitch = width. Widths and heights need
// not be multiples of 4: the last blocks and the last band are cut at the
// plane's edge. The line buffers are process-wide and sized from the plane.
// Not re-entrant: one thread at a time.
#pragma once

#include <cstdint>

#include "filters/filter_common.h"

namespace filters {

constexpr int kNoiseTableRows = 1000;
// The storage of one table: 1000 rows of four 32-bit words, 16000 bytes.
int NoiseTableBytes();

// A luma and a chroma table with their valid row counts (0: never built, or
// built from a strength below 0.01, which leaves every block unfiltered).
struct NoiseTablePair {
  SmoothingWeights luma[kNoiseTableRows];
  int lumaCount;
  SmoothingWeights chroma[kNoiseTableRows];
  int chromaCount;
};
// The noise filter's tables, process-wide: built from the strength a
// filter call asks for and kept for the next call with the same strength.
// Reached by their own names below.
struct NoiseTableSet {
  NoiseTablePair MacroblockNoiseTables;
  NoiseTablePair MacroblockNoiseTablesAlt;
  NoiseTablePair PlaneNoiseTables;
  NoiseTablePair PyramidNoiseTables;
};
extern NoiseTableSet NoiseFilterTables;

inline constexpr auto& MacroblockNoiseTables = NoiseFilterTables.MacroblockNoiseTables;  // FilterMacroblockNoise
inline constexpr auto& MacroblockNoiseTablesAlt = NoiseFilterTables.MacroblockNoiseTablesAlt;  // FilterMacroblockNoiseAlt
inline constexpr auto& PlaneNoiseTables = NoiseFilterTables.PlaneNoiseTables;  // FilterPictureNoise
inline constexpr auto& PyramidNoiseTables = NoiseFilterTables.PyramidNoiseTables;  // the pyramid drivers (strengths 200 and 75)
// Every pair back to count 0 and the line buffers released.
void ResetNoiseFilterState();

// Row i = (a 4096/h, b 4096/h, 2^25/h, 0) with a = ceil(8192 exp(-i/s') - 0.5),
// b = ceil(8192 exp(-2i/s') - 0.5), h = 4(a + b) + 8192, s' = 0.64 s, while
// 1020 (a + b) / h > 0.5 and below 1000 rows. Returns the row count; 0 and
// the table untouched for s below 0.01.
int BuildNoiseFilterTable(double strength, SmoothingWeights* table);
// Each builds its pair from the two strengths and returns the chroma count.
int InitMacroblockNoiseTables(int lumaStrength, int chromaStrength);
int InitMacroblockNoiseTablesAlt(int lumaStrength, int chromaStrength);
int InitPlaneNoiseTables(int lumaStrength, int chromaStrength);
int InitPyramidNoiseTables();

// In place: each 4x4 block whose variance index v = (24Q - S*S) / 576 over
// the block and the two middle samples of each neighbouring row and column
// is below count takes row v of the table; every value is computed from the
// unfiltered rows (the edges repeat).
void FilterPlaneNoise(uint8_t* plane, int rows, int width, const SmoothingWeights* table, int count);
// Y with PlaneNoiseTables' luma table, then U and V (rows/2 x width/2) with
// its chroma table.
void FilterPictureNoise(uint8_t* y, uint8_t* u, uint8_t* v, int width, int rows);
// Six bordered blocks (four luma, two chroma) through PostFilterTable slot 1
// (SmoothBlockWeighted, the parameter as the strength) with the macroblock
// pair, or slot 5 (DeringBlockWeighted, the parameter's low byte as the mask
// selector) with the alternative pair.
void FilterMacroblockNoise(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, uint8_t* block4,
                           uint8_t* block5, int param0, int param1, int param2, int param3, int param4, int param5);
void FilterMacroblockNoiseAlt(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, uint8_t* block4,
                              uint8_t* block5, int param0, int param1, int param2, int param3, int param4,
                              int param5);

// dst (rows/2 x width/2): the [1 2 1; 2 4 2; 1 2 1] sum of the 3x3 source
// samples centred on (2i+1, 2j+1), >> 4; for an even number of rows the last
// output row from the last two source rows alone (1 2 1 over 2 8 2). The
// right neighbour of the last column is the last column itself.
void DecimatePlane(const uint8_t* src, uint8_t* dst, int rows, int width);
// Interior samples become (4 (15c - D) - 3E) >> 5 limited to 16..243 (D the
// diagonal neighbours' sum, E the edge neighbours'), each from unfiltered
// neighbours; the outer rows and columns stay.
void SharpenPlane(uint8_t* plane, int rows, int width);
void FilterNoisePyramid(uint8_t* y, uint8_t* half, int width, int rows);
void DecimateAndFilterPlane(const uint8_t* src, uint8_t* half, int width, int rows);
void FilterNoisePyramidPicture(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* halfY, uint8_t* halfU, uint8_t* halfV,
                               int width, int rows);

// x + 0.5 truncated for x > 0, x - 0.5 truncated otherwise.
int RoundToNearestInt(float x);

}  // namespace filters
