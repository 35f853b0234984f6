// The block-level decodings of the arithmetic decoders, written once over the
// decision of bin_coder.h and compiled at each level that has a form of them:
// the plain forms (partitions.cpp) with kShiftx false, the forms of the AVX2
// level (x86/bin_decoders_avx2.cpp, built with BMI2) with kShiftx true. Every
// function here is a template or always inlined, so that two levels never
// share a compiled helper.
#pragma once

#include <cstring>

#include "codec/partitions.h"

namespace bin_coding {

// A coded partition (see DecodeCodedPartition in partitions.h).
template <bool kShiftx>
int DecodeCodedPartitionWith(const uint8_t* partition, const uint8_t* end, uint8_t* dst, uint8_t* model, int mode) {
  if (end - partition < 2) return 0;
  const int n = 2 * ((partition[0] | partition[1] << 8) & 0x7FFF);
  if (n < 10) {
    if (end - partition < n + 2) return 0;
    std::memcpy(dst, partition + 2, size_t(n));
    return n + 2;
  }
  if (end - partition < 6) return 0;
  // The 512 bytes hold count0 of the 255 models in the first half and count1
  // in the second.
  const bool inPlace = mode == 1 && model != nullptr;
  BinModel models[256];
  if (mode != 0 && model != nullptr) {
    for (int i = 0; i < 256; ++i) models[i] = ModelWithCounts(uint32_t(model[i]) << 8 | model[256 + i]);
  } else {
    for (BinModel& m : models) m = ModelWithCounts(0);
  }
  const uint8_t* const data = partition + 2;
  DecisionInput in{nullptr, end, false, false, false};
  DecisionState s = StartDecisions(data, &in);
  auto keepModels = [&] {
    if (!inPlace) return;
    for (int i = 0; i < 256; ++i) {
      model[i] = uint8_t(models[i].counts >> 8);
      model[256 + i] = uint8_t(models[i].counts);
    }
  };
  for (int k = 0; k < n; ++k) {
    unsigned node = 0;
    for (unsigned m = 128; m != 0; m >>= 1) node |= m * unsigned(Decide<kShiftx>(s, models[m | node], &in));
    dst[k] = uint8_t(node);
    if (DamagedInRun<kShiftx>(s, in)) {
      keepModels();
      return 0;
    }
  }
  keepModels();
  const int used = 2 + int(BytesTaken(s, in, data));
  return used < 6 ? 6 : used;
}

// A DC value (see DecodeDcValue in partitions.h).
template <bool kShiftx>
int DecodeDcValueWith(int prediction, BinDecoder* decoder, int context) {
  DecisionState s = decoder->state;
  BinModel* const models = decoder->models;
  DecisionInput* const in = &decoder->input;
  int base = 0;
  int selector = 1;
  if (!Decide<kShiftx>(s, models[1023], in)) {
    base = prediction;
    selector = prediction < 0 ? 2 : 0;
  }
  const int k = selector + 4 * context;
  int e = 0;
  int v = 0;
  while (!Decide<kShiftx>(s, models[(16 * k + e) & 1023], in)) {
    if (++e == kMaxDcExponent) {
      in->damaged = true;
      decoder->state = s;
      return base;
    }
  }
  v = 1 << e;
  for (int j = 0; j < e; ++j) v += Decide<kShiftx>(s, models[512 + j], in) << j;
  v -= 1;
  if (v != 0 && Decide<kShiftx>(s, models[(1022 - k) & 1023], in)) v = -v;  // the index wraps at 1024
  decoder->state = s;
  return base + v;
}

// The magnitude at position i of a general position: a unary prefix of
// terminating decisions with the bits of the value between them. False when
// the prefix runs past any coefficient (the decoder is then damaged).
template <bool kShiftx>
QV_BIN_INLINE bool DecodeMagnitude(DecisionState& s, BinModel* models, DecisionInput* in, int i, int* magnitude) {
  int v = 0;
  for (int k = 0;; ++k) {
    if (Decide<kShiftx>(s, models[8 * i + 256 + k], in)) {  // i < 64, k < 16: no wrap
      *magnitude = v + (1 << k);
      return true;
    }
    v += Decide<kShiftx>(s, models[1000 + k], in) << k;
    if (k + 1 == kMaxAcMagnitudeBits) {
      in->damaged = true;
      return false;
    }
  }
}

// Every position general (the usual texture header): the position after the
// last coefficient is always the current one, so the end-of-block model is
// b + 128 + i and the run models 2j + 1 for the first kRunLimit positions of
// a run and 2j after. The state is a local copy, in registers.
template <bool kShiftx, int kRunLimit>
int DecodeGeneralCoefficients(int b, int n, BinDecoder* decoder, int16_t* coefficients) {
  DecisionState s = decoder->state;
  BinModel* const models = decoder->models;
  DecisionInput* const in = &decoder->input;
  int i = 1;
  for (;;) {
    if (Decide<kShiftx>(s, models[(b + 128 + i) & 1023], in)) break;
    // The next significant position; the last one needs no decision. The
    // first kRunLimit positions of the run decide with model 2j + 1, the
    // rest with 2j (j < 64: no wrap).
    int j = i;
    const int limited = i + kRunLimit < n - 1 ? i + kRunLimit : n - 1;
    for (;; ++j) {
      if (j >= limited) {
        while (j < n - 1 && !Decide<kShiftx>(s, models[2 * j], in)) ++j;
        break;
      }
      if (Decide<kShiftx>(s, models[2 * j + 1], in)) break;
    }
    int magnitude;
    if (!DecodeMagnitude<kShiftx>(s, models, in, j, &magnitude)) {
      i = j;
      break;
    }
    const int sign = Decide<kShiftx>(s, models[1023], in);
    coefficients[j] = int16_t((magnitude ^ -sign) + sign);
    i = j + 1;
    if (i >= n || DamagedInRun<kShiftx>(s, *in)) break;
  }
  decoder->state = s;
  return i;
}

// Positions with modes: uncoded positions are skipped, positions of mode 1
// carry magnitude 1 without decisions.
template <bool kShiftx>
int DecodeMaskedCoefficients(int b, int n, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask) {
  DecisionState s = decoder->state;
  BinModel* const models = decoder->models;
  DecisionInput* const in = &decoder->input;
  const int runLimit = n < 37 ? 3 : 2;
  int p = 1;
  int i = 1;
  for (;;) {
    while (i < n && mask[i] == 0) ++i;
    if (i >= n) break;
    if (Decide<kShiftx>(s, models[(b + 128 + p) & 1023], in)) break;
    if (i != n - 1) {
      int t = 2 * p;
      int r = 0;
      int j = i;
      for (;;) {
        if (j >= n - 1) {
          j = n - 1;
          break;
        }
        if (mask[j] == 0) {
          ++j;
          continue;
        }
        if (Decide<kShiftx>(s, models[(r < runLimit ? t + 1 : t) & 1023], in)) break;
        ++r;
        t += 2;
        ++j;
      }
      i = j;
    }
    int magnitude = 1;
    if (mask[i] != 1 && !DecodeMagnitude<kShiftx>(s, models, in, i, &magnitude)) break;
    const int sign = Decide<kShiftx>(s, models[1023], in);
    coefficients[i] = int16_t((magnitude ^ -sign) + sign);
    i = p = i + 1;
    if (i >= n || DamagedInRun<kShiftx>(s, *in)) break;
  }
  decoder->state = s;
  return i;
}

// The AC coefficients of one block (see DecodeAcCoefficients in partitions.h).
template <bool kShiftx>
int DecodeAcCoefficientsWith(int b, int count, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask) {
  const int n = count > 64 ? 64 : count;
  if (n < 2) return 1;
  if (mask != nullptr) return DecodeMaskedCoefficients<kShiftx>(b, n, decoder, coefficients, mask);
  return n < 37 ? DecodeGeneralCoefficients<kShiftx, 3>(b, n, decoder, coefficients)
                : DecodeGeneralCoefficients<kShiftx, 2>(b, n, decoder, coefficients);
}

}  // namespace bin_coding
