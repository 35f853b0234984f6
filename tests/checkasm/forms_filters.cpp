// The in-loop filters: deringing (DeblockTable 0), the edge filters (1, 2),
// the edge smoothing (KernelTable 66..68) and the forms nothing installs
// (scratch-block filters, wide and tall smoothing, byte transposes), against
// the plain kernels or, where a form is defined by them, a model built from
// the plain kernels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

#include "checkasm.h"
#include "codec/motion_comp.h"
#include "codec/post_filter.h"
#include "codec/x86/codec_forms.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Picture content that reaches the filters' branches: a level with a little
// noise and a step of random size across the edge (or across both edges of
// an 8x8 area), ramps, two-level blocks and plain noise.
void FilterContent(uint8_t* p, size_t n, int pitch, int kind, uint32_t seed) {
  // Equal seeds must give equal bytes, so everything random here comes from this one local
  // generator. Base, step and noise are drawn before the switch, whatever the kind.
  Rng rng(seed);
  const int base = rng.Range(10, 240), step = rng.Range(0, 40) * (rng.Next() & 1 ? 1 : -1);
  const int noise = rng.Range(0, 3);
  for (size_t i = 0; i < n; ++i) {
    // Positions are counted from the start of the buffer, so the steps at x 8 and y 8 meet the
    // edge under test only when the caller filters at row 8, column 8. With a pitch of 8, x never
    // reaches 8.
    const int x = int(i % size_t(pitch)), y = int(i / size_t(pitch));
    int v = base;
    switch (kind) {
      // The step fills two opposite quadrants around (8, 8), so both the vertical and the
      // horizontal edge through that point see it, and its sign flips halfway along each. Samples
      // above left and below right stay at base, give or take the noise.
      case 0: v = base + ((x >= 8) != (y >= 8) ? step : 0) + rng.Range(-noise, noise); break;
      // A ramp of 3 per column and 2 per row through base at (8, 8): with base 100, the sample at
      // x 12, y 6 is 100 + 12 - 4 = 108. On wide planes most of a row saturates at 255.
      case 1: v = base + 3 * (x - 8) + 2 * (y - 8); break;
      // Every fifth sample takes the mirrored level, and the pattern shifts by one column every
      // three rows, so the outliers fall at changing distances from the edge.
      case 2: v = ((x + y / 3) % 5 == 0) ? 255 - base : base; break;
      case 3: v = int(rng.Next() & 255); break;
      // Kind 4: a step across x 8 only, over a checkerboard of 0 and 1 that keeps neighbours from
      // being exactly equal.
      default: v = (x >= 8 ? base + step : base) + ((x + y) & 1); break;
    }
    // The clamp is needed because level, step and noise can leave the byte range: 240 + 40 + 3 is
    // 283 and becomes 255, 10 - 40 - 3 is -33 and becomes 0. A plain cast would wrap instead.
    p[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}
// Must match the cases of FilterContent: 0 to 3 are named there and 4 falls to the default. The
// loops below run over this count, and a larger kind would only repeat the default's pattern.
constexpr int kFilterKinds = 5;

// ---- edge filters ----
void CheckEdge(DeblockEdgeFn form, DeblockEdgeFn twin, Report& r) {
  // The seed starts at a fixed value and goes up by one per case, so each case gets its own
  // picture and a failure comes back the same on the next run.
  uint32_t seed = 101;
  for (int pitch : {16, 24, 36, 48, 683})
    for (int kind = 0; kind < kFilterKinds; ++kind)
      for (int s = 0; s < 16; ++s)
        for (int strongOff = 0; strongOff < 2; ++strongOff)
          for (int outerToo = 0; outerToo < 2; ++outerToo) {
            // 24 rows with the filtered point at row 8, column 8 leave 8 rows above it and 16 from
            // it down. The smallest pitch, 16, leaves 8 columns on each side.
            Bytes plane(size_t(24) * pitch);
            FilterContent(plane.data(), plane.size(), pitch, kind, ++seed);
            Bytes a = plane, b = plane;
            form(a.data() + 8 * pitch + 8, pitch, s, strongOff, 0, outerToo);
            twin(b.data() + 8 * pitch + 8, pitch, s, strongOff, 0, outerToo);
            // The whole plane is compared, so a write outside the samples the plain filter changes
            // is reported too. Same's result is not used, so the remaining cases still run after a
            // mismatch.
            r.Same(b, a, "edge filter, content " + std::to_string(kind) + ", s " + std::to_string(s) +
                             ", strongOff " + std::to_string(strongOff) + ", outerToo " +
                             std::to_string(outerToo) + ", pitch " + std::to_string(pitch));
          }
}

// Compares the two general routines, which take the direction, both row numbers and the force flag
// as arguments. Neither is a parameter of the check, so it can be registered directly. The case
// count is 2 * 3 * 3 * 2 * 6 * 5 = 1,080, which is why the pitch stays at 24 and s goes in steps
// of 3.
void CheckGeneralEdge(Report& r) {
  uint32_t seed = 131;
  for (int horizontal = 0; horizontal < 2; ++horizontal)
    for (int qRow = 0; qRow < 3; ++qRow)
      for (int pRow = 0; pRow < 3; ++pRow)
        for (int force = 0; force < 2; ++force)
          for (int s = 0; s < 16; s += 3)
            for (int kind = 0; kind < kFilterKinds; ++kind) {
              // The same point at row 8, column 8 serves both directions, since FilterContent puts
              // its steps on both lines through it.
              const int pitch = 24;
              Bytes plane(size_t(24) * pitch);
              FilterContent(plane.data(), plane.size(), pitch, kind, ++seed);
              Bytes a = plane, b = plane;
              DeblockEdgeMmx(a.data() + 8 * pitch + 8, s, 0, qRow, pRow, force, horizontal, pitch, 1);
              DeblockEdge(b.data() + 8 * pitch + 8, s, 0, qRow, pRow, force, horizontal, pitch, 1);
              r.Same(b, a, "general edge routine, rows " + std::to_string(qRow) + "/" + std::to_string(pRow) +
                               ", force " + std::to_string(force) + ", horizontal " + std::to_string(horizontal));
            }
}

// Scratch forms against the plain filter of a horizontal edge over a 12-row
// area of pitch 8 (rows = the scratch rows).
void CheckScratch(bool normal, void (*normalForm)(uint8_t*, int, int, int, int, int),
                  void (*strongForm)(uint8_t*, int, int, int), Report& r) {
  // Only the form chosen by `normal` is called; the other pointer may be null.
  uint32_t seed = 151;
  // The two kinds of form split the range of s: normal ones get 0 to 11, strong ones 12 to 15. The
  // plain filter gets the same s, so the model follows the split by itself.
  for (int s = normal ? 0 : 12; s < (normal ? 12 : 16); ++s)
    for (int qRow = 0; qRow < 3; ++qRow)
      for (int pRow = 0; pRow < 3; ++pRow)
        for (int kind = 0; kind < kFilterKinds; ++kind)
          for (int outerToo = 0; outerToo < 2; ++outerToo) {
            // 96 bytes are 12 rows of 8, aligned to 16 for the forms.
            alignas(16) uint8_t scratch[96];
            // Kind 0 would put its step at row 8, but the edge here lies above row 6, so kind 4
            // stands in for it. At this pitch that is a level with the 0/1 checkerboard.
            FilterContent(scratch, 96, 8, kind == 0 ? 4 : kind, ++seed);
            // The copy has to be taken before the form runs, because the form filters the scratch
            // block in place.
            Bytes want(scratch, scratch + 96);
            // Offset 48 is row 6, with six rows on each side of the edge. The strong forms have no
            // outerToo argument, so the plain filter gets 0 for them, and the two outerToo rounds
            // then differ only in their content.
            DeblockEdge(want.data() + 48, s, 0, qRow, pRow, 1, 1, 8, normal ? outerToo : 0);
            if (normal)
              normalForm(scratch, s, 0, qRow, pRow, outerToo);
            else
              strongForm(scratch, s, qRow, pRow);
            r.Same(want, Bytes(scratch, scratch + 96),
                   "scratch block, s " + std::to_string(s) + ", rows " + std::to_string(qRow) + "/" +
                       std::to_string(pRow));
          }
}

// ---- deringing ----
// The window is a heap block of exactly the slack callers give (checked
// builds catch a read past it) whose bytes past the 10x10 window are 0xCD,
// which must not change the result.
struct AlignedWindow {
  // The default deleter would call delete[] without the alignment given to new, which does not
  // match an aligned allocation. The destructor therefore takes the pointer out with release() and
  // frees it with the same alignment, leaving the unique_ptr nothing to free.
  std::unique_ptr<uint8_t[]> bytes{new (std::align_val_t(16)) uint8_t[kDeringWindowBytes]};
  ~AlignedWindow() { ::operator delete[](bytes.release(), std::align_val_t(16)); }
  uint8_t* get() { return bytes.get(); }
};

// Each case runs the form twice: on the block its window was loaded from, and on a block that
// differs from the window's centre. One window serves all the calls, so a form must leave it as it
// found it.
void CheckDering(DeringBlockFn form, Report& r) {
  uint32_t seed = 171;
  for (int pitch : {16, 24, 36, 720, 683})
    for (int kind = 0; kind < kFilterKinds; ++kind)
      for (int threshold : {0, 2, 4, 8, 12, 20, 33, 64}) {
        // The 8x8 block starts at row 5, column 4, so the one-sample border of its 10x10 window
        // lies inside the 18 rows and inside the smallest pitch.
        Bytes plane(size_t(18) * pitch);
        FilterContent(plane.data(), plane.size(), pitch, kind, ++seed);
        uint8_t* block = plane.data() + 5 * pitch + 4;
        AlignedWindow window;
        // The fill comes before the load, so that only bytes the load does not write keep 0xCD.
        std::memset(window.get(), 0xCD, kDeringWindowBytes);
        LoadBorderedBlock(window.get(), block, pitch);
        Bytes a = plane, b = plane;
        form(window.get(), threshold, a.data() + 5 * pitch + 4, pitch);
        DeringBlock(window.get(), threshold, b.data() + 5 * pitch + 4, pitch);
        r.Same(b, a, "deringing, content " + std::to_string(kind) + ", threshold " + std::to_string(threshold) +
                         ", pitch " + std::to_string(pitch));
        // A window whose centre differs from the block: the form writes the
        // window's centre where it does not filter, the plain kernel leaves
        // the block. Model: the plain kernel on a block holding that centre.
        Bytes c = plane, m = plane;
        // The window is packed at 10 bytes per row, so its centre starts at byte 11: row 0 of the
        // block is at 11 to 18, row 1 at 21 to 28.
        for (int row = 0; row < 8; ++row) std::memcpy(m.data() + (5 + row) * pitch + 4, window.get() + 10 * (row + 1) + 1, 8);
        // Flips bits in one sample of each row and column. XOR with a nonzero value changes any
        // byte, so all eight diagonal samples surely differ from the window.
        for (int i = 0; i < 8; ++i) c[(5 + i) * pitch + 4 + i] ^= 0x5A;
        form(window.get(), threshold, c.data() + 5 * pitch + 4, pitch);
        // Rebuilds what c held before the call, which is the expected result when the form writes
        // nothing.
        Bytes before = plane;
        for (int i = 0; i < 8; ++i) before[(5 + i) * pitch + 4 + i] ^= 0x5A;
        DeringBlock(window.get(), threshold, m.data() + 5 * pitch + 4, pitch);
        // When nothing is filtered (range below the threshold) neither writes.
        int mx = 0, mn = 255;
        // Only the first 100 bytes, the 10x10 window itself, count for the range; the 0xCD bytes
        // after them would distort it.
        for (int i = 0; i < 100; ++i) mx = std::max<int>(mx, window.get()[i]), mn = std::min<int>(mn, window.get()[i]);
        // The comparison is strict: with threshold 12, a range of 11 expects an untouched block
        // and a range of 12 expects the model. With threshold 0 the model is expected even for a
        // flat window.
        r.Same(mx - mn < threshold ? before : m, c, "deringing a foreign window, threshold " + std::to_string(threshold));
      }
}

// ---- smoothing ----
void CheckSmooth(EdgeSmoothFn form, void (*model)(uint8_t*, int), int rowsUsed, const char* what, Report& r) {
  uint32_t seed = 191;
  // The pitches start at 24 because the widest model works on 16 columns from column 8; at pitch
  // 16 it would run on into the next row.
  for (int pitch : {24, 36, 48, 683})
    for (int kind = 0; kind < kFilterKinds; ++kind)
      for (int round = 0; round < 4; ++round) {
        Bytes plane(size_t(rowsUsed) * pitch);
        FilterContent(plane.data(), plane.size(), pitch, kind, ++seed);
        Bytes a = plane, b = plane;
        form(a.data() + 8 * pitch + 8, pitch);
        model(b.data() + 8 * pitch + 8, pitch);
        r.Same(b, a, std::string(what) + ", content " + std::to_string(kind) + ", pitch " + std::to_string(pitch));
      }
}
// Defines the wide form as the plain kernel run twice, the second time 4 columns to the right.
void WideModel(uint8_t* p, int pitch) {
  SmoothChromaHorizontalEdge(p, pitch);
  SmoothChromaHorizontalEdge(p + 4, pitch);
}
// The same for the tall form: the second run starts 4 rows further down.
void TallModel(uint8_t* p, int pitch) {
  SmoothChromaVerticalEdge(p, pitch);
  SmoothChromaVerticalEdge(p + 4 * pitch, pitch);
}
// Rewrites the six rows from 3 above the edge to 2 below it; the rows just outside, -4 and 3, are
// only read. Each average rounds up. A column of 10 10 10 10 | 20 20 20 20 becomes 10 10 10 13 |
// 19 20 20 20.
void WideAverageModel(uint8_t* p, int pitch) {
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int x = 0; x < 16; ++x) {
    int before = p[x - 4 * pitch];
    for (int k = -3; k <= 2; ++k) {
      const int here = p[x + k * pitch], after = p[x + (k + 1) * pitch];
      const int v = avg(avg(before, here), avg(here, after));
      p[x + k * pitch] = uint8_t(v);
      // The next row is averaged with the value just written, not with the original, while the row
      // after it is still unfiltered. The top-to-bottom order is therefore part of the result:
      // above, row 0 uses 13, giving avg(17, 20) = 19.
      before = v;
    }
  }
}

// A negative slot marks a form that no table holds, and its table name is then empty. The model
// serves both as the reference in the check and as the plain side of the bench runs.
void AddSmooth(const char* name, int slot, EdgeSmoothFn form, void (*model)(uint8_t*, int), int rows = 24) {
  // The closures outlive this call, so they copy what they use. For `name` that copies only the
  // pointer, so it must point to a string that lasts, such as a literal.
  Add({name, slot < 0 ? "" : "KernelTable", slot, reinterpret_cast<const void*>(form),
       [=](Report& r) { CheckSmooth(form, model, rows, name, r); },
       [=] {
         static uint8_t p[24 * 64];
         form(p + 8 * 64 + 8, 64);
       },
       [=] {
         static uint8_t p[24 * 64];
         model(p + 8 * 64 + 8, 64);
       }});
}

// ---- the block-fill post filter's line kernels ----
// An 8x8 area of one flat value (as the filter fills it) or of any content,
// with neighbours of any level around it, for every kind, cap and flag; and
// a flat area among neighbours of its own level (no line changes), once
// with one neighbour of another level (one line changes).
void CheckSmoothFlat(SmoothFlatFn form, SmoothFlatFn twin, Report& r) {
  Rng rng(211);
  for (int pitch : {16, 24, 36, 683})
    for (int kind = 0; kind < 3; ++kind)
      for (int cap : {4, 8})
        for (int flag = 0; flag < 2; ++flag)
          for (int round = 0; round < 32; ++round) {
            // The 8x8 area starts at row 2, column 2 and has two rows of neighbours above and
            // below, which makes 12 rows.
            Bytes plane(size_t(12) * pitch);
            // Eight contents, each met four times in 32 rounds: 0 to 3 get a flat area among
            // varied neighbours, 4 and 5 keep the picture as drawn, 6 is flat throughout, and 7 is
            // flat but for two neighbours.
            const int content = round % 8;
            FilterContent(plane.data(), plane.size(), pitch, content % kFilterKinds, rng.Next());
            uint8_t* area = plane.data() + 2 * pitch + 2;
            // As content and round agree modulo 4, content 0 has its area at level 0, content 1 at
            // 255, and contents 2, 3, 6 and 7 at a random level. Contents 4 and 5 do not use the
            // level.
            const int level = round % 4 == 0 ? 0 : round % 4 == 1 ? 255 : rng.Range(0, 255);
            if (content >= 6) std::memset(plane.data(), level, plane.size());
            if (content == 7) {
              // Sample l of the neighbour line before or after, across and
              // along the lines.
              const int l = rng.Range(0, 7), at = rng.Range(0, 1) ? 8 : -1;
              // Adding 1 to 255 modulo 256 cannot give back the level: level 250 plus 10 wraps to
              // 4.
              const uint8_t other = uint8_t(level + rng.Range(1, 255));
              // One position is set beside the area and its mirror above or below it, so the row
              // and the column kernel each meet a differing neighbour. With l 3 and at 8 these are
              // row 3, column 8 and row 8, column 3.
              area[l * pitch + at] = other;
              area[at * pitch + l] = other;
            }
            // Only the area is flattened; its neighbours keep the drawn content.
            if (content < 4)
              for (int y = 0; y < 8; ++y) std::memset(area + y * pitch, level, 8);
            Bytes a = plane, b = plane;
            form(a.data() + 2 * pitch + 2, pitch, cap, flag, kind);
            twin(b.data() + 2 * pitch + 2, pitch, cap, flag, kind);
            r.Same(b, a, "kind " + std::to_string(kind) + ", cap " + std::to_string(cap) + ", flag " +
                             std::to_string(flag) + ", content " + std::to_string(content) + ", pitch " +
                             std::to_string(pitch));
          }
}

// The edge blends: every combination of the two sides' flags and `always`.
void CheckBlendFlat(BlendFlatFn form, BlendFlatFn twin, Report& r) {
  Rng rng(223);
  for (int pitch : {16, 24, 36, 683})
    for (int flags = 0; flags < 8; ++flags)
      for (int content = 0; content < kFilterKinds; ++content) {
        // The 8 rows and columns from (4, 4) on have four more on each side at the smallest pitch.
        Bytes plane(size_t(16) * pitch);
        FilterContent(plane.data(), plane.size(), pitch, content, rng.Next());
        Bytes a = plane, b = plane;
        // Bits 0 and 1 of `flags` are the two sides' flags and bit 2 is `always`: 6 means first
        // side off, second side on, always on.
        form(a.data() + 4 * pitch + 4, pitch, flags & 1, (flags >> 1) & 1, flags >> 2);
        twin(b.data() + 4 * pitch + 4, pitch, flags & 1, (flags >> 1) & 1, flags >> 2);
        r.Same(b, a, "flags " + std::to_string(flags) + ", content " + std::to_string(content) + ", pitch " +
                         std::to_string(pitch));
      }
}

}  // namespace

// Registers each form with its table and slot, or with an empty name and -1 if it has none,
// followed by its check, a run of the form and a run of its plain counterpart. The two runs get
// matching arguments and separate static buffers. Without QV_X86_KERNELS the body is empty and
// nothing is registered.
void RegisterFilterForms() {
#ifdef QV_X86_KERNELS
  // The first entry spells out the tuple type because the list's element type is deduced from it;
  // the braced entries after it are converted to that type. The closures copy the function
  // pointers, since the loop variables end with each pass.
  for (auto [name, slot, f, twin] :
       {std::tuple<const char*, int, SmoothFlatFn, SmoothFlatFn>{"SmoothFlatRowsSse2", kSlotSmoothFlatRows,
                                                                 &SmoothFlatRowsSse2, &SmoothFlatRows},
        {"SmoothFlatColumnsSse2", kSlotSmoothFlatColumns, &SmoothFlatColumnsSse2, &SmoothFlatColumns}})
    Add({name, "ExtraKernelTable", slot, reinterpret_cast<const void*>(f),
         [f = f, twin = twin](Report& r) { CheckSmoothFlat(f, twin, r); },
         [f = f] {
           // Same layout as in the check: 12 rows with the area at row 2, column 2, here with a
           // pitch of 64.
           static uint8_t p[12 * 64];
           f(p + 2 * 64 + 2, 64, 8, 1, 1);
         },
         [twin = twin] {
           static uint8_t p[12 * 64];
           twin(p + 2 * 64 + 2, 64, 8, 1, 1);
         }});
  for (auto [name, slot, f, twin] :
       {std::tuple<const char*, int, BlendFlatFn, BlendFlatFn>{"BlendFlatRowsSse2", kSlotBlendFlatRows,
                                                               &BlendFlatRowsSse2, &BlendFlatRows},
        {"BlendFlatColumnsSse2", kSlotBlendFlatColumns, &BlendFlatColumnsSse2, &BlendFlatColumns}})
    Add({name, "ExtraKernelTable", slot, reinterpret_cast<const void*>(f),
         [f = f, twin = twin](Report& r) { CheckBlendFlat(f, twin, r); },
         [f = f] {
           // Both sides' flags are on and `always` is off.
           static uint8_t p[16 * 64];
           f(p + 4 * 64 + 4, 64, 1, 1, 0);
         },
         [twin = twin] {
           static uint8_t p[16 * 64];
           twin(p + 4 * 64 + 4, 64, 1, 1, 0);
         }});
  // The three forms share slot 1 and the same plain twin, so each is checked on its own against
  // DeblockVerticalEdge.
  for (auto [name, f] : {std::pair<const char*, DeblockEdgeFn>{"DeblockVerticalEdgeMmx", &DeblockVerticalEdgeMmx},
                         {"DeblockVerticalEdgeMmxExt", &DeblockVerticalEdgeMmxExt},
                         {"DeblockVerticalEdgeSse2", &DeblockVerticalEdgeSse2}})
    Add({name, "DeblockTable", 1, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckEdge(f, &DeblockVerticalEdge, r); },
         [=] {
           // An s of 9 lies in the range that CheckScratch treats as normal filtering, and
           // outerToo is on.
           static uint8_t p[24 * 64];
           f(p + 8 * 64 + 8, 64, 9, 0, 0, 1);
         },
         [] {
           static uint8_t p[24 * 64];
           DeblockVerticalEdge(p + 8 * 64 + 8, 64, 9, 0, 0, 1);
         }});
  for (auto [name, f] : {std::pair<const char*, DeblockEdgeFn>{"DeblockHorizontalEdgeMmx", &DeblockHorizontalEdgeMmx},
                         {"DeblockHorizontalEdgeMmxExt", &DeblockHorizontalEdgeMmxExt},
                         {"DeblockHorizontalEdgeSse2", &DeblockHorizontalEdgeSse2}})
    Add({name, "DeblockTable", 2, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckEdge(f, &DeblockHorizontalEdge, r); },
         [=] {
           static uint8_t p[24 * 64];
           f(p + 8 * 64 + 8, 64, 9, 0, 0, 1);
         },
         [] {
           static uint8_t p[24 * 64];
           DeblockHorizontalEdge(p + 8 * 64 + 8, 64, 9, 0, 0, 1);
         }});
  Add({"DeblockEdgeMmx", "", -1, reinterpret_cast<const void*>(&DeblockEdgeMmx), &CheckGeneralEdge,
       [] {
         static uint8_t p[24 * 64];
         DeblockEdgeMmx(p + 8 * 64 + 8, 9, 0, 2, 2, 1, 1, 64, 1);
       },
       [] {
         static uint8_t p[24 * 64];
         DeblockEdge(p + 8 * 64 + 8, 9, 0, 2, 2, 1, 1, 64, 1);
       }});
  // The null strong form is never called, because `true` limits CheckScratch to the normal one.
  Add({"DeblockScratchNormalMmxExt", "", -1, reinterpret_cast<const void*>(&DeblockScratchNormalMmxExt),
       [](Report& r) { CheckScratch(true, &DeblockScratchNormalMmxExt, nullptr, r); }, [] {
         alignas(16) static uint8_t s[96];
         DeblockScratchNormalMmxExt(s, 9, 0, 2, 2, 1);
       },
       [] {
         // The plain filter gets the scratch layout as well: pitch 8 and the edge at byte 48, so
         // both runs cover the same 12 rows.
         static uint8_t p[96];
         DeblockEdge(p + 48, 9, 0, 2, 2, 1, 1, 8, 1);
       }});
  Add({"DeblockScratchNormalSse2", "", -1, reinterpret_cast<const void*>(&DeblockScratchNormalSse2),
       [](Report& r) { CheckScratch(true, &DeblockScratchNormalSse2, nullptr, r); }, [] {
         alignas(16) static uint8_t s[96];
         DeblockScratchNormalSse2(s, 9, 0, 2, 2, 1);
       },
       [] {
         static uint8_t p[96];
         DeblockEdge(p + 48, 9, 0, 2, 2, 1, 1, 8, 1);
       }});
  // Strong forms take neither the third argument nor outerToo. The bench uses s 13, inside their
  // range of 12 to 15, and gives the plain filter 0 for outerToo.
  Add({"DeblockScratchStrongMmxExt", "", -1, reinterpret_cast<const void*>(&DeblockScratchStrongMmxExt),
       [](Report& r) { CheckScratch(false, nullptr, &DeblockScratchStrongMmxExt, r); }, [] {
         alignas(16) static uint8_t s[96];
         DeblockScratchStrongMmxExt(s, 13, 2, 2);
       },
       [] {
         static uint8_t p[96];
         DeblockEdge(p + 48, 13, 0, 2, 2, 1, 1, 8, 0);
       }});
  Add({"DeblockScratchStrongSse2", "", -1, reinterpret_cast<const void*>(&DeblockScratchStrongSse2),
       [](Report& r) { CheckScratch(false, nullptr, &DeblockScratchStrongSse2, r); }, [] {
         alignas(16) static uint8_t s[96];
         DeblockScratchStrongSse2(s, 13, 2, 2);
       },
       [] {
         static uint8_t p[96];
         DeblockEdge(p + 48, 13, 0, 2, 2, 1, 1, 8, 0);
       }});

  // No twin is listed because CheckDering calls DeringBlock itself.
  for (auto [name, f] : {std::pair<const char*, DeringBlockFn>{"DeringBlockMmxExt", &DeringBlockMmxExt},
                         {"DeringBlockMmxExtCopy", &DeringBlockMmxExtCopy},
                         {"DeringBlockSse2", &DeringBlockSse2},
                         {"DeringBlockAvx2", &DeringBlockAvx2}})
    Add({name, "DeblockTable", 0, reinterpret_cast<const void*>(f), [=](Report& r) { CheckDering(f, r); },
         [=] {
           alignas(16) static uint8_t w[112], p[8 * 64];
           // The values wrap within 0 to 63 (entry 9 is 63, entry 10 is 70 & 63 = 6). Their range
           // of 63 is well above the threshold of 12, so the run does not end as an unfiltered
           // block.
           for (int i = 0; i < 100; ++i) w[i] = uint8_t(i * 7 & 0x3F);
           f(w, 12, p, 64);
         },
         [] {
           alignas(16) static uint8_t w[112], p[8 * 64];
           for (int i = 0; i < 100; ++i) w[i] = uint8_t(i * 7 & 0x3F);
           DeringBlock(w, 12, p, 64);
         }});

  AddSmooth("SmoothLumaVerticalEdgeMmxExt", 66, &SmoothLumaVerticalEdgeMmxExt, &SmoothLumaVerticalEdge);
  AddSmooth("SmoothLumaVerticalEdgeSse2", 66, &SmoothLumaVerticalEdgeSse2, &SmoothLumaVerticalEdge);
  AddSmooth("SmoothChromaVerticalEdgeMmxExt", 67, &SmoothChromaVerticalEdgeMmxExt, &SmoothChromaVerticalEdge);
  AddSmooth("SmoothChromaVerticalEdgeSse2", 67, &SmoothChromaVerticalEdgeSse2, &SmoothChromaVerticalEdge);
  AddSmooth("SmoothChromaHorizontalEdgeMmxExt", 68, &SmoothChromaHorizontalEdgeMmxExt, &SmoothChromaHorizontalEdge);
  AddSmooth("SmoothChromaHorizontalEdgeSse2", 68, &SmoothChromaHorizontalEdgeSse2, &SmoothChromaHorizontalEdge);
  // These three have no plain kernel of their own, so the composed models above take that place.
  AddSmooth("SmoothWideHorizontalEdgeSse2", -1, &SmoothWideHorizontalEdgeSse2, &WideModel);
  AddSmooth("SmoothTallVerticalEdgeSse2", -1, &SmoothTallVerticalEdgeSse2, &TallModel);
  AddSmooth("SmoothWideHorizontalEdgeAvgSse2", -1, &SmoothWideHorizontalEdgeAvgSse2, &WideAverageModel);

  Add({"SmoothChromaVerticalEdgeToScratchMmxExt", "", -1,
       reinterpret_cast<const void*>(&SmoothChromaVerticalEdgeToScratchMmxExt),
       [](Report& r) {
         uint32_t seed = 211;
         for (int pitch : {8, 16, 36})
           for (int kind = 0; kind < kFilterKinds; ++kind) {
             // Four rows are all this form handles, with the edge at column 4 of the first 8
             // columns.
             Bytes plane(size_t(4) * pitch);
             FilterContent(plane.data(), plane.size(), pitch, kind, ++seed);
             // The form must write only to the scratch block, so the picture is kept for
             // comparison.
             const Bytes before = plane;
             uint8_t scratch[64];
             SmoothChromaVerticalEdgeToScratchMmxExt(plane.data(), pitch, scratch);
             r.Same(before, plane, "the picture under a scratch smoothing");
             Bytes smoothed = plane;
             SmoothChromaVerticalEdge(smoothed.data() + 4, pitch);
             Bytes want(64);
             // The scratch block holds the smoothed picture by columns: 8 bytes per column, its
             // four samples twice over. Byte 21 is column 2, k 5, hence row 5 & 3 = 1.
             for (int c = 0; c < 8; ++c)
               for (int k = 0; k < 8; ++k) want[8 * c + k] = smoothed[(k & 3) * pitch + c];
             r.Same(want, Bytes(scratch, scratch + 64), "scratch smoothing, pitch " + std::to_string(pitch));
           }
       },
       [] {
         static uint8_t p[4 * 16], s[64];
         SmoothChromaVerticalEdgeToScratchMmxExt(p, 16, s);
       },
       [] {
         static uint8_t p[4 * 16];
         SmoothChromaVerticalEdge(p + 4, 16);
       }});
  Add({"StoreScratchColumnsMmx", "", -1, reinterpret_cast<const void*>(&StoreScratchColumnsMmx),
       [](Report& r) {
         for (int pitch : {8, 16, 37}) {
           uint8_t scratch[64];
           FillPlane(scratch, 64, 8, Content::kRandom, uint32_t(pitch));
           // The size ends exactly with the 8th byte of the fourth row. The 0xEE bytes between
           // rows must survive, which the comparison of the whole buffer shows.
           Bytes a(size_t(3) * pitch + 8, 0xEE), want = a;
           StoreScratchColumnsMmx(scratch, a.data(), pitch);
           // Only the first four of each column's 8 bytes are stored: row 2, column 5 comes from
           // scratch byte 42.
           for (int row = 0; row < 4; ++row)
             for (int c = 0; c < 8; ++c) want[row * pitch + c] = scratch[8 * c + row];
           r.Same(want, a, "scratch columns, pitch " + std::to_string(pitch));
         }
       },
       [] {
         static uint8_t s[64], p[4 * 16];
         StoreScratchColumnsMmx(s, p, 16);
       },
       [] {
         static uint8_t s[64], p[4 * 16];
         for (int row = 0; row < 4; ++row)
           for (int c = 0; c < 8; ++c) p[row * 16 + c] = s[8 * c + row];
         Keep(p);
       }});
  Add({"TransposeBlock8x8Mmx", "", -1, reinterpret_cast<const void*>(&TransposeBlock8x8Mmx),
       [](Report& r) {
         for (int pitch : {8, 16, 21, 37}) {
           Bytes plane(size_t(8) * pitch);
           FillPlane(plane.data(), plane.size(), pitch, Content::kRandom, uint32_t(pitch));
           // Into 64 packed bytes: the source rows (pitch with its low three bits dropped).
           Bytes packed(64), want(64);
           TransposeBlock8x8Mmx(plane.data(), pitch, packed.data(), 8);
           // The expected source step is the pitch rounded down to a multiple of 8, so pitch 21
           // reads rows 16 apart and 37 reads them 32 apart. With pitch 21, source row 3, column 5
           // is byte 53 and lands in packed byte 43.
           const int step = pitch & ~7;
           for (int i = 0; i < 8; ++i)
             for (int j = 0; j < 8; ++j) want[8 * j + i] = plane[i * step + j];
           r.Same(want, packed, "transpose to packed, pitch " + std::to_string(pitch));
           // From 64 packed bytes to rows `pitch` apart.
           if (pitch != 8) {
             // The packed result of the first call is the input here, and the 0x11 bytes between
             // the output rows must stay.
             Bytes out(size_t(7) * pitch + 8, 0x11), wantOut = out;
             // With a source pitch of 0 the source rows are expected 8 bytes apart, while the
             // output uses the full pitch without rounding: at pitch 21, packed byte 29 (row 3,
             // column 5) goes to byte 5 * 21 + 3 = 108.
             TransposeBlock8x8Mmx(packed.data(), 0, out.data(), pitch);
             for (int i = 0; i < 8; ++i)
               for (int j = 0; j < 8; ++j) wantOut[j * pitch + i] = packed[8 * i + j];
             r.Same(wantOut, out, "transpose from packed, pitch " + std::to_string(pitch));
           }
         }
       },
       [] {
         static uint8_t s[8 * 16], d[64];
         TransposeBlock8x8Mmx(s, 16, d, 8);
       },
       [] {
         static uint8_t s[8 * 16], d[64];
         for (int i = 0; i < 8; ++i)
           for (int j = 0; j < 8; ++j) d[8 * j + i] = s[i * 16 + j];
         // Nothing else reads d, so without a use of it the compiler would be free to drop the
         // loop.
         Keep(d);
       }});
#endif
}

}  // namespace checkasm
