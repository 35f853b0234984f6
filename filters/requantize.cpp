/*
 * Clears the low bits of 8x8 blocks and hands what it cleared down each column as a carry. A call
 * turns its level into L and works through its four blocks in order; each block picks E from its
 * own samples and leaves the process-wide carries changed, so the order of blocks and of calls
 * affects the output.
 */
#include "filters/requantize.h"

#include <algorithm>

namespace filters {

const int32_t RequantizeThresholds[3] = {0, 448, 568};
namespace {
constexpr uint8_t kStartCarries[8] = {0, 1, 1, 0, 1, 1, 1, 0};
constexpr int kProbes[8] = {11, 18, 33, 36, 63, 66, 81, 88};
}  // namespace

RequantizeCarrySet RequantizeState;

void ResetRequantizeCarries() {
  std::copy(kStartCarries, kStartCarries + 8, RequantizeCarries);
  std::copy(kStartCarries, kStartCarries + 8, RequantizeCarryVector);
}

int RequantizeLevel(int level) { return level <= 1 ? 0 : std::min(level - 1, 2); }

int RequantizeEffectiveLevel(const uint8_t* block, int L) {
  if (L <= 0) return L;
  int probes = 0;
  for (int at : kProbes) probes += block[at];
  return probes < RequantizeThresholds[L] ? L - 1 : L;
}

void RequantizeBlockWith(uint8_t* block, int L, uint32_t carries[8]) {
  const int e = RequantizeEffectiveLevel(block, L);
  uint32_t keep[8];
  for (int c = 0; c < 8; ++c) keep[c] = (0xFFu << (e + (c & 1))) & 0xFFu;  // column c + 1: odd columns first
  for (int r = 1; r <= 8; ++r)
    for (int c = 0; c < 8; ++c) {
      uint8_t& p = block[10 * r + 1 + c];
      // With E = 2 an even column has the mask 0xF8: sample 13 and carry 6 make 19, so 16 is
      // stored and 3 carried. What exceeds 255 is lost.
      const uint32_t v = std::min<uint32_t>(p + carries[c], 255);
      p = uint8_t(v & keep[c]);
      carries[c] = v & ~keep[c];
    }
}

void RequantizeBlockList(uint8_t* const blocks[4], int L) {
  if (L < 0 || L > 2) return;
  for (int i = 0; i < 4; ++i) RequantizeBlockWith(blocks[i], L, RequantizeCarries);
}

void RequantizeBlocks(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int, int, int level) {
  uint8_t* const blocks[4] = {block0, block1, block2, block3};
  RequantizeBlockList(blocks, RequantizeLevel(level));
}

}  // namespace filters
