// The in-loop filters on eight lanes (lanes.h): the edge filter across eight
// lines, the deringing filter of a bordered window and the [1 2 1] edge
// smoothing. Each level's file includes lanes.h for its own instruction set
// first, then this header; the arithmetic is that of the plain kernels,
// evaluated per lane with masks instead of branches.
#pragma once

#include <cstdint>

#include "codec/kernel_slots.h"

namespace {

inline Lanes Clip255Lanes(Lanes v) { return Clamp(v, Zero(), Splat(255)); }
inline Lanes AllOnes() { return CmpEq(Zero(), Zero()); }
inline Lanes Not(Lanes m) { return AndNot(m, AllOnes()); }

// Which branch of the edge filter to run: by the strength (s below 12 the
// runs reach 6 and the strong smoothing may apply; from 12 the runs are
// shorter and only the first samples change), or one branch only (the
// scratch-block forms).
enum class EdgeBranch { kByStrength, kNormal, kStrong };

// One edge across eight lines: r[k] holds, for every line, the sample at
// distance k - 6 from the edge (r[0..5] = p5..p0, r[6..11] = q0..q5). tq and
// tp are the clamps of the q and p sides (rows of the three-row clamp table).
inline void FilterEdgeLanes(Lanes* r, int s, bool strongAllowed, int tq, int tp, int outerToo, EdgeBranch branch) {
  s = s < 0 ? 0 : (s > 15 ? 15 : s);
  const Lanes beta = Splat(kDeblockBeta[s]);
  const Lanes p0 = r[5], p1 = r[4], p2 = r[3], p3 = r[2];
  const Lanes q0 = r[6], q1 = r[7], q2 = r[8], q3 = r[9];
  const Lanes gate = Not(Or(CmpGt(Abs(Sub(q0, q1)), beta), CmpGt(Abs(Sub(p0, p1)), beta)));
  if (!AnyLane(gate)) return;

  const bool strongRange = branch == EdgeBranch::kStrong || (branch == EdgeBranch::kByStrength && s >= 12);
  const int n = 11 - (s >> 1);
  const int limit = strongRange ? (n < 6 ? n : 6) : 6;
  // Runs: the first distance i (2 <= i < limit) whose sample lies beyond beta
  // of the edge sample, else limit.
  Lanes aq = Splat(limit), ap = Splat(limit);
  for (int i = limit - 1; i >= 2; --i) {
    aq = Select(CmpGt(Abs(Sub(q0, r[6 + i])), beta), Splat(i), aq);
    ap = Select(CmpGt(Abs(Sub(p0, r[5 - i])), beta), Splat(i), ap);
  }
  const Lanes tpq = Splat(tp + tq);
  // ((q0 - p0) x 4 + 4 - q1 + p1) >> 3, limited to -c..c.
  const Lanes raw = Sra<3>(Add(Sub(Add(Sll<2>(Sub(q0, p0)), Splat(4)), q1), p1));
  auto delta = [&](Lanes c, Lanes* np0, Lanes* nq0) {
    const Lanes d = Clamp(raw, Sub(Zero(), c), c);
    *np0 = Clip255Lanes(Add(p0, d));
    *nq0 = Clip255Lanes(Sub(q0, d));
  };
  Lanes np0, nq0, np1 = p1, nq1 = q1, np2 = p2, nq2 = q2;
  if (strongRange) {
    delta(Sra<1>(Add(Add(ap, aq), tpq)), &np0, &nq0);
  } else {
    const Lanes complete = And(CmpEq(Add(ap, aq), Splat(12)), strongAllowed ? AllOnes() : Zero());
    const Lanes dd = Abs(Sub(q0, p0));
    const Lanes inRange = And(CmpGt(dd, Splat(1)), CmpGt(Splat(3 * s), dd));
    const Lanes strong = And(complete, inRange);
    const Lanes completeWeak = AndNot(inRange, complete);
    const Lanes c = Select(completeWeak, Splat(((tp + tq) >> 1) + 6), Sra<1>(Add(Add(ap, aq), tpq)));
    delta(c, &np0, &nq0);
    // Second samples, from the samples as they were.
    const Lanes six = Splat(6);
    const Lanes fixP = Or(completeWeak, AndNot(complete, CmpEq(ap, six)));
    const Lanes fixQ = Or(completeWeak, AndNot(complete, CmpEq(aq, six)));
    const Lanes cp1 = Clip255Lanes(Add(p1, Clamp(Sra<1>(Add(Sub(p2, Add(p1, p1)), p0)), Splat(-tp), Splat(tp))));
    const Lanes cq1 = Clip255Lanes(Add(q1, Clamp(Sra<1>(Add(Sub(q2, Add(q1, q1)), q0)), Splat(-tq), Splat(tq))));
    np1 = Select(fixP, cp1, p1);
    nq1 = Select(fixQ, cq1, q1);
    if (AnyLane(strong)) {
      const Lanes k25 = Splat(25), k26 = Splat(26), k64 = Splat(64);
      const Lanes sp0 = Sra<7>(Add(Add(MulLo(k25, Add(p2, q1)), MulLo(k26, Add(Add(p1, p0), q0))), k64));
      const Lanes sp1 = Sra<7>(Add(Add(MulLo(k25, Add(p3, q0)), MulLo(k26, Add(Add(sp0, p2), p1))), k64));
      const Lanes sq0 = Sra<7>(Add(Add(MulLo(k25, Add(p1, q2)), MulLo(k26, Add(Add(p0, q1), q0))), k64));
      const Lanes sq1 = Sra<7>(Add(Add(MulLo(k25, Add(q3, p0)), MulLo(k26, Add(Add(sq0, q2), q1))), k64));
      np0 = Select(strong, sp0, np0);
      nq0 = Select(strong, sq0, nq0);
      np1 = Select(strong, sp1, np1);
      nq1 = Select(strong, sq1, nq1);
      if (outerToo) {
        const Lanes k51 = Splat(51);
        const Lanes sp2 =
            Sra<7>(Add(Add(Add(MulLo(k25, sp0), MulLo(k51, p2)), MulLo(k26, Add(sp1, p3))), k64));
        const Lanes sq2 =
            Sra<7>(Add(Add(Add(MulLo(k25, sq0), MulLo(k51, q2)), MulLo(k26, Add(sq1, q3))), k64));
        np2 = Select(strong, sp2, p2);
        nq2 = Select(strong, sq2, q2);
      }
    }
  }
  r[3] = Select(gate, np2, p2);
  r[4] = Select(gate, np1, p1);
  r[5] = Select(gate, np0, p0);
  r[6] = Select(gate, nq0, q0);
  r[7] = Select(gate, nq1, q1);
  r[8] = Select(gate, nq2, q2);
}

// Scratch block: 12 rows of 8 bytes, row k the samples at distance k - 6.
inline void FilterScratch(uint8_t* scratch, int s, bool strongAllowed, int tq, int tp, int outerToo,
                          EdgeBranch branch) {
  Lanes r[12];
  for (int k = 0; k < 12; ++k) r[k] = LoadBytes(scratch + 8 * k);
  FilterEdgeLanes(r, s, strongAllowed, tq, tp, outerToo, branch);
  for (int k = 3; k < 9; ++k) StoreBytes(scratch + 8 * k, r[k]);
}

inline int ClampRow(int row) { return row < 0 ? 0 : (row > 2 ? 2 : row); }
inline int Strength(int s) { return s < 0 ? 0 : (s > 15 ? 15 : s); }

// Across a horizontal edge: the lines are the 8 columns at p, the samples the
// picture rows -6..5; rows -3..2 are written back.
inline void FilterHorizontalEdge(uint8_t* p, int pitch, int s, int strongOff, int qRow, int pRow, int outerToo) {
  s = Strength(s);
  Lanes r[12];
  for (int k = 0; k < 12; ++k) r[k] = LoadBytes(p + (k - 6) * pitch);
  const int tq = kDeblockClampRows[qRow][s], tp = kDeblockClampRows[pRow][s];
  FilterEdgeLanes(r, s, strongOff == 0 && (qRow == 2 || pRow == 2), tq, tp, outerToo, EdgeBranch::kByStrength);
  for (int k = 3; k < 9; ++k) StoreBytes(p + (k - 6) * pitch, r[k]);
}

// Across a vertical edge through a transposed copy: the 8 rows at p, samples
// -6..5 of each, into a scratch block and back (columns -3..2).
inline void FilterVerticalEdgeByCopy(uint8_t* p, int pitch, int s, int strongOff, int qRow, int pRow,
                                     int outerToo) {
  s = Strength(s);
  alignas(16) uint8_t scratch[96];
  for (int line = 0; line < 8; ++line)
    for (int k = 0; k < 12; ++k) scratch[8 * k + line] = p[line * pitch + k - 6];
  const int tq = kDeblockClampRows[qRow][s], tp = kDeblockClampRows[pRow][s];
  FilterScratch(scratch, s, strongOff == 0 && (qRow == 2 || pRow == 2), tq, tp, outerToo, EdgeBranch::kByStrength);
  for (int line = 0; line < 8; ++line)
    for (int k = 3; k < 9; ++k) p[line * pitch + k - 6] = scratch[8 * k + line];
}

// Deringing of the 8x8 block inside a 10x10 window (row stride 10): every
// block pixel is written, the filtered value where its 3x3 neighbourhood lies
// wholly at or above the level or wholly below it, else the window's centre.
// `window` may be any readable copy of the 100 bytes (the SSE2 form passes
// its aligned reload).
inline void DeringLanes(const uint8_t* window, int threshold, uint8_t* dst, int pitch) {
  // Columns 0..7 and 2..9 of each row cover all ten bytes.
  Lanes mx = LoadBytes(window), mn = mx;
  for (int r = 0; r < 10; ++r) {
    const Lanes a = LoadBytes(window + 10 * r), b = LoadBytes(window + 10 * r + 2);
    mx = Max(mx, Max(a, b));
    mn = Min(mn, Min(a, b));
  }
  alignas(16) int16_t hi[8], lo[8];
  std::memcpy(hi, &mx, 16);
  std::memcpy(lo, &mn, 16);
  int maximum = hi[0], minimum = lo[0];
  for (int i = 1; i < 8; ++i) {
    maximum = hi[i] > maximum ? hi[i] : maximum;
    minimum = lo[i] < minimum ? lo[i] : minimum;
  }
  if (maximum - minimum < threshold) return;
  const Lanes level = Splat(((maximum + minimum + 1) >> 1) - 1);
  const int limit = threshold >> 2;
  // Per window row: the 3-wide count of samples at or above the level (as
  // 0..-3), the [1 2 1] sum and the centre samples.
  Lanes count[10], sum[10], centre[10];
  for (int r = 0; r < 10; ++r) {
    const Lanes a = LoadBytes(window + 10 * r), b = LoadBytes(window + 10 * r + 1),
                c = LoadBytes(window + 10 * r + 2);
    count[r] = Add(Add(CmpGt(a, level), CmpGt(b, level)), CmpGt(c, level));
    sum[r] = Add(Add(a, Add(b, b)), c);
    centre[r] = b;
  }
  const Lanes seven = Splat(7), all = Splat(-9), lim = Splat(limit);
  for (int r = 1; r <= 8; ++r) {
    const Lanes agree = Add(Add(count[r - 1], count[r]), count[r + 1]);
    const Lanes mark = Or(CmpEq(agree, Zero()), CmpEq(agree, all));
    const Lanes f = Sra<4>(Add(Add(Add(sum[r - 1], Add(sum[r], sum[r])), sum[r + 1]), seven));
    const Lanes limited = Clamp(f, Sub(centre[r], lim), Add(centre[r], lim));
    StoreBytes(dst + (r - 1) * pitch, Select(mark, limited, centre[r]));
  }
}

inline Lanes Load4Lanes(const uint8_t* p) {
  uint8_t b[8] = {};
  std::memcpy(b, p, 4);
  return LoadBytes(b);
}
inline void Store4Lanes(uint8_t* p, Lanes v) {
  uint8_t b[8];
  StoreBytes(b, v);
  std::memcpy(p, b, 4);
}
// Samples first..first + count - 1 of `lines` rows at p, one vector per
// sample position (lanes = rows), through a transposed local copy.
inline void GatherColumns(const uint8_t* p, int pitch, int lines, int first, int count, Lanes* x) {
  uint8_t t[10][8] = {};
  for (int line = 0; line < lines; ++line)
    for (int k = 0; k < count; ++k) t[k][line] = p[line * pitch + first + k];
  for (int k = 0; k < count; ++k) x[k] = LoadBytes(t[k]);
}
inline void ScatterColumns(uint8_t* p, int pitch, int lines, int first, int count, const Lanes* x) {
  uint8_t t[10][8];
  for (int k = 0; k < count; ++k) StoreBytes(t[k], x[k]);
  for (int line = 0; line < lines; ++line)
    for (int k = 0; k < count; ++k) p[line * pitch + first + k] = t[k][line];
}

// The recursive [1 2 1] smoothing along each lane: x[0] is the sample before
// the first smoothed one, x[1..n] are smoothed, x[n + 1] is read only.
inline void SmoothLanes(Lanes* x, int n) {
  Lanes before = x[0];
  const Lanes one = Splat(1);
  for (int k = 1; k <= n; ++k) {
    const Lanes v = Sra<2>(Add(Add(Add(before, Add(x[k], x[k])), x[k + 1]), one));
    x[k] = v;
    before = v;
  }
}

}  // namespace
