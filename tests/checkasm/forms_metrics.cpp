// Routines without a slot: block metrics, utility routines and the two
// motion-search measures, each against a scalar model written from its
// contract (16-bit lane sums, saturating absolute values, floor averages).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "checkasm.h"
#include "codec/x86/codec_forms.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Models a saturating 16-bit result: an int wider than a signed word is pinned to its nearer end,
// so 40000 becomes 32767 and -40000 becomes -32768. The models below do their arithmetic in int
// first and narrow it here.
int Sat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
// Four 16-bit lanes (lane = index % 4) summed with wrap-around, then added
// as unsigned values.
int LaneSums(const int* terms, int n) {
  // The lanes are unsigned 16-bit, so each addition is reduced modulo 65536. Sixteen terms of
  // 32767 in one lane make 524272, which is kept as 65520. The final sum is done in int, where
  // four lanes of at most 65535 cannot overflow.
  uint16_t lane[4] = {};
  for (int i = 0; i < n; ++i) lane[i % 4] = uint16_t(lane[i % 4] + terms[i]);
  return lane[0] + lane[1] + lane[2] + lane[3];
}

// Owns n bytes starting on a 16-byte boundary, which a plain vector does not promise. Memory from
// the aligned new has to go back through the matching aligned delete, so the destructor releases
// the pointer from the unique_ptr before the default deleter could run on it. The bytes start
// uninitialised, so a caller has to write them before reading.
struct Aligned {
  explicit Aligned(size_t n) : size(n), bytes(new (std::align_val_t(16)) uint8_t[n]) {}
  ~Aligned() { ::operator delete[](bytes.release(), std::align_val_t(16)); }
  uint8_t* get() { return bytes.get(); }
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

// Callers pass -range - 1 as the lower bound, so a range of 32767 asks for the full signed 16-bit
// span, -32768 included. That value matters because its absolute value has no 16-bit form.
void Fill16(int16_t* v, int n, int lo, int hi, uint32_t seed) {
  Rng rng(seed);
  for (int i = 0; i < n; ++i) v[i] = int16_t(rng.Range(lo, hi));
}

// The routine's result goes first and the model's second, since the message labels them by
// position. Both have to be of the same type, because F is deduced from the two together.
template <class F>
void Expect(Report& r, const std::string& what, F a, F b) {
  if (a != b) r.Fail(what + ": " + std::to_string(a) + ", the model's " + std::to_string(b));
}

// Registers a routine that belongs to no dispatch table: the table name is empty and the slot is
// -1. The closing nullptr stands where table entries pass a plain twin to run for comparison, so
// these routines are run on their own.
void AddRoutine(const char* name, const void* address, std::function<void(Report&)> check,
                std::function<void()> run) {
  Add({name, "", -1, address, std::move(check), std::move(run), nullptr});
}

}  // namespace

// Each entry carries two lambdas, one that checks results and one that just runs the routine on
// fixed static buffers. They capture by value, so they stay valid after the locals of this
// function are gone. Without QV_X86_KERNELS the body is empty and nothing is registered.
void RegisterMetricForms() {
#ifdef QV_X86_KERNELS
  // Sums of absolute differences of packed blocks and strips.
  auto sadModel = [](const uint8_t* a, const uint8_t* b, int rows, int width, int aStep, int bStep) {
    // The two row steps are separate so that a tightly packed block can be measured against one
    // lying in a wider strip; the strip check below uses steps 8 and 56.
    int s = 0;
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < width; ++x) s += std::abs(int(a[r * aStep + x]) - int(b[r * bStep + x]));
    return s;
  };
  // The first entry spells out the pair type because the type of the list is deduced from it; the
  // bare braces after it are then converted to that type.
  for (auto [name, f] : {std::pair<const char*, int (*)(const uint8_t*, const uint8_t*)>{"SumAbsDiff4x4Mmx",
                                                                                         &SumAbsDiff4x4Mmx},
                         {"SumAbsDiff4x4MmxExt", &SumAbsDiff4x4MmxExt}})
    AddRoutine(name, reinterpret_cast<const void*>(f),
               [=](Report& r) {
                 // The second block is random for every content, with its seed moved by 99, so
                 // when the first block is random too the pair are not filled from the same seed
                 // and the sum does not collapse to zero.
                 for (Content c : kContents)
                   for (uint32_t seed = 1; seed < 20; ++seed) {
                     uint8_t a[16], b[16];
                     FillPlane(a, 16, 4, c, seed);
                     FillPlane(b, 16, 4, Content::kRandom, seed + 99);
                     Expect(r, std::string("4x4 sum on ") + ContentName(c), f(a, b), sadModel(a, b, 4, 4, 4, 4));
                   }
                 // The largest sum a 4x4 block can give: 16 differences of 255 make 4080. It does
                 // not fit in a byte, so a routine that accumulated in bytes would fail here.
                 uint8_t z[16] = {}, full[16];
                 std::memset(full, 255, 16);
                 Expect(r, "4x4 sum of 0s against 255s", f(z, full), 4080);
               },
               [=] {
                 // Static buffers are zeroed once and reused, so repeated runs do not pay for
                 // setting them up. Storing the result in a volatile keeps the compiler from
                 // dropping the call.
                 static uint8_t a[16], b[16];
                 volatile int s = f(a, b);
                 (void)s;
               });
  AddRoutine("SumAbsDiff8x8Mmx", reinterpret_cast<const void*>(&SumAbsDiff8x8Mmx),
             [=](Report& r) {
               for (Content c : kContents)
                 for (uint32_t seed = 1; seed < 20; ++seed) {
                   // Both blocks are packed with a row step of 8, so the 64 bytes are read without
                   // gaps. The largest possible sum is 64 * 255 = 16320.
                   uint8_t a[64], b[64];
                   FillPlane(a, 64, 8, c, seed);
                   FillPlane(b, 64, 8, Content::kRandom, seed + 99);
                   Expect(r, "8x8 sum", SumAbsDiff8x8Mmx(a, b), sadModel(a, b, 8, 8, 8, 8));
                 }
             },
             [] {
               static uint8_t a[64], b[64];
               volatile int s = SumAbsDiff8x8Mmx(a, b);
               (void)s;
             });
  AddRoutine("SumAbsDiffStripMmx", reinterpret_cast<const void*>(&SumAbsDiffStripMmx),
             [=](Report& r) {
               for (Content c : kContents) {
                 // The strip has 8 rows of 56 bytes, and the block is compared with its leftmost 8
                 // columns. The last byte the model reads is 7 * 56 + 7 = 399, inside the 448
                 // bytes of the strip.
                 uint8_t a[64], strip[56 * 8];
                 FillPlane(a, 64, 8, c, 5);
                 FillPlane(strip, sizeof strip, 56, Content::kRandom, 6);
                 Expect(r, "strip sum", SumAbsDiffStripMmx(a, strip), sadModel(a, strip, 8, 8, 8, 56));
               }
             },
             [] {
               static uint8_t a[64], s[56 * 8];
               volatile int x = SumAbsDiffStripMmx(a, s);
               (void)x;
             });
  AddRoutine("SumAbsDiffGridMmx", reinterpret_cast<const void*>(&SumAbsDiffGridMmx),
             [](Report& r) {
               // Holds 34 * 34 + 64 = 1220 bytes. The farthest one the model touches, at column 7
               // and row 7, is 18 + 7 + 119 + 238 + 14 = 396.
               Bytes grid(34 * 34 + 64);
               FillPlane(grid.data(), grid.size(), 34, Content::kRandom, 7);
               for (int column = 0; column < 8; ++column)
                 for (int row = 0; row < 8; ++row) {
                   uint8_t a[64];
                   FillPlane(a, 64, 8, Content::kRandom, uint32_t(column * 9 + row));
                   // A column moves the start by one byte and a row by 17, half of the 34-byte
                   // step between block rows, while neighbouring samples in a row lie two bytes
                   // apart. For column 2 and row 3 the start is 18 + 2 + 51 = 71, and the sample
                   // at i = 1, j = 1 is byte 71 + 34 + 2 = 107.
                   const uint8_t* g = grid.data() + 18 + column + 17 * row;
                   int s = 0;
                   for (int i = 0; i < 8; ++i)
                     for (int j = 0; j < 8; ++j) s += std::abs(int(a[8 * i + j]) - int(g[34 * i + 2 * j]));
                   Expect(r, "grid sum at " + std::to_string(column) + "," + std::to_string(row),
                          SumAbsDiffGridMmx(grid.data(), a, column, row), s);
                 }
             },
             [] {
               static uint8_t g[34 * 34 + 64], a[64];
               volatile int x = SumAbsDiffGridMmx(g, a, 2, 2);
               (void)x;
             });
  AddRoutine("SumAbsDiffCoefficientsMmx", reinterpret_cast<const void*>(&SumAbsDiffCoefficientsMmx),
             [](Report& r) {
               // The ranges reach different arithmetic. At 100 nothing saturates or wraps; at 4000
               // a difference is at most 8001, so it still fits a word; at 32767 differences can
               // reach 65535 and have to saturate, and the lane sums can pass 65535 and wrap.
               for (int range : {100, 4000, 32767})
                 for (uint32_t seed = 1; seed < 10; ++seed) {
                   int16_t a[64], b[64];
                   Fill16(a, 64, -range - 1, range, seed);
                   Fill16(b, 64, -range - 1, range, seed + 50);
                   int terms[64];
                   // The difference saturates before its absolute value is taken, and -32768
                   // counts as 32767 because +32768 does not fit a signed word. For a = -32768 and
                   // b = 1, the difference -32769 becomes -32768 and the term is 32767.
                   for (int i = 0; i < 64; ++i) terms[i] = std::abs(Sat16(Sat16(a[i] - b[i])) == -32768 ? 32767 : Sat16(a[i] - b[i]));
                   Expect(r, "coefficient sum, range " + std::to_string(range), SumAbsDiffCoefficientsMmx(a, b),
                          LaneSums(terms, 64));
                 }
             },
             [] {
               static int16_t a[64], b[64];
               volatile int x = SumAbsDiffCoefficientsMmx(a, b);
               (void)x;
             });
  AddRoutine("CoefficientActivityMmx", reinterpret_cast<const void*>(&CoefficientActivityMmx),
             [](Report& r) {
               // Same three ranges as the coefficient sum, but with three inputs seeded apart, so
               // that both the absolute value of a and the difference of b and c get to saturate.
               for (int range : {100, 4000, 32767})
                 for (uint32_t seed = 1; seed < 10; ++seed) {
                   int16_t a[64], b[64], c[64];
                   Fill16(a, 64, -range - 1, range, seed);
                   Fill16(b, 64, -range - 1, range, seed + 50);
                   Fill16(c, 64, -range - 1, range, seed + 90);
                   // This sum is a plain int with no wrapping lanes, unlike LaneSums. Its ceiling
                   // is 64 * 32767 = 2097088, far beyond 16 bits, so the routine has to widen the
                   // terms before adding them.
                   int sum = 0, largest = 0;
                   auto absSat = [](int v) { return v == -32768 ? 32767 : std::abs(v); };
                   for (int i = 0; i < 64; ++i) {
                     // Each stage saturates by itself: the difference, the two absolute values,
                     // then their sum. With a = -32768 and a difference of 5 the parts are 32767
                     // and 5, and the term stays at 32767 instead of 32772.
                     const int term = Sat16(absSat(a[i]) + absSat(Sat16(b[i] - c[i])));
                     sum += term;
                     largest = std::max(largest, term);
                   }
                   // No term is negative, so -1 cannot be a real maximum and a routine that fails
                   // to store its result is caught. The call in the next statement fills this in,
                   // so the maximum has to be compared after the sum.
                   int got = -1;
                   Expect(r, "activity sum", CoefficientActivityMmx(a, b, c, &got), sum);
                   Expect(r, "activity maximum", got, largest);
                 }
             },
             [] {
               static int16_t a[64], b[64], c[64];
               int m;
               volatile int x = CoefficientActivityMmx(a, b, c, &m);
               (void)x;
             });
  // The flag tells the SSE2 form from the MMX one. In the check it decides whether the MMX state
  // has to be cleared after the call; both forms get the same 16-byte aligned buffers.
  for (auto [name, f, aligned] :
       {std::tuple<const char*, void (*)(uint8_t*, const uint8_t*), bool>{"RemoveMeanDifferenceMmx",
                                                                           &RemoveMeanDifferenceMmx, false},
        {"RemoveMeanDifferenceSse2", &RemoveMeanDifferenceSse2, true}})
    AddRoutine(name, reinterpret_cast<const void*>(f),
               [=](Report& r) {
                 for (Content c : kContents)
                   for (int offset : {0, 10, -7}) {
                     Aligned a(256), b(256);
                     FillPlane(b.get(), 256, 16, c, 3);
                     // The first block is the second plus a constant and a 0, 1, 2 pattern,
                     // reduced to a byte. Sums near the ends of the byte range therefore wrap, and
                     // the mean is then taken from the wrapped bytes.
                     for (int i = 0; i < 256; ++i) a.get()[i] = uint8_t(b.get()[i] + offset + (i % 3));
                     // Copied before the call because the routine changes its first block in
                     // place; the expected bytes are then derived from this copy.
                     Bytes want(a.get(), a.get() + 256);
                     int32_t sum = 0;
                     for (int i = 0; i < 256; ++i) sum += int(a.get()[i]) - int(b.get()[i]);
                     // Divides the sum by 256 with rounding, in two shifts. At offset 10 without
                     // wrapping the sum is 2815: 2815 >> 7 is 21, plus 1 is 22, halved is 11. At
                     // offset -7 it is -1537, which gives -13, then -12, then -6. As a byte -6 is
                     // 250, and subtracting that modulo 256 adds 6.
                     const uint8_t m = uint8_t(((sum >> 7) + 1) >> 1);
                     for (uint8_t& v : want) v = uint8_t(v - m);
                     f(a.get(), b.get());
                     // MMX registers share their state with the x87 unit, so it is cleared before
                     // other code might use floating point. The SSE2 form works without this step.
                     if (!aligned) _mm_empty();
                     r.Same(want, Bytes(a.get(), a.get() + 256), std::string("mean difference on ") + ContentName(c));
                   }
               },
               [=] {
                 alignas(16) static uint8_t a[256], b[256];
                 f(a, b);
                 _mm_empty();
               });
  AddRoutine("SumAbsDiffFromLevelSse2", reinterpret_cast<const void*>(&SumAbsDiffFromLevelSse2),
             [](Report& r) {
               // The widths lie below, at and above 16 and its multiples, so whole vectors,
               // leftovers and rows shorter than one vector are all reached.
               for (int width : {1, 8, 15, 16, 20, 33, 64})
                 for (int rows : {1, 2, 7, 8})
                   for (int pitch : {width, width + 3, 64}) {
                     if (pitch < width) continue;
                     // Exactly the bytes of the area: a read past its last row ends the allocation.
                     Bytes src(size_t(rows - 1) * pitch + width);
                     FillPlane(src.data(), src.size(), pitch, Content::kRandom, uint32_t(width * rows));
                     // Varies the level with the width while keeping it in a byte: width 16 gives
                     // 592 & 255 = 80, and width 20 gives 740 & 255 = 228.
                     const int level = (width * 37) & 255;
                     int s = 0;
                     for (int y = 0; y < rows; ++y)
                       for (int x = 0; x < width; ++x) s += std::abs(int(src[y * pitch + x]) - level);
                     Expect(r, "level sum, width " + std::to_string(width) + ", rows " + std::to_string(rows),
                            SumAbsDiffFromLevelSse2(src.data(), pitch, width, rows, level), s);
                   }
             },
             [] {
               static uint8_t s[16 * 64];
               volatile int x = SumAbsDiffFromLevelSse2(s, 64, 64, 16, 128);
               (void)x;
             });
  // Rounds halves down, so 5 and 6 average to 5, whereas the MMXEXT byte average instruction gives
  // 6. Nesting it as below, with the outer pair first and the middle value second, equals (a + 2b
  // + c) >> 2.
  auto floorAvg = [](int a, int b) { return (a + b) >> 1; };
  AddRoutine("RowAverageFloorMmxExt", reinterpret_cast<const void*>(&RowAverageFloorMmxExt),
             [=](Report& r) {
               // Each count is a multiple of 8 plus 2, since the last output byte of a group of
               // eight needs the two source bytes after it. Only whole groups are written: count
               // 10 yields 8 bytes, and the last 2 have to keep their 0x42.
               for (int count : {10, 18, 26, 66}) {
                 Bytes src(size_t(count) + 8), dst(size_t(count), 0x42);
                 FillPlane(src.data(), src.size(), 0, Content::kRandom, uint32_t(count));
                 Bytes want = dst;
                 for (int x = 0; x < 8 * ((count - 2) / 8); ++x)
                   want[x] = uint8_t(floorAvg(floorAvg(src[x], src[x + 2]), src[x + 1]));
                 RowAverageFloorMmxExt(src.data(), dst.data(), count);
                 r.Same(want, dst, "row average, count " + std::to_string(count));
               }
             },
             [] {
               static uint8_t s[80], d[80];
               RowAverageFloorMmxExt(s, d, 66);
             });
  AddRoutine("ColumnAverageFloorMmxExt", reinterpret_cast<const void*>(&ColumnAverageFloorMmxExt),
             [=](Report& r) {
               // A pitch of 21 covers the case that is no multiple of 8: 16 bytes are averaged and
               // the remaining 5 have to stay 0x42. The pitch serves both as the distance to the
               // second row and as the row length.
               for (int pitch : {8, 16, 21, 64}) {
                 Bytes src(size_t(2) * pitch), dst(size_t(pitch), 0x42);
                 FillPlane(src.data(), src.size(), pitch, Content::kRandom, uint32_t(pitch));
                 Bytes want = dst;
                 for (int x = 0; x < 8 * (pitch / 8); ++x) want[x] = uint8_t(floorAvg(src[x], src[x + pitch]));
                 ColumnAverageFloorMmxExt(src.data(), dst.data(), pitch);
                 r.Same(want, dst, "column average, pitch " + std::to_string(pitch));
               }
             },
             [] {
               static uint8_t s[128], d[64];
               ColumnAverageFloorMmxExt(s, d, 64);
             });
  AddRoutine("RowTripleAverageFloorMmxExt", reinterpret_cast<const void*>(&RowTripleAverageFloorMmxExt),
             [=](Report& r) {
               for (int pitch : {8, 16, 21, 64}) {
                 Bytes src(size_t(3) * pitch), dst(size_t(pitch), 0x42);
                 FillPlane(src.data(), src.size(), pitch, Content::kRandom, uint32_t(pitch));
                 // The routine is given the middle of three rows and reaches one pitch back and
                 // one forward, so the pointer has to have a full row on either side.
                 const uint8_t* mid = src.data() + pitch;
                 Bytes want = dst;
                 for (int x = 0; x < 8 * (pitch / 8); ++x)
                   want[x] = uint8_t(floorAvg(floorAvg(mid[x - pitch], mid[x + pitch]), mid[x]));
                 RowTripleAverageFloorMmxExt(mid, dst.data(), pitch);
                 r.Same(want, dst, "triple average, pitch " + std::to_string(pitch));
               }
             },
             [] {
               static uint8_t s[192], d[64];
               RowTripleAverageFloorMmxExt(s + 64, d, 64);
             });
  AddRoutine("BiasCoefficientsMmxExt", reinterpret_cast<const void*>(&BiasCoefficientsMmxExt),
             [](Report& r) {
               int16_t in[64], out[64];
               Fill16(in, 64, -32768, 32767, 3);
               // Fixed values cover both clamps and their edges: -200 and -128 give 0, 0 gives
               // 128, and 200 gives 255. The 32767 case needs a saturating or wider addition,
               // since wrapping 32767 + 128 in 16 bits would turn negative and clamp to 0 instead
               // of 255.
               in[0] = -200, in[1] = -128, in[2] = 0, in[3] = 200, in[4] = 32767, in[5] = -32768;
               BiasCoefficientsMmxExt(out, in);
               for (int i = 0; i < 64; ++i) {
                 const int want = std::min(255, std::max(0, in[i] + 128));
                 if (out[i] != want) {
                   r.Fail("bias of " + std::to_string(in[i]) + " gives " + std::to_string(out[i]));
                   // One wrong coefficient is reported and the rest are skipped, so a broken
                   // routine does not flood the report.
                   break;
                 }
               }
             },
             [] {
               static int16_t i[64], o[64];
               BiasCoefficientsMmxExt(o, i);
             });
  // Unlike the other routines here, these occupy table slots and have plain twins. The twin is
  // both the reference for the check and the second function to run. The slot is picked from the
  // name: 47 if it contains "Adjacent", otherwise 48, so renaming an entry can move it.
  for (auto [name, f, twin] :
       {std::tuple<const char*, RowDifferenceFn, RowDifferenceFn>{"DifferenceAdjacentRowsMmx",
                                                                   &DifferenceAdjacentRowsMmx,
                                                                   &DifferenceAdjacentRows},
        {"DifferenceAdjacentRowsSse2", &DifferenceAdjacentRowsSse2, &DifferenceAdjacentRows},
        {"DifferenceFieldRowsMmx", &DifferenceFieldRowsMmx, &DifferenceFieldRows},
        {"DifferenceFieldRowsSse2", &DifferenceFieldRowsSse2, &DifferenceFieldRows}})
    Add({name, "KernelTable", std::string(name).find("Adjacent") != std::string::npos ? 47 : 48,
         reinterpret_cast<const void*>(f),
         [=](Report& r) {
           // At 32767 the difference of two inputs can exceed a signed word. The twin decides what
           // happens then, and the form has to agree with it bit for bit.
           for (int range : {100, 32767})
             for (uint32_t seed = 1; seed < 10; ++seed) {
               int16_t x[64], y[64], a[64], b[64];
               Fill16(x, 64, -range - 1, range, seed);
               Fill16(y, 64, -range - 1, range, seed + 7);
               f(a, x, y);
               twin(b, x, y);
               _mm_empty();
               // The 64 words are viewed as 128 bytes, since Same compares byte vectors. The
               // twin's output goes first, as the expected side.
               const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
               const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
               r.Same(Bytes(pb, pb + 128), Bytes(pa, pa + 128), "row differences, range " + std::to_string(range));
             }
         },
         [=] {
           static int16_t x[64], y[64], o[64];
           f(o, x, y);
           _mm_empty();
         },
         [=] {
           static int16_t x[64], y[64], o[64];
           twin(o, x, y);
         }});
  AddRoutine("FillBytesAlignedSse", reinterpret_cast<const void*>(&FillBytesAlignedSse),
             [](Report& r) {
               // The counts run from nothing through one byte either side of 16 up to 100, and the
               // offsets are 0, 5, 10 and 15, so starts on and off the 16-byte boundary meet fills
               // too short to reach the next one. The whole 160-byte buffer is compared, which
               // shows stray writes before or after the fill.
               for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 100u})
                 for (int offset = 0; offset < 16; offset += 5) {
                   Aligned buffer(160);
                   std::memset(buffer.get(), 0x11, 160);
                   Bytes want(buffer.get(), buffer.get() + 160);
                   std::memset(want.data() + offset, 0xA7, count);
                   FillBytesAlignedSse(buffer.get() + offset, 0xA7, count);
                   r.Same(want, Bytes(buffer.get(), buffer.get() + 160),
                          "aligned fill of " + std::to_string(count) + " at +" + std::to_string(offset));
                 }
             },
             [] {
               alignas(16) static uint8_t b[1024];
               FillBytesAlignedSse(b + 3, 7, 1000);
             });
  for (auto [name, f] : {std::pair<const char*, void (*)(uint8_t*, const uint8_t*)>{"CopyRows16x8Sse2",
                                                                                    &CopyRows16x8Sse2},
                         {"CopyRows16x8Sse", &CopyRows16x8Sse}})
    AddRoutine(name, reinterpret_cast<const void*>(f),
               [=](Report& r) {
                 // Both buffers are 16-byte aligned and hold exactly eight rows of 16. The
                 // destination is not filled beforehand, and all 128 bytes are compared.
                 Aligned src(128), dst(128);
                 FillPlane(src.get(), 128, 16, Content::kRandom, 9);
                 f(dst.get(), src.get());
                 r.Same(Bytes(src.get(), src.get() + 128), Bytes(dst.get(), dst.get() + 128), "8 rows of 16");
               },
               [=] {
                 alignas(16) static uint8_t s[128], d[128];
                 f(d, s);
               });
  AddRoutine("CopyRows16x16Sse2", reinterpret_cast<const void*>(&CopyRows16x16Sse2),
             [](Report& r) {
               for (int sp : {16, 21, 64})
                 for (int dp : {16, 37}) {
                   // The last row ends after its 16 bytes, without padding out to a full pitch.
                   // With a destination pitch of 37, the 21 bytes between rows hold 3 and have to
                   // keep it.
                   Bytes src(size_t(15) * sp + 16), dst(size_t(15) * dp + 16, 3);
                   FillPlane(src.data(), src.size(), sp, Content::kRandom, uint32_t(sp + dp));
                   Bytes want = dst;
                   for (int y = 0; y < 16; ++y) std::memcpy(want.data() + y * dp, src.data() + y * sp, 16);
                   // Here the source comes before the destination, the reverse of the 16x8 copies
                   // above. The zero return value is part of what is checked.
                   if (CopyRows16x16Sse2(src.data(), dst.data(), sp, dp) != 0) r.Fail("16x16 copy returns nonzero");
                   r.Same(want, dst, "16x16 copy");
                 }
             },
             [] {
               static uint8_t s[16 * 64], d[16 * 64];
               CopyRows16x16Sse2(s, d, 64, 64);
             });
  AddRoutine("SadBidirectional16x16Sse2", reinterpret_cast<const void*>(&SadBidirectional16x16Sse2),
             [](Report& r) {
               for (Content c : kContents) {
                 Aligned ref(256), a(256), b(256);
                 FillPlane(ref.get(), 256, 16, c, 1);
                 FillPlane(a.get(), 256, 16, Content::kRandom, 2);
                 FillPlane(b.get(), 256, 16, Content::kRamp, 3);
                 int s = 0;
                 // This average rounds halves up, unlike floorAvg: 10 and 11 give 11. The
                 // reference is measured against the average of the two predictions, not against
                 // each in turn.
                 for (int i = 0; i < 256; ++i) s += std::abs(int(ref.get()[i]) - ((a.get()[i] + b.get()[i] + 1) >> 1));
                 Expect(r, std::string("bidirectional sum on ") + ContentName(c),
                        SadBidirectional16x16Sse2(ref.get(), a.get(), b.get()), s);
               }
             },
             [] {
               alignas(16) static uint8_t x[256], a[256], b[256];
               volatile int s = SadBidirectional16x16Sse2(x, a, b);
               (void)s;
             });
  AddRoutine("PreferFieldMode16x16Sse2", reinterpret_cast<const void*>(&PreferFieldMode16x16Sse2),
             [](Report& r) {
               // Kinds 0 to 5 use the first six contents. Kinds 6 and 7 are filled the same way
               // first and then overwritten with patterns whose answers are known in advance.
               for (int kind = 0; kind < 8; ++kind) {
                 Aligned block(256);
                 FillPlane(block.get(), 256, 16, kContents[kind % 6], uint32_t(kind));
                 // Rows alternate between 0 and 255, so neighbouring rows differ by 255 * 128 =
                 // 32640 in all while rows of equal parity do not differ. The result has to be 1.
                 if (kind == 6)
                   for (int i = 0; i < 256; ++i) block.get()[i] = (i / 16) & 1 ? 255 : 0;
                 // Each row is 10 brighter than the one above. The frame sum is 10 * 128 = 1280
                 // and the field sum is 20 * 128 = 2560, so the result has to be 0.
                 if (kind == 7)
                   for (int i = 0; i < 256; ++i) block.get()[i] = uint8_t(10 * (i / 16));
                 int frame = 0, field = 0;
                 const uint8_t* b = block.get();
                 for (int k = 0; k < 8; ++k)
                   for (int x = 0; x < 16; ++x) frame += std::abs(b[32 * k + x] - b[32 * k + 16 + x]);
                 // Eight pairs of rows, two apart and of equal parity, match the eight
                 // neighbouring pairs of the frame sum. Both sums thus have 128 terms and can be
                 // compared without scaling. The comparison is strict, so a tie yields 0.
                 const int pairs[8][2] = {{0, 2}, {4, 6}, {8, 10}, {12, 14}, {1, 3}, {5, 7}, {9, 11}, {13, 15}};
                 for (const auto& p : pairs)
                   for (int x = 0; x < 16; ++x) field += std::abs(b[16 * p[0] + x] - b[16 * p[1] + x]);
                 Expect(r, "field preference, block " + std::to_string(kind), PreferFieldMode16x16Sse2(b),
                        field < frame ? 1 : 0);
               }
             },
             [] {
               alignas(16) static uint8_t b[256];
               volatile int s = PreferFieldMode16x16Sse2(b);
               (void)s;
             });
  // One entry checks four small helpers together, listed under the address of the first. They work
  // on MMX registers, so values go in and out through memcpy.
  AddRoutine("AbsWordsMmx / SumWordsMmx / AverageBytesMmx / AbsDiffBytesMmx",
             reinterpret_cast<const void*>(&AbsWordsMmx),
             [](Report& r) {
               Rng rng(5);
               for (int round = 0; round < 50; ++round) {
                 int16_t w[4];
                 for (int16_t& v : w) v = int16_t(rng.Range(-32768, 32767));
                 // Forces -32768 into the first round, because random words might miss the one
                 // value whose absolute value has to saturate to 32767.
                 w[0] = round == 0 ? -32768 : w[0];
                 __m64 x;
                 std::memcpy(&x, w, 8);
                 int16_t out[4];
                 const __m64 ab = AbsWordsMmx(x);
                 std::memcpy(out, &ab, 8);
                 // The same words seen as unsigned, which is how SumWordsMmx adds them: a word of
                 // -1 counts as 65535.
                 uint16_t u[4];
                 std::memcpy(u, w, 8);
                 const uint32_t sum = SumWordsMmx(x);
                 uint8_t bytesA[8], bytesB[8];
                 for (int i = 0; i < 8; ++i) bytesA[i] = uint8_t(rng.Next()), bytesB[i] = uint8_t(rng.Next());
                 __m64 a, b;
                 std::memcpy(&a, bytesA, 8);
                 std::memcpy(&b, bytesB, 8);
                 const __m64 avg = AverageBytesMmx(a, b);
                 uint8_t avgOut[8];
                 std::memcpy(avgOut, &avg, 8);
                 // Overwrites both inputs: a receives the first four differences as words and b
                 // the last four. The average therefore has to be computed before this call.
                 AbsDiffBytesMmx(&a, &b);
                 int16_t diffs[8];
                 std::memcpy(diffs, &a, 8);
                 std::memcpy(diffs + 4, &b, 8);
                 // The results are already in ordinary arrays, so the MMX state can be cleared
                 // before the comparisons and any reporting.
                 _mm_empty();
                 for (int i = 0; i < 4; ++i)
                   if (out[i] != (w[i] == -32768 ? 32767 : std::abs(w[i]))) r.Fail("absolute word value");
                 if (sum != uint32_t(u[0]) + u[1] + u[2] + u[3]) r.Fail("word sum");
                 for (int i = 0; i < 8; ++i) {
                   if (avgOut[i] != ((bytesA[i] + bytesB[i] + 1) >> 1)) r.Fail("byte average");
                   if (diffs[i] != std::abs(bytesA[i] - bytesB[i])) r.Fail("byte differences");
                 }
               }
             },
             [] {
               __m64 x = _mm_set1_pi16(-5);
               volatile uint32_t s = SumWordsMmx(AbsWordsMmx(x));
               (void)s;
               _mm_empty();
             });
#endif
}

}  // namespace checkasm
