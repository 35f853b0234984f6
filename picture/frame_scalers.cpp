/*
 * Rescales planar Y, U and V pictures in two separate steps: RunRows decides which source row
 * feeds each destination row, and a line routine changes the width of that row. Both frame entry
 * points wrap the planes and their line routine in a Rows object and hand it to RunRows; they
 * differ in the routine and in how doubled rows are made. Index tables and work lines are
 * thread-local, so calls on different threads share neither. A table pointer lasts only until the
 * same thread asks that table for other widths.
 */
#include "picture/frame_scalers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/dispatch.h"

namespace {

// Holds the table of one width pair at a time. The -1 widths mark a table never built, which
// ScaleLineQuarterPlain tests for.
struct IndexTable {
  std::vector<int32_t> entries;
  int dw = -1, sw = -1;
  int builds = 0;
  // Entry j is the source position of output j in quarter samples, rounded to nearest: for 640 to
  // 720, entry 1 is floor(2560 / 720 + 0.5) = 4, one whole sample. A rebuild may move the storage,
  // so pointers from earlier calls die with it.
  const int32_t* For(int newDw, int newSw) {
    if (newDw != dw || newSw != sw) {
      entries.resize(size_t(4) * std::max(newDw, 1));
      for (int i = 0; i < 4 * newDw; ++i)
        entries[size_t(i)] = int32_t(std::floor(4.0 * i * newSw / double(newDw) + 0.5));
      dw = newDw;
      sw = newSw;
      ++builds;
    }
    return entries.data();
  }
};
thread_local IndexTable tQuarter;   // ScalePlanarFrame
// Being separate, this table can be rebuilt without disturbing a pointer from QuarterIndexTable or
// its build count.
thread_local IndexTable tQuarterSimd;  // ScalePlanarFrameSimd's generic path

// Work lines: a 2x line of up to 3,840 and a 4x line of up to 7,680 samples.
thread_local std::vector<uint8_t> tLine2x(4096), tLine4x(8192), tOut(8192);

// Rounding can point one past the end on steep widening: for 1 to 16, entry 15 is floor(3.75 +
// 0.5) = 4, while the 4x line ends at index 3.
inline int Pick(const int32_t* table, int j, int size) { return std::clamp(int(table[j]), 0, size - 1); }

// The row rules of both frame scalers. Each callback takes destination and
// source row numbers of its plane kind (luma or chroma rows).
struct Rows {
  virtual void Luma(int d, int s) = 0;
  virtual void Chroma(int d, int s) = 0;
  virtual void CopyLuma(int d, int from) { Luma(d, from); }
  virtual void CopyChroma(int d, int from) { Chroma(d, from); }
  virtual void BlackLuma(int d) = 0;
  virtual void BlackChroma(int d) = 0;
  virtual ~Rows() = default;
};

// Destination rows are visited in pairs or groups, and a row without a source row is blacked. With
// is422 the chroma rows follow the luma rows one for one; otherwise there are half as many.
void RunRows(Rows& r, int dh, int sh, int is422, bool copyDoubled) {
  if (dh <= 0 || sh <= 0) return;
  // Doubling tolerates a height up to 15 rows off: 240 source rows double for 465 to 495
  // destination rows.
  const bool doubling = std::abs(2 * sh - dh) < 16 && (sh == 240 || sh == 288);
  // Makes the second row of a doubled pair, either by copying destination row `first` or by
  // scaling source row s again. The copy needs `first` to be finished already, so the first row
  // must be requested before this runs.
  auto second = [&](bool luma, int d, int first, int s) {
    if (copyDoubled)
      luma ? r.CopyLuma(d, first) : r.CopyChroma(d, first);
    else
      luma ? r.Luma(d, s) : r.Chroma(d, s);
  };
  if (is422) {
    int written = 0;
    if (doubling) {
      for (int j = 0; j < sh && 2 * j < dh; ++j) {
        r.Luma(2 * j, j);
        r.Chroma(2 * j, j);
        if (2 * j + 1 < dh) {
          second(true, 2 * j + 1, 2 * j, j);
          second(false, 2 * j + 1, 2 * j, j);
        }
      }
      written = std::min(dh, 2 * sh);
    } else {
      // Without doubling, 4:2:2 rows go one to one whatever the heights: surplus source rows are
      // dropped and surplus destination rows turn black.
      written = std::min(dh, sh);
      for (int j = 0; j < written; ++j) {
        r.Luma(j, j);
        r.Chroma(j, j);
      }
    }
    for (int j = written; j < dh; ++j) {
      r.BlackLuma(j);
      r.BlackChroma(j);
    }
    return;
  }
  const int cdh = dh / 2, csh = sh / 2;
  if (doubling) {
    // Each k turns two luma rows and one chroma row into four and two: k = 1 fills luma rows 4 and
    // 5 from row 2, 6 and 7 from row 3, and chroma rows 2 and 3 from row 1. The tests against dh
    // and cdh cut the last group off at the destination's end.
    for (int k = 0; k < sh / 2; ++k) {
      if (4 * k < dh) r.Luma(4 * k, 2 * k);
      if (4 * k + 1 < dh) second(true, 4 * k + 1, 4 * k, 2 * k);
      if (4 * k + 2 < dh) r.Luma(4 * k + 2, 2 * k + 1);
      if (4 * k + 3 < dh) second(true, 4 * k + 3, 4 * k + 2, 2 * k + 1);
      if (2 * k < cdh) r.Chroma(2 * k, k);
      if (2 * k + 1 < cdh) second(false, 2 * k + 1, 2 * k, k);
    }
    for (int d = 4 * (sh / 2); d < dh; ++d) r.BlackLuma(d);
    for (int d = 2 * (sh / 2); d < cdh; ++d) r.BlackChroma(d);
  } else if (std::abs(sh - dh) < 16) {
    // Nearly equal heights are not stretched: 1,080 rows into 1,088 leave luma rows 1,080 to 1,087
    // and chroma rows 540 to 543 black.
    for (int k = 0; k < dh / 2; ++k) {
      for (int d : {2 * k, 2 * k + 1}) {
        if (d < sh)
          r.Luma(d, d);
        else
          r.BlackLuma(d);
      }
      if (k < csh)
        r.Chroma(k, k);
      else
        r.BlackChroma(k);
    }
  } else {
    // Nearest row, rounded down: row d comes from d * sh / dh. For 576 to 480, k = 3 gives t =
    // 3,456, so luma rows 6 and 7 come from rows 7 and 8, and chroma row 3 from 7 / 2 = 3.
    for (int k = 0; k < (dh + 1) / 2; ++k) {
      const int64_t t = int64_t(2 * k) * sh;
      r.Luma(2 * k, int(t / dh));
      if (dh > 2 * k + 1) r.Luma(2 * k + 1, int((t + sh) / dh));
      if (k < cdh) r.Chroma(k, int((t / dh) / 2));
    }
  }
}

// Planes and pitches of one call.
struct Frame {
  const uint8_t *sY, *sU, *sV;
  uint8_t *dY, *dU, *dV;
  // These are the widths after clamping, and dw is also the destination pitch, so destination rows
  // lie packed without gaps.
  int dw, sw, pitch;
  uint8_t* DY(int d) const { return dY + size_t(d) * dw; }
  uint8_t* DU(int d) const { return dU + size_t(d) * (dw / 2); }
  uint8_t* DV(int d) const { return dV + size_t(d) * (dw / 2); }
  const uint8_t* SY(int s) const { return sY + size_t(s) * pitch; }
  const uint8_t* SU(int s) const { return sU + size_t(s) * (pitch / 2); }
  const uint8_t* SV(int s) const { return sV + size_t(s) * (pitch / 2); }
};

// Supplies the copying and blacking that both frame scalers share; the derived types add only the
// scaling of a luma and a chroma row.
struct FrameRows : Rows {
  explicit FrameRows(const Frame& f) : f(f) {}
  void CopyLuma(int d, int from) override { std::memcpy(f.DY(d), f.DY(from), size_t(f.dw)); }
  void CopyChroma(int d, int from) override {
    std::memcpy(f.DU(d), f.DU(from), size_t(f.dw / 2));
    std::memcpy(f.DV(d), f.DV(from), size_t(f.dw / 2));
  }
  // Black is luma 0 with chroma 128, the neutral value; zeroed chroma would give a strong colour.
  void BlackLuma(int d) override { std::memset(f.DY(d), 0, size_t(f.dw)); }
  void BlackChroma(int d) override {
    std::memset(f.DU(d), 128, size_t(f.dw / 2));
    std::memset(f.DV(d), 128, size_t(f.dw / 2));
  }
  Frame f;
};

}  // namespace

// ---- Quarter-sample frame scaler ------------------------------------------------

const int32_t* QuarterIndexTable(int dw, int sw) { return tQuarter.For(dw, sw); }
int QuarterIndexTableBuilds() { return tQuarter.builds; }

// The weights add up to 16, and adding 7 instead of 8 rounds exact halves down. For 10, 20, 30, 40
// the value before the 20 is (9 * 30 - 10 - 30 + 7) >> 4 = 14. Steep edges overshoot the byte
// range, hence the clip. The writes run ahead of the reads, so dst must not overlap src.
void InterpolateLine2x(const uint8_t* src, uint8_t* dst, int n) {
  if (n <= 0) return;
  auto s = [&](int k) { return int(src[std::clamp(k, 0, n - 1)]); };
  for (int k = 0; k < n; ++k) {
    dst[2 * k + 1] = src[k];
    if (k < n - 1)
      dst[2 * k] = Clip255((9 * (s(k - 1) + s(k)) - s(k - 2) - s(k + 1) + 7) >> 4);
    else
      dst[2 * k] = src[n - 1];
  }
}

void AverageLine2x(const uint8_t* src, uint8_t* dst, int n) {
  for (int k = 0; k < n; ++k) {
    const int prev = k > 0 ? src[k - 1] : src[0];
    dst[2 * k] = uint8_t((prev + src[k] + 1) >> 1);
    dst[2 * k + 1] = src[k];
  }
}

void ScaleLineQuarter(const int32_t* table, uint8_t* dst, const uint8_t* src, int m, int n, int chroma) {
  // These limits keep 2m and 4m samples inside the work lines; a line outside them leaves dst
  // untouched.
  if (m > 1920 || n > 1920 || m <= 0 || n <= 0) return;
  if (m == n) {
    CallCopyBytes(dst, src, uint32_t(m));
    return;
  }
  uint8_t* a = tLine2x.data();
  // Chroma lines are half as wide, so doubling n makes them switch method at the same picture
  // width as luma: a width of 1,000 tests 1,000 for luma and 2 * 500 for chroma.
  if (chroma ? 2 * n < 1024 : n < 1024) {
    uint8_t* b = tLine4x.data();
    InterpolateLine2x(src, a, m);
    // The second pass runs over the 2m samples of the first, after which source sample k sits at
    // b[4k + 3].
    InterpolateLine2x(a, b, 2 * m);
    for (int j = 0; j < n; ++j) dst[j] = b[Pick(table, j, 4 * m)];
  } else if (2 * m == n) {
    // The 2x line is exactly n samples long here, so it goes straight to dst without table or work
    // line.
    InterpolateLine2x(src, dst, m);
  } else {
    AverageLine2x(src, a, m);
    // Table entries count quarter samples while this line holds half samples, hence the shift:
    // entry 7 picks a[3], which is src[1].
    for (int j = 0; j < n; ++j) dst[j] = a[std::min(table[j] >> 1, 2 * m - 1)];
  }
}

void ScalePlanarFrame(const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, uint8_t* dY, uint8_t* dU,
                      uint8_t* dV, int dw, int dh, int sw, int sh, int pitch, int is422) {
  // Widths above 1,920 are taken as 1,920. Narrower than 16 they stay as
  // they are: taken as 16 they would read and write past lines that short.
  dw = std::clamp(dw, 1, 1920);
  sw = std::clamp(sw, 1, 1920);
  // The pointer stays valid for the whole call because nothing under RunRows asks for another
  // table. Chroma lines use the same table, since halving both widths keeps the ratio.
  const int32_t* table = QuarterIndexTable(dw, sw);
  struct R : FrameRows {
    R(const Frame& f, const int32_t* t) : FrameRows(f), table(t) {}
    void Luma(int d, int s) override { ScaleLineQuarter(table, f.DY(d), f.SY(s), f.sw, f.dw, 0); }
    void Chroma(int d, int s) override {
      // The 128 only marks the line as chroma; any non-zero value selects the same path.
      ScaleLineQuarter(table, f.DU(d), f.SU(s), f.sw / 2, f.dw / 2, 128);
      ScaleLineQuarter(table, f.DV(d), f.SV(s), f.sw / 2, f.dw / 2, 128);
    }
    const int32_t* table;
  } rows(Frame{sY, sU, sV, dY, dU, dV, dw, sw, pitch}, table);
  // Passing false scales the source row again for each doubled row instead of copying the finished
  // one.
  RunRows(rows, dh, sh, is422, false);
}

// ---- Sample filters and fixed-ratio upscalers -------------------------------------

namespace {
// Needs n of at least 1, since the clamp has no valid range for an empty line.
inline int At(const uint8_t* s, int n, int i) { return s[std::clamp(i, 0, n - 1)]; }
// Negative sums become 0 before the shift, and the upper limit applies after it.
inline uint8_t Limit7(int sum) { return uint8_t(std::min(std::max(sum, 0) >> 7, 255)); }
}  // namespace

int UpscaleMid(const uint8_t* s, int n, int f) {
  return Clip255((9 * (At(s, n, f) + At(s, n, f + 1)) - At(s, n, f - 1) - At(s, n, f + 2) + 7) >> 4);
}
// The weights 108, 33, 1/2, -9 and -9/2 add up to 128, so a flat area keeps its value. For 10, 20,
// 30, 40 and f = 1 the sum is 2,948, giving 23.
int UpscaleQ1(const uint8_t* s, int n, int f) {
  return Limit7(108 * At(s, n, f) + 33 * At(s, n, f + 1) + (At(s, n, f - 2) >> 1) - 9 * At(s, n, f - 1) -
                ((9 * At(s, n, f + 2)) >> 1) + 63);
}
// Mirror image of UpscaleQ1 about the midpoint, with f + 1 as the nearest sample.
int UpscaleQ3(const uint8_t* s, int n, int f) {
  return Limit7(108 * At(s, n, f + 1) + 33 * At(s, n, f) + (At(s, n, f + 3) >> 1) - 9 * At(s, n, f + 2) -
                ((9 * At(s, n, f - 1)) >> 1) + 63);
}

// Gives the same samples as InterpolateLine2x.
void UpscaleLine2x(const uint8_t* src, uint8_t* dst, int n) {
  for (int k = 0; k < n; ++k) {
    dst[2 * k] = k < n - 1 ? uint8_t(UpscaleMid(src, n, k - 1)) : src[n - 1];
    dst[2 * k + 1] = src[k];
  }
}
void UpscaleLine2xAlt(const uint8_t* src, uint8_t* dst, int n) { UpscaleLine2x(src, dst, n); }
// dst needs room for 2n + 16 bytes, beyond the scaled samples themselves.
void UpscaleLine2xFilled(const uint8_t* src, uint8_t* dst, int n) {
  if (n <= 0) return;
  UpscaleLine2x(src, dst, n);
  std::memset(dst + 2 * size_t(n), 0, 16);
}
void UpscaleLine2xFilledChroma(const uint8_t* src, uint8_t* dst, int n) {
  if (n <= 0) return;
  UpscaleLine2x(src, dst, n);
  std::memset(dst + 2 * size_t(n), 128, 8);
}
void UpscaleLine2xStream(const uint8_t* src, uint8_t** dst, int n) {
  if (n <= 0) return;
  UpscaleLine2x(src, *dst, n);
  *dst += 2 * size_t(n);
}
void UpscaleLine2xStreamNt(const uint8_t* src, uint8_t** dst, int n) { UpscaleLine2xStream(src, dst, n); }

// Outputs sit at 2m - 3/4, 2m and 2m + 1/2, the even 2/3 step approximated in quarters. An odd
// last source sample starts no group of its own.
void UpscaleLine3Over2(const uint8_t* src, uint8_t* dst, int n) {
  for (int m = 0; m < n / 2; ++m) {
    dst[3 * m] = uint8_t(UpscaleQ1(src, n, 2 * m - 1));
    dst[3 * m + 1] = src[2 * m];
    dst[3 * m + 2] = uint8_t(UpscaleMid(src, n, 2 * m));
  }
}
void UpscaleLine3Over2Chroma(const uint8_t* src, uint8_t* dst, int n) { UpscaleLine3Over2(src, dst, n); }

void UpscaleLine4Over3(const uint8_t* src, uint8_t* dst, int n, int dn) {
  // The length comes from the destination count; the source count only
  // bounds the reads (beyond it the last sample repeats).
  if (n <= 0) return;
  // Outputs are exactly 3/4 sample apart, from b - 3/4 to b + 3/2 in each group: j = 6 has b = 3
  // and lands at 3.75.
  for (int j = 0; j < dn; ++j) {
    const int b = 3 * (j / 4);
    int v = 0;
    switch (j % 4) {
      case 0: v = UpscaleQ1(src, n, b - 1); break;
      case 1: v = At(src, n, b); break;
      case 2: v = UpscaleQ3(src, n, b); break;
      default: v = UpscaleMid(src, n, b + 1); break;
    }
    dst[j] = uint8_t(v);
  }
}

void UpscaleLine15Over11(const uint8_t* src, uint8_t* dst, int n) {
  // Kind of each output within its period of 15: 0 copy, 1 Q1, 2 M, 3 Q3,
  // at sample b + offset.
  static const int kind[15] = {1, 0, 3, 2, 1, 0, 3, 2, 0, 3, 2, 1, 0, 3, 2};
  static const int offset[15] = {-1, 0, 0, 1, 2, 3, 3, 4, 5, 5, 6, 7, 8, 8, 9};
  // Rounded down: 528 samples give 720 outputs, 12 give 16.
  const int outputs = int(int64_t(15) * n / 11);
  for (int j = 0; j < outputs; ++j) {
    // Positions advance by 3/4 sample except for one step of 1/2, from 4.5 to 5, which makes
    // fifteen steps cover exactly 11 samples.
    const int f = 11 * (j / 15) + offset[j % 15];
    int v = 0;
    switch (kind[j % 15]) {
      case 0: v = At(src, n, f); break;
      case 1: v = UpscaleQ1(src, n, f); break;
      case 2: v = UpscaleMid(src, n, f); break;
      default: v = UpscaleQ3(src, n, f); break;
    }
    dst[j] = uint8_t(v);
  }
}

// f may lie outside the line, as every read is clamped to its ends.
void QuarterFilters8(const uint8_t* s, int n, int f, int16_t out[4][8]) {
  for (int i = 0; i < 8; ++i) {
    out[0][i] = int16_t(UpscaleQ1(s, n, f + i));
    out[1][i] = int16_t(At(s, n, f + i));
    out[2][i] = int16_t(UpscaleQ3(s, n, f + i));
    out[3][i] = int16_t(UpscaleMid(s, n, f + i));
  }
}
void QuarterFiltersRowA(const uint8_t* s, int n, int f, uint8_t q1[8], uint8_t copy[8]) {
  for (int i = 0; i < 8; ++i) {
    q1[i] = uint8_t(UpscaleQ1(s, n, f + i));
    copy[i] = uint8_t(At(s, n, f + i));
  }
}
void QuarterFiltersRowB(const uint8_t* s, int n, int f, uint8_t q3[8], uint8_t mid[8]) {
  for (int i = 0; i < 8; ++i) {
    q3[i] = uint8_t(UpscaleQ3(s, n, f + i));
    mid[i] = uint8_t(UpscaleMid(s, n, f + i));
  }
}

void ScaleLineQuarterPlain(const uint8_t* src, uint8_t* dst, int m, int n) {
  if (m > 1920 || n > 1920 || m <= 0 || n <= 0) return;
  if (m == n) {
    std::memcpy(dst, src, size_t(m));
    return;
  }
  // The index table is the one ScalePlanarFrameSimd built for its widths.
  const IndexTable& t = tQuarterSimd;
  // Returns with dst untouched if this thread has no table yet or too short a one. The widths are
  // not compared, so the caller must have built the table for this ratio.
  if (t.dw < 0 || size_t(n) > t.entries.size()) return;
  uint8_t* a = tLine2x.data();
  uint8_t* b = tLine4x.data();
  UpscaleLine2x(src, a, m);
  UpscaleLine2x(a, b, 2 * m);
  for (int j = 0; j < n; ++j) dst[j] = b[Pick(t.entries.data(), j, 4 * m)];
}

void ScalePlanarFrameSimd(const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, uint8_t* dY,
                          uint8_t* dU, uint8_t* dV, int dw, int dh, int sw, int sh, int pitch, int is422) {
  dw = std::clamp(dw, 1, 1920);
  sw = std::clamp(sw, 1, 1920);
  // Truncation makes each key a small range of ratios: 352 to 720 gives 125, 360 to 720 gives 128
  // and 528 to 720 gives 187. Equal widths give 256 and end as a plain copy.
  const int key = sw * 256 / dw;
  if (key != 125 && key != 128 && key != 160 && key != 170 && key != 187 && key != 192)
    tQuarterSimd.For(dw, sw);
  // One line through the key's routine. A fixed routine writes its own
  // length; what lies beyond the destination line is dropped, and a line it
  // leaves short is completed with black.
  auto lineFn = [key](uint8_t* dst, const uint8_t* src, int m, int n, bool chroma) {
    // The detour through a work line is needed because a fixed routine may produce more than n
    // samples: 362 to 720 also has key 128 and yields 724, of which 4 are dropped.
    uint8_t* out = tOut.data();
    int length = n;
    switch (key) {
      case 125:
        chroma ? UpscaleLine2xFilledChroma(src, out, m) : UpscaleLine2xFilled(src, out, m);
        // The fill counts as output: 2 * 352 + 16 = 720 for luma and 2 * 176 + 8 = 360 for chroma.
        length = 2 * m + (chroma ? 8 : 16);
        break;
      case 128:
        UpscaleLine2x(src, out, m);
        length = 2 * m;
        break;
      case 160:
      case 170:
        chroma ? UpscaleLine3Over2Chroma(src, out, m) : UpscaleLine3Over2(src, out, m);
        length = 3 * (m / 2);
        break;
      case 187:
        UpscaleLine15Over11(src, out, m);
        length = int(int64_t(15) * m / 11);
        break;
      case 192:
        UpscaleLine4Over3(src, out, m, n);
        break;
      default:
        ScaleLineQuarterPlain(src, dst, m, n);
        return;
    }
    const int copied = std::min(length, n);
    std::memcpy(dst, out, size_t(copied));
    if (copied < n) std::memset(dst + copied, chroma ? 128 : 0, size_t(n - copied));
  };
  struct R : FrameRows {
    R(const Frame& f, decltype(lineFn)& l) : FrameRows(f), line(l) {}
    void Luma(int d, int s) override { line(f.DY(d), f.SY(s), f.sw, f.dw, false); }
    void Chroma(int d, int s) override {
      line(f.DU(d), f.SU(s), f.sw / 2, f.dw / 2, true);
      line(f.DV(d), f.SV(s), f.sw / 2, f.dw / 2, true);
    }
    decltype(lineFn)& line;
  } rows(Frame{sY, sU, sV, dY, dU, dV, dw, sw, pitch}, lineFn);
  // Passing true makes the second row of each doubled pair a copy of the finished first, saving a
  // second scaling.
  RunRows(rows, dh, sh, is422, true);
}
