// The scalers' wide forms (the row kernels, the run of rows sharing four
// source rows, the horizontal engine) against their plain twins. They sit in
// no table: the kernel set-up installs one set of them (WideScalerForms),
// which the entry points call while ScalerSimd() holds.
#include <cstring>

#include "checkasm.h"
#include "picture/scaler_kernels.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Weights of every class: the fixed ratios' extremes, a negative third and
// the largest sums (saturating a bright edge).
const CubicWeights kWeights[] = {cubic_fixed::k1_16, cubic_fixed::k1_2, cubic_fixed::k15_16, {32767, 32767, -32768},
                                 {-32768, 32767, 32767}, {0, 0, 0}};
// Widths sit just below, on and just above 16, 32 and 64, so a form's block loop and its leftover
// columns both run. 720 is 45 blocks of 16 but leaves 16 after 22 blocks of 32; 1366 leaves 6
// after 85 blocks of 16. Widths 1 and 15 never fill a 16-byte block.
const int kWidths[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 100, 720, 1366};

#if defined(__SSE2__)
using RowsFn = decltype(&CubicRowsKernelSse2);
using RunFn = decltype(&CubicRowsKernelRunSse2);
using ColumnsFn = decltype(&ScaleColumnsTapsSse2);

// Runs the form and the plain kernel on identical sources, weights and references and asks for
// equal bytes. A second, shorter pass repeats this with the output laid over a source row.
void CheckRows(RowsFn form, Report& r) {
  for (int n : kWidths)
    for (const CubicWeights& w : kWeights)
      for (int refs = 0; refs < 3; ++refs)
        for (Content content : {Content::kRandom, Content::kExtremes, Content::kEdge}) {
          Bytes rows[4], ref[2];
          for (int k = 0; k < 4; ++k) {
            rows[k].resize(size_t(n) + 1);
            FillPlane(rows[k].data(), rows[k].size(), 0, content, uint32_t(n * 4 + k));
          }
          for (int k = 0; k < 2; ++k) {
            ref[k].resize(size_t(n) + 1);
            FillPlane(ref[k].data(), ref[k].size(), 0, Content::kRandom, uint32_t(n + 9 + k));
          }
          // The references are optional: refs 0 passes two nulls, 1 passes only the first, 2
          // passes both. A second reference without a first is not exercised.
          const uint8_t* a = refs > 0 ? ref[0].data() : nullptr;
          const uint8_t* b = refs > 1 ? ref[1].data() : nullptr;
          // Eight bytes past the row start out random and equal in both buffers. The whole buffers
          // are compared, so a form that stores a full block over the tail shows up as a
          // difference beyond column n.
          Bytes outA(size_t(n) + 8), outB;
          FillPlane(outA.data(), outA.size(), 0, Content::kRandom, uint32_t(n + 3));
          outB = outA;
          form(outA.data(), rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), n, w.a, w.b, w.c, a, b);
          CubicRowsKernelPlain(outB.data(), rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), n, w.a,
                               w.b, w.c, a, b);
          r.Same(outB, outA,
                 "row of " + std::to_string(n) + ", weights " + std::to_string(w.a) + "/" + std::to_string(w.b) + "/" +
                     std::to_string(w.c) + ", " + std::to_string(refs) + " references, " + ContentName(content));
        }
  // The output may be the second source row.
  for (int n : {33, 720}) {
    Bytes rows[4];
    for (int k = 0; k < 4; ++k) {
      rows[k].resize(size_t(n));
      FillPlane(rows[k].data(), rows[k].size(), 0, Content::kRandom, uint32_t(k + 1));
    }
    // Both copies start as the second source row and serve as input and output at once. A form
    // that stores a column before it has finished reading it, for instance by redoing the tail
    // with an overlapping block, gives other bytes than the plain kernel here.
    Bytes a = rows[1], b = rows[1];
    const CubicWeights w = cubic_fixed::k1_4;
    form(a.data(), rows[0].data(), a.data(), rows[2].data(), rows[3].data(), n, w.a, w.b, w.c, nullptr, nullptr);
    CubicRowsKernelPlain(b.data(), rows[0].data(), b.data(), rows[2].data(), rows[3].data(), n, w.a, w.b, w.c,
                         nullptr, nullptr);
    r.Same(b, a, "row of " + std::to_string(n) + " in place");
  }
}

// Counts are 1, 4 and 7, so a form that handles several output rows together also meets leftover
// rows. The expected result is defined as count separate calls of the plain row kernel on the same
// four sources, without references.
void CheckRun(RunFn form, Report& r) {
  for (int n : kWidths)
    for (int count = 1; count <= 8; count += 3) {
      Bytes rows[4];
      for (int k = 0; k < 4; ++k) {
        rows[k].resize(size_t(n));
        FillPlane(rows[k].data(), rows[k].size(), 0, k == 2 ? Content::kExtremes : Content::kRandom,
                  uint32_t(n + k));
      }
      CubicWeights w[8];
      // The seventh row of the longest run wraps round to the first weights (6 % 6 = 0). The
      // arrays of 8 bound the count the loop above may reach.
      for (int k = 0; k < count; ++k) w[k] = kWeights[k % 6];
      // Output rows lie n + 4 bytes apart, leaving four 0x5A bytes after each. The comparison
      // covers these gaps, so a store that runs past one row is caught even when a later row would
      // overwrite its own start.
      Bytes outA(size_t(n + 4) * count, 0x5A), outB = outA;
      uint8_t* a[8];
      for (int k = 0; k < count; ++k) a[k] = outA.data() + size_t(n + 4) * k;
      form(a, w, count, rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), n);
      for (int k = 0; k < count; ++k)
        CubicRowsKernelPlain(outB.data() + size_t(n + 4) * k, rows[0].data(), rows[1].data(), rows[2].data(),
                             rows[3].data(), n, w[k].a, w[k].b, w[k].c, nullptr, nullptr);
      r.Same(outB, outA, "run of " + std::to_string(count) + " rows of " + std::to_string(n));
    }
}

// The engine on the tap sets the scalers build: fixed ratios and general
// enlargements and reductions, over bands of every height.
void CheckColumns(ColumnsFn form, Report& r) {
  // m is the source width, n the output width and rows the height of the band.
  struct Case {
    int m, n, rows;
  };
  for (Case c : {Case{720, 1440, 33}, Case{1280, 1920, 40}, Case{17, 40, 16}, Case{31, 17, 70}, Case{5, 9, 1},
                 Case{360, 720, 64}, Case{720, 1920, 17}, Case{1920, 1280, 48}})
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<ColumnTap> taps(size_t(c.n));
      // Kind 0 takes the 2x pattern once n reaches 2m and the 3:2 pattern otherwise, also for
      // sizes that are neither ratio: 17 to 40 uses 2x, 31 to 17 uses 3:2. Both sides get the same
      // taps, so only their agreement matters, not the picture.
      if (kind == 0) {
        FixedRatioTaps(c.n >= 2 * c.m ? kRatio2x : kRatio3Over2, c.n, c.m, taps.data());
      } else {
        for (int i = 0; i < c.n; ++i) {
          // Output column i sits at i * m / n in the source: g is the whole part and pos % n the
          // fraction's numerator over n. For 5 to 9, column 4 has pos 20, so g is 2 with fraction
          // 2/9 and the taps are columns 1, 2, 3, 4.
          const int64_t pos = int64_t(i) * c.m, g = pos / c.n;
          // Taps beyond the edges repeat the border column. For 5 to 9, column 8 has g = 4, and
          // its taps 3, 4, 5, 6 become 3, 4, 4, 4.
          auto clamp = [&](int64_t v) { return int32_t(v < 0 ? 0 : (v > c.m - 1 ? c.m - 1 : v)); };
          taps[size_t(i)] = ColumnTap{clamp(g - 1), clamp(g), clamp(g + 1), clamp(g + 2),
                                      RowFormWeights(int32_t(pos % c.n), c.n)};
        }
      }
      // The two pitches differ from the widths and from each other, so a form that mixes them up
      // or assumes packed rows fails. The five padding bytes of each output row keep their 0x77
      // unless something writes past column n.
      const int srcPitch = c.m + 3, dstPitch = c.n + 5;
      Bytes src(size_t(srcPitch) * c.rows);
      FillPlane(src.data(), src.size(), srcPitch, Content::kRandom, uint32_t(c.m + c.rows));
      Bytes a(size_t(dstPitch) * c.rows, 0x77), b = a;
      form(a.data(), dstPitch, src.data(), srcPitch, c.m, c.rows, c.n, taps.data());
      ScaleColumnsTapsPlain(b.data(), dstPitch, src.data(), srcPitch, c.m, c.rows, c.n, taps.data());
      r.Same(b, a,
             std::to_string(c.m) + " to " + std::to_string(c.n) + " columns, " + std::to_string(c.rows) + " rows" +
                 (kind ? ", general taps" : ", fixed ratio"));
    }
}

// Registers the three forms of one set, each with its check, its timed run, a plain run over the
// same amount of work and the processor features it needs. The lambdas capture f by value because
// they are called after this function has returned.
void AddSet(const char* level, const ScalerWideForms& f, uint32_t needs) {
  const std::string suffix = level;
  Add({"CubicRowsKernel" + suffix, "", -1, reinterpret_cast<const void*>(f.rows),
       [f](Report& r) { CheckRows(f.rows, r); },
       [f] {
         static uint8_t s[4][1920], o[1920];
         f.rows(o, s[0], s[1], s[2], s[3], 1920, 2354, 7168, -1331, nullptr, nullptr);
       },
       [] {
         static uint8_t s[4][1920], o[1920];
         CubicRowsKernelPlain(o, s[0], s[1], s[2], s[3], 1920, 2354, 7168, -1331, nullptr, nullptr);
       },
       needs});
  Add({"CubicRowsKernelRun" + suffix, "", -1, reinterpret_cast<const void*>(f.rowsRun),
       [f](Report& r) { CheckRun(f.rowsRun, r); },
       [f] {
         static uint8_t s[4][1920], o[3][1920];
         static uint8_t* outs[3] = {o[0], o[1], o[2]};
         static const CubicWeights w[3] = {cubic_fixed::k1_6, cubic_fixed::k1_2, cubic_fixed::k5_6};
         f.rowsRun(outs, w, 3, s[0], s[1], s[2], s[3], 1920);
       },
       [] {
         // Three single-row calls with the same weights produce the same three rows as the timed
         // run, so the two timings compare directly.
         static uint8_t s[4][1920], o[3][1920];
         static const CubicWeights w[3] = {cubic_fixed::k1_6, cubic_fixed::k1_2, cubic_fixed::k5_6};
         for (int k = 0; k < 3; ++k)
           CubicRowsKernelPlain(o[k], s[0], s[1], s[2], s[3], 1920, w[k].a, w[k].b, w[k].c, nullptr, nullptr);
       },
       needs});
  // Built once, on the first call, and shared by later sets. The lambdas below can use it without
  // a capture because it has static storage, and it stays valid after the function returns.
  static std::vector<ColumnTap> benchTaps = [] {
    std::vector<ColumnTap> t(1920);
    FixedRatioTaps(kRatio3Over2, 1920, 1280, t.data());
    return t;
  }();
  Add({"ScaleColumnsTaps" + suffix, "", -1, reinterpret_cast<const void*>(f.columns),
       [f](Report& r) { CheckColumns(f.columns, r); },
       [f] {
         static Bytes s(1280 * 64), d(1920 * 64);
         f.columns(d.data(), 1920, s.data(), 1280, 1280, 64, 1920, benchTaps.data());
       },
       [] {
         static Bytes s(1280 * 64), d(1920 * 64);
         ScaleColumnsTapsPlain(d.data(), 1920, s.data(), 1280, 1280, 64, 1920, benchTaps.data());
       },
       needs});
}
#endif

}  // namespace

// The SSE2 set asks for no processor feature, since a build with __SSE2__ already presumes it. The
// AVX2 set is registered with kCpuAvx2 as its requirement.
void RegisterScalerForms() {
#if defined(__SSE2__)
  AddSet("Sse2", kSse2ScalerForms, 0);
#endif
#ifdef QV_X86_KERNELS
  AddSet("Avx2", kAvx2ScalerForms, kCpuAvx2);
#endif
}

}  // namespace checkasm
