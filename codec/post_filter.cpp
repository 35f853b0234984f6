/*
 * Finishes the flat blocks of a decoded plane when both the region and the block fill modes are
 * on. The first pass paints flat blocks with a value kept in the motion field and then bends the
 * paint towards the surrounding pixels, columns before rows. With blockFillForm set, this is
 * limited to uncoded blocks, and a second pass averages lines across edges between flat
 * neighbours. Smoothing and blending go through kernel slots, whose plain forms are defined here.
 * Everything works in place, so the order of blocks and kernels affects the result.
 */
#include "codec/post_filter.h"

#include <algorithm>
#include <cstddef>

#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/motion_comp.h"

namespace {

constexpr int kFirst = 0, kInterior = 1, kLast = 2;

bool Active(const CodecContext* c) { return c->regionMode != 0 && c->blockFillMode != 0; }

// Map byte of the macroblock holding luma (x, y); outside the map reads as
// normal.
int MapAt(const CodecContext* c, int x, int y) {
  // The map is stored column by column: in a picture of 64 x 48 there are 3 entries per column,
  // and luma (32, 16) is entry 2 * 3 + 1 = 7.
  const int down = c->height >> 4, across = c->width >> 4;
  if (x < 0 || y < 0 || (x >> 4) >= across || (y >> 4) >= down || c->macroblockMap == nullptr) return 3;
  return c->macroblockMap[(x >> 4) * down + (y >> 4)];
}

bool FlatAt(const CodecContext* c, int x, int y) {
  // Unlike MapAt this has no bounds check, and the field is stored row by row. Callers test the
  // picture edge and the field pointer first.
  const BlockInfo* field = reinterpret_cast<const BlockInfo*>(c->motionField);
  return field[(y >> 3) * (c->width >> 3) + (x >> 3)].flatOrPrevious != 0;
}

// The edge decisions shared by luma blocks (step 8 down and across) and
// chroma areas (step S down, 16 across).
void EdgeDecisions(const CodecContext* c, int x, int y, int down, int across, bool* doV, bool* doH) {
  *doV = *doH = true;
  // A block in a macroblock of value 3 is smoothed both ways. Elsewhere a direction is dropped
  // when a neighbour on that axis is not flat and lies in a macroblock of value 3; picture edges
  // do not prevent smoothing.
  if (MapAt(c, x, y) == 3) return;
  if (y > 0 && !FlatAt(c, x, y - down)) *doV = MapAt(c, x, y - down) != 3;
  if (y + down < c->height && !FlatAt(c, x, y + down) && MapAt(c, x, y + down) == 3) *doV = false;
  if (x > 0 && !FlatAt(c, x - across, y)) *doH = MapAt(c, x - across, y) != 3;
  if (x + across < c->width && !FlatAt(c, x + across, y) && MapAt(c, x + across, y) == 3) *doH = false;
}

}  // namespace

// Adds a zero-sum slope to each of 8 lines, leaning it towards the neighbours P before and N
// behind the line. With all samples 100, P = 110, N = 90, cap 8 and flag 1, Np is 95 and c is 5,
// so the line becomes 104, 104, 102, 101, 99, 98, 96, 96.
void SmoothFlatLine(uint8_t* p, int along, int across, int cap, int flag, int kind) {
  int previousM = 0;
  for (int line = 0; line < 8; ++line, p += across) {
    int s[8], sum = 0, mx = 0, mn = 255;
    for (int k = 0; k < 8; ++k) {
      s[k] = p[k * along];
      sum += s[k];
      mx = std::max(mx, s[k]);
      mn = std::min(mn, s[k]);
    }
    const int g = (sum + 4) >> 3;
    // The synthetic neighbour of a first or last kernel uses a running value.
    const int m = (sum + 4 + previousM) >> 3;
    // Stored before the skips below, so a line left unchanged still feeds the next one.
    previousM = m;
    int P, N;
    if (kind == kFirst) {
      N = p[8 * along];
      // The missing neighbour is mirrored through m, so nothing outside the picture edge is read.
      P = 2 * m - N;
    } else if (kind == kLast) {
      P = p[-along];
      N = 2 * m - P;
    } else {
      P = p[-along];
      N = p[8 * along];
    }
    const int Np = flag ? (N + g) >> 1 : N;
    if (g == P || g == Np) continue;
    // No weight exceeds c, so limiting it by the distance of the extreme samples from 0 and 255
    // keeps the sums within a byte.
    int c = std::min({cap, 255 - mx, mn});
    int add[8];
    if (g < P) {
      c = std::min(c, P - g);
      if (g < Np) {
        c = std::min(c, Np - g);
        const int A = (c * 207) >> 8, B = (c * 79) >> 8;
        // Both neighbours are brighter, so the ends rise and the middle sinks by the same total.
        const int w[8] = {A, B, -B, -A, -A, -B, B, A};
        std::copy(w, w + 8, add);
      } else {
        c = std::min(c, g - Np);
        const int W1 = (c * 243) >> 8, W2 = (c * 207) >> 8, W3 = (c * 150) >> 8, W4 = (c * 79) >> 8;
        const int w[8] = {W1, W2, W3, W4, -W4, -W3, -W2, -W1};
        std::copy(w, w + 8, add);
      }
    } else {
      c = std::min(c, g - P);
      if (g < Np) {
        c = std::min(c, Np - g);
        const int W1 = (c * 243) >> 8, W2 = (c * 207) >> 8, W3 = (c * 150) >> 8, W4 = (c * 79) >> 8;
        const int w[8] = {-W1, -W2, -W3, -W4, W4, W3, W2, W1};
        std::copy(w, w + 8, add);
      } else {
        c = std::min(c, g - Np);
        const int A = (c * 207) >> 8, B = (c * 79) >> 8;
        const int w[8] = {-A, -B, B, A, A, B, -B, -A};
        std::copy(w, w + 8, add);
      }
    }
    // With c = 1 every weight is shifted down to 0, so there is nothing to write.
    if (c < 2) continue;
    for (int k = 0; k < 8; ++k) p[k * along] = uint8_t(s[k] + add[k]);
  }
}

// A step of 1 along the line smooths horizontally; the column forms swap the two steps and smooth
// vertically.
void SmoothFlatRowsFirst(uint8_t* p, int pitch, int cap, int flag) { SmoothFlatLine(p, 1, pitch, cap, flag, kFirst); }
void SmoothFlatRowsInterior(uint8_t* p, int pitch, int cap, int flag) {
  SmoothFlatLine(p, 1, pitch, cap, flag, kInterior);
}
void SmoothFlatRowsLast(uint8_t* p, int pitch, int cap, int flag) { SmoothFlatLine(p, 1, pitch, cap, flag, kLast); }
void SmoothFlatColumnsFirst(uint8_t* p, int pitch, int cap, int flag) {
  SmoothFlatLine(p, pitch, 1, cap, flag, kFirst);
}
void SmoothFlatColumnsInterior(uint8_t* p, int pitch, int cap, int flag) {
  SmoothFlatLine(p, pitch, 1, cap, flag, kInterior);
}
void SmoothFlatColumnsLast(uint8_t* p, int pitch, int cap, int flag) {
  SmoothFlatLine(p, pitch, 1, cap, flag, kLast);
}

// The plain forms of the slots pick the kernel of each kind.
void SmoothFlatRows(uint8_t* p, int pitch, int cap, int flag, int kind) {
  static void (*const kRows[3])(uint8_t*, int, int, int) = {&SmoothFlatRowsFirst, &SmoothFlatRowsInterior,
                                                           &SmoothFlatRowsLast};
  // Any other kind leaves the block untouched.
  if (kind >= kFirst && kind <= kLast) kRows[kind](p, pitch, cap, flag);
}
void SmoothFlatColumns(uint8_t* p, int pitch, int cap, int flag, int kind) {
  static void (*const kColumns[3])(uint8_t*, int, int, int) = {&SmoothFlatColumnsFirst, &SmoothFlatColumnsInterior,
                                                              &SmoothFlatColumnsLast};
  if (kind >= kFirst && kind <= kLast) kColumns[kind](p, pitch, cap, flag);
}

void AverageLinePair(uint8_t* a, uint8_t* b, int step) {
  for (int k = 0; k < 8; ++k) {
    const uint8_t v = uint8_t((a[k * step] + b[k * step] + 1) >> 1);
    a[k * step] = v;
    b[k * step] = v;
  }
}

// p is the first row below the edge. The edge pair is averaged first and each further pair starts
// from the previous result, so the change fades over four rows: with 80 above, 120 here and both
// flags set, the rows from p on become 110, 115, 118, 118.
void BlendFlatRows(uint8_t* p, int pitch, int above, int here, int always) {
  if (always || above || here) AverageLinePair(p, p - pitch, 1);
  for (int k = 1; k <= 3; ++k) {
    if (here) AverageLinePair(p + (k - 1) * pitch, p + k * pitch, 1);
    if (above) AverageLinePair(p - k * pitch, p - (k + 1) * pitch, 1);
  }
}

void BlendFlatColumns(uint8_t* p, int pitch, int left, int here, int always) {
  if (always || left || here) AverageLinePair(p, p - 1, pitch);
  for (int k = 0; k <= 2; ++k) {
    if (here) AverageLinePair(p + k, p + k + 1, pitch);
    if (left) AverageLinePair(p - 1 - k, p - 2 - k, pitch);
  }
}

void BlockFillPostFilterLuma(CodecContext* c, uint8_t* plane, int blockFillForm) {
  if (!Active(c) || c->motionField == nullptr) return;
  const int W = c->width, H = c->height, bw = W / 8;
  const BlockInfo* field = MotionFieldOf(c);
  const TextureBlock* records = c->blockRecordsY;
  auto uncoded = [&](int x, int y) { return records[(y >> 3) * bw + (x >> 3)].coded == 0; };
  for (int y = 0; y + 8 <= H; y += 8) {
    for (int x = 0; x + 8 <= W; x += 8) {
      const BlockInfo& b = field[(y >> 3) * bw + (x >> 3)];
      // With blockFillForm set, a flat block that has coded texture keeps its pixels in this pass.
      if (!b.flatOrPrevious || (blockFillForm && !uncoded(x, y))) continue;
      uint8_t* p = plane + ptrdiff_t(y) * W + x;
      // The paint must precede the smoothing, which takes its samples from the block itself.
      for (int r = 0; r < 8; ++r) std::fill(p + r * W, p + r * W + 8, uint8_t(b.vector1Y & 0xFF));
      bool doV, doH;
      EdgeDecisions(c, x, y, 8, 8, &doV, &doH);
      if (doV) {
        // The first kind is tested before the last. With a height of 48, y = 0 is first, y = 40 is
        // last and the rows between are interior.
        const int kind = y == 0 ? kFirst : (y + 8 < H ? kInterior : kLast);
        ExtraKernelAt<kSlotSmoothFlatColumns>()(p, W, 8, kind == kLast ? 0 : 1, kind);
      }
      if (doH) {
        const int kind = x == 0 ? kFirst : (x + 8 < W ? kInterior : kLast);
        ExtraKernelAt<kSlotSmoothFlatRows>()(p, W, 8, kind == kLast ? 0 : 1, kind);
      }
    }
  }
  if (!blockFillForm) return;
  // Runs as a separate pass because blending changes both sides of an edge, so the neighbouring
  // blocks must have been painted already.
  for (int y = 0; y + 8 <= H; y += 8) {
    for (int x = 0; x + 8 <= W; x += 8) {
      if (!FlatAt(c, x, y)) continue;
      const bool u = uncoded(x, y);
      uint8_t* p = plane + ptrdiff_t(y) * W + x;
      // The flags pass on which side is uncoded; when both blocks are coded the kernel changes
      // nothing.
      if (y > 0 && FlatAt(c, x, y - 8)) ExtraKernelAt<kSlotBlendFlatRows>()(p, W, uncoded(x, y - 8), u, 0);
      if (x > 0 && FlatAt(c, x - 8, y)) ExtraKernelAt<kSlotBlendFlatColumns>()(p, W, uncoded(x - 8, y), u, 0);
    }
  }
}

void BlockFillPostFilterChroma(CodecContext* c, uint8_t* plane, int blockFillForm, int isU) {
  if (!Active(c) || c->motionField == nullptr) return;
  const int W = c->width, H = c->height, bw = W / 8, cw = W / 2;
  // An area covers 8 x 8 chroma samples: 16 x 16 luma for format 0, otherwise 16 x 8 with chroma
  // rows at full height.
  const int S = c->chromaFormat == 0 ? 16 : 8;
  const int areasAcross = W / 16;
  const BlockInfo* field = MotionFieldOf(c);
  const TextureBlock* records = isU ? c->blockRecordsU : c->blockRecordsV;
  // Chroma row of the area whose luma origin is at row y.
  auto areaAt = [&](int x, int y) { return plane + ptrdiff_t(S == 16 ? y / 2 : y) * cw + x / 2; };
  // There is one record per area, so the area above lies areasAcross entries back. With a width of
  // 64 and S = 16, luma (32, 16) has record 1 * 4 + 2 = 6.
  auto recordIndex = [&](int x, int y) { return (y / S) * areasAcross + x / 16; };
  for (int y = 0; y + S <= H; y += S) {
    for (int x = 0; x + 16 <= W; x += 16) {
      // An area spans several luma blocks, and the one at its top left decides for all of it.
      const BlockInfo& b = field[(y >> 3) * bw + (x >> 3)];
      if (!b.flatOrPrevious || (blockFillForm && records[recordIndex(x, y)].coded != 0)) continue;
      uint8_t* p = areaAt(x, y);
      std::fill(p, p + 8, uint8_t((isU ? b.vector2X : b.vector2Y) & 0xFF));
      bool doV, doH;
      EdgeDecisions(c, x, y, S, 16, &doV, &doH);
      if (doV) {
        const int kind = y == 0 ? kFirst : (y + 16 < H ? kInterior : kLast);
        ExtraKernelAt<kSlotSmoothFlatColumns>()(p, cw, 4, kind == kLast ? 0 : 1, kind);
      }
      if (doH) {
        const int kind = x == 0 ? kFirst : (x + 8 < W ? kInterior : kLast);
        ExtraKernelAt<kSlotSmoothFlatRows>()(p, cw, 4, kind == kLast ? 0 : 1, kind);
      }
    }
  }
  if (!blockFillForm) return;
  for (int y = 0; y + S <= H; y += S) {
    for (int x = 0; x + 16 <= W; x += 16) {
      if (!FlatAt(c, x, y)) continue;
      const int k = recordIndex(x, y);
      const bool u = records[k].coded == 0;
      uint8_t* p = areaAt(x, y);
      if (y > 0 && FlatAt(c, x, y - 8))
        ExtraKernelAt<kSlotBlendFlatRows>()(p, cw, records[k - areasAcross].coded == 0, u, 0);
      // At a left edge the first pair is blended whatever the coded flags.
      if (x > 0 && FlatAt(c, x - 8, y)) ExtraKernelAt<kSlotBlendFlatColumns>()(p, cw, records[k - 1].coded == 0, u, 1);
    }
  }
}
