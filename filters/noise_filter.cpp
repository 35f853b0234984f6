/*
 * Smooths planes block by block with weights looked up by local variance, and builds the tables
 * that hold those weights. An Init call fills a table pair and its row counts; the drivers then
 * pass a table with its count to the plane filter or to the bordered-block routines, and a count
 * of 0 turns the filtering off. The plane filter works in place by reading from a small ring of
 * saved rows. The pyramid drivers chain it with halving and, for luma, sharpening. Tables, ring
 * and sharpening rows are shared by all callers, and nothing locks them.
 */
#include "filters/noise_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "filters/dering.h"

namespace filters {

NoiseTableSet NoiseFilterTables;

namespace {

// The line ring of FilterPlaneNoise: picture row y in line (y + 1) mod 6,
// each line the row with its first and last sample repeated outside it.
std::vector<uint8_t> lineRing[6];
// SharpenPlane's two result rows.
std::vector<uint8_t> sharpenRows[2];

// Lines grow but do not shrink, so one may be longer than the current plane needs; callers must go
// by the width, not by size(). On false they leave the plane untouched.
bool SizeLines(std::vector<uint8_t>* lines, int n, size_t bytes) {
  try {
    for (int i = 0; i < n; ++i)
      if (lines[i].size() < bytes) lines[i].resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int InitPair(NoiseTablePair& pair, double luma, double chroma) {
  pair.lumaCount = BuildNoiseFilterTable(luma, pair.luma);
  pair.chromaCount = BuildNoiseFilterTable(chroma, pair.chroma);
  return pair.chromaCount;
}

}  // namespace

int NoiseTableBytes() { return int(sizeof(SmoothingWeights)) * kNoiseTableRows; }

void ResetNoiseFilterState() {
  for (NoiseTablePair* p : {&MacroblockNoiseTables, &MacroblockNoiseTablesAlt, &PlaneNoiseTables, &PyramidNoiseTables})
    p->lumaCount = p->chromaCount = 0;
  for (auto& line : lineRing) std::vector<uint8_t>().swap(line);
  for (auto& row : sharpenRows) std::vector<uint8_t>().swap(row);
}

int RoundToNearestInt(float x) { return x > 0 ? int(x + 0.5f) : int(x - 0.5f); }

int BuildNoiseFilterTable(double strength, SmoothingWeights* table) {
  // Written as a negation so that a NaN strength is turned away too.
  if (!(strength >= 0.01)) return 0;
  std::memset(static_cast<void*>(table), 0, sizeof(SmoothingWeights) * kNoiseTableRows);
  const double s = 0.64 * strength;
  int i = 0;
  for (; i < kNoiseTableRows; ++i) {
    // a weights the four edge neighbours and b, which falls twice as fast, the four diagonal ones;
    // ceil(x - 0.5) rounds to nearest. At i = 0 both are 8192 and h is 73728, so the row is 455,
    // 455, 455: a plain average of nine samples.
    const int64_t a = int64_t(std::ceil(8192.0 * std::exp(-i / s) - 0.5));
    const int64_t b = int64_t(std::ceil(8192.0 * std::exp(-2.0 * i / s) - 0.5));
    const int64_t h = 4 * (a + b) + 8192;
    // 4(a + b) / h is the neighbours' share of the result, and times 255 it is the furthest they
    // can move a pixel. At half a level or less the row would have no effect, so the table ends.
    // This happens once a + b is down to 4; strength 1 gives 5 rows.
    if (!(1020.0 * double(a + b) / double(h) > 0.5)) break;
    // 2^25 is 8192 * 4096, so the nine weights add up to 4096 less what truncation drops, and a
    // flat area cannot get brighter.
    table[i] = {int32_t(a * 4096 / h), int32_t(b * 4096 / h), int32_t((int64_t(1) << 25) / h), 0};
  }
  return i;
}

int InitMacroblockNoiseTables(int lumaStrength, int chromaStrength) {
  return InitPair(MacroblockNoiseTables, lumaStrength, chromaStrength);
}
int InitMacroblockNoiseTablesAlt(int lumaStrength, int chromaStrength) {
  return InitPair(MacroblockNoiseTablesAlt, lumaStrength, chromaStrength);
}
int InitPlaneNoiseTables(int lumaStrength, int chromaStrength) {
  return InitPair(PlaneNoiseTables, lumaStrength, chromaStrength);
}
// The pyramid drivers do not build these tables themselves; until this has run their counts are 0
// and no noise is filtered.
int InitPyramidNoiseTables() { return InitPair(PyramidNoiseTables, 200, 75); }

void FilterPlaneNoise(uint8_t* plane, int rows, int width, const SmoothingWeights* table, int count) {
  if (plane == nullptr || rows < 3 || width < 1 || count <= 0) return;
  if (!SizeLines(lineRing, 6, size_t(width) + 2)) return;
  // A band of four rows needs the row above and the row below as well, six in all, which is the
  // ring's size. Moving on by four rows overwrites four lines and keeps the two that the next band
  // shares.
  auto lineOf = [](int y) { return (y + 1) % 6; };
  auto fill = [&](int y) {
    const uint8_t* row = plane + size_t(std::min(y, rows - 1)) * size_t(width);
    uint8_t* line = lineRing[lineOf(y)].data();
    line[0] = row[0];
    std::memcpy(line + 1, row, size_t(width));
    line[width + 1] = row[width - 1];
  };
  // Row -1 (line 0) repeats row 0.
  {
    uint8_t* line = lineRing[0].data();
    line[0] = plane[0];
    std::memcpy(line + 1, plane, size_t(width));
    line[width + 1] = plane[width - 1];
  }
  fill(0);
  // Sample (y, x) of the unfiltered picture, y from -1, x from -1 to width
  // (further columns repeat the edge too).
  auto at = [&](int y, int x) -> int { return lineRing[lineOf(y)][size_t(Clamp(x, -1, width) + 1)]; };
  for (int y0 = 0; y0 < rows - 2; y0 += 4) {
    // Must come before the band is written: these rows are still unfiltered in the plane, and row
    // y0 was saved by the previous band or by fill(0). Past the bottom, fill repeats the last row.
    for (int y = y0 + 1; y <= y0 + 4; ++y) fill(y);
    for (int x0 = 0; x0 < width; x0 += 4) {
      int s = 0, q = 0;
      auto take = [&](int y, int first, int last) {
        for (int x = first; x <= last; ++x) {
          const int v = at(y, x);
          s += v;
          q += v * v;
        }
      };
      // The block with its corners' outside neighbours left out: 2 + 4 + 6 + 6 + 4 + 2 = 24
      // samples.
      take(y0 - 1, x0 + 1, x0 + 2);
      take(y0, x0, x0 + 3);
      take(y0 + 1, x0 - 1, x0 + 4);
      take(y0 + 2, x0 - 1, x0 + 4);
      take(y0 + 3, x0, x0 + 3);
      take(y0 + 4, x0 + 1, x0 + 2);
      // 576 is 24 * 24, which makes v the variance rounded down. Twelve zeros and twelve 10s give
      // s = 120 and q = 1200, so (28800 - 14400) / 576 = 25. The largest product, 24 * 24 * 255 *
      // 255, fits an int.
      const int v = (24 * q - s * s) / 576;
      if (v >= count) continue;
      const SmoothingWeights& w = table[v];
      for (int y = y0; y < std::min(y0 + 4, rows); ++y)
        for (int x = x0; x < std::min(x0 + 4, width); ++x) {
          const int64_t sides = at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1);
          const int64_t corners = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1);
          plane[size_t(y) * size_t(width) + size_t(x)] =
              Clamp255((int64_t(w.centre) * at(y, x) + int64_t(w.edge) * sides + int64_t(w.diagonal) * corners +
                        2048) >> 12);
        }
    }
  }
}

void FilterPictureNoise(uint8_t* y, uint8_t* u, uint8_t* v, int width, int rows) {
  const NoiseTablePair& t = PlaneNoiseTables;
  // The plane functions take rows before width, the reverse of this function's own parameters.
  FilterPlaneNoise(y, rows, width, t.luma, t.lumaCount);
  FilterPlaneNoise(u, rows / 2, width / 2, t.chroma, t.chromaCount);
  FilterPlaneNoise(v, rows / 2, width / 2, t.chroma, t.chromaCount);
}

namespace {
template <class Filter>
void OverSixBlocks(uint8_t* const blocks[6], const int params[6], const NoiseTablePair& pair, Filter filter) {
  for (int i = 0; i < 6; ++i)
    filter(blocks[i], i < 4 ? pair.luma : pair.chroma, i < 4 ? pair.lumaCount : pair.chromaCount, params[i]);
}
}  // namespace

void FilterMacroblockNoise(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, uint8_t* block4,
                           uint8_t* block5, int param0, int param1, int param2, int param3, int param4, int param5) {
  uint8_t* const blocks[6] = {block0, block1, block2, block3, block4, block5};
  const int params[6] = {param0, param1, param2, param3, param4, param5};
  WeightedBlockFilterFn smooth = PostFilterAt<kPostSmoothBlockWeighted>();
  // An empty slot falls back to the plain routine, so this also works before InstallAuxFilters has
  // run.
  if (smooth == nullptr) smooth = &SmoothBlockWeighted;
  OverSixBlocks(blocks, params, MacroblockNoiseTables, smooth);
}

void FilterMacroblockNoiseAlt(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, uint8_t* block4,
                              uint8_t* block5, int param0, int param1, int param2, int param3, int param4,
                              int param5) {
  uint8_t* const blocks[6] = {block0, block1, block2, block3, block4, block5};
  const int params[6] = {param0 & 0xFF, param1 & 0xFF, param2 & 0xFF, param3 & 0xFF, param4 & 0xFF, param5 & 0xFF};
  WeightedBlockFilterFn dering = PostFilterAt<kPostDeringBlockWeighted>();
  if (dering == nullptr) dering = &DeringBlockWeighted;
  OverSixBlocks(blocks, params, MacroblockNoiseTablesAlt, dering);
}

void DecimatePlane(const uint8_t* src, uint8_t* dst, int rows, int width) {
  if (rows < 2 || width < 2) return;
  const int outWidth = width / 2;
  auto s = [&](int y, int x) -> int { return src[size_t(y) * size_t(width) + size_t(std::min(x, width - 1))]; };
  // Counts the output rows that have three source rows: 3 for both 7 and 8 rows. With 8, the
  // fourth output row is made below.
  const int fullRows = (rows - 1) / 2;
  for (int i = 0; i < fullRows; ++i)
    for (int j = 0; j < outWidth; ++j) {
      int sum = 0;
      for (int dy = 0; dy < 3; ++dy) {
        const int wy = dy == 1 ? 2 : 1;
        sum += wy * (s(2 * i + dy, 2 * j) + 2 * s(2 * i + dy, 2 * j + 1) + s(2 * i + dy, 2 * j + 2));
      }
      dst[size_t(i) * size_t(outWidth) + size_t(j)] = uint8_t(sum >> 4);
    }
  // An even number of rows ends with one output row from its last two rows;
  // an odd number has no row left for it.
  if (rows % 2 != 0) return;
  const int r = rows - 2;
  for (int j = 0; j < outWidth; ++j) {
    const int sum = s(r, 2 * j) + 2 * s(r, 2 * j + 1) + s(r, 2 * j + 2) +
                    2 * (s(r + 1, 2 * j) + 4 * s(r + 1, 2 * j + 1) + s(r + 1, 2 * j + 2));
    dst[size_t(fullRows) * size_t(outWidth) + size_t(j)] = uint8_t(sum >> 4);
  }
}

void SharpenPlane(uint8_t* plane, int rows, int width) {
  if (plane == nullptr || rows < 3 || width < 3) return;
  const size_t inner = size_t(width) - 2;
  if (!SizeLines(sharpenRows, 2, inner)) return;
  // Row y + 1 still reads row y as its upper neighbour, so a result is held until the following
  // row is computed. Two buffers, picked by the row's lowest bit, are enough.
  auto writeBack = [&](int y) {
    std::memcpy(plane + size_t(y) * size_t(width) + 1, sharpenRows[y & 1].data(), inner);
  };
  for (int y = 1; y <= rows - 2; ++y) {
    const uint8_t* up = plane + size_t(y - 1) * size_t(width);
    const uint8_t* row = up + width;
    const uint8_t* down = row + width;
    uint8_t* out = sharpenRows[y & 1].data();
    for (int x = 1; x <= width - 2; ++x) {
      const int d = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
      const int e = up[x] + down[x] + row[x - 1] + row[x + 1];
      // The weights 60 - 4 * 4 - 4 * 3 add up to 32, so a flat 100 gives 3200 >> 5 = 100; a flat
      // 250 is cut to 243.
      out[x - 1] = uint8_t(Clamp((4 * (15 * row[x] - d) - 3 * e) >> 5, 16, 243));
    }
    if (y > 1) writeBack(y - 1);
  }
  // The loop writes each row one step late, which leaves the last one for here.
  writeBack(rows - 2);
}

void FilterNoisePyramid(uint8_t* y, uint8_t* half, int width, int rows) {
  const NoiseTablePair& t = PyramidNoiseTables;
  FilterPlaneNoise(y, rows, width, t.luma, t.lumaCount);
  // Reduces the luma just filtered in place, so the half-size plane starts from the smoothed
  // picture.
  DecimatePlane(y, half, rows, width);
  SharpenPlane(half, rows / 2, width / 2);
  FilterPlaneNoise(half, rows / 2, width / 2, t.chroma, t.chromaCount);
}

void DecimateAndFilterPlane(const uint8_t* src, uint8_t* half, int width, int rows) {
  const NoiseTablePair& t = PyramidNoiseTables;
  DecimatePlane(src, half, rows, width);
  FilterPlaneNoise(half, rows / 2, width / 2, t.chroma, t.chromaCount);
}

void FilterNoisePyramidPicture(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* halfY, uint8_t* halfU, uint8_t* halfV,
                               int width, int rows) {
  const NoiseTablePair& t = PyramidNoiseTables;
  FilterNoisePyramid(y, halfY, width, rows);
  // The chroma planes are only read here; their filtered result goes to the half-size planes
  // alone, and without sharpening.
  for (auto [plane, half] : {std::pair{u, halfU}, std::pair{v, halfV}}) {
    DecimatePlane(plane, half, rows / 2, width / 2);
    FilterPlaneNoise(half, rows / 4, width / 4, t.chroma, t.chromaCount);
  }
}

}  // namespace filters
