// What every auxiliary picture filter shares: the bordered block, the byte
// clamp through ClipTable and the rounding helpers.
//
// All filters live in the namespace `filters`: some of their names are also
// names of the codec's own kernels (DeringBlock).
//
// A bordered block is 100 bytes, 10 rows of 10 samples (row stride 10): the
// 8x8 block at rows and columns 1..8, the neighbouring blocks' samples in
// row 0, row 9, column 0 and column 9. Sample (r, c) is byte 10r + c.
#pragma once

#include <cmath>
#include <cstdint>

#include "codec/aux_filter_slots.h"  // SmoothingWeights
#include "picture/dispatch.h"        // ClipTable

namespace filters {

constexpr int kBorderedBytes = 100;

// v clamped to 0..255 through ClipTable. The table covers -512..639; values
// beyond it (from weights nobody builds) saturate before the look-up.
inline uint8_t ClipThroughTable(int64_t v) { return ClipTable[v < -512 ? -512 : (v > 639 ? 639 : int(v))]; }
inline uint8_t Clamp255(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Rounding half away from zero, as every floating-point step of the filters
// rounds.
inline int RoundHalfAway(double v) { return int(v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5)); }

}  // namespace filters
