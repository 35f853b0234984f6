// The arithmetic decoders' block decodings at the AVX2 level: the decodings
// of bin_decoders.h compiled where shifts by a register (SHLX) and the
// leading-zero count leave the flags alone, so the decision's shifts are
// shifts rather than multiplications. The same bytes as the plain forms.
#include "codec/bin_decoders.h"
#include "codec/block_vectors_impl.h"
#include "codec/x86/codec_forms.h"

int DecodeAcCoefficientsAvx2(int contextBase, int count, BinDecoder* decoder, int16_t* coefficients,
                             const int16_t* mask) {
  return bin_coding::DecodeAcCoefficientsWith<true>(contextBase, count, decoder, coefficients, mask);
}

int DecodeDcValueAvx2(int prediction, BinDecoder* decoder, int context) {
  return bin_coding::DecodeDcValueWith<true>(prediction, decoder, context);
}

void DecodeVectorFieldAvx2(CodecContext* context, BinDecoder* decoders, int noBins) {
  DecodeVectorFieldWith<true>(context, decoders, noBins);
}
