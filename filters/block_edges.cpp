#include "filters/block_edges.h"

#include <algorithm>

namespace filters {

const uint8_t EdgeCorrectionTable[3][32] = {
    // T0: 0-2 0, 3 1, 4-5 2, 6-8 3, 9-10 4, 11-12 5, 13-15 6, 16-18 7, 19-20 8,
    // 21-22 9, 23-24 10, 25-26 11, 27-29 12, 30-31 13
    {0, 0, 0, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 12, 13, 13},
    // T1: 0-3 0, 4-5 1, 6-10 2, 11-12 3, 13-18 4, 19-22 5, 23-29 6, 30-31 7
    {0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 7, 7},
    // T2: 0-3 0, 4-15 1, 16-22 2, 23-31 3
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3},
};

namespace {

// A line across one edge: sample k (0 the border sample, 1 the edge sample,
// 2 and 3 the next ones inwards) is byte base + k * step.
struct EdgeLine {
  int base, step;
  uint8_t& At(uint8_t* b, int k) const { return b[base + k * step]; }
  int SecondDifference(uint8_t* b) const { return At(b, 0) + At(b, 2) - 2 * At(b, 1); }
};

// The pairs of lines across each edge, in the order the filters take them:
// top, bottom (column pairs), then left, right (row pairs).
EdgeLine Line(int edge, int index) {
  switch (edge) {
    case 0: return {index, 10};            // top edge of column index
    case 1: return {90 + index, -10};      // bottom edge of column index
    case 2: return {10 * index, 1};        // left edge of row index
    default: return {10 * index + 9, -1};  // right edge of row index
  }
}

// Edges firstEdge..lastEdge (0 top, 1 bottom, 2 left, 3 right): top and
// bottom for each column pair, then left and right for each row pair.
template <class PairFn>
void ForEachPair(uint8_t* block, int firstEdge, int lastEdge, PairFn fn) {
  for (int group = firstEdge; group <= lastEdge; group += 2)
    for (int i = 1; i <= 7; i += 2)
      for (int edge = group; edge <= std::min(group + 1, lastEdge); ++edge) fn(block, Line(edge, i), Line(edge, i + 1));
}

void SmoothPair(uint8_t* b, EdgeLine l1, EdgeLine l2) {
  const int d1 = l1.SecondDifference(b), d2 = l2.SecondDifference(b);
  const int product = d1 * d2;
  if (product < 0 || product > 1023) return;
  const int e1 = (d1 + 4 * l1.At(b, 1)) >> 2, e2 = (d2 + 4 * l2.At(b, 1)) >> 2;
  l1.At(b, 1) = uint8_t(e1);
  l2.At(b, 1) = uint8_t(e2);
}

void CorrectPair(uint8_t* b, EdgeLine l1, EdgeLine l2) {
  const int d1 = l1.SecondDifference(b), d2 = l2.SecondDifference(b);
  if (d1 * d2 <= 0) return;
  const int sign = d1 > 0 ? 1 : -1;
  for (auto [line, d] : {std::pair{l1, d1}, std::pair{l2, d2}}) {
    const int m = std::min(d * sign, 30);
    for (int k = 0; k < 3; ++k) line.At(b, 1 + k) = Clamp255(line.At(b, 1 + k) + sign * EdgeCorrectionTable[k][m]);
  }
}

void LinearPair(uint8_t* b, EdgeLine l1, EdgeLine l2) {
  int d[2] = {Clamp(4 * l1.SecondDifference(b), -128, 127), Clamp(4 * l2.SecondDifference(b), -128, 127)};
  if ((d[0] < 0) != (d[1] < 0)) d[0] = d[1] = 0;
  for (int i = 0; i < 2; ++i) {
    const EdgeLine& line = i == 0 ? l1 : l2;
    const int c1 = d[i] >> 3, c2 = c1 >> 1, c3 = c2 >> 1;
    line.At(b, 1) = Clamp255(line.At(b, 1) + c1);
    line.At(b, 2) = Clamp255(line.At(b, 2) + c2);
    line.At(b, 3) = Clamp255(line.At(b, 3) + c3);
  }
}

}  // namespace

void SmoothBlockEdges(uint8_t* block) { ForEachPair(block, 0, 3, SmoothPair); }
void SmoothBlockEdgesTopBottom(uint8_t* block) { ForEachPair(block, 0, 1, SmoothPair); }
void CorrectBlockEdges(uint8_t* block) { ForEachPair(block, 0, 3, CorrectPair); }

void CorrectBlockEdgesLinear(uint8_t* block, bool leftAndRightToo) {
  ForEachPair(block, 0, 1, LinearPair);
  if (leftAndRightToo) ForEachPair(block, 2, 3, CorrectPair);
}

}  // namespace filters
