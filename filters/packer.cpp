/*
 * Interleaves the luma and chroma blocks of a macroblock into rows of packed pixels. The entry
 * point picks the whole or the clipped path; the clipped one works out how many row pairs and
 * four-byte groups fit and hands a macroblock that fits completely to the whole-macroblock writer.
 * Both plain paths end in the same group writer.
 */
#include "filters/packer.h"

#include <algorithm>
#include <cstddef>

namespace filters {

namespace {
// The sign test matters because the counts are added up later, where a negative one could cancel a
// positive one. 10 bytes give 2 groups; the odd 2 bytes are not written.
int Groups(int bytes) { return bytes < 0 ? 0 : std::min(bytes / 4, 4); }
int Pairs(int rows) { return rows < 0 ? 0 : std::min(rows >> 1, 4); }
}  // namespace

void PackGroupsYUY2(uint8_t* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v, int n) {
  for (int i = 0; i < n; ++i) {
    out[4 * i] = luma[2 * i];
    out[4 * i + 1] = u[i];
    out[4 * i + 2] = luma[2 * i + 1];
    out[4 * i + 3] = v[i];
  }
}

void PackRowPairYUY2(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB, const uint8_t* u,
                     const uint8_t* v) {
  // Both rows take the same chroma samples, which turns 4:2:0 into 4:2:2 by repeating each chroma
  // row.
  PackGroupsYUY2(first, lumaA, u, v, 4);
  PackGroupsYUY2(second, lumaB, u, v, 4);
}

void PackWholeByRowPairs(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight, const uint8_t* lowerLeft,
                         const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v, int pitch,
                         RowPairWriter rowPair) {
  for (int i = 0; i < 8; ++i) {
    const uint8_t* left = i < 4 ? upperLeft : lowerLeft;
    const uint8_t* right = i < 4 ? upperRight : lowerRight;
    // Skips the one-sample border of the blocks, whose rows are 10 bytes apart. For i = 5, luma
    // starts at 31 (row 3 of the lower blocks) and chroma at 61 (row 6), for output rows 10 and
    // 11.
    const int luma = 10 * (2 * (i % 4) + 1) + 1, chroma = 10 * (i + 1) + 1;
    uint8_t* out = dst + ptrdiff_t(2 * i) * pitch;
    rowPair(out, out + pitch, left + luma, left + luma + 10, u + chroma, v + chroma);
    rowPair(out + 16, out + pitch + 16, right + luma, right + luma + 10, u + chroma + 4, v + chroma + 4);
  }
}

void PackWholeMacroblockYUY2(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                             const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v,
                             int pitch) {
  PackWholeByRowPairs(dst, upperLeft, upperRight, lowerLeft, lowerRight, u, v, pitch, &PackRowPairYUY2);
}

void PackMacroblockClippedYUY2(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                               const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u,
                               const uint8_t* v, int offset, int pitch, int startRow, int endRow,
                               WholeMacroblockWriter whole) {
  // 64-bit differences cannot overflow, and clamping them to -1..64 changes no count, since the
  // counts reach their limit well below 64.
  const int64_t rows = int64_t(endRow) - startRow, bytes = int64_t(pitch) - offset;
  const int upperPairs = Pairs(int(std::clamp<int64_t>(rows, -1, 64)));
  // With 11 rows left the upper half writes 4 pairs and the lower 3 >> 1 = 1, so ten rows are
  // written. With 20 bytes left a row gets 4 groups on the left and 1 on the right.
  const int lowerPairs = Pairs(int(std::clamp<int64_t>(rows - 8, -1, 64)));
  const int leftGroups = Groups(int(std::clamp<int64_t>(bytes, -1, 64)));
  const int rightGroups = Groups(int(std::clamp<int64_t>(bytes - 16, -1, 64)));
  if (upperPairs + lowerPairs == 0 || leftGroups + rightGroups == 0) return;  // nothing of it in the picture
  uint8_t* const at = dst + offset;
  if (upperPairs == 4 && lowerPairs == 4 && leftGroups == 4 && rightGroups == 4) {
    whole(at, upperLeft, upperRight, lowerLeft, lowerRight, u, v, pitch);
    return;
  }
  for (int half = 0; half < 2; ++half) {
    const uint8_t* left = half == 0 ? upperLeft : lowerLeft;
    const uint8_t* right = half == 0 ? upperRight : lowerRight;
    const int pairs = half == 0 ? upperPairs : lowerPairs;
    for (int i = 0; i < pairs; ++i) {
      // Chroma rows run on through both halves while luma rows start again in the lower blocks:
      // half = 1, i = 0 reads chroma row 5 but luma row 1.
      const int chromaAt = 10 * (4 * half + i + 1) + 1;
      for (int k = 0; k < 2; ++k) {
        const int lumaAt = 10 * (2 * i + k + 1) + 1;
        uint8_t* out = at + ptrdiff_t(8 * half + 2 * i + k) * pitch;
        PackGroupsYUY2(out, left + lumaAt, u + chromaAt, v + chromaAt, leftGroups);
        if (rightGroups > 0) PackGroupsYUY2(out + 16, right + lumaAt, u + chromaAt + 4, v + chromaAt + 4, rightGroups);
      }
    }
  }
}

void PackMacroblockYUY2(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                        const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v,
                        int offset, int pitch, int startRow, int endRow) {
  // The whole path ignores startRow and endRow, so the caller must know that 16 rows of 32 bytes
  // fit. It is given dst + offset, while the clipped path adds the offset itself.
  if (whole != 0)
    PackWholeMacroblockYUY2(dst + offset, upperLeft, upperRight, lowerLeft, lowerRight, u, v, pitch);
  else
    PackMacroblockClippedYUY2(dst, upperLeft, upperRight, lowerLeft, lowerRight, u, v, offset, pitch, startRow,
                              endRow, &PackWholeMacroblockYUY2);
}

}  // namespace filters
