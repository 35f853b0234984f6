// The FEC row sums with the affine instruction of GFNI, shared by its 256-bit
// and 512-bit forms: each product of a coefficient and a vector of bytes is
// one affine transform by the coefficient's bit matrix (affineMatrices).
// Everything here has internal linkage: each form's file (built for its own
// instruction set) compiles its own copy for its vector type.
//
// A form's file defines, before including this header, a struct Lanes with:
//   using Vec = ...;                            the vector
//   static constexpr int kBytes;                its width in bytes
//   static Vec Zero();
//   static Vec Load(const uint8_t* p);          unaligned
//   static void Store(uint8_t* p, Vec v);       unaligned
//   static Vec Matrix(uint64_t m);              m in every 64-bit lane
//   static Vec Product(Vec x, Vec matrix);      the affine transform of x
//   static Vec Add(Vec a, Vec b);               XOR
// and a function Tail<G, Add>(outs, sources, matrices, count, b, n) that
// writes (or with Add, adds to) bytes b .. n - 1 (fewer than kBytes) of each
// of the G rows.
#pragma once

#include <cstdint>
#include <type_traits>

#include "transport/fec_rows.h"

namespace fec_rows {
namespace {

// The matrices of G rows' coefficients, row g's for source j at
// [g * count + j]: looked up once a call, not once a step.
constexpr int kMaxRowsAtOnce = 4;
constexpr int kMaxSources = 256;

// Rows 0 .. G - 1 at bytes b .. b + V * kBytes - 1: each source vector is
// loaded once for all G rows; the G x V sums stay in registers. With Add the
// sums start from what the rows hold.
template <int G, int V, bool Add>
inline void AffineStep(uint8_t* const* outs, const uint8_t* const* sources, const uint64_t* matrices, int count,
                       int b) {
  using Vec = typename Lanes::Vec;
  Vec acc[G][V];
#pragma GCC unroll 4
  for (int g = 0; g < G; g++)
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) acc[g][v] = Add ? Lanes::Load(outs[g] + b + v * Lanes::kBytes) : Lanes::Zero();
  for (int j = 0; j < count; j++) {
    Vec x[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) x[v] = Lanes::Load(sources[j] + b + v * Lanes::kBytes);
#pragma GCC unroll 4
    for (int g = 0; g < G; g++) {
      const Vec m = Lanes::Matrix(matrices[g * count + j]);
#pragma GCC unroll 4
      for (int v = 0; v < V; v++) acc[g][v] = Lanes::Add(acc[g][v], Lanes::Product(x[v], m));
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; g++)
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) Lanes::Store(outs[g] + b + v * Lanes::kBytes, acc[g][v]);
}

// Two vectors a step while they fit, then one, then the tail.
template <int G, bool Add>
inline void AffineRows(uint8_t* const* outs, const uint8_t* const* sources, const uint64_t* matrices, int count,
                       int n) {
  constexpr int kStep = 2 * Lanes::kBytes;
  int b = 0;
  for (; b + kStep <= n; b += kStep) AffineStep<G, 2, Add>(outs, sources, matrices, count, b);
  if (b + Lanes::kBytes <= n) {
    AffineStep<G, 1, Add>(outs, sources, matrices, count, b);
    b += Lanes::kBytes;
  }
  if (b < n) Tail<G, Add>(outs, sources, matrices, count, b, n);
}

template <int G>
inline void AffineRowsOf(bool add, uint8_t* const* outs, const uint8_t* const* sources, const uint64_t* matrices,
                         int count, int n) {
  if (add) AffineRows<G, true>(outs, sources, matrices, count, n);
  else AffineRows<G, false>(outs, sources, matrices, count, n);
}

// outs[r] = sum over j of coefficients[r * count + j] x sources[j], the rows
// four at a time (the sources are read once for four rows). More sources
// than the matrix table holds are taken in parts: the first part writes the
// rows, every further part adds to them.
inline void AffineDotRows(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients,
                          int count, int n) {
  if (n <= 0) return;
  uint64_t matrices[kMaxRowsAtOnce * kMaxSources];
  for (int r = 0; r < rows; r += kMaxRowsAtOnce) {
    const int g = rows - r < kMaxRowsAtOnce ? rows - r : kMaxRowsAtOnce;
    int first = 0;
    do {
      const int part = count - first < kMaxSources ? count - first : kMaxSources;
      for (int i = 0; i < g; i++)
        for (int j = 0; j < part; j++) matrices[i * part + j] = affineMatrices[coefficients[(r + i) * count + first + j]];
      const bool add = first > 0;
      const uint8_t* const* from = sources + first;
      switch (g) {
        case 4: AffineRowsOf<4>(add, outs + r, from, matrices, part, n); break;
        case 3: AffineRowsOf<3>(add, outs + r, from, matrices, part, n); break;
        case 2: AffineRowsOf<2>(add, outs + r, from, matrices, part, n); break;
        default: AffineRowsOf<1>(add, outs + r, from, matrices, part, n); break;
      }
      first += part;
    } while (first < count);
  }
}

}  // namespace
}  // namespace fec_rows
