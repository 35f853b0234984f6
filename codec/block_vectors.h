// Block modes, motion vectors and flat colours of inter pictures.
#pragma once

#include <cstdint>

#include "codec/partitions.h"

struct CodecContext;

// Reads the five vector partitions (ids 16 to 20) at data, up to end, into
// the context's motionField. Returns the bytes from data to the end of
// partition 20, or -1 when the data is damaged.
int DecodeBlockVectors(CodecContext* context, const uint8_t* data, const uint8_t* end);

// A biased value (0..8191) from a magnitude prefix and suffix and a sign;
// out-of-range results give 4096. The decoders of one call are distinct ones
// (each keeps its state locally until the call ends), here and below.
int DecodeSignedValue(int prediction, BinDecoder* magnitudeDecoder, BinDecoder* signDecoder, int base);
struct VectorPair {
  int x;
  int y;
};
VectorPair DecodeVectorPair(int predictionX, int predictionY, BinDecoder* signDecoder, BinDecoder* zeroDecoder,
                            BinDecoder* firstComponentDecoder, BinDecoder* secondComponentDecoder);
// The modes, vectors and flat colours of every block of the context's
// motionField (cleared beforehand) from the decoders of partitions 16 to 20
// (sign, zero, first and second component, flags); with noBins every block
// takes the zero vector in mode 1. ExtraKernelTable slot 2.
void DecodeVectorField(CodecContext* context, BinDecoder* decoders, int noBins);
// Mean of two biased values, rounded half away from zero.
int AverageBiased(int a, int b);
int MeanOf4Columns(int* out, const uint8_t* pixels, int stride, int rows);

// Longest magnitude prefix a value in 0..8191 can need; one more zero bin
// marks the decoder damaged.
constexpr int kMaxVectorPrefix = 13;
