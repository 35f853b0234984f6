// Column error-diffusion requantiser: clears the low bits of every sample of
// 8x8 blocks (bordered-block layout, rows and columns 1..8) and carries the
// cleared bits down the column into the next sample, so each column keeps its
// average level. Odd columns (1, 3, 5, 7) lose E bits, even columns E + 1;
// E is the level L, or L - 1 for a block whose eight probe samples (the
// corners and four inner points) sum below RequantizeThresholds[L].
//
// The four blocks of a call are one column of blocks: the carries leaving row
// 8 of a block enter row 1 of the next, and they are kept for the next call
// in the process-wide RequantizeCarries (the MMX forms keep their own,
// RequantizeCarryVector). One thread at a time per carry set.
#pragma once

#include <cstdint>

namespace filters {

extern const int32_t RequantizeThresholds[3];  // 0, 448, 568
// The requantiser's carries, kept from call to call: process-wide.
struct RequantizeCarrySet {
  uint32_t RequantizeCarries[8] = {0, 1, 1, 0, 1, 1, 1, 0};
  uint8_t RequantizeCarryVector[8] = {0, 1, 1, 0, 1, 1, 1, 0};
};
extern RequantizeCarrySet RequantizeState;

inline constexpr auto& RequantizeCarries = RequantizeState.RequantizeCarries;  // per block column 1..8
inline constexpr auto& RequantizeCarryVector = RequantizeState.RequantizeCarryVector;  // the MMX forms' carries
// Both carry sets back to their start values 0, 1, 1, 0, 1, 1, 1, 0.
void ResetRequantizeCarries();

// Four blocks; the two words between are not read. L = level - 1, clamped to
// 0..2.
void RequantizeBlocks(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int unused1, int unused2,
                      int level);
// Four blocks by pointer, with L itself; an L outside 0..2 changes nothing.
void RequantizeBlockList(uint8_t* const blocks[4], int L);

// One block at L with the given carries (the step both carry sets follow).
void RequantizeBlockWith(uint8_t* block, int L, uint32_t carries[8]);
// The level a RequantizeBlocks call works at.
int RequantizeLevel(int level);
// E for a block at L: L - 1 for a dark block when L > 0, else L.
int RequantizeEffectiveLevel(const uint8_t* block, int L);

}  // namespace filters
