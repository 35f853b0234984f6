/*
 * Reduces pictures with box averages followed by the cubic spline, and rescales lines with an
 * edge-adaptive doubling followed by sample picking. In the first group DownscalePlane is the
 * core: it halves both directions while the ratio is large, then finishes rows and columns
 * separately, and the picture and field drivers only choose pitches and row counts for it. In the
 * second group ScaleFieldsAdaptive first plans a source line for the output rows, then runs
 * ScaleRowAdaptive on them. Work planes, the selection table and the line plans belong to the
 * calling thread.
 */
#include "picture/reserve_scalers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/cubic.h"
#include "picture/dispatch.h"
#include "picture/output_resize.h"

namespace {

struct Area {
  std::vector<uint8_t> bytes;
  uint8_t* Get(size_t n) {
    // Growth may move the buffer, so an earlier pointer from the same Area is dead after a larger
    // request.
    if (bytes.size() < n) bytes.resize(n);
    return bytes.data();
  }
};
// Ping-pong planes of the box halving, of the row and of the column
// pre-halving, and the picture driver's work plane.
thread_local Area tBox[2], tRows[2], tCols[2], tWorkPlane, tLine2x;

// A one-entry cache keyed by the two widths; -1 matches no real width, so the first request builds
// the table.
struct SelectionTable {
  std::vector<int32_t> entries;
  int b = -1, a = -1;
};
thread_local SelectionTable tSelection;
// These outlive ScaleFieldsAdaptive so that AdaptiveLumaLines and AdaptiveChromaLines can report
// the last plan.
thread_local std::vector<AdaptiveLine> tLumaLines, tChromaLines;

inline uint8_t Avg(int a, int b) { return uint8_t((a + b + 1) >> 1); }

}  // namespace

// ---- Reductions -------------------------------------------------------------------

void HalveBox2x2(uint8_t* dst, const uint8_t* src, int width, int rows, int pitch) {
  // An odd last column or row is dropped, and the output is packed at half the width.
  const int w = width / 2;
  for (int i = 0; i < rows / 2; ++i) {
    const uint8_t* a = src + size_t(2 * i) * pitch;
    const uint8_t* c = a + pitch;
    uint8_t* d = dst + size_t(i) * w;
    // Rounding happens twice, which leans upward: the block 0, 1 over 0, 0 gives Avg(1, 0) = 1,
    // where a single rounded mean of four would give 0.
    for (int j = 0; j < w; ++j) d[j] = Avg(Avg(a[2 * j], a[2 * j + 1]), Avg(c[2 * j], c[2 * j + 1]));
  }
}

void ScaleLinesCubicPrehalved(uint8_t* dst, const uint8_t* src, int width, int dstPitch, int srcPitch, int dr,
                              int sr, int start) {
  if (width <= 0 || dr <= 0 || sr <= 0) return;
  const uint8_t* cur = src;
  int pitch = srcPitch, rows = sr, which = 0;
  // The ratio is kept in whole tenths. 1080 to 240 gives 45, so four rows are merged into one,
  // leaving 270; that gives 11 and the spline does the rest. An exact 2:1 gives 20 and goes to the
  // spline directly. Rows left over from the last group are dropped.
  while (rows * 10 / dr > 20) {
    const int group = rows * 10 / dr > 39 ? 4 : 2;
    const int out = rows / group;
    uint8_t* next = tRows[which].Get(size_t(width) * std::max(out, 1));
    for (int i = 0; i < out; ++i) {
      const uint8_t* r = cur + size_t(group * i) * pitch;
      uint8_t* d = next + size_t(i) * width;
      for (int x = 0; x < width; ++x) {
        if (group == 4)
          d[x] = uint8_t((r[x] + r[pitch + x] + r[2 * pitch + x] + r[3 * pitch + x] + 2) >> 2);
        else
          d[x] = Avg(r[x], r[pitch + x]);
      }
    }
    cur = next;
    pitch = width;
    rows = out;
    // Switching buffers keeps the next pass from overwriting the plane it reads.
    which ^= 1;
  }
  ScaleLinesCubicStrided(dst, cur, width, dstPitch, pitch, dr, rows, start);
}

// The source has no pitch of its own: rows must be packed at sw samples. The start value reaches
// ScaleColumnsCubic unscaled, so it counts against the width left after the halving.
void ScaleColumnsCubicPrehalved(uint8_t* dst, const uint8_t* src, int dw, int sw, int start, int rows,
                                int dstPitch) {
  if (dw <= 0 || sw <= 0 || rows <= 0) return;
  const uint8_t* cur = src;
  int width = sw, which = 0;
  // Same thresholds as for rows: 1920 to 352 gives 54, so columns are merged by four to 480, which
  // gives 13 and ends the loop.
  while (width * 10 / dw > 20) {
    const int group = width * 10 / dw > 39 ? 4 : 2;
    const int out = width / group;
    uint8_t* next = tCols[which].Get(size_t(std::max(out, 1)) * rows);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* s = cur + size_t(r) * width;
      uint8_t* d = next + size_t(r) * out;
      for (int j = 0; j < out; ++j) {
        const uint8_t* p = s + group * j;
        d[j] = group == 4 ? uint8_t((p[0] + p[1] + p[2] + p[3] + 2) >> 2) : Avg(p[0], p[1]);
      }
    }
    cur = next;
    width = out;
    which ^= 1;
  }
  ScaleColumnsCubic(dst, cur, dw, width, start, rows, dstPitch);
}

// The work plane must hold sw x dh bytes, the size of the row step's result when no box halving
// takes place. It must not be one of the tBox, tRows or tCols buffers, which are in use at the
// same time.
void DownscalePlane(uint8_t* work, uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh,
                    int srcPitch, int dstPitch) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const uint8_t* cur = src;
  int w = sw, rows = sh, pitch = srcPitch, which = 0;
  // Runs only while both directions need it. 1920x1080 to 352x240 goes to 960x540 and 480x270,
  // then stops because 270 to 240 gives 11. If just one direction is still too large, the
  // prehalving of that direction takes over.
  while (rows * 10 / dh > 20 && w * 10 / dw > 20) {
    uint8_t* next = tBox[which].Get(size_t(w / 2) * (rows / 2) + 1);
    HalveBox2x2(next, cur, w, rows, pitch);
    cur = next;
    w /= 2;
    rows /= 2;
    pitch = w;
    which ^= 1;
  }
  // The source columns are packed at their width for the column step.
  ScaleLinesCubicPrehalved(work, cur, w, w, pitch, dh, rows, 0);
  ScaleColumnsCubicPrehalved(dst, work, dw, w, 0, dh, dstPitch);
}

void ScalePlaneCubic(uint8_t* dst, int dw, int dh, int dstPitch, const uint8_t* src, int sw, int sh,
                     int srcPitch) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // The thread's work plane can be lent out here because DownscalePlane itself never asks for it.
  DownscalePlane(tWorkPlane.Get(size_t(sw) * dh + 16), dst, src, dw, dh, sw, sh, srcPitch, dstPitch);
}

void DownscalePlaneFields(uint8_t* work, uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh,
                          int crop) {
  // Doubled pitches step over the other field, so 1080 to 480 runs as two passes of 540 to 240
  // rows. The crop is taken from both sides of the line. The second pass can reuse the work plane,
  // as the first has finished with it.
  DownscalePlane(work, dst, src + crop, dw, dh / 2, sw - 2 * crop, sh / 2, 2 * sw, 2 * dw);
  DownscalePlane(work, dst + dw, src + crop + sw, dw, dh / 2, sw - 2 * crop, sh / 2, 2 * sw, 2 * dw);
}

void DownscalePlaneCropped(uint8_t* work, uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh,
                           int crop, int srcPitch) {
  DownscalePlane(work, dst, src + crop, dw, dh, sw - 2 * crop, sh, srcPitch, dw);
}

void DownscalePicture(uint8_t* dY, uint8_t* dU, uint8_t* dV, const uint8_t* sY, const uint8_t* sU,
                      const uint8_t* sV, int dw, int dh, int sw, int sh, int is422) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  uint8_t* work = tWorkPlane.Get(size_t(sw) * std::max(dh, sh) + 16);
  const int cdw = dw / 2, csw = sw / 2;
  // 720-line sources are scaled as whole frames, with no split into fields.
  if (sh == 720) {
    DownscalePlane(work, dY, sY, dw, dh, sw, 720, sw, dw);
    const int cs = is422 ? 720 : 360, cd = is422 ? dh : dh / 2;
    DownscalePlane(work, dU, sU, cdw, cd, csw, cs, csw, cdw);
    DownscalePlane(work, dV, sV, cdw, cd, csw, cs, csw, cdw);
  } else if (dh < 480) {
    // The first field only.
    DownscalePlane(work, dY, sY, dw, dh, sw, sh / 2, 2 * sw, dw);
    if (is422) {
      DownscalePlane(work, dU, sU, cdw, dh, csw, sh / 2, sw, cdw);
      DownscalePlane(work, dV, sV, cdw, dh, csw, sh / 2, sw, cdw);
    } else {
      // 4:2:0 chroma keeps its plain pitch and uses all sh / 2 chroma rows, while the 4:2:2 calls
      // above use a doubled pitch to take every second row.
      DownscalePlane(work, dU, sU, cdw, dh / 2, csw, sh / 2, csw, cdw);
      DownscalePlane(work, dV, sV, cdw, dh / 2, csw, sh / 2, csw, cdw);
    }
  } else {
    DownscalePlaneFields(work, dY, sY, dw, dh, sw, sh, 0);
    if (is422) {
      DownscalePlaneFields(work, dU, sU, cdw, dh, csw, sh, 0);
      DownscalePlaneFields(work, dV, sV, cdw, dh, csw, sh, 0);
    } else {
      // Here too 4:2:0 chroma is scaled as one plane; only luma and 4:2:2 chroma are split into
      // fields.
      DownscalePlane(work, dU, sU, cdw, dh / 2, csw, sh / 2, csw, cdw);
      DownscalePlane(work, dV, sV, cdw, dh / 2, csw, sh / 2, csw, cdw);
    }
  }
}

// ---- Small row operations ------------------------------------------------------------

int PickThreeOfFour(const uint8_t* src, uint8_t* dst, int count) {
  int n = 0;
  // Drops index 1 of each group of four, so eight samples give 0, 2, 3, 4, 6, 7. The pattern
  // counts from the pointer passed in, which ScaleRowAdaptive uses to steer what gets dropped.
  for (int i = 0; i < count; ++i)
    if (i % 4 != 1) dst[n++] = src[i];
  return n;
}

int PickFourOfSix(const uint8_t* src, uint8_t* dst, int count) {
  int n = 0;
  // Keeps indices 0, 1, 2 and 4 of each group of six.
  for (int i = 0; i < count; ++i)
    if (i % 6 != 3 && i % 6 != 5) dst[n++] = src[i];
  return n;
}

// Writes 2n samples; the last one averages the final source sample with itself and so repeats it.
void AverageRow2x(const uint8_t* src, uint8_t* dst, int n) {
  for (int k = 0; k < n; ++k) {
    dst[2 * k] = src[k];
    dst[2 * k + 1] = Avg(src[k], src[std::min(k + 1, n - 1)]);
  }
}

void AverageRowsInPlace(uint8_t* a, const uint8_t* b, int n) {
  // Only whole groups of 16 are averaged: with n = 40 the last eight samples of a stay as they
  // were.
  const int whole = (n / 16) * 16;
  for (int i = 0; i < whole; ++i) a[i] = Avg(a[i], b[i]);
}

// The third input is the old content of dst, so dst must be filled beforehand. With a = 10, b = 50
// and dst = 80 the result is max(10, min(50, 80)) = 50.
void MedianRows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) {
  for (int i = 0; i < n; ++i) {
    const uint8_t o = dst[i], x = a[i], y = b[i];
    dst[i] = std::max(std::min(x, y), std::min(std::max(x, y), o));
  }
}

// Allows b to pass its neighbours by one step: with a = 10 and c = 20, a b of 30 becomes 21. The
// result can be -1 or 256 at the ends of the sample range, so it must not be stored in a byte
// unchecked.
int ClampToNeighbours(int a, int b, int c) {
  return std::clamp(b, std::min(a, c) - 1, std::max(a, c) + 1);
}

int AverageOfFour(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

void InterpolateRows2x(uint8_t* out1, uint8_t* out2, const uint8_t* rm1, const uint8_t* r0, const uint8_t* r1,
                       const uint8_t* r2, int n) {
  for (int i = 0; i < n; ++i) {
    const int d0 = r0[i] - rm1[i], d1 = r1[i] - r0[i], d2 = r2[i] - r1[i];
    // On a straight ramp of step d the terms reduce to t1 = 15d and t2 = t3 = 0, so out1 adds
    // CubicRound(8190d) to r0 and out2 CubicRound(24570d), three times as far. The other terms
    // come in only where the slope changes.
    const int t1 = 7 * d0 + 10 * d1 - 2 * d2, t2 = -4 * d0 + 5 * d1 - d2, t3 = d0 - 2 * d1 + d2;
    out1[i] = Clip255(r0[i] + CubicRound(546 * t1 + 409 * t2 + 170 * t3));
    out2[i] = Clip255(r0[i] + CubicRound(1638 * t1 + 3686 * t2 + 4607 * t3));
  }
}

// ---- Edge-adaptive line rescaler ------------------------------------------------------

void InterpolateRow2xAdaptive(const uint8_t* A, const uint8_t* M, const uint8_t* B, uint8_t* out, int n,
                              int parity) {
  for (int k = 0; k < n; ++k) {
    // Parity 0 puts the new sample after M[k] and so looks right; parity 1 puts it before and
    // looks left. At the line's end the sample is its own neighbour.
    const int other = parity == 0 ? M[std::min(k + 1, n - 1)] : M[std::max(k - 1, 0)];
    const int h = (M[k] + other + 1) >> 1;
    const int v = (A[k] + B[k] + 1) >> 1;
    const int vlo = std::min(A[k], B[k]), vhi = std::max(A[k], B[k]);
    const int hlo = std::min<int>(M[k], other), hhi = std::max<int>(M[k], other);
    // The rows above and below count only if their value range lies within 16 of the horizontal
    // pair's. For a pair 100, 110, rows of 120 and 140 are 10 away and give (105 + 130 + 1) >> 1 =
    // 118; rows of 130 and 140 are 20 away, so the result is 105.
    const bool close = vlo - hhi <= 16 && hlo - vhi <= 16;
    const uint8_t m = uint8_t(close ? (h + v + 1) >> 1 : h);
    if (parity == 0) {
      out[2 * k] = M[k];
      out[2 * k + 1] = m;
    } else {
      out[2 * k] = m;
      out[2 * k + 1] = M[k];
    }
  }
}

const int32_t* AdaptiveSelectionTable(int b, int a, int* size) {
  SelectionTable& t = tSelection;
  if (t.b != b || t.a != a) {
    t.entries.clear();
    // N is the width the samples are picked from: a itself when reducing, or a doubled until it
    // reaches b.
    int64_t N = std::max(a, 1);
    while (N < b) N *= 2;
    // No entries when b equals N, as nothing has to be dropped; the function then returns null and
    // callers index directly.
    if (b != N) {
      t.entries.push_back(0);
      int64_t e = 0;
      for (int64_t i = 0; i < N; ++i) {
        const int64_t s = e + b;
        // An error accumulator spreads b picks evenly over N samples. For a = 4 and b = 6, N is 8
        // and the table is 0, 0, 2, 3, 4, 6, 7. With the leading 0 it has b + 1 entries, so
        // indexing it with any output below b stays inside.
        if (std::llabs(s - N) < std::llabs(s)) {
          t.entries.push_back(int32_t(i));
          e = s - N;
        } else {
          e = s;
        }
      }
    }
    t.b = b;
    t.a = a;
  }
  if (size) *size = int(t.entries.size());
  // The pointer belongs to the thread's cache and is valid until a request with other widths
  // rebuilds it.
  return t.entries.empty() ? nullptr : t.entries.data();
}

// Tries the fixed ratios first and falls back to the table. The order matters, as a width pair can
// meet more than one test. M is the line itself, A and B the lines above and below; they have no
// effect where a == b or b < a.
void ScaleRowAdaptive(const int32_t* table, const uint8_t* A, const uint8_t* M, const uint8_t* B, uint8_t* out,
                      int a, int b, int parity) {
  if (a <= 0 || b <= 0) return;
  uint8_t* T = tLine2x.Get(size_t(2) * a + 16);
  // What a pick writes is limited to the b outputs of the line.
  auto pickInto = [](int (*pick)(const uint8_t*, uint8_t*, int), const uint8_t* from, uint8_t* to, int count,
                     int room) {
    if (count <= 0 || room <= 0) return;
    // The pick goes through a buffer as long as its input, since it can yield more samples than
    // the output line has left.
    std::vector<uint8_t> buf(static_cast<size_t>(count));
    const int n = pick(from, buf.data(), count);
    std::memcpy(to, buf.data(), size_t(std::min(n, room)));
  };
  auto pickIndex = [&](const uint8_t* from, int size) {
    for (int j = 0; j < b; ++j) out[j] = table ? from[std::clamp(int(table[j]), 0, size - 1)] : from[std::min(j, size - 1)];
  };
  if (a == b) {
    CallCopyBytes(out, M, uint32_t(a));
  } else if (b == 2 * a) {
    InterpolateRow2xAdaptive(A, M, B, out, a, parity);
  } else if (b == 3 * a / 2) {
    InterpolateRow2xAdaptive(A, M, B, T, a, parity);
    // The start offset is set so that only interpolated samples are dropped. Parity 1 has them at
    // even places of T; starting at T + 1, the pick drops T[2], T[6] and so on, and the source
    // samples stay.
    if (parity == 1) {
      out[0] = T[0];
      pickInto(PickThreeOfFour, T + 1, out + 1, 2 * a - 1, b - 1);
    } else {
      pickInto(PickThreeOfFour, T, out, 2 * a, b);
    }
  } else if (a == 3 * b / 4 || a == 528) {
    InterpolateRow2xAdaptive(A, M, B, T, a, parity);
    out[0] = T[0];
    if (parity == 0) {
      // Starting at T + 2 drops T[5], T[7], T[11] and so on, which are interpolated samples at
      // parity 0. For a = 6 the pick gives seven samples, and with out[0] that makes b = 8.
      pickInto(PickFourOfSix, T + 2, out + 1, 2 * a - 2, b - 1);
    } else {
      // Parity 1 needs T[2] skipped by hand; from T + 5 the pick then drops T[8] and T[10], again
      // interpolated samples.
      if (b > 1) out[1] = T[1];
      if (b > 2) out[2] = T[3];
      pickInto(PickFourOfSix, T + 5, out + 3, 2 * a - 5, b - 3);
    }
  } else if (a < b && b < 2 * a) {
    InterpolateRow2xAdaptive(A, M, B, T, a, parity);
    pickIndex(T, 2 * a);
  } else if (b <= a) {
    // Reduction picks samples from the line itself, with no averaging.
    pickIndex(M, a);
  } else {
    InterpolateRow2xAdaptive(A, M, B, out, a, parity);
  }
}

void ScaleFieldsAdaptive(const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, uint8_t* dY, uint8_t* dU,
                         uint8_t* dV, int dw, int dh, int sw, int sh, int pitch, int is422) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // Built for the luma widths. Chroma rows have half of both widths and use the leading entries of
  // the same table, clamped to their own line.
  const int32_t* table = AdaptiveSelectionTable(dw, sw, nullptr);
  const int cdh = is422 ? dh : dh / 2, csh = is422 ? sh : sh / 2;
  // The source line of every output row (-1: black), with its neighbours.
  std::vector<AdaptiveLine>& luma = tLumaLines;
  std::vector<AdaptiveLine>& chroma = tChromaLines;
  // Rows that no branch below fills keep -1 and come out black.
  luma.assign(size_t(dh), AdaptiveLine{-1, -1, -1, 0});
  chroma.assign(size_t(std::max(cdh, 0)), AdaptiveLine{-1, -1, -1, 0});
  const bool doubling = sh == 240 || sh == 288;
  // A line with the given neighbour rows, clamped to the line itself where
  // the neighbour is missing.
  auto line = [](int s, int above, int below, int rows, int parity) {
    return AdaptiveLine{s, above < 0 ? s : above, below >= rows ? s : below, parity};
  };
  // Parity alternates from one source row to the next, and chroma uses the opposite parity to
  // luma. The last row in use gets no lower neighbour.
  if (doubling) {
    // Source row r gives output rows 2r and 2r + 1 (luma; chroma too for 4:2:2).
    const int lastLuma = std::min(sh - 1, (dh - 1) / 2);
    for (int r = 0; r < sh && 2 * r < dh; ++r) {
      const AdaptiveLine l = line(r, r - 1, r == lastLuma ? sh : r + 1, sh, r & 1);
      luma[size_t(2 * r)] = l;
      if (2 * r + 1 < dh) luma[size_t(2 * r + 1)] = l;
    }
    const int lastChroma = std::min(csh - 1, (cdh - 1) / 2);
    for (int k = 0; k < csh && 2 * k < cdh; ++k) {
      const AdaptiveLine l = line(k, k - 1, k == lastChroma ? csh : k + 1, csh, (k & 1) ? 0 : 1);
      chroma[size_t(2 * k)] = l;
      if (2 * k + 1 < cdh) chroma[size_t(2 * k + 1)] = l;
    }
  } else if (is422) {
    // Rows map one to one here, so output rows past the source height stay black.
    for (int i = 0; i < std::min(dh, sh); ++i) {
      luma[size_t(i)] = line(i, i - 1, i == dh - 1 ? sh : i + 1, sh, i & 1);
      chroma[size_t(i)] = line(i, i - 1, i == dh - 1 ? sh : i + 1, sh, (i & 1) ? 0 : 1);
    }
  } else if (std::abs(sh - dh) > 15) {
    // Nearest row pairs.
    for (int i = 0; i < dh / 2; ++i) {
      // Rounding to an even row keeps the fields in place: from 576 to 480 pair 5 gives s = 12, so
      // output rows 10 and 11 come from source rows 12 and 13.
      const int s = 2 * int(int64_t(i) * sh / dh);
      const bool last = 2 * i + 1 == dh - 1;
      luma[size_t(2 * i)] = line(s, s - 1, s + 1, sh, 0);
      luma[size_t(2 * i + 1)] = line(s + 1, s, last ? sh : s + 2, sh, 1);
      const int c = int(int64_t(i) * (sh / 2) / (dh / 2));
      chroma[size_t(i)] = line(c, c - 1, i == dh / 2 - 1 ? csh : c + 1, csh, (i & 1) ? 0 : 1);
    }
  } else {
    // One to one in four bands of row pairs, each a picture of its own.
    const int P = dh / 2;
    // For dh = 480 the bands begin at pairs 0, 60, 120 and 180. Rows at a band's edge use
    // themselves as the neighbour, so no interpolation reaches across bands.
    const int bands[5] = {0, P / 4, P / 2, 3 * P / 4, P};
    for (int band = 0; band < 4; ++band) {
      const int first = bands[band], end = bands[band + 1];
      for (int i = first; i < end; ++i) {
        luma[size_t(2 * i)] = line(2 * i, i == first ? -1 : 2 * i - 1, 2 * i + 1, sh, 0);
        luma[size_t(2 * i + 1)] = line(2 * i + 1, 2 * i, i == end - 1 ? sh : 2 * i + 2, sh, 1);
        chroma[size_t(i)] = line(i, i == first ? -1 : i - 1, i == end - 1 ? csh : i + 1, csh, (i & 1) ? 0 : 1);
      }
    }
  }
  const int cpitch = pitch / 2;
  for (int d = 0; d < dh; ++d) {
    AdaptiveLine& l = luma[size_t(d)];
    uint8_t* out = dY + size_t(d) * dw;
    // In the one-to-one case the output may be up to 15 rows taller than the source; the surplus
    // rows point past it and are blacked here. The plan entry is reset as well, so the accessors
    // report such rows as -1.
    if (l.source < 0 || l.source >= sh) {
      l = AdaptiveLine{-1, -1, -1, 0};
      std::memset(out, 0, size_t(dw));
      continue;
    }
    l.above = std::min(l.above, sh - 1);
    l.below = std::min(l.below, sh - 1);
    ScaleRowAdaptive(table, sY + size_t(l.above) * pitch, sY + size_t(l.source) * pitch,
                     sY + size_t(l.below) * pitch, out, sw, dw, l.parity);
  }
  for (int d = 0; d < cdh; ++d) {
    AdaptiveLine& l = chroma[size_t(d)];
    // U and V share one plan entry, and black is 128 for them instead of 0.
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t* s = plane ? sV : sU;
      uint8_t* out = (plane ? dV : dU) + size_t(d) * (dw / 2);
      if (l.source < 0 || l.source >= csh) {
        l = AdaptiveLine{-1, -1, -1, 0};
        std::memset(out, 128, size_t(dw / 2));
        continue;
      }
      l.above = std::min(l.above, csh - 1);
      l.below = std::min(l.below, csh - 1);
      ScaleRowAdaptive(table, s + size_t(l.above) * cpitch, s + size_t(l.source) * cpitch,
                       s + size_t(l.below) * cpitch, out, sw / 2, dw / 2, l.parity);
    }
  }
}

// The count must not be null. The array is the calling thread's and holds until its next
// ScaleFieldsAdaptive, which refills it.
const AdaptiveLine* AdaptiveLumaLines(int* count) {
  *count = int(tLumaLines.size());
  return tLumaLines.data();
}
const AdaptiveLine* AdaptiveChromaLines(int* count) {
  *count = int(tChromaLines.size());
  return tChromaLines.data();
}
