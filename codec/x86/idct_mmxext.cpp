// MMXEXT forms of the 8x8 transforms: the MMX arithmetic with word shuffles
// (pshufw). The slot forms clear the MMX state before they return.
#define QV_IDCT_MMXEXT 1
#include "codec/x86/idct_mmx_impl.h"
#include "codec/x86/codec_forms.h"

void InverseDct8x8MmxExt(int16_t* block) { InverseInPlace(block, 8); }
void InverseDct8x8FourRowsMmxExt(int16_t* block) { InverseInPlace(block, 4); }
void ForwardDct8x8MmxExt(int16_t* block) { ForwardInPlace(block); }

void WeightedInverseDctMmxExt(const int16_t* coef, int16_t* out) {
  Weight(coef, out, false);
  InverseDct8x8MmxExt(out);
  _mm_empty();
}
void WeightedInverseDctLowMmxExt(const int16_t* coef, int16_t* out) {
  Weight(coef, out, true);
  InverseDct8x8FourRowsMmxExt(out);
  _mm_empty();
}
void InverseDctMmxExt(const int16_t* coef, int16_t* out) {
  if (out != coef) KernelAt<kSlotCopyCoefficientBlock>()(out, coef);
  InverseDct8x8MmxExt(out);
  _mm_empty();
}

// Reads `in` and writes `out` directly: the column pass from `in` into
// `out`, then the rows of `out` in place.
void ForwardDctMmxExt(const int16_t* in, int16_t* out) {
  for (int c = 0; c < 8; c += 4) {
    __m64 x[8];
    for (int k = 0; k < 8; ++k) x[k] = LoadWords(in + 8 * k + c);
    ForwardColumns(x);
    for (int k = 0; k < 8; ++k) StoreWords(out + 8 * k + c, x[k]);
  }
  for (int r = 0; r < 8; ++r) ForwardRow(out + 8 * r, kForwardRows[kDctSetOfRow[r]].k[0]);
  _mm_empty();
}

const int16_t* ForwardDctRowConstantsMmx(int row) { return kForwardRows[kDctSetOfRow[row & 7]].k[0]; }

void ForwardDctRowMmxExt(int16_t* row, const int16_t* constants) {
  ForwardRow(row, constants);
  _mm_empty();
}
