// Block moves in 32-bit words, without any instruction-set extension: the
// bordered-window loader and the 8-wide copies. Nothing installs them.
#include <cstring>

#include "codec/x86/codec_forms.h"

namespace {
inline void CopyWord(uint8_t* d, const uint8_t* s) {
  uint32_t w;
  std::memcpy(&w, s, 4);
  std::memcpy(d, &w, 4);
}
template <int H>
void CopyRows(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r) {
    CopyWord(dst + r * dstPitch, src + r * srcPitch);
    CopyWord(dst + r * dstPitch + 4, src + r * srcPitch + 4);
  }
}
}  // namespace

void LoadBorderedBlockDwords(uint8_t* window, const uint8_t* src, int pitch) {
  const uint8_t* s = src - pitch - 1;
  for (int r = 0; r < 10; ++r, s += pitch) {
    CopyWord(window + 10 * r, s);
    CopyWord(window + 10 * r + 4, s + 4);
    std::memcpy(window + 10 * r + 8, s + 8, 2);
  }
}

void CopyBlock8x4Dwords(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyRows<4>(s, d, sp, dp); }
void CopyBlock8x8Dwords(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyRows<8>(s, d, sp, dp); }
