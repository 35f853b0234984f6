// MMX requantiser: the eight columns of a row at once with saturating byte
// addition, keep and carry masks per level, carries in RequantizeCarryVector.
#include "filters/requantize.h"
#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/lanes.h"

namespace filters {

using namespace lanes;

void MMX_RequantizeBlock(uint8_t* block, int L) {
  if (L < 0 || L > 2) return;
  const int e = RequantizeEffectiveLevel(block, L);
  const char odd = char(0xFF << e), even = char(0xFF << (e + 1));
  const __m64 keep = _mm_set_pi8(even, odd, even, odd, even, odd, even, odd);
  __m64 carry = Load8(RequantizeCarryVector);
  for (int r = 1; r <= 8; ++r) {
    uint8_t* row = block + 10 * r + 1;
    const __m64 v = _mm_adds_pu8(Load8(row), carry);
    Store8(row, _mm_and_si64(v, keep));
    carry = _mm_andnot_si64(keep, v);
  }
  Store8(RequantizeCarryVector, carry);
  _mm_empty();
}

void MMX_RequantizeBlocks(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int, int, int level) {
  const int L = RequantizeLevel(level);
  for (uint8_t* b : {block0, block1, block2, block3}) MMX_RequantizeBlock(b, L);
}

}  // namespace filters
