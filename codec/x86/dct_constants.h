// Constants of the 8x8 transforms for the processor-specific forms: the row
// constants C1..C7 of the four row types (C_m = 2^15 cos(m pi/16) cos(k pi/16)
// rounded, k = 4, 1, 2, 3 for rows 0/4, 1/7, 2/6, 3/5), the row rounders,
// and the column-pass multipliers. The same values as the plain transforms; the
// weight table is the plain transforms' own (kInverseDctWeights, whose entry 0
// is never applied: the DC passes unchanged).
#pragma once

#include <cstdint>

namespace {

struct DctRowConstants {
  int16_t c4, c2, c6, c1, c3, c5, c7;
};
constexpr DctRowConstants kDctRowSets[4] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},
};
constexpr int kDctSetOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kDctRounders[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

constexpr int16_t kDctT1 = 13036, kDctT2 = 27146, kDctS = 23170, kDctU3 = -21746;

// The inverse row pass as multiply-add pairs. With the row's values paired as
// [x0 x4 x0 x4], [x2 x6 x2 x6], [x1 x5 x1 x5], [x3 x7 x3 x7], six groups of
// four constants give: E1 = (C4x0 + C4x4, C4x0 - C4x4), E2 = (C2x2 + C6x6,
// C6x2 - C2x6), so (a0, a1) = E1 + E2 + R and (a3, a2) = E1 - E2 + R; and
// (b0, b1) = [x1 x5..]·P1 + [x3 x7..]·P2, (b2, b3) = [x1 x5..]·P3 + [x3 x7..]·P4.
struct InverseRowTable {
  int16_t e1[4], e2[4], p1[4], p2[4], p3[4], p4[4];
};
constexpr InverseRowTable MakeInverseRow(const DctRowConstants& k) {
  return InverseRowTable{{k.c4, k.c4, k.c4, int16_t(-k.c4)},  {k.c2, k.c6, k.c6, int16_t(-k.c2)},
                         {k.c1, k.c5, k.c3, int16_t(-k.c1)},  {k.c3, k.c7, int16_t(-k.c7), int16_t(-k.c5)},
                         {k.c5, k.c7, k.c7, k.c3},            {int16_t(-k.c1), k.c3, int16_t(-k.c5), int16_t(-k.c1)}};
}
constexpr InverseRowTable kInverseRows[4] = {MakeInverseRow(kDctRowSets[0]), MakeInverseRow(kDctRowSets[1]),
                                             MakeInverseRow(kDctRowSets[2]), MakeInverseRow(kDctRowSets[3])};

// The forward row pass: with s = [s0 s1 s2 s3] and d = [d0 d1 d2 d3], output
// n is the dot product of s (even n) or d (odd n) with four constants, in the
// order X0, X4, X2, X6, X1, X3, X5, X7 (32 constants per row type).
struct ForwardRowTable {
  int16_t k[8][4];
};
constexpr ForwardRowTable MakeForwardRow(const DctRowConstants& c) {
  const int16_t n4 = int16_t(-c.c4), n2 = int16_t(-c.c2), n6 = int16_t(-c.c6), n1 = int16_t(-c.c1),
                n5 = int16_t(-c.c5), n7 = int16_t(-c.c7);
  return ForwardRowTable{{{c.c4, c.c4, c.c4, c.c4},
                          {c.c4, n4, n4, c.c4},
                          {c.c2, c.c6, n6, n2},
                          {c.c6, n2, c.c2, n6},
                          {c.c1, c.c3, c.c5, c.c7},
                          {c.c3, n7, n1, n5},
                          {c.c5, n1, c.c7, c.c3},
                          {c.c7, n5, c.c3, n1}}};
}
constexpr ForwardRowTable kForwardRows[4] = {MakeForwardRow(kDctRowSets[0]), MakeForwardRow(kDctRowSets[1]),
                                             MakeForwardRow(kDctRowSets[2]), MakeForwardRow(kDctRowSets[3])};
// Output index of each of the eight dot products above.
constexpr int kForwardOutput[8] = {0, 4, 2, 6, 1, 3, 5, 7};

}  // namespace
