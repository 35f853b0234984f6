/*
 * Resizes 8-bit sample rows with a four-tap cubic: horizontally through cached index and weight
 * tables, vertically by blending four whole source rows. The vertical entry points differ in
 * pitches and in optional reference rows, and meet in ScaleLinesCubicRange, which picks the rows
 * and weights and hands them to the plain or the SSE2 kernel. The progressive form first rewrites
 * half-width lines of its source with a median against lines kept from the previous call, then
 * scales the result. Scratch buffers, tables and history are per thread, so successive pictures
 * share history only when scaled on the same thread.
 */
#include "picture/cubic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/cpu_info.h"
#include "foundation/log.h"
#include "picture/dispatch.h"
#include "picture/scaler_kernels.h"

namespace {

// The caller's choice (SetScalerSimd); the wide forms also need the
// processor to have SSE2 (ProcessorFeatures, which a test can narrow).
std::atomic<bool>& SimdFlag() {
#if defined(__SSE2__)
  static std::atomic<bool> flag{true};
#else
  static std::atomic<bool> flag{false};
#endif
  return flag;
}

// A 16-byte aligned byte area that only grows.
struct AlignedArea {
  std::unique_ptr<uint8_t[]> mem;
  size_t cap = 0;
  // Growing replaces the block, so earlier pointers become invalid and the old contents are lost.
  // The 16 spare bytes leave room for rounding the address up by at most 15.
  uint8_t* Get(size_t bytes) {
    if (bytes > cap) {
      mem.reset(new uint8_t[bytes + 16]());
      cap = bytes;
    }
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mem.get()) + 15) & ~uintptr_t(15));
  }
};

thread_local AlignedArea tScratch[8];

struct LineTableCache {
  std::vector<int32_t> index, w1, w2, w3;
  int m = 0, n = 0;  // the pair they were built for; 0, 0 matches none
  int builds = 0;
};
thread_local LineTableCache tLine;

constexpr int kHistoryLine = 1920;
struct History {
  std::vector<uint8_t> lines;  // one line of up to 1,920 bytes per source row pair
  // Growth keeps the lines already stored and zero-fills new ones, but may move the block, so a
  // returned pointer holds only until a later call grows it.
  uint8_t* Line(int i) {
    const size_t need = size_t(i + 1) * kHistoryLine;
    if (lines.size() < need) lines.resize(need, 0);
    return lines.data() + size_t(i) * kHistoryLine;
  }
};
thread_local History tHistory[3];

// Null until BindFieldOrderFlag is called, which Progressive treats as phase 0. The flag stays the
// caller's and must outlive its use here.
std::atomic<const std::atomic<int32_t>*> gFieldOrder{nullptr};

// Takes 64 bits so that a position far outside the picture is clamped before it is narrowed to
// int.
inline int ClampIndex(int64_t v, int hi) { return int(v < 0 ? 0 : (v > hi ? hi : v)); }

}  // namespace

bool ScalerSimd() {
  return SimdFlag().load(std::memory_order_relaxed) && (ProcessorFeatures() & kCpuSse2) != 0;
}
void SetScalerSimd(bool on) {
#if defined(__SSE2__)
  SimdFlag().store(on, std::memory_order_relaxed);
#else
  (void)on;
#endif
}

// Slots wrap modulo 8, and a request for 0 bytes becomes 1 so that the area gets allocated.
// Progressive uses slots 6 and 7, so data a caller keeps there on the same thread is overwritten.
uint8_t* ScalerScratch(int slot, size_t bytes) { return tScratch[slot & 7].Get(bytes ? bytes : 1); }

// Weights for the fraction r / d, which needs a nonzero d. For r / d = 1/2 the terms are 1092,
// 1638.25 and 1365.25, giving a = 2456, b = 16380, c = -2457 after truncation. Near 1, b
// approaches 32761, which still fits int16_t.
CubicWeights RowFormWeights(int32_t r, int32_t d) {
  const float x = float(r) / float(d);
  const float f1 = x * 2184.0f;
  const float f2 = (x * x) * 6553.0f;
  const float f3 = ((x * x) * x) * 10922.0f;
  const double a = 7.0 * double(f1) - 4.0 * double(f2) + double(f3);
  const double b = 5.0 * double(f2) + 10.0 * double(f1) - 2.0 * double(f3);
  const double c = double(f3) - (2.0 * double(f1) + double(f2));
  return CubicWeights{int16_t(int32_t(a)), int16_t(int32_t(b)), int16_t(int32_t(c))};
}

// ---- Line form ----------------------------------------------------------------

CubicLineTables CubicLineTablesFor(int m, int n) {
  // The returned pointers refer to this thread's single cache, so a later build for another size
  // changes or frees what they show.
  LineTableCache& t = tLine;
  // Tables for exactly twice both sizes also serve: 1440 to 720 and 720 to 360 have the same step
  // and starting fraction, so the smaller request uses the first 360 entries. This saves a rebuild
  // between luma and half-width chroma.
  const bool same = (t.m == m && t.n == n) || (t.m == 2 * m && t.n == 2 * n);
  if (!same && n > 0) {
    const size_t cap = size_t(std::max(n, 8192));
    if (t.index.size() < cap) {
      t.index.resize(cap);
      t.w1.resize(cap);
      t.w2.resize(cap);
      t.w3.resize(cap);
    }
    // d / n is the source position, offset by half the size difference to centre the samples. For
    // m = 1440, n = 720, d starts at 360, so outputs 0 and 1 lie halfway past samples 0 and 2.
    // When enlarging, d starts negative; the division truncates to index 0 and the remainder stays
    // negative.
    int64_t d = (int64_t(m) - n) / 2;
    for (int i = 0; i < n; ++i) {
      t.index[size_t(i)] = int32_t(d / n);
      const int32_t r = int32_t(d % n);
      const float x = float(r) / float(n);
      // The three powers are truncated separately here, while RowFormWeights combines them before
      // truncating, so the two forms can differ slightly for the same fraction.
      t.w1[size_t(i)] = int32_t(x * 2184.0f);
      t.w2[size_t(i)] = int32_t((x * x) * 6553.0f);
      t.w3[size_t(i)] = int32_t(((x * x) * x) * 10922.0f);
      d += m;
    }
    t.m = m;
    t.n = n;
    ++t.builds;
  }
  return CubicLineTables{t.index.data(), t.w1.data(), t.w2.data(), t.w3.data()};
}

int CubicLineTableBuilds() { return tLine.builds; }

void ApplyCubicLine(uint8_t* out, const uint8_t* src, int n, int m, const CubicLineTables& t) {
  // Outputs wider than 720 skip interpolation and copy the sample at the table index; the weights
  // go unused.
  if (n > 720) {
    for (int i = 0; i < n; ++i) out[i] = src[ClampIndex(t.index[i], m - 1)];
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int k = ClampIndex(t.index[i], m - 1);
    const int p0 = src[k];
    // Past either end of the line the nearest existing sample is repeated, which makes the
    // difference there zero.
    const int pm1 = k != 0 ? src[k - 1] : p0;
    const int p1 = k + 1 < m ? src[k + 1] : p0;
    const int p2 = k + 2 < m ? src[k + 2] : p1;
    const int d0 = p0 - pm1, d1 = p1 - p0, d2 = p2 - p1;
    const int32_t s = t.w1[i] * (7 * d0 + 10 * d1 - 2 * d2) + t.w2[i] * (-4 * d0 + 5 * d1 - d2) +
                      t.w3[i] * (d0 - 2 * d1 + d2);
    out[i] = Clip255(p0 + CubicRound(s));
  }
}

void ResampleLineCubic(uint8_t* out, const uint8_t* src, int n, int m) {
  if (n <= 0 || m <= 0) return;
  // The table lookup takes the source size first, whereas ApplyCubicLine takes the output size
  // first.
  ApplyCubicLine(out, src, n, m, CubicLineTablesFor(m, n));
}

// ---- Row form -----------------------------------------------------------------

void CubicRowsKernelPlain(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                          const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                          const uint8_t* refB) {
  const CubicWeights w{int16_t(wA), int16_t(wB), int16_t(wC)};
  for (int j = 0; j < n; ++j) {
    uint8_t v = CubicSample(r0[j], r1[j], r2[j], r3[j], w);
    // The limits come from what out already holds together with the reference, so out must contain
    // valid samples before a clamped call. With 40 in out and 60 in refA, a result of 75 becomes
    // 60; refB can only widen that range, and is ignored without refA.
    if (refA) {
      uint8_t lo = std::min(out[j], refA[j]), hi = std::max(out[j], refA[j]);
      if (refB) {
        lo = std::min(lo, refB[j]);
        hi = std::max(hi, refB[j]);
      }
      v = std::clamp(v, lo, hi);
    }
    out[j] = v;
  }
}

namespace {
inline void RowsKernel(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                       const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                       const uint8_t* refB) {
  if (n <= 0) return;
#if defined(__SSE2__)
  if (ScalerSimd()) {
    WideScalerForms().rows(out, r0, r1, r2, r3, n, wA, wB, wC, refA, refB);
    return;
  }
#endif
  CubicRowsKernelPlain(out, r0, r1, r2, r3, n, wA, wB, wC, refA, refB);
}
}  // namespace

void CubicRowsKernel(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                     const uint8_t* r3, int n, int wA, int wB, int wC) {
  RowsKernel(out, r0, r1, r2, r3, n, wA, wB, wC, nullptr, nullptr);
}

void CubicRowsKernelClamped(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                            const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* ref) {
  RowsKernel(out, r0, r1, r2, r3, n, wA, wB, wC, ref, nullptr);
}

void CubicRowsKernelClampedPair(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                                const uint8_t* refB) {
  RowsKernel(out, r0, r1, r2, r3, n, wA, wB, wC, refA, refB);
}

// Replaces out by the median of history, ref and out: 10, 50 and 90 give 50. Zeroed history on a
// first call therefore yields the smaller of ref and out.
void MedianRowUpdate(uint8_t* out, uint8_t* history, const uint8_t* ref, int n) {
  for (int j = 0; j < n; ++j) {
    const uint8_t h = history[j], r = ref[j], o = out[j];
    out[j] = std::max(std::min(h, r), std::min(std::max(h, r), o));
  }
  // Runs after the loop because the medians need the old history; ref becomes the history for the
  // next call.
  if (n > 0) std::memmove(history, ref, size_t(n));
}

void ScaleLinesCubicRange(uint8_t* dst, const uint8_t* src, int width, int dstPitch, int srcPitch,
                          int dr, int sr, int start, int first, int count, const uint8_t* refA,
                          const uint8_t* refB, int refPitch) {
  if (width <= 0 || dr <= 0 || sr <= 0 || count <= 0) return;
  // The kernel looks at refB only when refA is set, so a lone reference must move to the first
  // place.
  if (!refA) std::swap(refA, refB);
  // Positions count from the absolute row first + k, while dst and the references start at row k =
  // 0 of this range, so a picture can be produced in separate pieces. With sr = 240, dr = 480 and
  // start = 0, rows 0 and 1 both read from source row 0, at fractions 0 and 1/2.
  auto sourceRow = [&](int k) { return (int64_t(start) + int64_t(first + k) * sr) / dr; };
  for (int k = 0; k < count;) {
    const int64_t pos = int64_t(start) + int64_t(first + k) * sr;
    const int64_t c = pos / dr;
    const uint8_t* r0 = src + size_t(ClampIndex(c - 1, sr - 1)) * srcPitch;
    const uint8_t* r1 = src + size_t(ClampIndex(c, sr - 1)) * srcPitch;
    const uint8_t* r2 = src + size_t(ClampIndex(c + 1, sr - 1)) * srcPitch;
    const uint8_t* r3 = src + size_t(ClampIndex(c + 2, sr - 1)) * srcPitch;
#if defined(__SSE2__)
    // Output rows that read the same four source rows share the work of the
    // SSE2 form (none of them may be one of those rows).
    if (ScalerSimd() && !refA) {
      // A run stops at 8 rows, the size of outs and w.
      int run = 1;
      while (run < 8 && k + run < count && sourceRow(k + run) == c) ++run;
      uint8_t* outs[8];
      CubicWeights w[8];
      bool apart = true;
      for (int j = 0; j < run; ++j) {
        outs[j] = dst + size_t(k + j) * dstPitch;
        const int64_t p = int64_t(start) + int64_t(first + k + j) * sr;
        w[j] = RowFormWeights(int32_t(p % dr), dr);
        // Half-open interval test for overlap with a source row. On overlap the code falls through
        // to one row at a time, since writing a whole run could change rows still being read.
        for (const uint8_t* r : {r0, r1, r2, r3})
          if (outs[j] < r + width && r < outs[j] + width) apart = false;
      }
      if (apart) {
        WideScalerForms().rowsRun(outs, w, run, r0, r1, r2, r3, width);
        k += run;
        continue;
      }
    }
#endif
    const CubicWeights w = RowFormWeights(int32_t(pos % dr), dr);
    const uint8_t* a = refA ? refA + size_t(k) * refPitch : nullptr;
    const uint8_t* b = refB ? refB + size_t(k) * refPitch : nullptr;
    RowsKernel(dst + size_t(k) * dstPitch, r0, r1, r2, r3, width, w.a, w.b, w.c, a, b);
    ++k;
  }
}

namespace {
// A negative or too large count means all dr rows; 0 writes none.
int RowsToWrite(int dr, int count) { return count < 0 || count > dr ? dr : count; }
}  // namespace

void ScaleLinesCubicStrided(uint8_t* dst, const uint8_t* src, int width, int dstPitch, int srcPitch,
                            int dr, int sr, int start, int count) {
  ScaleLinesCubicRange(dst, src, width, dstPitch, srcPitch, dr, sr, start, 0, RowsToWrite(dr, count), nullptr,
                       nullptr, 0);
}

void ScaleLinesCubic(uint8_t* dst, const uint8_t* src, int width, int pitch, int dr, int sr, int start,
                     int count) {
  ScaleLinesCubicRange(dst, src, width, pitch, pitch, dr, sr, start, 0, RowsToWrite(dr, count), nullptr, nullptr,
                       0);
}

void ScaleLinesCubicClamped(uint8_t* dst, const uint8_t* src, int width, int pitch, int dr, int sr,
                            int start, const uint8_t* ref, int count) {
  ScaleLinesCubicRange(dst, src, width, pitch, pitch, dr, sr, start, 0, RowsToWrite(dr, count), ref, nullptr,
                       pitch);
}

void ScaleLinesCubicClampedPair(uint8_t* dst, const uint8_t* src, int width, int pitch, int dr, int sr,
                                int start, const uint8_t* refA, const uint8_t* refB, int count) {
  ScaleLinesCubicRange(dst, src, width, pitch, pitch, dr, sr, start, 0, RowsToWrite(dr, count), refA, refB,
                       pitch);
}

// ---- Progressive vertical scaler -----------------------------------------------

void BindFieldOrderFlag(const std::atomic<int32_t>* flag) { gFieldOrder.store(flag); }

// Affects the calling thread's history alone; the lines come back zeroed when next requested.
void ResetProgressiveHistoryForTest() {
  for (History& h : tHistory) h.lines.clear();
}

namespace {

void Progressive(History& history, uint8_t* dst, uint8_t* src, int width, int pitch, int dr, int sr,
                 int start) {
  const int len = width / 2;
  if (len > kHistoryLine) {
    ConsolePrintf("Vertical_Super_Scale_XX_CubicSpline_Progressive error, W=%d max_w=%d\n", len,
                  kHistoryLine);
    // Returns before dst is touched, so the caller's old picture stays there.
    return;
  }
  // Read once so that the phase cannot change halfway through a picture.
  const std::atomic<int32_t>* flag = gFieldOrder.load();
  const int phase = flag && flag->load() != 0 ? 1 : 0;
  if (len > 0 && sr - phase > 0) {
    auto F = [&](int i) { return src + size_t(phase) * len + size_t(i) * pitch; };
    // For phase 0 this is the same line as F(i), so it is rewritten in place; for phase 1 it is
    // F(i + 1), which is why the loop then stops one row earlier and stays within the source.
    auto T = [&](int i) { return src + size_t(phase) * (size_t(len) + pitch) + size_t(i) * pitch; };
    uint8_t* lines[2] = {ScalerScratch(6, size_t(len)), ScalerScratch(7, size_t(len))};
    uint8_t* prev = lines[0];
    std::memcpy(prev, F(0), size_t(len));
    // x = (sr / 2) / sr for every step (1/2 for an even sr).
    const CubicWeights w = RowFormWeights((sr / 2) % sr, sr);
    for (int i = 0; i < sr - phase; ++i) {
      uint8_t* cur = prev == lines[0] ? lines[1] : lines[0];
      // Copied before the kernel writes T(i), because this line is needed again as prev in the
      // next step. The two buffers simply alternate.
      std::memcpy(cur, F(i), size_t(len));
      const uint8_t* r2 = i + 1 < sr ? F(i + 1) : cur;
      const uint8_t* r3 = i + 2 < sr ? F(i + 2) : r2;
      uint8_t* t = T(i);
      // The other half-width line of the same row, which this loop leaves unchanged.
      const uint8_t* other = phase ? t - len : t + len;
      // In phase 1 the output line is also r2, so the kernel has to load samples before storing
      // over them.
      RowsKernel(t, prev, cur, r2, r3, len, w.a, w.b, w.c, nullptr, nullptr);
      MedianRowUpdate(t, history.Line(i), other, len);
      prev = cur;
    }
  }
  ScaleLinesCubic(dst, src, width, pitch, dr, sr, start);
}

}  // namespace

void Vertical_Super_Scale_XX_CubicSpline_Progressive(uint8_t* dst, uint8_t* src, int width, int pitch,
                                                     int dr, int sr, int start) {
  Progressive(tHistory[0], dst, src, width, pitch, dr, sr, start);
}

// An invalid plane number falls back to history 0, which the entry point without a plane also
// uses.
void VerticalSuperScaleProgressivePlane(int plane, uint8_t* dst, uint8_t* src, int width, int pitch,
                                        int dr, int sr, int start) {
  Progressive(tHistory[plane < 0 || plane > 2 ? 0 : plane], dst, src, width, pitch, dr, sr, start);
}
