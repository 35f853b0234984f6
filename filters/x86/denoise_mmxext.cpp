// MMXEXT form of the DCT-domain denoiser: as the MMX form, with the codec's
// MMXEXT inverse DCT and a prefetching row normaliser. The same bytes as the
// plain form.
#include <xmmintrin.h>

#include "codec/x86/codec_forms.h"
#include "filters/x86/denoise_lanes.h"
#include "filters/x86/filter_forms_x86.h"

namespace filters {

namespace {
// A hint only: prefetching an address past the row is harmless.
void Prefetch(const int16_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA); }
}  // namespace

void DenoiseCoefficientsMmxExt(int16_t* block, const int16_t* offsets, int t) {
  lanes::ShrinkAndInvert(block, offsets, t, &InverseDct8x8MmxExt);
}

void NormaliseDenoiseRowMmxExt(const int16_t* acc, uint8_t* out, int width, int scale, int bias) {
  lanes::NormaliseRow(acc, out, width, scale, bias, &Prefetch);
}

bool DenoisePlaneDctMmxExt(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag) {
  return DenoisePlaneDctWith(src, dst, rows, width, strength, flag,
                             DenoiseSteps{&DenoiseCoefficientsMmxExt, &NormaliseDenoiseRowMmxExt});
}

}  // namespace filters
