// MMX form of the DCT-domain denoiser: the plain driver and block statistics
// with the MMX coefficient step (the codec's MMX inverse DCT in place) and the
// MMX row normaliser. The same bytes as the plain form.
#include "codec/x86/codec_forms.h"
#include "filters/x86/denoise_lanes.h"
#include "filters/x86/filter_forms_x86.h"

namespace filters {

void DenoiseCoefficientsMmx(int16_t* block, const int16_t* offsets, int t) {
  lanes::ShrinkAndInvert(block, offsets, t, &InverseDct8x8Mmx);
}

void NormaliseDenoiseRowMmx(const int16_t* acc, uint8_t* out, int width, int scale, int bias) {
  lanes::NormaliseRow(acc, out, width, scale, bias, nullptr);
}

bool DenoisePlaneDctMmx(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag) {
  return DenoisePlaneDctWith(src, dst, rows, width, strength, flag,
                             DenoiseSteps{&DenoiseCoefficientsMmx, &NormaliseDenoiseRowMmx});
}

}  // namespace filters
