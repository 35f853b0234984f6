// The 8x8 transforms: every form against the plain transform on blocks where
// no 16-bit step saturates (the forward transform of samples within
// -255..255 and the coefficient blocks it makes, and the stated domain of the
// low-frequency slot), and against a scalar model of the processor-specific
// arithmetic (saturating 16-bit column steps, weighting by a doubled 16-bit
// coefficient) on every block, extremes included.
#include <cstring>

#include "checkasm.h"
#include "codec/x86/codec_forms.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the 64 coefficients as 128 raw bytes, the form in which Report compares buffers.
Bytes AsBytesOf(const int16_t* p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return Bytes(b, b + 128);
}

// ---- the scalar model ----
constexpr int kSets[4][7] = {{16384, 21407, 8867, 22725, 19266, 12873, 4520},
                             {22725, 29692, 12299, 31521, 26722, 17855, 6270},
                             {21407, 27969, 11585, 29692, 25172, 16819, 5906},
                             {19266, 25172, 10426, 26722, 22654, 15137, 5315}};
// Rows 1 and 7, 2 and 6, 3 and 5, and 0 and 4 share a set of factors. The sets differ because the
// column pass leaves out a scale that depends on the row, which the row pass has to supply in
// advance.
constexpr int kSetOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// Added to the 32-bit row sums before the shift by 11. Row 0's 65536 becomes 32 there, half of the
// 64 that the final shift by 6 divides by, so it rounds the finished samples. The others add less
// than 2 after the shift.
constexpr int32_t kRounders[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Clamps to the signed 16-bit range, as the saturating packed instructions do. AddS and SubS clamp
// after a single operation, so a chain of them depends on its order once a value hits a limit.
int Sat(int64_t v) { return int(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
int AddS(int a, int b) { return Sat(int64_t(a) + b); }
int SubS(int a, int b) { return Sat(int64_t(a) - b); }
// The high half of a signed 16 by 16 bit product. It rounds down, not towards zero: MulHi(-1,
// 13036) is -1.
int MulHi(int a, int c) { return int((int64_t(a) * c) >> 16); }  // floor
// Keeps the low 32 bits, since packed 32-bit additions wrap instead of saturating. Extreme
// coefficients reach this: the odd factors of the second set add up to 82368, and times 32768 that
// exceeds 2^31.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Works in place: the row pass reads b and fills y, then the column pass reads y and overwrites b.
// Every intermediate width, shift and saturation mirrors the packed arithmetic, so a rewrite that
// is equal only in exact arithmetic breaks the comparison on extreme blocks.
void ModelInverse(int16_t* b, int rows) {
  int16_t y[64];
  for (int r = 0; r < 8; ++r) {
    const int* k = kSets[kSetOfRow[r]];
    const int c4 = k[0], c2 = k[1], c6 = k[2], c1 = k[3], c3 = k[4], c5 = k[5], c7 = k[6];
    const int16_t* x = b + 8 * r;
    // Rows from `rows` on count as zero, whatever b holds there. For a limit of 4 this equals a
    // full pass over zero rows, because the rounders 0, 120, 512 and 512 of rows 4 to 7 all vanish
    // in the shift by 11.
    if (r >= rows) {
      for (int i = 0; i < 8; ++i) y[8 * r + i] = 0;
      continue;
    }
    const int64_t R = kRounders[r];
    // The even half: coefficients 0, 2, 4 and 6 plus the row's rounder. The rounder goes in here
    // once and so reaches both the sum and the difference formed with the odd half.
    const int32_t a0 = Wrap(int64_t(c4) * x[0] + int64_t(c4) * x[4] + int64_t(c2) * x[2] + int64_t(c6) * x[6] + R);
    const int32_t a1 = Wrap(int64_t(c4) * x[0] - int64_t(c4) * x[4] + int64_t(c6) * x[2] - int64_t(c2) * x[6] + R);
    const int32_t a2 = Wrap(int64_t(c4) * x[0] - int64_t(c4) * x[4] - int64_t(c6) * x[2] + int64_t(c2) * x[6] + R);
    const int32_t a3 = Wrap(int64_t(c4) * x[0] + int64_t(c4) * x[4] - int64_t(c2) * x[2] - int64_t(c6) * x[6] + R);
    // The odd half, from coefficients 1, 3, 5 and 7. It carries no rounder, as the even half
    // already has it.
    const int32_t b0 = Wrap(int64_t(c1) * x[1] + int64_t(c3) * x[3] + int64_t(c5) * x[5] + int64_t(c7) * x[7]);
    const int32_t b1 = Wrap(int64_t(c3) * x[1] - int64_t(c7) * x[3] - int64_t(c1) * x[5] - int64_t(c5) * x[7]);
    const int32_t b2 = Wrap(int64_t(c5) * x[1] - int64_t(c1) * x[3] + int64_t(c7) * x[5] + int64_t(c3) * x[7]);
    const int32_t b3 = Wrap(int64_t(c7) * x[1] - int64_t(c5) * x[3] + int64_t(c3) * x[5] - int64_t(c1) * x[7]);
    // Output i and its mirror 7 - i are the sum and difference of the same pair of halves.
    const int32_t sums[8] = {Wrap(int64_t(a0) + b0), Wrap(int64_t(a1) + b1), Wrap(int64_t(a2) + b2),
                             Wrap(int64_t(a3) + b3), Wrap(int64_t(a3) - b3), Wrap(int64_t(a2) - b2),
                             Wrap(int64_t(a1) - b1), Wrap(int64_t(a0) - b0)};
    // The shift comes first and the clamp to 16 bits after it. A DC of 64 gives (16384 * 64 +
    // 65536) >> 11 = 544 along row 0, and the column pass ends near 544 >> 6 = 8 for every sample.
    for (int i = 0; i < 8; ++i) y[8 * r + i] = int16_t(Sat(sums[i] >> 11));
  }
  // The factors are fractions of 65536. 43790 would not fit a signed 16-bit operand, so U3 holds
  // 43790 - 65536 and each use adds the operand back: MulHi(x, U3) + x is x * 43790 >> 16.
  const int T1 = 13036, T2 = 27146, S = 23170, U3 = -21746;
  for (int c = 0; c < 8; ++c) {
    auto Y = [&](int k) { return int(y[8 * k + c]); };
    // The additions are nested in the order the forms perform them. Regrouping them would leave
    // ordinary blocks unchanged but alter the result wherever a partial sum saturates.
    const int A = SubS(AddS(MulHi(Y(3), U3), Y(3)), Y(5));
    const int B = AddS(AddS(MulHi(Y(5), U3), Y(3)), Y(5));
    const int G = AddS(MulHi(Y(7), T1), Y(1)), H = SubS(MulHi(Y(1), T1), Y(7));
    const int b0 = AddS(G, B), b3 = SubS(H, A), t = SubS(G, B), u = AddS(H, A);
    // S is 0.3536 of 65536, half the factor wanted, and the doubling two lines down makes up for
    // it. The low bit is lost before the doubling, so b1 and b2 are even unless they saturate; one
    // multiplication by the full factor would not match.
    const int m = MulHi(AddS(t, u), S), n = MulHi(SubS(t, u), S);
    const int b1 = AddS(m, m), b2 = AddS(n, n);
    const int E = SubS(MulHi(Y(2), T2), Y(6)), F = AddS(MulHi(Y(6), T2), Y(2));
    const int a0 = AddS(AddS(Y(0), Y(4)), F), a3 = SubS(AddS(Y(0), Y(4)), F);
    const int a1 = AddS(SubS(Y(0), Y(4)), E), a2 = SubS(SubS(Y(0), Y(4)), E);
    const int out[8] = {AddS(a0, b0), AddS(a1, b1), AddS(a2, b2), AddS(a3, b3),
                        SubS(a3, b3), SubS(a2, b2), SubS(a1, b1), SubS(a0, b0)};
    // A plain arithmetic shift suffices, since the rounding was put into row 0 earlier. Results
    // lie within -512..511, because out is already limited to 16 bits.
    for (int k = 0; k < 8; ++k) b[8 * k + c] = int16_t(out[k] >> 6);
  }
}
// Weighting as the forms do it: mulhi(coef << 1, W), the DC copied;
// positions outside `keep` are written 0.
void ModelWeight(const int16_t* in, int16_t* out, bool (*keep)(int r, int c)) {
  // The doubling is done in 16 bits and drops the top bit: 16383 becomes 32766, but 20000 becomes
  // 40000, which reads back as -25536. Only coefficients within -16384..16383 are therefore
  // weighted as the plain arithmetic would.
  for (int i = 0; i < 64; ++i) {
    const int r = i / 8, c = i % 8;
    out[i] = keep(r, c) ? int16_t(MulHi(int16_t(uint16_t(in[i]) << 1), kInverseDctWeights[i])) : 0;
  }
  // The DC bypasses the doubling and the weight, so it keeps its full 16-bit range. This has to
  // follow the loop, which has already written a weighted value at position 0.
  out[0] = in[0];
}
bool KeepAll(int, int) { return true; }
// The MMX low-frequency weighting keeps the 4x4 corner, the SSE2 one four whole rows. On blocks
// with u + v <= 3 both keep every nonzero coefficient; the extreme and wide blocks tell them
// apart, so each form needs its own predicate.
bool KeepLowMmx(int r, int c) { return r < 4 && c < 4; }
bool KeepLowSse2(int r, int) { return r < 4; }

// ---- inputs ----
// Blocks of samples within -255..255 (signed content).
void SampleBlock(int16_t* b, Content c, uint32_t seed, bool negative) {
  uint8_t p[64];
  FillPlane(p, 64, 8, c, seed);
  // i * 7 is odd exactly when i is odd, so with `negative` set the odd positions move to -255..0
  // and the even ones stay in 0..255. Neighbouring samples then often differ in sign, which gives
  // large horizontal differences.
  for (int i = 0; i < 64; ++i) b[i] = int16_t(negative ? p[i] - ((i * 7) % 2 ? 255 : 0) : p[i]);
}
// Coefficient blocks: the forward transform of a sample block (what decoding
// meets), sparse blocks, and extremes for the model checks.
void CoefficientBlock(int16_t* b, int kind, uint32_t seed) {
  // The generator is seeded by the caller, so a failing kind and seed can be reproduced.
  Rng rng(seed);
  switch (kind) {
    case 0: {  // a real block's coefficients
      int16_t s[64];
      // The seed picks the content by its remainder modulo 6 and the sign pattern by its lowest
      // bit.
      SampleBlock(s, kContents[seed % 6], seed, seed & 1);
      ForwardDct(s, b);
      break;
    }
    case 1:  // a DC only
      std::memset(b, 0, 128);
      // With this range the row pass stays clear of the 16-bit limits: 2047 * 8 + 32 = 16408.
      b[0] = int16_t(rng.Range(-2048, 2047));
      break;
    case 2:  // low frequencies, u + v <= 3, small enough that no step saturates
      std::memset(b, 0, 128);
      // Fills the ten positions with u + v <= 3, the domain of the low-frequency slot, and leaves
      // the rest zero.
      for (int u = 0; u < 4; ++u)
        for (int v = 0; u + v <= 3; ++v) b[8 * u + v] = int16_t(rng.Range(-150, 150));
      break;
    case 3:  // extremes: the 16-bit range
      for (int i = 0; i < 64; ++i) b[i] = int16_t(rng.Range(-32768, 32767));
      break;
    case 4:  // large DCs that drive the row pass into saturation
      std::memset(b, 0, 128);
      // All three values saturate in row 0, where a DC becomes DC * 8 + 32: 4095 gives 32792,
      // clamped to 32767, and -8192 gives -65504, clamped to -32768. The largest DC that still
      // fits is 4091, with 32760.
      b[0] = int16_t(seed % 3 == 0 ? 4095 : (seed % 3 == 1 ? -8192 : 32767));
      break;
    default:  // coefficients within -16384..16383 everywhere
      // The widest range in which doubling a coefficient still fits 16 bits, so the weighting
      // cannot wrap although later steps may saturate.
      for (int i = 0; i < 64; ++i) b[i] = int16_t(rng.Range(-16384, 16383));
      break;
  }
}

std::string Kind(int kind) {
  // Indexed by the kind number, so the order has to follow the cases of CoefficientBlock, with its
  // default case last as kind 5.
  static const char* names[] = {"real-block", "DC-only", "low-frequency", "extreme", "large-DC", "wide"};
  return std::string(names[kind]) + " coefficients";
}

// The inverse slots: the plain twin on real and low-frequency blocks, the
// model on all. `low` selects the slot-1 domain; keep the form's weighting.
void CheckInverse(TransformFn form, TransformFn twin, bool weighted, bool (*keep)(int, int), int modelRows,
                  bool lowDomain, Report& r) {
  // Two comparisons for each block: with the plain twin where the arithmetic cannot saturate, and
  // with the scalar model on all six kinds. The first ties the form to the reference transform,
  // the second pins down its behaviour at the limits.
  for (int kind = 0; kind < 6; ++kind)
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      alignas(16) int16_t in[64], a[64], b[64], m[64];
      CoefficientBlock(in, kind, seed * 31 + uint32_t(kind));
      // For the low-frequency slot only kinds 1 and 2 go to the twin. The large-DC blocks also lie
      // in its domain, but they saturate and so belong to the model for every slot.
      if (lowDomain && kind != 2 && kind != 1) {
        // Slot 1 is defined for u + v <= 3 only: the model decides.
      } else if (kind <= 2) {
        form(in, a);
        twin(in, b);
        r.Same(AsBytesOf(b), AsBytesOf(a), "twin on " + Kind(kind) + ", seed " + std::to_string(seed));
      }
      form(in, a);
      // Weighting writes to m and leaves `in` untouched; ModelInverse then transforms m in place.
      // An unweighted slot starts from a straight copy and ignores `keep`.
      if (weighted) ModelWeight(in, m, keep);
      else std::memcpy(m, in, 128);
      ModelInverse(m, modelRows);
      r.Same(AsBytesOf(m), AsBytesOf(a), "model on " + Kind(kind) + ", seed " + std::to_string(seed));
    }
}

// The forward forms agree with the plain transform for samples within
// -255..255.
void CheckForward(TransformFn form, Report& r) {
  for (Content c : kContents)
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      alignas(16) int16_t in[64], a[64], b[64];
      // Odd seeds mix negative samples in, even seeds keep them within 0..255.
      SampleBlock(in, c, seed, seed & 1);
      form(in, a);
      ForwardDct(in, b);
      r.Same(AsBytesOf(b), AsBytesOf(a), std::string("forward on ") + ContentName(c) + " samples");
    }
  alignas(16) int16_t flat[64], out[64];
  // A fixed expectation that does not rest on ForwardDct: the transform's DC is eight times the
  // mean, so a flat 128 has to give 128 * 8 = 1024.
  for (int16_t& v : flat) v = 128;
  form(flat, out);
  if (out[0] != 1024) r.Fail("forward of a flat 128 block gives " + std::to_string(out[0]) + ", not 1024");
}

// In-place cores and weighting routines against the model.
void CheckCore(void (*core)(int16_t*), int rows, bool clearMmx, Report& r) {
  for (int kind = 0; kind < 6; ++kind)
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      alignas(16) int16_t a[64], m[64];
      CoefficientBlock(a, kind, seed * 17 + uint32_t(kind));
      // A four-row core works on blocks whose lower half is zero, so that half is cleared before
      // the copy for the model is taken. Without it the random kinds would break the core's
      // precondition.
      if (rows == 4)
        for (int i = 32; i < 64; ++i) a[i] = 0;
      // The copy has to precede the call, since the core overwrites its input.
      std::memcpy(m, a, 128);
      core(a);
      // MMX registers overlay the x87 stack, and floating-point code that follows would find it
      // occupied. These cores are used as bare steps, so the caller clears the state.
      if (clearMmx) _mm_empty();
      ModelInverse(m, rows);
      r.Same(AsBytesOf(m), AsBytesOf(a), "core on " + Kind(kind));
    }
}

void CheckStore(StoreClampedBlockFn form, Report& r) {
  for (int kind = 0; kind < 6; ++kind)
    for (int pitch : {8, 16, 24, 36, 683}) {
      // Raw coefficient blocks stand in for samples here: the extreme and wide kinds go far beyond
      // a byte on both sides and so exercise both clamps.
      alignas(16) int16_t in[64];
      CoefficientBlock(in, kind, uint32_t(pitch + kind));
      // Seven full pitches plus the eight bytes of the last row, the exact extent of the block.
      // For pitches above 8 the 0x77 bytes between rows must survive; 683 also puts rows at odd
      // addresses.
      Bytes a(size_t(7) * pitch + 8, 0x77), b = a;
      form(in, a.data(), pitch);
      StoreClampedBlock(in, b.data(), pitch);
      r.Same(b, a, "clamped store of " + Kind(kind) + ", pitch " + std::to_string(pitch));
    }
}

// Derives the rest of the check from the slot: whether to weight, which plain transform is the
// twin, and how many rows the model transforms. The lambdas copy all of these, as they run after
// this function has returned.
void AddInverse(const char* name, int slot, TransformFn form, bool (*keep)(int, int)) {
  // Only the plain inverse slot takes coefficients that are already weighted. Its `keep` argument
  // is then unused, and the callers pass KeepAll.
  const bool weighted = slot != kSlotInverseDct;
  const TransformFn twin =
      slot == kSlotInverseDctWeighted ? &InverseDctWeighted
                                      : (slot == kSlotInverseDctLowFrequency ? &InverseDctLowFrequency : &InverseDct);
  // The low-frequency forms transform only the first four rows, so the model has to skip the
  // others too.
  const int rows = slot == kSlotInverseDctLowFrequency ? 4 : 8;
  Add({name, "InverseTransformTable", slot, reinterpret_cast<const void*>(form),
       [=](Report& r) { CheckInverse(form, twin, weighted, keep, rows, slot == kSlotInverseDctLowFrequency, r); },
       [=] {
         alignas(16) static int16_t in[64] = {640, 30, -20, 11, 0, 4, 0, 0, 25, -14, 3}, out[64];
         form(in, out);
       },
       [=] {
         alignas(16) static int16_t in[64] = {640, 30, -20, 11, 0, 4, 0, 0, 25, -14, 3}, out[64];
         twin(in, out);
       }});
}

}  // namespace

void RegisterTransformForms() {
#ifdef QV_X86_KERNELS
  AddInverse("WeightedInverseDctMmx", kSlotInverseDctWeighted, &WeightedInverseDctMmx, &KeepAll);
  AddInverse("WeightedInverseDctMmxExt", kSlotInverseDctWeighted, &WeightedInverseDctMmxExt, &KeepAll);
  AddInverse("WeightedInverseDctSse2", kSlotInverseDctWeighted, &WeightedInverseDctSse2, &KeepAll);
  // The predicate must match what the form keeps: four columns of four rows for the two MMX forms,
  // whole rows for the SSE2 form.
  AddInverse("WeightedInverseDctLowMmx", kSlotInverseDctLowFrequency, &WeightedInverseDctLowMmx, &KeepLowMmx);
  AddInverse("WeightedInverseDctLowMmxExt", kSlotInverseDctLowFrequency, &WeightedInverseDctLowMmxExt, &KeepLowMmx);
  AddInverse("WeightedInverseDctLowSse2", kSlotInverseDctLowFrequency, &WeightedInverseDctLowSse2, &KeepLowSse2);
  AddInverse("InverseDctMmx", kSlotInverseDct, &InverseDctMmx, &KeepAll);
  AddInverse("InverseDctMmxExt", kSlotInverseDct, &InverseDctMmxExt, &KeepAll);
  AddInverse("InverseDctSse2", kSlotInverseDct, &InverseDctSse2, &KeepAll);

  for (auto [name, f] : {std::pair<const char*, TransformFn>{"ForwardDctMmx", &ForwardDctMmx},
                         {"ForwardDctMmxExt", &ForwardDctMmxExt},
                         {"ForwardDctSse2", &ForwardDctSse2}})
    Add({name, "InverseTransformTable", kSlotForwardDct, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckForward(f, r); },
         [=] {
           alignas(16) static int16_t in[64] = {12, 200, 13, 90, 4, 255, 17}, out[64];
           f(in, out);
         },
         [] {
           alignas(16) static int16_t in[64] = {12, 200, 13, 90, 4, 255, 17}, out[64];
           ForwardDct(in, out);
         }});
  // The in-place forward cores and the one-row steps.
  for (auto [name, core] : {std::pair<const char*, void (*)(int16_t*)>{"ForwardDct8x8Mmx", &ForwardDct8x8Mmx},
                            {"ForwardDct8x8MmxExt", &ForwardDct8x8MmxExt}})
    Add({name, "InverseTransformTable", kSlotForwardDct, reinterpret_cast<const void*>(core),
         [core](Report& r) {
           for (Content c : kContents)
             for (uint32_t seed = 1; seed <= 20; ++seed) {
               alignas(16) int16_t a[64], b[64];
               SampleBlock(a, c, seed, seed & 1);
               // The plain result is taken first, because the core then transforms `a` in place.
               ForwardDct(a, b);
               core(a);
               _mm_empty();
               r.Same(AsBytesOf(b), AsBytesOf(a), std::string("in-place forward on ") + ContentName(c));
             }
         },
         [core] {
           // The core works in place on a static block, so each timed run starts from the previous
           // run's output. The values only feed the timing and are not compared.
           alignas(16) static int16_t b[64] = {12, 200, 13};
           core(b);
           _mm_empty();
         },
         [] {
           alignas(16) static int16_t b[64] = {12, 200, 13}, o[64];
           ForwardDct(b, o);
         }});
  // A one-row step needs the constants of its row, which `constants` returns for a row index from
  // 0 to 7.
  struct RowStep {
    const char* name;
    void (*step)(int16_t*, const int16_t*);
    const int16_t* (*constants)(int);
  };
  // Each step is paired with the constants function of its own form; the two are not interchanged.
  for (RowStep s : {RowStep{"ForwardDctRowMmxExt", &ForwardDctRowMmxExt, &ForwardDctRowConstantsMmx},
                    RowStep{"ForwardDctRowSse2", &ForwardDctRowSse2, &ForwardDctRowConstantsSse2}})
    Add({s.name, "", -1, reinterpret_cast<const void*>(s.step),
         [s](Report& r) {
           // The row step of each row after the plain column pass equals the
           // plain transform's row.
           for (Content c : kContents)
             for (uint32_t seed = 1; seed <= 10; ++seed) {
               alignas(16) int16_t in[64], want[64];
               SampleBlock(in, c, seed, seed & 1);
               // The target is the finished plain transform. With the column pass recomputed
               // below, a mismatch can come from a row step or from that recomputation no longer
               // matching ForwardDct.
               ForwardDct(in, want);
               // The column pass by its definition, then the form's row steps.
               int16_t colPass[64];
               for (int col = 0; col < 8; ++col) {
                 int x[8];
                 for (int k = 0; k < 8; ++k) x[k] = in[8 * k + col];
                 const int T1 = 13036, T2 = 27146, S = 23170, U3 = -21746;
                 // Shifts within 16 bits, as a packed shift does; going through an unsigned value
                 // keeps the shift of a negative number well defined.
                 auto sh = [](int v, int n) { return int16_t(uint16_t(v) << n); };
                 // Samples within -255..255 give sums of at most 510, or 4080 after the shift by
                 // 3. Even out[0], which gathers all eight, stays at 16320, so nothing in this
                 // pass saturates.
                 const int p0 = sh(AddS(x[0], x[7]), 3), p1 = sh(AddS(x[1], x[6]), 3), p2 = sh(AddS(x[2], x[5]), 3),
                           p3 = sh(AddS(x[3], x[4]), 3);
                 // q1 and q2 are shifted one place further than q0 and q3, because the
                 // multiplication by S below is only half the factor wanted. The extra bit
                 // restores the scale without a doubling afterwards.
                 const int q0 = sh(SubS(x[0], x[7]), 3), q1 = sh(SubS(x[1], x[6]), 4), q2 = sh(SubS(x[2], x[5]), 4),
                           q3 = sh(SubS(x[3], x[4]), 3);
                 const int e0 = AddS(p0, p3), e1 = AddS(p1, p2), e2 = SubS(p1, p2), e3 = SubS(p0, p3);
                 // MulHi rounds down, and setting the lowest bit gives back one unit when the
                 // result was even: 6 becomes 7, 7 stays. The same is done to outputs 1, 2 and 6.
                 // These bits affect the final coefficients, so the pass must repeat them exactly.
                 const int r1 = MulHi(AddS(q1, q2), S) | 1, r2 = MulHi(SubS(q1, q2), S);
                 const int s1 = AddS(q3, r2), s2 = SubS(q3, r2), t1 = AddS(q0, r1), t2 = SubS(q0, r1);
                 // Outputs are in frequency order, so out[k] goes to row k and the row steps can
                 // run straight down the block.
                 const int out[8] = {AddS(e0, e1),
                                     AddS(MulHi(s1, T1), t1) | 1,
                                     AddS(MulHi(e2, T2), e3) | 1,
                                     SubS(t2, AddS(MulHi(s2, U3), s2)),
                                     SubS(e0, e1),
                                     AddS(AddS(MulHi(t2, U3), t2), s2),
                                     SubS(MulHi(e3, T2), e2) | 1,
                                     SubS(MulHi(t1, T1), s1)};
                 for (int k = 0; k < 8; ++k) colPass[8 * k + col] = int16_t(out[k]);
               }
               for (int row = 0; row < 8; ++row) {
                 // Overwrites one row with its coefficients. The rows do not depend on each other,
                 // but each needs the constants for its own index.
                 s.step(colPass + 8 * row, s.constants(row));
                 // Called for both steps; the SSE2 one goes through the same loop, and clearing
                 // the MMX state costs it nothing in correctness.
                 _mm_empty();
               }
               r.Same(AsBytesOf(want), AsBytesOf(colPass), std::string("row steps on ") + ContentName(c));
             }
         },
         [s] {
           alignas(16) static int16_t row[8] = {100, -20, 3, 40, 5, -6, 7, 8};
           s.step(row, s.constants(1));
           _mm_empty();
         },
         [] {
           // The plain side times a whole transform, while the form's side times a single row, so
           // the two figures cover different amounts of work.
           alignas(16) static int16_t b[64] = {12, 200, 13}, o[64];
           ForwardDct(b, o);
         }});

  // Clamped stores.
  for (auto [name, f] : {std::pair<const char*, StoreClampedBlockFn>{"StoreClampedBlockMmx", &StoreClampedBlockMmx},
                         {"StoreClampedBlockSse2", &StoreClampedBlockSse2}})
    Add({name, "InverseTransformTable", kSlotStoreClampedBlock, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckStore(f, r); },
         [=] {
           alignas(16) static int16_t b[64];
           static uint8_t p[8 * 64];
           // At a pitch of 64 the eight rows fit the buffer of 8 * 64 bytes.
           f(b, p, 64);
         },
         [] {
           alignas(16) static int16_t b[64];
           static uint8_t p[8 * 64];
           StoreClampedBlock(b, p, 64);
         }});

  // The in-place cores (8 rows, and 4 rows of a block whose rows 4..7 are 0).
  struct Core {
    // `rows` tells CheckCore how much of the block the model transforms and whether to clear the
    // lower half first; `mmx` says whether the caller has to clear the MMX state after the core.
    const char* name;
    void (*core)(int16_t*);
    int rows;
    bool mmx;
  };
  for (Core c : {Core{"InverseDct8x8Mmx", &InverseDct8x8Mmx, 8, true},
                 Core{"InverseDct8x8MmxExt", &InverseDct8x8MmxExt, 8, true},
                 Core{"InverseDct8x8Sse2", &InverseDct8x8Sse2, 8, false},
                 Core{"InverseDct8x8Sse2Copy", &InverseDct8x8Sse2Copy, 8, false},
                 Core{"InverseDct8x8FourRowsMmx", &InverseDct8x8FourRowsMmx, 4, true},
                 Core{"InverseDct8x8FourRowsMmxExt", &InverseDct8x8FourRowsMmxExt, 4, true},
                 Core{"InverseDct8x8FourRowsSse2", &InverseDct8x8FourRowsSse2, 4, false},
                 Core{"InverseDct8x8FourRowsSse2Copy", &InverseDct8x8FourRowsSse2Copy, 4, false}})
    Add({c.name, "", -1, reinterpret_cast<const void*>(c.core), [c](Report& r) { CheckCore(c.core, c.rows, c.mmx, r); },
         [c] {
           alignas(16) static int16_t b[64] = {640, 30, -20, 11};
           c.core(b);
           if (c.mmx) _mm_empty();
         },
         [] {
           // The plain side is the full eight-row inverse for the four-row cores as well.
           alignas(16) static int16_t b[64] = {640, 30, -20, 11}, o[64];
           InverseDct(b, o);
         }});
  // Weighting routines.
  struct Weighting {
    // A weighting routine reads one block and writes another, without any transform. `keep` names
    // the positions it keeps; the model expects zeros at the others.
    const char* name;
    void (*weight)(const int16_t*, int16_t*);
    bool (*keep)(int, int);
  };
  for (Weighting w : {Weighting{"WeightCoefficientsMmx", &WeightCoefficientsMmx, &KeepAll},
                      Weighting{"WeightCoefficientsSse2", &WeightCoefficientsSse2, &KeepAll},
                      Weighting{"WeightLowFrequencyMmx", &WeightLowFrequencyMmx, &KeepLowMmx},
                      Weighting{"WeightLowFrequencySse2", &WeightLowFrequencySse2, &KeepLowSse2}})
    Add({w.name, "", -1, reinterpret_cast<const void*>(w.weight),
         [w](Report& r) {
           for (int kind = 0; kind < 6; ++kind)
             for (uint32_t seed = 1; seed <= 20; ++seed) {
               alignas(16) int16_t in[64], a[64], m[64];
               CoefficientBlock(in, kind, seed);
               w.weight(in, a);
               // The model reads the same untouched input, so every position is compared,
               // including those that must come out as zero.
               ModelWeight(in, m, w.keep);
               r.Same(AsBytesOf(m), AsBytesOf(a), "weighting of " + Kind(kind));
               // Within -16384..16383 the weighting is (W x coef) >> 15.
               if (kind == 0 || kind == 5)
                 for (int i = 1; i < 64; ++i)
                   if (w.keep(i / 8, i % 8) && m[i] != int16_t((int32_t(in[i]) * kInverseDctWeights[i]) >> 15)) {
                     // This tests the model itself, not the form. The loop starts at 1 because the
                     // DC is copied unweighted, and it stops at the first departure so that one
                     // block gives one message. The extreme kind is left out, as its doubling may
                     // wrap.
                     r.Fail("the weighting model departs from (W x coef) >> 15 at " + std::to_string(i));
                     break;
                   }
             }
         },
         [w] {
           alignas(16) static int16_t in[64] = {1, 2, 3}, out[64];
           w.weight(in, out);
         },
         [] {
           // The plain side weights and transforms in one call, so it covers more work than the
           // weighting alone.
           alignas(16) static int16_t in[64] = {1, 2, 3}, out[64];
           InverseDctWeighted(in, out);
         }});
#endif
}

}  // namespace checkasm
