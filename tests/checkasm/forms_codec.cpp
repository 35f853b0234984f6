// The block primitives of the KernelTable (slots 3 to 62), the overlap
// blends and the row-pair transform: every form against the plain kernel of
// its slot, on planes of every content class and every pitch class.
#include <cstring>
#include <type_traits>

#include "checkasm.h"
#include "codec/block_fill.h"
#include "codec/motion_comp.h"
#include "codec/x86/codec_forms.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds the label that goes into a failure message, such as "block on ... content, pitch 64".
// Checks without a real plane pitch pass another size in its place: the blends pass the block side
// and the strip gather passes 56.
std::string What(const char* kind, Content c, int pitch) {
  return std::string(kind) + " on " + ContentName(c) + " content, pitch " + std::to_string(pitch);
}

// A plane of `rows` rows at `pitch` with `before` readable bytes ahead of the
// block origin; the plane ends where the block's last row ends plus `after`,
// so a read past what the kernel may touch leaves the allocation.
struct Plane {
  Bytes bytes;
  // The origin is kept as an offset, not a pointer, so a copied Plane stays valid: at() in the
  // copy points into the copy's own bytes. The checks that write to planes depend on this when
  // they give the form and the twin a copy each.
  size_t origin;
  // The last row counts only its width, not a full pitch. With pitch 64, 4 rows, width 8, 65 bytes
  // before and none after, the size is 65 + 3 * 64 + 8 = 265. FillPlane covers the whole
  // allocation, so the bytes ahead of the origin and between the rows carry content too.
  Plane(int pitch, int rows, int width, int before, int after, Content c, uint32_t seed)
      : bytes(size_t(before) + size_t(rows - 1) * size_t(pitch) + size_t(width + after)), origin(size_t(before)) {
    FillPlane(bytes.data(), bytes.size(), pitch, c, seed);
  }
  uint8_t* at() { return bytes.data() + origin; }
};

// ---- interpolators and copies: (src, dst, srcPitch, dstPitch) ----
template <int W, int H>
void CheckInterpolate(InterpolateFn form, InterpolateFn twin, Report& r) {
  // The seed moves on with every source plane, so two runs with the same content class and pitch
  // still get differently seeded samples. Being a fixed start value, it also makes a failure
  // repeat from run to run.
  uint32_t seed = 1;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i) {
      const int sp = kPitches[i];
      for (int dp : {W, 16, sp}) {
        // One row and one byte lie ahead of the block and nothing follows it. A form may therefore
        // use neighbours above and to the left, while a read to the right of the last row or below
        // it leaves the allocation.
        Plane src(sp, H, W, sp + 1, 0, c, ++seed);
        // Both destinations start with the same filler and are compared whole, so a form that
        // writes into the gap between two rows differs from its twin. With W 8, H 4 and pitch 16
        // the buffer holds 3 * 16 + 8 = 56 bytes, of which 32 belong to the block.
        Bytes a(size_t(H - 1) * dp + W, 0x5A), b = a;
        form(src.at(), a.data(), sp, dp);
        twin(src.at(), b.data(), sp, dp);
        // The twin's result goes first and the form's second; the other checks keep this order as
        // well.
        r.Same(b, a, What("block", c, sp) + ", destination pitch " + std::to_string(dp));
      }
    }
}

// Registers one interpolator with its check and two parameterless calls, one of the form and one
// of the twin, that run on buffers of the same layout. The closures capture by value because they
// are run after this function has returned. W and H must be template arguments, as the check's
// buffer sizes and pitches derive from them.
template <int W, int H>
void AddInterpolator(const char* name, const char* table, int slot, InterpolateFn form, InterpolateFn twin) {
  Add({name, table, slot, reinterpret_cast<const void*>(form),
       [=](Report& r) { CheckInterpolate<W, H>(form, twin, r); },
       [=] {
         // The source starts at row 1, column 8 of a plane of pitch 64, which leaves the row above
         // and the byte to the left readable. Its address is a multiple of 8 but not of 16, while
         // the output rows are 16-byte aligned.
         alignas(16) static uint8_t plane[40 * 64], out[16 * 16];
         form(plane + 64 + 8, out, 64, 16);
       },
       [=] {
         alignas(16) static uint8_t plane[40 * 64], out[16 * 16];
         twin(plane + 64 + 8, out, 64, 16);
       }});
}

// ---- window loads and stores ----
void CheckWindowLoad(WindowLoadFn form, WindowLoadFn twin, bool centre, Report& r) {
  // Slot 3 reads the 10x10 around the block, slot 6 ten rows of eight.
  uint32_t seed = 7;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i) {
      const int p = kPitches[i];
      // Without centre the plane is exactly the 10x10 around the block: p + 1 bytes before the
      // origin, then 9 rows of 9 counted from it, together 9 * p + 10 bytes. With centre the
      // source pointer is itself the first of ten rows of eight, so nothing lies ahead of it.
      Plane src(p, centre ? 10 : 9, centre ? 8 : 9, centre ? 0 : p + 1, 0, c, ++seed);
      // The window takes 100 bytes; the 10 bytes behind it hold filler, so a form that stores too
      // much at the end of its last row is caught by the comparison.
      Bytes a(110, 0x33), b = a;
      // The window loads take the destination first and the source second, the reverse of the
      // interpolators.
      form(a.data(), src.at(), p);
      twin(b.data(), src.at(), p);
      r.Same(b, a, What("window", c, p));
    }
}
void CheckWindowStore(WindowStoreFn form, WindowStoreFn twin, Report& r) {
  uint32_t seed = 9;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i) {
      const int p = kPitches[i];
      Bytes window(100);
      // The whole 10x10 window gets content, border included. A form that starts at the wrong row
      // or column then stores border samples, which show wherever the content varies.
      FillPlane(window.data(), 100, 10, c, ++seed);
      // The destination is an 8x8 block at the plane's pitch, 7 * p + 8 bytes, and its filler
      // exposes writes between the rows.
      Bytes a(size_t(7) * p + 8, 0x44), b = a;
      form(window.data(), a.data(), p);
      twin(window.data(), b.data(), p);
      r.Same(b, a, What("window centre", c, p));
    }
}
// Serves both directions: the caller passes either the load pair or the store pair and null for
// the other, and load alone decides which branch runs. A call with load null must therefore supply
// both store functions.
void CheckMacroblockWindows(LoadMacroblockWindowsFn load, LoadMacroblockWindowsFn loadTwin,
                            StoreMacroblockWindowsFn store, StoreMacroblockWindowsFn storeTwin, Report& r) {
  uint32_t seed = 11;
  for (Content c : kContents)
    for (int p : {32, 48, 720, 1366}) {
      // Luma is 18x18, a 16x16 macroblock with one sample of border on each side, and each chroma
      // plane is 10x10 at half the pitch. The kernels receive just the luma pitch, so the chroma
      // planes must be laid out at p / 2; 1366 gives an odd chroma pitch of 683.
      Plane y(p, 18, 18, 0, 0, c, ++seed), u(p / 2, 10, 10, 0, 0, c, ++seed), v(p / 2, 10, 10, 0, 0, c, ++seed);
      if (load) {
        Bytes a(600, 1), b(600, 1);
        // The pointers go to the first sample inside the border, one row and one column in, and
        // the six windows of 100 bytes land one after another in the 600-byte buffer.
        load(a.data(), y.at() + p + 1, u.at() + p / 2 + 1, v.at() + p / 2 + 1, p);
        loadTwin(b.data(), y.at() + p + 1, u.at() + p / 2 + 1, v.at() + p / 2 + 1, p);
        r.Same(b, a, What("macroblock windows", c, p));
      } else {
        Bytes windows(600);
        FillPlane(windows.data(), 600, 10, c, ++seed);
        // The twin's copies have to be taken before the form runs, because the form stores
        // straight into y, u and v.
        Plane y2 = y, u2 = u, v2 = v;
        // The store gets the plane origins without a border offset. Rows and columns past the
        // macroblock keep their content, and comparing the whole planes shows a store that reaches
        // into them.
        store(windows.data(), y.at(), u.at(), v.at(), p);
        storeTwin(windows.data(), y2.at(), u2.at(), v2.at(), p);
        r.Same(y2.bytes, y.bytes, What("macroblock luma", c, p));
        r.Same(u2.bytes, u.bytes, What("macroblock U", c, p));
        r.Same(v2.bytes, v.bytes, What("macroblock V", c, p));
      }
    }
}

// ---- packed-block moves ----
template <class F, int Rows, int Cols, int kPackedPitch, bool kToPlane>
void CheckBlockMove(F form, F twin, Report& r) {
  uint32_t seed = 13;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i) {
      const int p = kPitches[i];
      // A pitch smaller than the block's width would make the rows overlap in the plane, so such
      // pitches are left out; a 4-byte pitch, for example, can serve a 4x4 block but not an 8x8
      // one.
      if (p < Cols) continue;
      Bytes packed(static_cast<size_t>(kPackedPitch) * Rows);
      FillPlane(packed.data(), packed.size(), kPackedPitch, c, ++seed);
      Plane plane(p, Rows, Cols, 0, 0, c, ++seed);
      // This is an ordinary if, so both branches are compiled for each F. That works because
      // packed and the planes are not const and their pointers convert to either parameter order;
      // making them const would break the build.
      if (kToPlane) {
        Plane a = plane, b = plane;
        // The 8x8 store takes the plane first and the packed block second, the 4x4 store the other
        // way round. The function type tells them apart at compile time, so a further store type
        // with the plane first needs its own case here.
        if constexpr (std::is_same_v<F, StoreBlock8x8Fn>) {
          form(a.at(), packed.data(), p);
          twin(b.at(), packed.data(), p);
        } else {
          form(packed.data(), a.at(), p);
          twin(packed.data(), b.at(), p);
        }
        // The planes hold content rather than a constant filler, and both copies start equal, so a
        // difference beside the block means that the form wrote outside it.
        r.Same(b.bytes, a.bytes, What("block store", c, p));
      } else {
        Bytes a(packed.size(), 7), b = a;
        form(plane.at(), a.data(), p);
        twin(plane.at(), b.data(), p);
        r.Same(b, a, What("block load", c, p));
      }
    }
}

void CheckAverage(AverageBlocksFn form, AverageBlocksFn twin, Report& r) {
  uint32_t seed = 17;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i) {
      const int p = kPitches[i];
      Bytes x(64), y(64);
      FillPlane(x.data(), 64, 8, c, ++seed);
      // The second input is random whatever the class of the first, so that even flat content is
      // averaged with differing samples and the rounding of odd sums gets exercised.
      FillPlane(y.data(), 64, 8, Content::kRandom, ++seed);
      Bytes a(size_t(7) * p + 8, 0x11), b = a;
      form(a.data(), x.data(), y.data(), p);
      twin(b.data(), x.data(), y.data(), p);
      r.Same(b, a, What("average", c, p));
    }
}

// Coefficients of the residual checks: small, large and extreme.
void FillCoefficients(int16_t* c, int kind, uint32_t seed) {
  // The seed fixes the block, so the same kind and seed give the same 64 values again; the
  // adapters for CheckCoefficients rely on that.
  Rng rng(seed);
  for (int i = 0; i < 64; ++i) {
    switch (kind) {
      case 0: c[i] = int16_t(rng.Range(-20, 20)); break;
      case 1: c[i] = int16_t(rng.Range(-400, 400)); break;
      // Alternates the two ends of the 16-bit range, -32768 at even indices and 32767 at odd ones.
      // This class ignores the seed and is the same block on each call.
      case 2: c[i] = int16_t((i & 1) ? 32767 : -32768); break;
      default: c[i] = int16_t(rng.Range(-32768, 32767)); break;
    }
  }
}

void CheckAddResidual(AddResidualFn form, AddResidualFn twin, Report& r) {
  uint32_t seed = 19;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i)
      for (int kind = 0; kind < 4; ++kind) {
        const int p = kPitches[i];
        // The coefficients are 16-byte aligned, which the forms may rely on, while the plane comes
        // from a vector at arbitrary pitches and gives its rows no such alignment.
        alignas(16) int16_t coef[64];
        FillCoefficients(coef, kind, ++seed);
        Plane plane(p, 8, 8, 0, 0, c, ++seed);
        Plane a = plane, b = plane;
        // The extreme classes test how a form handles overflow: a sample of 255 plus a coefficient
        // of 32767 is 33022, past the largest int16_t, so a form that wraps where the twin clamps
        // yields a different sample. Both calls read the same coefficient array, and a form that
        // altered it would disturb the twin's result.
        form(a.at(), coef, p);
        twin(b.at(), coef, p);
        r.Same(b.bytes, a.bytes, What("residual", c, p) + ", coefficient class " + std::to_string(kind));
      }
}
void CheckAddResidualFields(AddResidualFieldsFn form, AddResidualFieldsFn twin, Report& r) {
  uint32_t seed = 23;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i)
      for (int kind = 0; kind < 4; ++kind) {
        const int p = kPitches[i];
        alignas(16) int16_t coef[64];
        FillCoefficients(coef, kind, ++seed);
        Plane plane(p, 8, 8, 0, 0, c, ++seed);
        Plane a = plane, b = plane;
        // The two destinations are the upper and the lower four rows of one 8x8 plane, so the
        // second pointer lies 4 * p behind the first. Each call derives both pointers from its own
        // copy of the plane.
        form(a.at(), a.at() + 4 * p, coef, p);
        twin(b.at(), b.at() + 4 * p, coef, p);
        r.Same(b.bytes, a.bytes, What("field residual", c, p));
      }
}

// Runs kernels of different signatures through one loop. The adapter passed as call builds the
// inputs from the content class, coefficient class, pitch and seed, calls the kernel and hands
// back its output as bytes. An adapter may ignore parameters its kernel has no use for; the
// changing seed still varies its random inputs.
template <class F, class Call>
void CheckCoefficients(F form, F twin, Call call, const char* kind, Report& r) {
  uint32_t seed = 29;
  for (Content c : kContents)
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < kPitchCount; ++i) {
        Bytes a, b;
        // The seed is advanced for the form and reused unchanged for the twin. The adapter builds
        // its input afresh on each call, so equal seeds are what gives both kernels the same
        // input.
        call(form, c, k, kPitches[i], ++seed, &a);
        call(twin, c, k, kPitches[i], seed, &b);
        r.Same(b, a, What(kind, c, kPitches[i]) + ", coefficient class " + std::to_string(k));
      }
}
// Turns n elements into n * sizeof(T) bytes, so 64 coefficients become 128 bytes that Report::Same
// can compare.
template <class T>
Bytes AsBytes(const T* p, size_t n) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return Bytes(b, b + n * sizeof(T));
}

// ---- sums of absolute differences: (source, second, sourcePitch, secondPitch) ----
template <int W, int H>
void CheckSad(SadFn form, SadFn twin, bool secondAligned, Report& r) {
  uint32_t seed = 31;
  for (Content c : kContents)
    for (int i = 0; i < kPitchCount; ++i) {
      const int sp = kPitches[i];
      // As in the block moves, pitches narrower than the block are skipped.
      if (sp < W) continue;
      for (int dp : {W, 16, 48}) {
        // Forms that load the second block with aligned access need each of its rows on a 16-byte
        // boundary, which takes both an aligned array and a pitch that is a multiple of 16. At
        // width 16 all three pitches pass; at width 8 the pitch of 8 would be dropped.
        if (secondAligned && (dp % 16) != 0) continue;
        Plane src(sp, H, W, sp + 1, 0, c, ++seed);
        // Sized for the largest case, 16 rows at a pitch of 48, and big enough for the smaller
        // ones.
        alignas(16) uint8_t second[48 * 16];
        // The second block gets the opposite kind of content: random against a flat source, flat
        // against the others. This keeps two flat blocks from meeting, where the sum would say
        // little about the individual samples.
        FillPlane(second, sizeof second, dp, c == Content::kFlat ? Content::kRandom : Content::kFlat, ++seed);
        // The result is a number and not a buffer, so it is compared directly and a mismatch
        // reported with both values. A 16x16 sum can reach 256 * 255 = 65280, which fits 16 bits
        // unsigned but not signed.
        const int a = form(src.at(), second, sp, dp), b = twin(src.at(), second, sp, dp);
        if (a != b)
          r.Fail(What("sum", c, sp) + ", second pitch " + std::to_string(dp) + ": " + std::to_string(a) +
                 ", the twin's " + std::to_string(b));
      }
    }
}
// The counterpart of AddInterpolator for kernels that return a sum. Set secondAligned for forms
// that need the second block's rows 16-byte aligned; the check then keeps to pitches that provide
// this.
template <int W, int H>
void AddSad(const char* name, int slot, SadFn form, SadFn twin, bool secondAligned = false) {
  Add({name, "KernelTable", slot, reinterpret_cast<const void*>(form),
       [=](Report& r) { CheckSad<W, H>(form, twin, secondAligned, r); },
       [=] {
         alignas(16) static uint8_t plane[40 * 64], second[16 * 16];
         // Storing the sum in a volatile keeps the compiler from dropping the call as unused, and
         // the cast to void below silences the warning about the variable.
         volatile int s = form(plane + 64 + 8, second, 64, 16);
         (void)s;
       },
       [=] {
         alignas(16) static uint8_t plane[40 * 64], second[16 * 16];
         volatile int s = twin(plane + 64 + 8, second, 64, 16);
         (void)s;
       }});
}

// ---- strips and grids ----
void CheckStrip(BuildStripFn form, BuildStripFn twin, Report& r) {
  uint32_t seed = 37;
  for (Content c : kContents)
    for (int rows : {1, 8, 16})
      for (int p : {32, 48, 720}) {
        Plane src(p, rows, 32, 0, 0, c, ++seed);
        // The strip is 56 bytes wide and has 48 rows more than the source, so 16 source rows need
        // 56 * 64 bytes. Whatever a kernel leaves unwritten keeps the filler and has to match in
        // both strips.
        Bytes a(size_t(56) * (rows + 48), 3), b = a;
        form(src.at(), a.data(), p, rows);
        twin(src.at(), b.data(), p, rows);
        r.Same(b, a, What("strip", c, p) + ", rows " + std::to_string(rows));
      }
}
void CheckGather(GatherStripBlockFn form, GatherStripBlockFn twin, Report& r) {
  uint32_t seed = 41;
  for (Content c : kContents) {
    Bytes strip(size_t(56) * 64);
    FillPlane(strip.data(), strip.size(), 56, c, ++seed);
    // Steps of 7 take the column through 0, 7, 14 and on to 42, so the block is fetched from odd
    // and even byte offsets. An 8-wide block at 42 ends at column 50, inside the 56-byte strip.
    for (int column = 0; column <= 48; column += 7)
      for (int rowBlock = 0; rowBlock < 8; ++rowBlock) {
        Bytes a(64), b(64);
        form(strip.data(), a.data(), column, rowBlock);
        twin(strip.data(), b.data(), column, rowBlock);
        r.Same(b, a, What("strip block", c, 56));
      }
  }
}
void CheckGrid(HalfPelGridFn form, HalfPelGridFn twin, Report& r) {
  uint32_t seed = 43;
  for (Content c : kContents)
    for (int p : {18, 24, 32, 48, 720}) {
      Plane src(p, 18, 18, 0, 0, c, ++seed);
      // The output has a fixed 34x34 layout without a pitch, so the comparison covers every sample
      // of it.
      Bytes a(34 * 34, 9), b = a;
      form(src.at(), a.data(), p);
      twin(src.at(), b.data(), p);
      r.Same(b, a, What("half-sample grid", c, p));
    }
}

// ---- overlap blends ----
void CheckBlend(BlendOverlapFn form, BlendOverlapFn twin, int n, Report& r) {
  uint32_t seed = 47;
  for (Content c : kContents)
    for (int round = 0; round < 8; ++round) {
      // The blends take five blocks of n * n samples without padding. For n = 4 the last row
      // starts at byte 12 of 16, so a form that loads eight bytes there reads past the allocation.
      Bytes in[5];
      for (auto& b : in) {
        b.resize(size_t(n) * n);
        // Even rounds fill the five blocks with the content class under test and odd rounds with
        // random samples; each block gets its own seed.
        FillPlane(b.data(), b.size(), n, round & 1 ? Content::kRandom : c, ++seed);
      }
      // Form and twin need separate copies of the inputs, since a blend may change its vertical
      // and horizontal predictions in place, and the twin must not start from what the form left
      // behind.
      Bytes a[5] = {in[0], in[1], in[2], in[3], in[4]}, b[5] = {in[0], in[1], in[2], in[3], in[4]};
      Bytes oa(size_t(n) * n, 0), ob(size_t(n) * n, 0);
      form(oa.data(), a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data());
      twin(ob.data(), b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data());
      r.Same(ob, oa, What("blend", c, n));
      // Besides the output, the second and fourth input have to end up the same as the twin leaves
      // them, so these side effects count as part of the kernel's result.
      r.Same(b[1], a[1], What("blend's vertical prediction", c, n));
      r.Same(b[3], a[3], What("blend's horizontal prediction", c, n));
    }
}

}  // namespace

// Registers each form under its name, table and slot, together with its address, its check and one
// call each of form and twin. Several forms can share a slot and a twin. The tables below are
// local and gone on return, so the closures must hold copies. Without QV_X86_KERNELS the function
// registers nothing.
void RegisterCodecForms() {
#ifdef QV_X86_KERNELS
  // Interpolators of slots 12..23 and their unselected SSE2 and 32-bit forms.
  struct Interp {
    const char* name;
    int slot;
    // The form under test and the plain kernel it must match; the slot number plays no part in the
    // comparison, so the pairing here is what decides which kernel a form is held against.
    InterpolateFn form, twin;
    // The block size, needed at run time to pick the matching template instance in the loop after
    // the table.
    int w, h;
  };
  const Interp interps[] = {
      {"CopyBlock8x4Mmx", 12, &CopyBlock8x4Mmx, &CopyBlock8x4, 8, 4},
      {"CopyBlock8x4Dwords", 12, &CopyBlock8x4Dwords, &CopyBlock8x4, 8, 4},
      {"CopyBlock8x4Sse2", 12, &CopyBlock8x4Sse2, &CopyBlock8x4, 8, 4},
      {"InterpolateDiagonal8x4Mmx", 13, &InterpolateDiagonal8x4Mmx, &InterpolateDiagonal8x4, 8, 4},
      {"InterpolateDiagonal8x4MmxExt", 13, &InterpolateDiagonal8x4MmxExt, &InterpolateDiagonal8x4, 8, 4},
      {"InterpolateDiagonal8x4Sse2", 13, &InterpolateDiagonal8x4Sse2, &InterpolateDiagonal8x4, 8, 4},
      {"InterpolateVertical8x4Mmx", 14, &InterpolateVertical8x4Mmx, &InterpolateVertical8x4, 8, 4},
      {"InterpolateVertical8x4MmxExt", 14, &InterpolateVertical8x4MmxExt, &InterpolateVertical8x4, 8, 4},
      {"InterpolateVertical8x4Sse2", 14, &InterpolateVertical8x4Sse2, &InterpolateVertical8x4, 8, 4},
      {"InterpolateHorizontal8x4Mmx", 15, &InterpolateHorizontal8x4Mmx, &InterpolateHorizontal8x4, 8, 4},
      {"InterpolateHorizontal8x4MmxExt", 15, &InterpolateHorizontal8x4MmxExt, &InterpolateHorizontal8x4, 8, 4},
      {"InterpolateHorizontal8x4Sse2", 15, &InterpolateHorizontal8x4Sse2, &InterpolateHorizontal8x4, 8, 4},
      {"CopyBlock8x8Mmx", 16, &CopyBlock8x8Mmx, &CopyBlock8x8, 8, 8},
      {"CopyBlock8x8MmxExt", 16, &CopyBlock8x8MmxExt, &CopyBlock8x8, 8, 8},
      {"CopyBlock8x8Dwords", 16, &CopyBlock8x8Dwords, &CopyBlock8x8, 8, 8},
      {"CopyBlock8x8Sse2", 16, &CopyBlock8x8Sse2, &CopyBlock8x8, 8, 8},
      {"InterpolateDiagonal8x8Mmx", 17, &InterpolateDiagonal8x8Mmx, &InterpolateDiagonal8x8, 8, 8},
      {"InterpolateDiagonal8x8MmxExt", 17, &InterpolateDiagonal8x8MmxExt, &InterpolateDiagonal8x8, 8, 8},
      {"InterpolateDiagonal8x8Sse2", 17, &InterpolateDiagonal8x8Sse2, &InterpolateDiagonal8x8, 8, 8},
      {"InterpolateVertical8x8Mmx", 18, &InterpolateVertical8x8Mmx, &InterpolateVertical8x8, 8, 8},
      {"InterpolateVertical8x8MmxExt", 18, &InterpolateVertical8x8MmxExt, &InterpolateVertical8x8, 8, 8},
      {"InterpolateVertical8x8Sse2", 18, &InterpolateVertical8x8Sse2, &InterpolateVertical8x8, 8, 8},
      {"InterpolateHorizontal8x8Mmx", 19, &InterpolateHorizontal8x8Mmx, &InterpolateHorizontal8x8, 8, 8},
      {"InterpolateHorizontal8x8MmxExt", 19, &InterpolateHorizontal8x8MmxExt, &InterpolateHorizontal8x8, 8, 8},
      {"InterpolateHorizontal8x8Sse2", 19, &InterpolateHorizontal8x8Sse2, &InterpolateHorizontal8x8, 8, 8},
      {"InterpolateDiagonal4x4Mmx", 21, &InterpolateDiagonal4x4Mmx, &InterpolateDiagonal4x4, 4, 4},
      {"InterpolateDiagonal4x4Sse2", 21, &InterpolateDiagonal4x4Sse2, &InterpolateDiagonal4x4, 4, 4},
      {"InterpolateVertical4x4Mmx", 22, &InterpolateVertical4x4Mmx, &InterpolateVertical4x4, 4, 4},
      {"InterpolateVertical4x4Sse2", 22, &InterpolateVertical4x4Sse2, &InterpolateVertical4x4, 4, 4},
      {"InterpolateHorizontal4x4Mmx", 23, &InterpolateHorizontal4x4Mmx, &InterpolateHorizontal4x4, 4, 4},
      {"InterpolateHorizontal4x4Sse2", 23, &InterpolateHorizontal4x4Sse2, &InterpolateHorizontal4x4, 4, 4},
      {"InterpolateDiagonal4x4Ssse3", 21, &InterpolateDiagonal4x4Ssse3, &InterpolateDiagonal4x4, 4, 4},
      {"InterpolateVertical4x4Ssse3", 22, &InterpolateVertical4x4Ssse3, &InterpolateVertical4x4, 4, 4},
      {"InterpolateHorizontal4x4Ssse3", 23, &InterpolateHorizontal4x4Ssse3, &InterpolateHorizontal4x4, 4, 4},
      {"InterpolateDiagonal8x8Ssse3", 17, &InterpolateDiagonal8x8Ssse3, &InterpolateDiagonal8x8, 8, 8},
      {"InterpolateVertical8x8Ssse3", 18, &InterpolateVertical8x8Ssse3, &InterpolateVertical8x8, 8, 8},
  };
  // The sizes in the table are run-time values while AddInterpolator takes them as template
  // arguments, so each size needs its own branch. An entry of another size, such as 8x16, would
  // match none of them and be left unregistered without a message; a width of 4 is taken to mean
  // 4x4.
  for (const Interp& i : interps) {
    if (i.w == 8 && i.h == 4) AddInterpolator<8, 4>(i.name, "KernelTable", i.slot, i.form, i.twin);
    if (i.w == 8 && i.h == 8) AddInterpolator<8, 8>(i.name, "KernelTable", i.slot, i.form, i.twin);
    if (i.w == 4) AddInterpolator<4, 4>(i.name, "KernelTable", i.slot, i.form, i.twin);
  }
  // The 16x16 interpolators of the motion search (slots 54..56); the SSE2
  // forms write an aligned destination.
  const Interp search[] = {
      {"InterpolateDiagonalHalfPel16x16Mmx", 54, &InterpolateDiagonalHalfPel16x16Mmx, &InterpolateDiagonal16x16, 16, 16},
      {"InterpolateDiagonalHalfPel16x16MmxExt", 54, &InterpolateDiagonalHalfPel16x16MmxExt,
       &InterpolateDiagonal16x16, 16, 16},
      {"InterpolateVerticalHalfPel16x16Mmx", 55, &InterpolateVerticalHalfPel16x16Mmx, &InterpolateVertical16x16, 16, 16},
      {"InterpolateVerticalHalfPel16x16MmxExt", 55, &InterpolateVerticalHalfPel16x16MmxExt,
       &InterpolateVertical16x16, 16, 16},
      {"InterpolateHorizontalHalfPel16x16Mmx", 56, &InterpolateHorizontalHalfPel16x16Mmx,
       &InterpolateHorizontal16x16, 16, 16},
      {"InterpolateHorizontalHalfPel16x16MmxExt", 56, &InterpolateHorizontalHalfPel16x16MmxExt,
       &InterpolateHorizontal16x16, 16, 16},
      {"CopyBlock16x16UnalignedSse2", 57, &CopyBlock16x16UnalignedSse2, &CopyBlock16x16, 16, 16},
  };
  // Every entry here is 16x16, so no selection by size is needed. These forms go through the
  // general check, whose destinations have no guaranteed 16-byte alignment.
  for (const Interp& i : search) AddInterpolator<16, 16>(i.name, "KernelTable", i.slot, i.form, i.twin);
  // Aligned destinations: destination pitches that are multiples of 16.
  const Interp aligned[] = {
      {"InterpolateDiagonalHalfPel16x16Sse2", 54, &InterpolateDiagonalHalfPel16x16Sse2, &InterpolateDiagonal16x16, 16, 16},
      {"InterpolateVerticalHalfPel16x16Sse2", 55, &InterpolateVerticalHalfPel16x16Sse2, &InterpolateVertical16x16, 16, 16},
      {"InterpolateHorizontalHalfPel16x16Sse2", 56, &InterpolateHorizontalHalfPel16x16Sse2,
       &InterpolateHorizontal16x16, 16, 16},
      {"CopyBlock16x16Sse2", 57, &CopyBlock16x16Sse2, &CopyBlock16x16, 16, 16},
  };
  // These forms cannot use CheckInterpolate, whose vectors and copied source pitches may give
  // destination rows off a 16-byte boundary. The closures capture i by value, which copies the
  // whole table entry although i is a reference.
  for (const Interp& i : aligned)
    Add({i.name, "KernelTable", i.slot, reinterpret_cast<const void*>(i.form),
         [i](Report& r) {
           uint32_t seed = 61;
           for (Content c : kContents)
             for (int k = 0; k < kPitchCount; ++k) {
               const int sp = kPitches[k];
               for (int dp : {16, 48}) {
                 Plane src(sp, 16, 16, sp + 1, 0, c, ++seed);
                 // The arrays hold 16 rows at the larger pitch of 48. At pitch 16 the block fills
                 // the first 256 bytes, and the other 512 serve as a guard area.
                 alignas(16) uint8_t a[48 * 16], b[48 * 16];
                 // Both arrays need the same start value, because they are compared whole and the
                 // bytes outside the block would otherwise be indeterminate.
                 std::memset(a, 5, sizeof a);
                 std::memset(b, 5, sizeof b);
                 i.form(src.at(), a, sp, dp);
                 i.twin(src.at(), b, sp, dp);
                 r.Same(Bytes(b, b + sizeof b), Bytes(a, a + sizeof a), What("16x16 block", c, sp));
               }
             }
         },
         [i] {
           alignas(16) static uint8_t plane[40 * 64], out[16 * 16];
           i.form(plane + 64 + 8, out, 64, 16);
         },
         [i] {
           alignas(16) static uint8_t plane[40 * 64], out[16 * 16];
           i.twin(plane + 64 + 8, out, 64, 16);
         }});

  // Windows.
  auto addLoad = [](const char* name, int slot, WindowLoadFn f, WindowLoadFn t, bool centre) {
    Add({name, "KernelTable", slot, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckWindowLoad(f, t, centre, r); },
         [=] {
           static uint8_t plane[20 * 64], window[112];
           // The source pointer is row 1, column 1 of a plane of pitch 64, since 65 = 64 + 1, so a
           // load that starts at the row above and the byte to the left stays inside the array.
           f(window, plane + 65, 64);
         },
         [=] {
           static uint8_t plane[20 * 64], window[112];
           t(window, plane + 65, 64);
         }});
  };
  addLoad("LoadBorderedBlockMmx", 3, &LoadBorderedBlockMmx, &LoadBorderedBlock, false);
  addLoad("LoadBorderedBlockMmxCopy", 3, &LoadBorderedBlockMmxCopy, &LoadBorderedBlock, false);
  addLoad("LoadBorderedBlockDwords", 3, &LoadBorderedBlockDwords, &LoadBorderedBlock, false);
  addLoad("LoadBorderedBlockAvx2", 3, &LoadBorderedBlockAvx2, &LoadBorderedBlock, false);
  addLoad("LoadWindowCentreMmx", 6, &LoadWindowCentreMmx, &LoadWindowCentre, true);
  auto addStore = [](const char* name, int slot, WindowStoreFn f, WindowStoreFn t) {
    Add({name, "KernelTable", slot, reinterpret_cast<const void*>(f), [=](Report& r) { CheckWindowStore(f, t, r); },
         [=] {
           static uint8_t plane[20 * 64], window[112];
           f(window, plane, 64);
         },
         [=] {
           static uint8_t plane[20 * 64], window[112];
           t(window, plane, 64);
         }});
  };
  addStore("StoreWindowCentreMmx", 4, &StoreWindowCentreMmx, &StoreWindowCentre);
  addStore("StoreWindowCentreMmxCopy", 4, &StoreWindowCentreMmxCopy, &StoreWindowCentre);
  // Slot 5 is held against the same plain store as slot 4.
  addStore("StoreWindowCentreMmxExt", 5, &StoreWindowCentreMmxExt, &StoreWindowCentre);
  auto addMbLoad = [](const char* name, LoadMacroblockWindowsFn f) {
    Add({name, "KernelTable", 32, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckMacroblockWindows(f, &LoadMacroblockWindows, nullptr, nullptr, r); },
         [=] {
           static uint8_t y[20 * 64], u[12 * 32], v[12 * 32], w[600];
           // The chroma offset is one row and one column at half the luma pitch, 32 + 1 = 33,
           // matching 64 + 1 = 65 for luma.
           f(w, y + 65, u + 33, v + 33, 64);
         },
         [] {
           static uint8_t y[20 * 64], u[12 * 32], v[12 * 32], w[600];
           LoadMacroblockWindows(w, y + 65, u + 33, v + 33, 64);
         }});
  };
  addMbLoad("LoadMacroblockWindowsMmx", &LoadMacroblockWindowsMmx);
  addMbLoad("LoadMacroblockWindowsMmxExt", &LoadMacroblockWindowsMmxExt);
  auto addMbStore = [](const char* name, StoreMacroblockWindowsFn f) {
    Add({name, "KernelTable", 31, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckMacroblockWindows(nullptr, nullptr, f, &StoreMacroblockWindows, r); },
         [=] {
           static uint8_t y[20 * 64], u[12 * 32], v[12 * 32], w[600];
           f(w, y, u, v, 64);
         },
         [] {
           static uint8_t y[20 * 64], u[12 * 32], v[12 * 32], w[600];
           StoreMacroblockWindows(w, y, u, v, 64);
         }});
  };
  addMbStore("StoreMacroblockWindowsMmx", &StoreMacroblockWindowsMmx);
  addMbStore("StoreMacroblockWindowsPairedSse", &StoreMacroblockWindowsPairedSse);

  // Block moves.
  Add({"StoreBlock4x4Mmx", "KernelTable", 8, reinterpret_cast<const void*>(&StoreBlock4x4Mmx),
       [](Report& r) { CheckBlockMove<StoreBlock4x4Fn, 4, 4, 4, true>(&StoreBlock4x4Mmx, &StoreBlock4x4, r); },
       [] {
         static uint8_t b[16], p[4 * 64];
         StoreBlock4x4Mmx(b, p, 64);
       },
       [] {
         static uint8_t b[16], p[4 * 64];
         StoreBlock4x4(b, p, 64);
       }});
  Add({"StoreBlock8x8MmxExt", "KernelTable", 10, reinterpret_cast<const void*>(&StoreBlock8x8MmxExt),
       [](Report& r) { CheckBlockMove<StoreBlock8x8Fn, 8, 8, 8, true>(&StoreBlock8x8MmxExt, &StoreBlock8x8, r); },
       [] {
         static uint8_t b[64], p[8 * 64];
         // Here the plane comes first and the packed block second, unlike the 4x4 store above,
         // which takes the block first.
         StoreBlock8x8MmxExt(p, b, 64);
       },
       [] {
         static uint8_t b[64], p[8 * 64];
         StoreBlock8x8(p, b, 64);
       }});
  Add({"LoadBlock8x8Mmx", "KernelTable", 9, reinterpret_cast<const void*>(&LoadBlock8x8Mmx),
       [](Report& r) { CheckBlockMove<LoadBlock8x8Fn, 8, 8, 8, false>(&LoadBlock8x8Mmx, &LoadBlock8x8, r); },
       [] {
         static uint8_t b[64], p[8 * 64];
         LoadBlock8x8Mmx(p, b, 64);
       },
       [] {
         static uint8_t b[64], p[8 * 64];
         LoadBlock8x8(p, b, 64);
       }});
  // Registers the copies of 16-wide rows into a packed block. Pass the row count the kernel
  // writes, and aligned for forms that need each source row on a 16-byte boundary.
  auto addPacked = [](const char* name, int slot, CopyToPackedFn f, CopyToPackedFn t, int rows, bool aligned) {
    Add({name, "KernelTable", slot, reinterpret_cast<const void*>(f),
         [=](Report& r) {
           uint32_t seed = 67;
           for (Content c : kContents)
             for (int p : {16, 32, 48, 720, 1366}) {
               // 720 is 45 * 16 and stays in, while 1366 leaves a remainder of 6, so its second
               // row would start 6 bytes past a boundary; forms that need aligned rows skip it.
               if (aligned && (p % 16) != 0) continue;
               // Sixteen full rows at the widest pitch, 1366, plus 16 bytes. The array itself is
               // aligned, so with a pitch that is a multiple of 16 all rows are.
               alignas(16) uint8_t plane[16 * 1366 + 16];
               FillPlane(plane, sizeof plane, p, c, ++seed);
               alignas(16) uint8_t a[256], b[256];
               std::memset(a, 1, sizeof a);
               std::memset(b, 1, sizeof b);
               f(plane, a, p);
               t(plane, b, p);
               // The comparison covers the rows the kernel is meant to write, 256 bytes for 16
               // rows and 128 for 8.
               r.Same(Bytes(b, b + 16 * rows), Bytes(a, a + 16 * rows), What("rows of 16", c, p));
             }
         },
         [=] {
           alignas(16) static uint8_t plane[16 * 64], out[256];
           f(plane, out, 64);
         },
         [=] {
           alignas(16) static uint8_t plane[16 * 64], out[256];
           t(plane, out, 64);
         }});
  };
  addPacked("CopyBlock16x16ToPackedSse", 53, &CopyBlock16x16ToPackedSse, &CopyBlock16x16ToPacked, 16, true);
  addPacked("CopyBlock16x16ToPackedSse2", 53, &CopyBlock16x16ToPackedSse2, &CopyBlock16x16ToPacked, 16, false);
  addPacked("CopyBlock16x16ToPackedAlignedSse2", 53, &CopyBlock16x16ToPackedAlignedSse2, &CopyBlock16x16ToPacked,
            16, true);
  addPacked("CopyBlock16x8ToPackedSse", 62, &CopyBlock16x8ToPackedSse, &CopyBlock16x8ToPacked, 8, true);
  addPacked("CopyBlock16x8ToPackedSse2", 62, &CopyBlock16x8ToPackedSse2, &CopyBlock16x8ToPacked, 8, false);
  addPacked("CopyBlock16x8ToPackedAlignedSse2", 62, &CopyBlock16x8ToPackedAlignedSse2, &CopyBlock16x8ToPacked, 8,
            true);
  Add({"StoreBlockHalvesMmx", "KernelTable", 39, reinterpret_cast<const void*>(&StoreBlockHalvesMmx),
       [](Report& r) {
         uint32_t seed = 71;
         for (Content c : kContents)
           for (int i = 0; i < kPitchCount; ++i) {
             const int p = kPitches[i];
             Bytes block(64);
             FillPlane(block.data(), 64, 16, c, ++seed);
             // The second half is written from 4 * p onward in the same buffer. With p = 64 that
             // is byte 256 of 3 * 64 + 8 + 512 = 712, and the filler beyond and between the
             // written rows must survive alike in both buffers.
             Bytes a(size_t(3) * p + 8 + 8 * p, 2), b = a;
             StoreBlockHalvesMmx(a.data(), a.data() + 4 * p, block.data(), p);
             StoreBlockHalves(b.data(), b.data() + 4 * p, block.data(), p);
             r.Same(b, a, What("halves", c, p));
           }
       },
       [] {
         static uint8_t b[64], p[8 * 64];
         StoreBlockHalvesMmx(p, p + 256, b, 64);
       },
       [] {
         static uint8_t b[64], p[8 * 64];
         StoreBlockHalves(p, p + 256, b, 64);
       }});

  // Averages and residuals.
  auto addAverage = [](const char* name, AverageBlocksFn f) {
    Add({name, "KernelTable", 29, reinterpret_cast<const void*>(f), [=](Report& r) { CheckAverage(f, &AverageBlocks8x8, r); },
         [=] {
           static uint8_t a[64], b[64], p[8 * 64];
           f(p, a, b, 64);
         },
         [] {
           static uint8_t a[64], b[64], p[8 * 64];
           AverageBlocks8x8(p, a, b, 64);
         }});
  };
  addAverage("AverageBlocks8x8MmxExt", &AverageBlocks8x8MmxExt);
  addAverage("AverageBlocks8x8Sse2", &AverageBlocks8x8Sse2);
  // The chroma bi-prediction's average into a 4x4 block of the plane.
  Add({"AverageIntoBlock4x4Sse2", "ExtraKernelTable", kSlotAverageIntoBlock4x4,
       reinterpret_cast<const void*>(&AverageIntoBlock4x4Sse2),
       [](Report& r) {
         uint32_t seed = 71;
         for (Content c : kContents)
           for (int k = 0; k < kPitchCount; ++k) {
             const int pitch = kPitches[k];
             Plane dst(pitch, 4, 4, 0, 0, c, ++seed);
             Bytes s(16);
             // Picks the second input's class from the running seed so that pairings change from
             // case to case. The first plane takes seed 72, and (72 + 3) % 6 gives entry 3. The
             // modulus keeps the index within 0 to 5, so kContents must have at least six entries.
             FillPlane(s.data(), s.size(), 4, kContents[(seed + 3) % 6], seed * 7);
             // The kernel both reads and writes its destination, so each run needs its own copy of
             // the same plane. The plane has no bytes ahead of its origin, which makes data() the
             // block itself.
             Bytes a = dst.bytes, b = dst.bytes;
             AverageIntoBlock4x4Sse2(a.data(), s.data(), pitch);
             AverageIntoBlock4x4(b.data(), s.data(), pitch);
             r.Same(b, a, What("4x4 average", c, pitch));
           }
       },
       [] {
         static uint8_t s[16], p[4 * 64];
         AverageIntoBlock4x4Sse2(p, s, 64);
       },
       [] {
         static uint8_t s[16], p[4 * 64];
         AverageIntoBlock4x4(p, s, 64);
       }});
  // The block-fill square's spread: every size class (one, a power of two
  // and other numbers of samples per output; the 1024 limit; cut squares), outputs from
  // small to beyond what one byte clamps (both ends of 16 bits), over every
  // picture content, with bytes beside the area left alone.
  Add({"SpreadFillSquareSse2", "ExtraKernelTable", kSlotSpreadFillSquare,
       reinterpret_cast<const void*>(&SpreadFillSquareSse2),
       [](Report& r) {
         struct Size {
           int w, h;
         };
         uint32_t seed = 91;
         // Squares cut by a plane edge that is no multiple of 8 (20x12, 44x36, 12x20).
         for (Size z : {Size{16, 16}, Size{8, 16}, Size{16, 8}, Size{24, 24}, Size{32, 32}, Size{40, 8}, Size{64, 64},
                        Size{96, 32}, Size{128, 128}, Size{256, 16}, Size{1024, 8}, Size{20, 12}, Size{44, 36},
                        Size{12, 20}})
           for (int range : {20, 300, 32767})
             for (Content c : kContents) {
               // The plane leaves four columns on either side of the area and one row above and
               // below. For 20x12 the pitch is 28, the plane has 14 rows, and the area starts at
               // byte 28 + 4 = 32.
               const int pitch = z.w + 8;
               Bytes plane(size_t(pitch) * (z.h + 2));
               FillPlane(plane.data(), plane.size(), pitch, c, ++seed);
               alignas(16) int16_t out[64];
               Rng rng(++seed);
               for (int16_t& v : out) v = int16_t(rng.Range(-range, range));
               // The random range ends at -32767, so the lowest 16-bit value has to be put in by
               // hand; setting the highest as well ensures that both ends occur in each run of
               // this range.
               if (range == 32767) out[0] = -32768, out[9] = 32767;
               Bytes a = plane, b = plane;
               SpreadFillSquareSse2(a.data() + pitch + 4, out, z.w, z.h, pitch);
               SpreadFillSquare(b.data() + pitch + 4, out, z.w, z.h, pitch);
               // What takes a C string, so the text is kept in a named string that outlives the
               // call to c_str().
               const std::string kind =
                   "spread " + std::to_string(z.w) + "x" + std::to_string(z.h) + " of +-" + std::to_string(range);
               r.Same(b, a, What(kind.c_str(), c, pitch));
             }
       },
       [] {
         alignas(16) static int16_t out[64];
         static uint8_t p[64 * 64];
         SpreadFillSquareSse2(p, out, 64, 64, 64);
       },
       [] {
         alignas(16) static int16_t out[64];
         static uint8_t p[64 * 64];
         SpreadFillSquare(p, out, 64, 64, 64);
       }});
  // The 4:2:2 chroma pair kernels: U and V, 4x8 each, against the plain 4x4
  // interpolator of their kind on both halves.
  struct PairForm {
    const char* name;
    int slot;
    ChromaPairFn form;
    // The plain kernel works on 4x4 blocks, so one call of the pair form corresponds to four calls
    // of it: the upper and lower half of U, then of V.
    InterpolateFn plain;
  };
  const PairForm pairs[] = {
      {"ChromaPairDiagonalSsse3", kSlotChromaPairDiagonal, &ChromaPairDiagonalSsse3, &InterpolateDiagonal4x4},
      {"ChromaPairVerticalSsse3", kSlotChromaPairVertical, &ChromaPairVerticalSsse3, &InterpolateVertical4x4},
      {"ChromaPairHorizontalSsse3", kSlotChromaPairHorizontal, &ChromaPairHorizontalSsse3, &InterpolateHorizontal4x4},
      {"ChromaPairWholeSsse3", kSlotChromaPairWhole, &ChromaPairWholeSsse3, &CopyBlock4x4},
  };
  for (const PairForm& k : pairs)
    Add({k.name, "ExtraKernelTable", k.slot, reinterpret_cast<const void*>(k.form),
         [k](Report& r) {
           uint32_t seed = 81;
           for (Content c : kContents)
             for (int i = 0; i < kPitchCount; ++i) {
               const int sp = kPitches[i];
               for (int dp : {4, 16, sp}) {
                 // The two declarations are evaluated in order, so U and V get consecutive seeds
                 // and never share one.
                 const uint32_t uSeed = ++seed, vSeed = ++seed;
                 // V takes its content class from the seed as well, independent of U's. For the
                 // first pair uSeed is 82, and (82 + 2) % 6 selects entry 0. Differing planes make
                 // a form that mixes up U and V visible.
                 Plane u(sp, 8, 4, sp + 1, 0, c, uSeed), v(sp, 8, 4, sp + 1, 0, kContents[(uSeed + 2) % 6], vSeed);
                 Bytes au(size_t(7) * dp + 4, 0x5A), av = au, bu = au, bv = au;
                 k.form(u.at(), v.at(), au.data(), av.data(), sp, dp);
                 k.plain(u.at(), bu.data(), sp, dp);
                 // The lower half starts four rows down in source and destination. The row above
                 // it is the last row of the upper half, so an interpolation across the seam uses
                 // the samples that a single 4x8 pass would use.
                 k.plain(u.at() + 4 * sp, bu.data() + 4 * dp, sp, dp);
                 k.plain(v.at(), bv.data(), sp, dp);
                 k.plain(v.at() + 4 * sp, bv.data() + 4 * dp, sp, dp);
                 r.Same(bu, au, What("U", c, sp) + ", destination pitch " + std::to_string(dp));
                 r.Same(bv, av, What("V", c, sp) + ", destination pitch " + std::to_string(dp));
               }
             }
         },
         [k] {
           alignas(16) static uint8_t u[20 * 64], v[20 * 64], du[8 * 64], dv[8 * 64];
           k.form(u + 64 + 8, v + 64 + 8, du, dv, 64, 64);
         },
         [k] {
           alignas(16) static uint8_t u[20 * 64], v[20 * 64], du[8 * 64], dv[8 * 64];
           for (uint8_t* d : {du, dv}) {
             // Selects the source that belongs to the destination. The second call below reads
             // from row 5, which is row 1 plus the four rows of the first half.
             const uint8_t* s = d == du ? u : v;
             k.plain(s + 64 + 8, d, 64, 64);
             k.plain(s + 5 * 64 + 8, d + 4 * 64, 64, 64);
           }
         }});
  auto addResidual = [](const char* name, AddResidualFn f) {
    Add({name, "KernelTable", 30, reinterpret_cast<const void*>(f), [=](Report& r) { CheckAddResidual(f, &AddResidual8x8, r); },
         [=] {
           alignas(16) static int16_t c[64];
           static uint8_t p[8 * 64];
           f(p, c, 64);
         },
         [] {
           alignas(16) static int16_t c[64];
           static uint8_t p[8 * 64];
           AddResidual8x8(p, c, 64);
         }});
  };
  addResidual("AddResidual8x8Mmx", &AddResidual8x8Mmx);
  addResidual("AddResidual8x8MmxExt", &AddResidual8x8MmxExt);
  addResidual("AddResidual8x8Sse2", &AddResidual8x8Sse2);
  Add({"AddResidualFieldsMmx", "KernelTable", 40, reinterpret_cast<const void*>(&AddResidualFieldsMmx),
       [](Report& r) { CheckAddResidualFields(&AddResidualFieldsMmx, &AddResidualFields, r); },
       [] {
         alignas(16) static int16_t c[64];
         static uint8_t p[8 * 64];
         // The second destination lies 256 bytes on, four rows at pitch 64, as in the check.
         AddResidualFieldsMmx(p, p + 256, c, 64);
       },
       [] {
         alignas(16) static int16_t c[64];
         static uint8_t p[8 * 64];
         AddResidualFields(p, p + 256, c, 64);
       }});

  // Coefficient blocks.
  auto widen = [](WidenBlockFn f, Content c, int, int p, uint32_t seed, Bytes* out) {
    Plane plane(p, 8, 8, 0, 0, c, seed);
    int16_t k[64];
    f(plane.at(), k, p);
    *out = AsBytes(k, 64);
  };
  // The first entry spells out the pair type so that the list's element type can be deduced; the
  // braces after it convert to that type. The later loops of this shape work the same way.
  for (auto [name, f] : {std::pair<const char*, WidenBlockFn>{"WidenBlock8x8Mmx", &WidenBlock8x8Mmx},
                         {"WidenBlock8x8MmxExt", &WidenBlock8x8MmxExt},
                         {"WidenBlock8x8Sse2", &WidenBlock8x8Sse2}})
    Add({name, "KernelTable", 33, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckCoefficients(f, WidenBlockFn(&WidenBlock8x8), widen, "widening", r); },
         [=] {
           static uint8_t p[8 * 64];
           static int16_t k[64];
           f(p, k, 64);
         },
         [] {
           static uint8_t p[8 * 64];
           static int16_t k[64];
           WidenBlock8x8(p, k, 64);
         }});
  auto subtract = [](SubtractBlockFn f, Content c, int kind, int p, uint32_t seed, Bytes* out) {
    Plane plane(p, 8, 8, 0, 0, c, seed);
    int16_t in[64], k[64];
    // The same seed drives the plane and the coefficients, so repeating the call with an equal
    // seed rebuilds both inputs for the twin.
    FillCoefficients(in, kind, seed);
    f(in, plane.at(), k, p);
    *out = AsBytes(k, 64);
  };
  for (auto [name, f] : {std::pair<const char*, SubtractBlockFn>{"SubtractBlock8x8Mmx", &SubtractBlock8x8Mmx},
                         {"SubtractBlock8x8MmxExt", &SubtractBlock8x8MmxExt},
                         {"SubtractBlock8x8Sse2", &SubtractBlock8x8Sse2}})
    Add({name, "KernelTable", 34, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckCoefficients(f, SubtractBlockFn(&SubtractBlock8x8), subtract, "subtraction", r); },
         [=] {
           static uint8_t p[8 * 64];
           static int16_t i[64], k[64];
           f(i, p, k, 64);
         },
         [] {
           static uint8_t p[8 * 64];
           static int16_t i[64], k[64];
           SubtractBlock8x8(i, p, k, 64);
         }});
  // Content class and pitch are ignored because no plane is involved. Both blocks are 16-byte
  // aligned, and the kernel takes the destination first.
  auto copy = [](CopyCoefficientBlockFn f, Content, int kind, int, uint32_t seed, Bytes* out) {
    alignas(16) int16_t in[64], k[64];
    FillCoefficients(in, kind, seed);
    f(k, in);
    *out = AsBytes(k, 64);
  };
  for (auto [name, f] : {std::pair<const char*, CopyCoefficientBlockFn>{"CopyCoefficientBlockMmx",
                                                                        &CopyCoefficientBlockMmx},
                         {"CopyCoefficientBlockSse", &CopyCoefficientBlockSse}})
    Add({name, "KernelTable", 35, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckCoefficients(f, CopyCoefficientBlockFn(&CopyCoefficientBlock), copy, "copy", r); },
         [=] {
           alignas(16) static int16_t i[64], k[64];
           f(k, i);
         },
         [] {
           alignas(16) static int16_t i[64], k[64];
           CopyCoefficientBlock(k, i);
         }});
  auto clear = [](ClearCoefficientBlockFn f, Content, int kind, int, uint32_t seed, Bytes* out) {
    alignas(16) int16_t k[64];
    // The block is filled beforehand so that a form which leaves part of it uncleared differs from
    // the twin; in the alternating class no value is zero to begin with.
    FillCoefficients(k, kind, seed);
    f(k);
    *out = AsBytes(k, 64);
  };
  for (auto [name, f] : {std::pair<const char*, ClearCoefficientBlockFn>{"ClearCoefficientBlockMmx",
                                                                         &ClearCoefficientBlockMmx},
                         {"ClearCoefficientBlockSse", &ClearCoefficientBlockSse},
                         {"ClearCoefficientBlockSseCopy", &ClearCoefficientBlockSseCopy}})
    Add({name, "KernelTable", 38, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckCoefficients(f, ClearCoefficientBlockFn(&ClearCoefficientBlock), clear, "clear", r); },
         [=] {
           alignas(16) static int16_t k[64];
           f(k);
         },
         [] {
           alignas(16) static int16_t k[64];
           ClearCoefficientBlock(k);
         }});
  auto split = [](SplitFieldBlocksFn f, Content, int kind, int, uint32_t seed, Bytes* out) {
    alignas(16) int16_t a[64], b[64];
    FillCoefficients(a, kind, seed);
    // The second block gets its own seed, so except in the alternating class, which ignores seeds,
    // samples taken from the wrong block show up.
    FillCoefficients(b, kind, seed + 1);
    f(a, b);
    *out = AsBytes(a, 64);
    const Bytes second = AsBytes(b, 64);
    out->insert(out->end(), second.begin(), second.end());
  };
  for (auto [name, f] : {std::pair<const char*, SplitFieldBlocksFn>{"SplitFieldBlocksMmx", &SplitFieldBlocksMmx},
                         {"SplitFieldBlocksSse2", &SplitFieldBlocksSse2}})
    Add({name, "KernelTable", 41, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckCoefficients(f, SplitFieldBlocksFn(&SplitFieldBlocks), split, "field split", r); },
         [=] {
           alignas(16) static int16_t a[64], b[64];
           f(a, b);
         },
         [] {
           alignas(16) static int16_t a[64], b[64];
           SplitFieldBlocks(a, b);
         }});
  // Slot 42: the same while the sum of the inputs fits in 16 bits.
  auto mean = [](RemoveBlockMeanFn f, Content c, int kind, int, uint32_t seed, Bytes* out) {
    int16_t in[64], k[64];
    Rng rng(seed);
    // The ranges keep the sum within 16 bits: 64 * 500 = 32000 and 64 * 255 = 16320, both below
    // 32767. Wider values would leave the range in which the form has to agree with the twin. For
    // the classes other than 3, flat content gives a constant block of 100.
    for (int16_t& v : in) v = int16_t(kind == 3 ? rng.Range(-500, 500) : (c == Content::kFlat ? 100 : rng.Range(0, 255)));
    // The low bit of the class becomes the third argument, so classes 0 and 2 pass 0 and classes 1
    // and 3 pass 1, which covers both settings.
    const int level = f(k, in, kind & 1);
    *out = AsBytes(k, 64);
    // The returned level is appended in two bytes, low byte first, so that it is compared along
    // with the block; 300 becomes 44 and 1. Its lower 16 bits are what counts in the comparison.
    out->push_back(uint8_t(level));
    out->push_back(uint8_t(level >> 8));
  };
  Add({"RemoveBlockMeanMmx", "KernelTable", 42, reinterpret_cast<const void*>(&RemoveBlockMeanMmx),
       [=](Report& r) { CheckCoefficients(RemoveBlockMeanFn(&RemoveBlockMeanMmx), RemoveBlockMeanFn(&RemoveBlockMean), mean, "mean removal", r); },
       [] {
         static int16_t i[64], k[64];
         RemoveBlockMeanMmx(k, i, 0);
       },
       [] {
         static int16_t i[64], k[64];
         RemoveBlockMean(k, i, 0);
       }});

  // Strips and grids.
  Add({"BuildStripMmx", "KernelTable", 25, reinterpret_cast<const void*>(&BuildStripMmx),
       [](Report& r) { CheckStrip(&BuildStripMmx, &BuildStripLeft, r); },
       [] {
         static uint8_t p[16 * 64], s[56 * 64];
         // With 16 source rows the strip has room for 16 + 48 = 64 rows of 56 bytes, the same size
         // rule that CheckStrip uses.
         BuildStripMmx(p, s, 64, 16);
       },
       [] {
         static uint8_t p[16 * 64], s[56 * 64];
         BuildStripLeft(p, s, 64, 16);
       }});
  Add({"ExtendStripRightMmx", "KernelTable", 28, reinterpret_cast<const void*>(&ExtendStripRightMmx),
       [](Report& r) { CheckStrip(&ExtendStripRightMmx, &BuildStripRight, r); },
       [] {
         static uint8_t p[16 * 64], s[56 * 64];
         ExtendStripRightMmx(p, s, 64, 16);
       },
       [] {
         static uint8_t p[16 * 64], s[56 * 64];
         BuildStripRight(p, s, 64, 16);
       }});
  Add({"GatherStripBlockMmx", "KernelTable", 26, reinterpret_cast<const void*>(&GatherStripBlockMmx),
       [](Report& r) { CheckGather(&GatherStripBlockMmx, &GatherStripBlock, r); },
       [] {
         static uint8_t s[56 * 64], b[64];
         // Column 5 makes the kernel read from an odd byte offset within the strip.
         GatherStripBlockMmx(s, b, 5, 2);
       },
       [] {
         static uint8_t s[56 * 64], b[64];
         GatherStripBlock(s, b, 5, 2);
       }});
  Add({"InterpolateHalfPelGridMmx", "KernelTable", 11, reinterpret_cast<const void*>(&InterpolateHalfPelGridMmx),
       [](Report& r) { CheckGrid(&InterpolateHalfPelGridMmx, &InterpolateHalfPelGrid, r); },
       [] {
         static uint8_t p[18 * 64], g[34 * 34];
         InterpolateHalfPelGridMmx(p, g, 64);
       },
       [] {
         static uint8_t p[18 * 64], g[34 * 34];
         InterpolateHalfPelGrid(p, g, 64);
       }});

  // Sums of absolute differences.
  AddSad<8, 8>("Sad8x8Mmx", 43, &Sad8x8Mmx, &Sad8x8);
  AddSad<8, 8>("Sad8x8MmxExt", 43, &Sad8x8MmxExt, &Sad8x8);
  AddSad<8, 8>("SadDiagonalHalfPelMmx", 44, &SadDiagonalHalfPelMmx, &Sad8x8Diagonal);
  AddSad<8, 8>("SadDiagonalHalfPelMmxExt", 44, &SadDiagonalHalfPelMmxExt, &Sad8x8Diagonal);
  AddSad<8, 8>("SadVerticalHalfPelMmx", 45, &SadVerticalHalfPelMmx, &Sad8x8Vertical);
  AddSad<8, 8>("SadVerticalHalfPelMmxExt", 45, &SadVerticalHalfPelMmxExt, &Sad8x8Vertical);
  AddSad<8, 8>("SadHorizontalHalfPelMmx", 46, &SadHorizontalHalfPelMmx, &Sad8x8Horizontal);
  AddSad<8, 8>("SadHorizontalHalfPelMmxExt", 46, &SadHorizontalHalfPelMmxExt, &Sad8x8Horizontal);
// Expands to eight registrations, four half-sample kinds at 16x16 and at 16x8. The suffix is
// pasted onto the form's name and its string, while the twins stay the same, so each suffix used
// needs all eight functions to exist. The second argument becomes secondAligned.
#define QV_SAD_SET(Suffix, aligned)                                                                            \
  AddSad<16, 16>("Sad16x16" #Suffix, 52, &Sad16x16##Suffix, &Sad16x16, aligned);                               \
  AddSad<16, 16>("SadHorizontalHalfPel16x16" #Suffix, 51, &SadHorizontalHalfPel16x16##Suffix,                 \
                 &Sad16x16Horizontal, aligned);                                                                \
  AddSad<16, 16>("SadVerticalHalfPel16x16" #Suffix, 50, &SadVerticalHalfPel16x16##Suffix, &Sad16x16Vertical,   \
                 aligned);                                                                                     \
  AddSad<16, 16>("SadDiagonalHalfPel16x16" #Suffix, 49, &SadDiagonalHalfPel16x16##Suffix, &Sad16x16Diagonal,   \
                 aligned);                                                                                     \
  AddSad<16, 8>("Sad16x8" #Suffix, 61, &Sad16x8##Suffix, &Sad16x8, aligned);                                   \
  AddSad<16, 8>("SadHorizontalHalfPel16x8" #Suffix, 60, &SadHorizontalHalfPel16x8##Suffix, &Sad16x8Horizontal, \
                aligned);                                                                                      \
  AddSad<16, 8>("SadVerticalHalfPel16x8" #Suffix, 59, &SadVerticalHalfPel16x8##Suffix, &Sad16x8Vertical,       \
                aligned);                                                                                      \
  AddSad<16, 8>("SadDiagonalHalfPel16x8" #Suffix, 58, &SadDiagonalHalfPel16x8##Suffix, &Sad16x8Diagonal, aligned);
  // The macro body ends in a semicolon, so these uses carry none. The Sse2 set passes true and is
  // thereby checked with 16-byte aligned rows in the second block.
  QV_SAD_SET(Mmx, false)
  QV_SAD_SET(MmxExt, false)
  QV_SAD_SET(Sse2, true)
#undef QV_SAD_SET

  // Overlap blends and the row-pair transform.
  Add({"BlendOverlap8x8Mmx", "OverlapTable", 0, reinterpret_cast<const void*>(&BlendOverlap8x8Mmx),
       [](Report& r) { CheckBlend(&BlendOverlap8x8Mmx, &BlendOverlap8x8, 8, r); },
       [] {
         static uint8_t o[64], b[5][64];
         // The output comes first, then the five blocks in the order CheckBlend uses, with b[1]
         // the vertical and b[3] the horizontal prediction.
         BlendOverlap8x8Mmx(o, b[0], b[1], b[2], b[3], b[4]);
       },
       [] {
         static uint8_t o[64], b[5][64];
         BlendOverlap8x8(o, b[0], b[1], b[2], b[3], b[4]);
       }});
  Add({"BlendOverlap4x4Mmx", "OverlapTable", 1, reinterpret_cast<const void*>(&BlendOverlap4x4Mmx),
       [](Report& r) { CheckBlend(&BlendOverlap4x4Mmx, &BlendOverlap4x4, 4, r); },
       [] {
         static uint8_t o[16], b[5][16];
         BlendOverlap4x4Mmx(o, b[0], b[1], b[2], b[3], b[4]);
       },
       [] {
         static uint8_t o[16], b[5][16];
         BlendOverlap4x4(o, b[0], b[1], b[2], b[3], b[4]);
       }});
  // The SSE2 blends share slot and twin with the Mmx forms above. CheckBlend hands them vector
  // storage, and the static arrays here have no alignas, so they must not assume 16-byte
  // alignment.
  Add({"BlendOverlap8x8Sse2", "OverlapTable", 0, reinterpret_cast<const void*>(&BlendOverlap8x8Sse2),
       [](Report& r) { CheckBlend(&BlendOverlap8x8Sse2, &BlendOverlap8x8, 8, r); },
       [] {
         static uint8_t o[64], b[5][64];
         BlendOverlap8x8Sse2(o, b[0], b[1], b[2], b[3], b[4]);
       },
       [] {
         static uint8_t o[64], b[5][64];
         BlendOverlap8x8(o, b[0], b[1], b[2], b[3], b[4]);
       }});
  Add({"BlendOverlap4x4Sse2", "OverlapTable", 1, reinterpret_cast<const void*>(&BlendOverlap4x4Sse2),
       [](Report& r) { CheckBlend(&BlendOverlap4x4Sse2, &BlendOverlap4x4, 4, r); },
       [] {
         static uint8_t o[16], b[5][16];
         BlendOverlap4x4Sse2(o, b[0], b[1], b[2], b[3], b[4]);
       },
       [] {
         static uint8_t o[16], b[5][16];
         BlendOverlap4x4(o, b[0], b[1], b[2], b[3], b[4]);
       }});
#endif
}

}  // namespace checkasm
