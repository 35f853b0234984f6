#include "tools/picture_writer/texture_syntax.h"

#include <cstdlib>

namespace qvw {

void BitPartition::Put(unsigned value, int bits) {
  for (int k = 0; k < bits; ++k, ++used_) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = uint8_t(bytes_.back() | ((value >> k) & 1u) << (used_ % 8));
  }
}

void MacroblockFlagWriter::Intra(int quantIndex, bool flat, bool leftFrame, bool rightFrame) {
  quant_.Put(unsigned(quantIndex), 4);
  field_.Put(flat, 1);
  field_.Put(leftFrame, 1);
  field_.Put(rightFrame, 1);
}

void MacroblockFlagWriter::Inter(const bool coded[kMacroblockBlocks], const bool intra[kMacroblockBlocks],
                                 int quantIndex, bool leftFrame, bool rightFrame) {
  // The pattern byte's bit of each block; in 4:2:0 bit 6 would make the luma
  // flat, which the writers do not code in inter pictures.
  static constexpr int kPatternBit[kMacroblockBlocks] = {5, 4, 3, 2, 1, 0, 6, 7};
  // The intra bin's context above the quantiser index: luma, U, V.
  static constexpr int kIntraContext[kMacroblockBlocks] = {0, 0, 0, 0, 128, 256, 128, 256};
  const int blocks = fourTwoTwo_ ? kMacroblockBlocks : kU2;
  unsigned pattern = 0;
  for (int b = 0; b < blocks; ++b)
    if (coded[b]) pattern |= 1u << kPatternBit[b];
  patterns_.push_back(uint8_t(pattern));
  if (pattern == 0) return;
  quant_.Put(unsigned(quantIndex), 4);
  for (int b = 0; b < blocks; ++b)
    if (coded[b]) intraBins_.Encode(kIntraContext[b] + quantIndex, intra[b]);
  if (coded[kL00] || coded[kL01] || coded[kL10] || coded[kL11]) {
    field_.Put(leftFrame, 1);
    field_.Put(rightFrame, 1);
  }
}

void EncodeDcValue(BinEncoder& e, int value, int prediction, int context) {
  const bool fromZero = std::abs(value) <= std::abs(value - prediction);
  e.Encode(1023, fromZero);
  const int base = fromZero ? 0 : prediction;
  const int selector = fromZero ? 1 : (prediction < 0 ? 2 : 0);
  const int k = selector + 4 * context;
  // |value - base| + 1 = 2^exponent + the exponent's low bits: the exponent
  // in unary on models 16k.., the low bits on models 512.., then the sign.
  const int d = value - base;
  const int v = std::abs(d) + 1;
  int exponent = 0;
  while ((2 << exponent) <= v) ++exponent;
  for (int j = 0; j < exponent; ++j) e.Encode(16 * k + j, 0);
  e.Encode(16 * k + exponent, 1);
  for (int j = 0; j < exponent; ++j) e.Encode(512 + j, (v >> j) & 1);
  if (d != 0) e.Encode((1022 - k) & 1023, d < 0);
}

void EncodeAcCoefficients(BinEncoder& e, int b, int count, const int16_t* levels, const int16_t* mask) {
  const int n = count > 64 ? 64 : count;
  if (n < 2) return;
  const int runLimit = n < 37 ? 3 : 2;  // runs shorter than this take the odd models
  auto significant = [&](int j) { return mask[j] != 0 && levels[j] != 0; };
  int p = 1;  // the position after the last coefficient coded
  int i = 1;
  for (;;) {
    while (i < n && mask[i] == 0) ++i;  // positions that are not coded carry nothing
    if (i >= n) return;
    int next = i;
    while (next < n && !significant(next)) ++next;
    e.Encode((b + 128 + p) & 1023, next >= n);  // end of block
    if (next >= n) return;
    // One decision per coded position of the run up to the coefficient;
    // the block's last position needs none.
    int t = 2 * p;
    int run = 0;
    for (int j = i; j <= next && j < n - 1; ++j) {
      if (mask[j] == 0) continue;
      e.Encode(run < runLimit ? (t + 1) & 1023 : t & 1023, j == next);
      ++run;
      t += 2;
    }
    i = next;
    const int magnitude = std::abs(int(levels[i]));
    if (mask[i] != 1) {
      // The top bit's place in unary on models 8i + 256.., the bits below it
      // on models 1000...
      int top = 0;
      while ((2 << top) <= magnitude) ++top;
      for (int k = 0; k < top; ++k) {
        e.Encode(8 * i + 256 + k, 0);
        e.Encode(1000 + k, (magnitude >> k) & 1);
      }
      e.Encode(8 * i + 256 + top, 1);
    }
    e.Encode(1023, levels[i] < 0);  // sign
    i = p = i + 1;
    if (i >= n) return;
  }
}

int PredictedDc(const ref::TextureRecord* records, int bx, int by, int bw, bool interPicture) {
  const ref::TextureRecord& self = records[by * bw + bx];
  int left, up, sum;
  if (!interPicture) {
    // The left and upper neighbours; at the picture's edge the one that
    // exists stands for both (0 at the first block).
    left = bx > 0 ? records[by * bw + bx - 1].dcValue : 0;
    up = by > 0 ? records[(by - 1) * bw + bx].dcValue : left;
    if (bx == 0) left = up;
    sum = 2 * (left + up);
  } else {
    // The nearest block with a value and of the same class, along the row
    // to the left and along the column upward.
    auto nearest = [&](int dx, int dy, int* value) {
      for (int d = 1;; ++d) {
        const int x = bx - d * dx, y = by - d * dy;
        if (x < 0 || y < 0) return 0;
        const ref::TextureRecord& r = records[y * bw + x];
        if (r.coded && r.intra == self.intra) {
          *value = r.dcValue;
          return d;
        }
      }
    };
    left = up = 0;
    const int dl = nearest(1, 0, &left);
    const int du = nearest(0, 1, &up);
    if (dl == 0) left = up;
    if (du == 0) up = left;
    sum = 2 * (left + up);
    if (dl != 0 && du != 0) {
      if (du + 2 < dl) sum = left + 3 * up;  // the one above is much nearer
      if (dl + 2 < du) sum = 3 * left + up;
    }
  }
  // A quarter, toward zero, with the magnitude cut to a multiple of 4.
  const int quarter = std::abs(sum) / 4 / 4 * 4;
  return sum < 0 ? -quarter : quarter;
}

}  // namespace qvw
