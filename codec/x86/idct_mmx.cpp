// MMX forms of the 8x8 transforms (InverseTransformTable). The slot forms
// clear the MMX state before they return; the in-place cores leave that to
// their caller.
#include "codec/x86/idct_mmx_impl.h"
#include "codec/x86/codec_forms.h"

void InverseDct8x8Mmx(int16_t* block) { InverseInPlace(block, 8); }
void InverseDct8x8FourRowsMmx(int16_t* block) { InverseInPlace(block, 4); }
void ForwardDct8x8Mmx(int16_t* block) { ForwardInPlace(block); }

void WeightCoefficientsMmx(const int16_t* coef, int16_t* out) {
  Weight(coef, out, false);
  _mm_empty();
}
void WeightLowFrequencyMmx(const int16_t* coef, int16_t* out) {
  Weight(coef, out, true);
  _mm_empty();
}

void WeightedInverseDctMmx(const int16_t* coef, int16_t* out) {
  Weight(coef, out, false);
  InverseDct8x8Mmx(out);
  _mm_empty();
}
void WeightedInverseDctLowMmx(const int16_t* coef, int16_t* out) {
  Weight(coef, out, true);
  InverseDct8x8FourRowsMmx(out);
  _mm_empty();
}
// The block copy of KernelTable slot 35, then the core in place.
void InverseDctMmx(const int16_t* coef, int16_t* out) {
  if (out != coef) KernelAt<kSlotCopyCoefficientBlock>()(out, coef);
  InverseDct8x8Mmx(out);
  _mm_empty();
}
void ForwardDctMmx(const int16_t* in, int16_t* out) {
  if (out != in) std::memcpy(out, in, 128);
  ForwardDct8x8Mmx(out);
  _mm_empty();
}

void StoreClampedBlockMmx(const int16_t* block, uint8_t* dst, int pitch) {
  for (int r = 0; r < 8; ++r) {
    const __m64 v = _mm_packs_pu16(LoadWords(block + 8 * r), LoadWords(block + 8 * r + 4));
    std::memcpy(dst + r * pitch, &v, 8);
  }
  _mm_empty();
}
