// The picture layer's forms: the byte fill and copy (KernelTable 36, 65) and
// the conversions, against their plain twins, or against the plain
// picture-level function run with a scalar row of the form's own arithmetic
// where the form's results differ by definition (shift-and-add colour,
// averaged chroma). Widths of every class: multiples of the vector, odd,
// 1366, and one past the 8,192-pixel limit of a staged row.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "checkasm.h"
#include "picture/conversion_rows.h"
#include "picture/x86/picture_forms.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- byte kernels ----
void CheckFill(FillBytesFn form, Report& r) {
  // Counts 0 to 40 at offsets 0, 3 and 6 end at byte 46 at most, leaving guard bytes in the
  // 64-byte buffers. The fill value 0x1A5 is wider than a byte, so the form has to reduce it just
  // as FillBytes does.
  for (uint32_t count = 0; count < 41; ++count)
    for (int offset = 0; offset < 8; offset += 3) {
      Bytes a(64, 0x11), b(64, 0x11);
      form(a.data() + offset, 0x1A5, count);
      FillBytes(b.data() + offset, 0x1A5, count);
      r.Same(b, a, "fill of " + std::to_string(count) + " at +" + std::to_string(offset));
    }
}
// Compares a copy form with CopyBytes over the entire 400-byte destination, so bytes written
// outside the requested span show up as well as wrong ones inside it.
void CheckCopy(CopyBytesFn form, Report& r) {
  Bytes src(400);
  FillPlane(src.data(), src.size(), 0, Content::kRandom, 3);
  // The counts sit around 8 and 64, with longer ones that leave a remainder, such as 333. The
  // offsets vary source and destination alignment independently.
  for (uint32_t count : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 65u, 100u, 128u, 200u, 333u})
    for (int so : {0, 1, 8, 16})
      for (int dof : {0, 3, 16}) {
        alignas(16) uint8_t a[400], b[400];
        std::memset(a, 0x22, sizeof a);
        std::memset(b, 0x22, sizeof b);
        // The bound of 384 plus the largest offset, 16, is exactly the 400 bytes of each buffer,
        // so a longer count added to the list would still stay in range.
        form(a + dof, src.data() + so, std::min<uint32_t>(count, 400 - 16));
        CopyBytes(b + dof, src.data() + so, std::min<uint32_t>(count, 400 - 16));
        r.Same(Bytes(b, b + 400), Bytes(a, a + 400),
               "copy of " + std::to_string(count) + ", offsets " + std::to_string(so) + "/" + std::to_string(dof));
      }
}

// ---- planar to packed ----
// Bytes of one destination row of `width` pixels in the slot's layout.
enum class Out { kPacked, kRgb24, kXrgb, kV210 };
// An odd width loses its last pixel in the packed and RGB layouts: a width of 721 counts as 720,
// which gives 1440, 2160 or 2880 bytes. The v210 length comes from its own function, because that
// layout packs pixels in groups.
int RowBytes(Out o, int width) {
  switch (o) {
    case Out::kPacked: return 2 * (width & ~1);
    case Out::kRgb24: return 3 * (width & ~1);
    case Out::kXrgb: return 4 * (width & ~1);
    case Out::kV210: return V210RowBytes(width);
  }
  // The switch covers all four layouts and returns from each, so this is reached only with a value
  // outside the enumeration.
  return 0;
}

// pitchExtra widens the luma source rows beyond the picture, dstExtra adds padding bytes between
// destination rows, and dstOffset moves the destination off a 16-byte aligned start.
struct PlanarCase {
  int width, rows, pitchExtra, dstExtra, dstOffset;
};
// The cases mix widths below one vector, exact multiples, leftovers, an odd width and odd row
// counts. An offset of 8 puts the destination off the 16-byte boundary, and 8208 goes past the
// 8,192-pixel staging limit.
const PlanarCase kPlanarCases[] = {
    {2, 2, 0, 0, 0},    {4, 2, 0, 0, 0},   {6, 3, 0, 4, 0},     {8, 4, 16, 0, 0},   {14, 2, 0, 0, 8},
    {16, 4, 0, 0, 0},   {30, 5, 2, 8, 0},  {32, 2, 0, 0, 8},    {48, 4, 0, 16, 0},  {62, 2, 0, 0, 0},
    {720, 4, 0, 0, 0},  {721, 3, 1, 3, 0}, {1366, 4, 0, 0, 8},  {1524, 2, 4, 0, 0}, {1920, 2, 0, 0, 0},
    {8208, 2, 0, 0, 0},
};

// Runs a planar-to-packed function on a case; returns the destination bytes.
Bytes RunPlanar(PlanarToPackedFn f, Out out, bool is420, const PlanarCase& c, Content content, uint32_t seed) {
  const int srcWidth = c.width + c.pitchExtra;
  // An odd row count rounds up, so 5 luma rows come with 3 chroma rows. In 4:2:2 each luma row has
  // a chroma row of its own.
  const int chromaRows = is420 ? (c.rows + 1) / 2 : c.rows;
  // Chroma rows are half the source width, not half the picture width. With width 720 and no extra
  // that is 360 bytes; width 30 with an extra of 2 gives 16.
  Bytes y(size_t(srcWidth) * c.rows), u(size_t(srcWidth / 2) * chromaRows + 1), v(u.size());
  FillPlane(y.data(), y.size(), srcWidth, content, seed);
  FillPlane(u.data(), u.size(), srcWidth / 2, Content::kRandom, seed + 1);
  // Flat luma gets flat V, and other contents get a ramp, while U is random throughout. The two
  // chroma planes thus carry different data, so a form that swaps them is likely to be noticed.
  FillPlane(v.data(), v.size(), srcWidth / 2, content == Content::kFlat ? Content::kFlat : Content::kRamp, seed + 2);
  // The v210 writers take the width as the source pitch.
  const int pitchIn = out == Out::kV210 ? c.width : srcWidth;
  const int rowBytes = RowBytes(out, c.width);
  // The buffer below is sized so that the last row ends after its own bytes, without the padding
  // of dstExtra.
  const int dstPitch = rowBytes + c.dstExtra;
  // A 16-byte aligned start plus the case's offset (the streaming forms
  // take another path off a 16-byte boundary).
  Bytes buffer(size_t(c.dstOffset) + size_t(c.rows - 1) * dstPitch + rowBytes + 16, 0xE5);
  // Rounds the start up to 16 bytes: an address ending in 4 moves by 12, and the outer mask turns
  // the 16 of an already aligned address into 0. The 16 spare bytes at the end of the buffer make
  // room for the move.
  uint8_t* d = buffer.data() + ((16 - (reinterpret_cast<uintptr_t>(buffer.data()) & 15)) & 15) + c.dstOffset;
  // The row count is passed both as the source height and as the number of rows to write, so these
  // cases convert whole pictures without cropping. The returned buffer includes its padding, so
  // the caller's comparison covers bytes the function should leave alone.
  f(y.data(), u.data(), v.data(), d, pitchIn, c.rows, c.width, c.rows, dstPitch);
  return buffer;
}

// The form has to equal the twin exactly. The tolerance applies between the twin and the plain
// function instead, which ties a model with its own arithmetic to the reference without loosening
// the check of the form.
void CheckPlanar(PlanarToPackedFn form, PlanarToPackedFn twin, Out out, bool is420, int maxDifference,
                 PlanarToPackedFn plain, Report& r) {
  uint32_t seed = 301;
  for (const PlanarCase& c : kPlanarCases)
    for (Content content : kContents) {
      // Of the listed cases only the 8208-pixel one is this wide, so it runs once, on random
      // content.
      if (c.width > 2000 && content != Content::kRandom) continue;
      ++seed;
      // Both runs get the same seed and therefore build identical source planes, and any
      // difference comes from the functions themselves.
      const Bytes a = RunPlanar(form, out, is420, c, content, seed);
      const Bytes b = RunPlanar(twin, out, is420, c, content, seed);
      const std::string what = std::string(ContentName(content)) + " picture, width " + std::to_string(c.width) +
                               ", rows " + std::to_string(c.rows) + ", destination +" + std::to_string(c.dstOffset);
      r.Same(b, a, what);
      // A model with arithmetic of its own stays within a step or two of the
      // plain matrix.
      if (plain != nullptr && maxDifference > 0) {
        // Skipped when the tolerance is 0, even if a plain function is given. Otherwise the bytes
        // of the model and the plain result may differ by up to maxDifference; for a limit of 2,
        // values of 100 and 102 pass and 100 and 103 fail.
        const Bytes p = RunPlanar(plain, out, is420, c, content, seed);
        for (size_t i = 0; i < p.size(); ++i)
          if (std::abs(int(p[i]) - int(b[i])) > maxDifference) {
            r.Fail(what + ": the model departs from the plain matrix by " +
                   std::to_string(std::abs(int(p[i]) - int(b[i]))) + " at byte " + std::to_string(i));
            // Stops at the first departure, so each picture adds at most one such message.
            break;
          }
      }
    }
}

// The scalar models of the forms with arithmetic of their own.
template <int kFraction, int kOrder, bool k420, bool kBottomUp>
void ShiftAddModel(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int srcHeight,
                   int width, int rows, int dstPitch) {
  // The row function is chosen at compile time, so each instantiation has the plain
  // PlanarToPackedFn signature and can be passed wherever a twin is expected. In the registrations
  // below order 0 goes with RGB24, 1 with Dib24 and 2 with XRGB.
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, k420, kBottomUp,
                  &ShiftAddRgbRow<kFraction, kOrder>);
}

// The twin defines the expected bytes. The plain function is needed only where the twin is a
// model, and the last argument names a processor feature the form requires, with 0 asking for
// none.
void AddPlanar(const char* name, int slot, PlanarToPackedFn form, PlanarToPackedFn twin, Out out, bool is420,
               int maxDifference = 0, PlanarToPackedFn plain = nullptr, uint32_t needs = 0) {
  Add({name, "ConversionTable", slot, reinterpret_cast<const void*>(form),
       [=](Report& r) { CheckPlanar(form, twin, out, is420, maxDifference, plain, r); },
       [=] {
         // The planes are sized for the largest demands: chroma of 360 * 480 serves 4:2:2 and is
         // more than 4:2:0 reads, and four bytes per pixel hold an XRGB picture. All entries share
         // these buffers, because they come from the same lambda.
         static Bytes y(720 * 480), u(360 * 480), v(360 * 480), d(4 * 720 * 480 + 64);
         form(y.data(), u.data(), v.data(), d.data(), 720, 480, 720, 480, RowBytes(out, 720));
       },
       [=] {
         // The comparison run prefers the plain function and falls back on the twin. A model
         // written to reproduce a form's arithmetic is thus not what the form is compared with
         // when a plain conversion is at hand.
         static Bytes y(720 * 480), u(360 * 480), v(360 * 480), d(4 * 720 * 480 + 64);
         (plain ? plain : twin)(y.data(), u.data(), v.data(), d.data(), 720, 480, 720, 480, RowBytes(out, 720));
       },
       needs});
}

// ---- packed to planar ----
enum class In { kUYVY, kYUY2, kRGB24, kXRGB, kBGRX, kRGB565 };
// UYVY, YUY2 and RGB565 share the final case of 2 bytes. For the YUV layouts this is an average,
// since two pixels together occupy four bytes.
int PixelBytes(In in) { return in == In::kXRGB || in == In::kBGRX ? 4 : (in == In::kRGB24 ? 3 : 2); }

// Source and destination sizes are separate because these conversions can write into a picture of
// another size. pitchExtra is in bytes and is added to the source row.
struct PackedCase {
  int srcWidth, srcHeight, dstWidth, dstHeight, pitchExtra;
};
// Most entries keep the size. Four change it: 64x4 into the larger 80x6, 64x6 into the smaller
// 48x4, 96x8 into 96x7 with its odd height, and 16x2 into the wider 24x2. They show what a form
// does with the uncovered or cropped part.
const PackedCase kPackedCases[] = {
    {2, 2, 2, 2, 0},     {8, 4, 8, 4, 0},     {16, 2, 16, 2, 4},   {30, 4, 30, 4, 0},   {32, 6, 32, 6, 0},
    {34, 3, 34, 3, 6},   {64, 4, 80, 6, 0},   {64, 6, 48, 4, 0},   {720, 4, 720, 4, 0}, {722, 2, 722, 2, 2},
    {1366, 2, 1366, 2, 0}, {96, 8, 96, 7, 0}, {16, 2, 24, 2, 0},
};

Bytes RunPacked(PackedToPlanarFn f, In in, bool dst422, const PackedCase& c, Content content, uint32_t seed) {
  const int pitch = c.srcWidth * PixelBytes(in) + c.pitchExtra;
  Bytes src(size_t(pitch) * c.srcHeight);
  FillPlane(src.data(), src.size(), pitch, content, seed);
  const size_t luma = size_t(c.dstWidth) * c.dstHeight;
  // For 4:2:0 an extra half-width row makes room when the height is odd. A 34x3 picture has 102
  // luma bytes, so the size is 25 + 17 = 42, enough for two chroma rows of 17.
  const size_t chroma = dst422 ? luma / 2 : luma / 4 + size_t(c.dstWidth / 2);
  // The three planes lie one after another in a single buffer with 64 guard bytes behind them. A
  // write past the end of one plane lands in the next or in the guard, where the comparison sees
  // it.
  Bytes out(luma + 2 * chroma + 64, 0x6B);
  // The destination size precedes the source size here, and the pitch at the end is that of the
  // packed source in bytes.
  f(src.data(), out.data(), out.data() + luma, out.data() + luma + chroma, c.dstWidth, c.dstHeight, c.srcWidth,
    c.srcHeight, pitch);
  return out;
}

// There is no tolerance on this side: a form has to match its twin byte for byte, including bytes
// left at the fill value. Where a form computes chroma differently, a model of that arithmetic is
// passed as the twin.
void CheckPacked(PackedToPlanarFn form, PackedToPlanarFn twin, In in, bool dst422, Report& r) {
  uint32_t seed = 401;
  for (const PackedCase& c : kPackedCases)
    for (Content content : kContents) {
      ++seed;
      r.Same(RunPacked(twin, in, dst422, c, content, seed), RunPacked(form, in, dst422, c, content, seed),
             std::string(ContentName(content)) + " source " + std::to_string(c.srcWidth) + "x" +
                 std::to_string(c.srcHeight) + " into " + std::to_string(c.dstWidth) + "x" +
                 std::to_string(c.dstHeight));
    }
}

// A negative slot means the function sits in no table, so the table name is left empty as well.
// The last argument again names a required processor feature.
void AddPacked(const char* name, int slot, PackedToPlanarFn form, PackedToPlanarFn twin, In in, bool dst422,
               uint32_t needs = 0) {
  Add({name, slot < 0 ? "" : "ConversionTable", slot, reinterpret_cast<const void*>(form),
       [=](Report& r) { CheckPacked(form, twin, in, dst422, r); },
       [=] {
         // The source has room for four bytes per pixel, the widest input layout. In the
         // destination V starts at one and a half luma planes, which leaves U the half plane it
         // needs for 4:2:2; 4:2:0 output fills half of that space.
         static Bytes s(4 * 720 * 480), d(3 * 720 * 480);
         form(s.data(), d.data(), d.data() + 720 * 480, d.data() + 720 * 480 * 3 / 2, 720, 480, 720, 480,
              720 * PixelBytes(in));
       },
       [=] {
         static Bytes s(4 * 720 * 480), d(3 * 720 * 480);
         twin(s.data(), d.data(), d.data() + 720 * 480, d.data() + 720 * 480 * 3 / 2, 720, 480, 720, 480,
              720 * PixelBytes(in));
       },
       needs});
}

// Models of the packed-to-planar forms with chroma of their own.
void SecondRowModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw, int sh, int p) {
  // Chroma comes from the second row of each pair, so a single-row function is enough and no pair
  // function is passed. The width is cut to the smaller of source and destination, and the flag is
  // set when the two sizes differ in either direction.
  PackedTo420Rows(src, y, u, v, dw, dh, std::min(dw, sw), sh, p, dw != sw || dh != sh, PairChroma::kSecondRow,
                  &UYVYRowPlain, nullptr);
}
// The averaging models hand over a pair function in place of the row function, since both rows of
// a pair contribute to the chroma. This one passes the source width as it is and limits only the
// height.
void UyvyAverageModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw, int sh, int p) {
  PackedTo420Rows(src, y, u, v, dw, dh, sw, std::min(sh, dh), p, false, PairChroma::kBothRows, nullptr,
                  &UYVYPairAveragedPlain);
}
// Differs from the UYVY model above just in the pair function, which reads the bytes in YUY2
// order.
void Yuy2AverageModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw, int sh, int p) {
  PackedTo420Rows(src, y, u, v, dw, dh, sw, std::min(sh, dh), p, false, PairChroma::kBothRows, nullptr,
                  &YUY2PairAveragedPlain);
}
// Like UyvyAverageModel, but the width is also cut to the destination. For a 64x6 source and a
// 48x4 destination this one passes 48 by 4, the other 64 by 4.
void UyvyAverageSlotModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw, int sh,
                          int p) {
  PackedTo420Rows(src, y, u, v, dw, dh, std::min(dw, sw), std::min(sh, dh), p, false, PairChroma::kBothRows, nullptr,
                  &UYVYPairAveragedPlain);
}
// Takes the same limits as the slot model but sets the flag when the sizes differ. For equal sizes
// the two pass identical arguments, so just the resized cases can tell them apart.
void UyvyAverageClearedModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw, int sh,
                             int p) {
  PackedTo420Rows(src, y, u, v, dw, dh, std::min(dw, sw), std::min(sh, dh), p, dw != sw || dh != sh,
                  PairChroma::kBothRows, nullptr, &UYVYPairAveragedPlain);
}
void Rgb24AveragedModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw, int sh,
                        int p) {
  // Supplies the averaging pair function that RGB24ToYUV420Rows needs as an extra argument, giving
  // the signature the registrations expect.
  RGB24ToYUV420Rows(src, y, u, v, dw, dh, sw, sh, p, &RGB24PairAveraged);
}

// ---- rows ----
void CheckRow(RowToPlanarFn form, RowToPlanarFn twin, Report& r) {
  // Width 0 checks that nothing is written, and 1 is a row without a full pair of pixels. The rest
  // lie around multiples of 16, with 1366 leaving a remainder. Each buffer has one byte more than
  // its row, which catches a write just past the end.
  for (int width : {0, 1, 2, 6, 8, 16, 30, 32, 34, 62, 720, 1366}) {
    Bytes src(size_t(2) * width + 1);
    FillPlane(src.data(), src.size(), 0, Content::kRandom, uint32_t(width));
    // Null U and V pointers ask for luma alone. The chroma buffers are compared in this round too
    // and have to keep their initial 1s.
    for (bool chroma : {true, false}) {
      Bytes ya(size_t(width) + 1, 1), ua(size_t(width / 2) + 1, 1), va = ua;
      Bytes yb = ya, ub = ua, vb = va;
      form(src.data(), ya.data(), chroma ? ua.data() : nullptr, chroma ? va.data() : nullptr, width);
      twin(src.data(), yb.data(), chroma ? ub.data() : nullptr, chroma ? vb.data() : nullptr, width);
      const std::string what = "row of " + std::to_string(width) + (chroma ? "" : " without chroma");
      r.Same(yb, ya, what + ", luma");
      r.Same(ub, ua, what + ", U");
      r.Same(vb, va, what + ", V");
    }
  }
}
// Averages chroma over two source rows. The second luma row follows the first at once, at y +
// width, whatever the source pitch is. Widths under 16 leave all outputs untouched, and the forms
// are held to that as well.
template <bool kUYVY>
void RowPairModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int pitch, int width) {
  if (width < 16) return;
  (kUYVY ? UYVYPairAveragedPlain : YUY2PairAveragedPlain)(src, src + pitch, y, y + width, u, v, width >> 1);
}
void CheckRowPair(RowPairToPlanarFn form, RowPairToPlanarFn model, Report& r) {
  // Widths 2 and 8 fall under the limit of 16 and have to change nothing. Widths 18 and 62 are not
  // multiples of 16 and test the remainder.
  for (int width : {2, 8, 16, 18, 32, 48, 62, 720})
    for (int extra : {0, 8}) {
      const int pitch = 2 * width + extra;
      Bytes src(size_t(2) * pitch);
      FillPlane(src.data(), src.size(), pitch, Content::kRandom, uint32_t(width + extra));
      // Luma and chroma buffers are exactly as large as two luma rows and one chroma row, and
      // start filled with 1 so that unwritten bytes can be compared.
      Bytes ya(size_t(2) * width, 1), ua(size_t(width / 2), 1), va = ua;
      Bytes yb = ya, ub = ua, vb = va;
      form(src.data(), ya.data(), ua.data(), va.data(), pitch, width);
      model(src.data(), yb.data(), ub.data(), vb.data(), pitch, width);
      const std::string what = "row pair of " + std::to_string(width) + ", pitch " + std::to_string(pitch);
      r.Same(yb, ya, what + ", luma");
      r.Same(ub, ua, what + ", U");
      r.Same(vb, va, what + ", V");
    }
}

}  // namespace

// Every form is entered with the slot it can fill, the function it has to equal and the one to run
// beside it. Several forms may share a slot, because the checks call each by address and not
// through the table. Without QV_X86_KERNELS nothing is registered.
void RegisterPictureForms() {
#ifdef QV_X86_KERNELS
  Add({"FillBytesMmx", "KernelTable", kSlotFillBytes, reinterpret_cast<const void*>(&FillBytesMmx),
       [](Report& r) { CheckFill(&FillBytesMmx, r); },
       [] {
         static uint8_t b[4096];
         FillBytesMmx(b, 7, 4096);
       },
       [] {
         static uint8_t b[4096];
         FillBytes(b, 7, 4096);
       }});
  for (auto [name, f] : {std::pair<const char*, CopyBytesFn>{"CopyBytesMmxExt", &CopyBytesMmxExt},
                         {"CopyBytesSse2", &CopyBytesSse2}})
    Add({name, "KernelTable", kSlotCopyBytes, reinterpret_cast<const void*>(f), [=](Report& r) { CheckCopy(f, r); },
         [=] {
           // Source and destination are both 16-byte aligned for the timing run; unaligned copies
           // are covered by CheckCopy.
           alignas(16) static uint8_t s[3840], d[3840];
           f(d, s, 3840);
         },
         [] {
           alignas(16) static uint8_t s[3840], d[3840];
           CopyBytes(d, s, 3840);
         }});

  Add({"SSE2_CopyYUV420ToSurface", "ConversionTable", kSlotCopyYUV420ToSurface,
       reinterpret_cast<const void*>(&SSE2_CopyYUV420ToSurface),
       [](Report& r) {
         struct Case {
           int width, height, outHeight, pitch, offset;
         };
         // The output may be taller than the source, as with 4 rows into 6, and its pitch may
         // exceed the width, as with 736 for 720. Offsets of 8 and 4 start the surface off a
         // 16-byte boundary.
         for (Case c : {Case{4, 2, 2, 4, 0}, Case{16, 4, 6, 32, 0}, Case{720, 4, 4, 720, 0}, Case{720, 6, 8, 736, 8},
                        Case{1366, 2, 4, 1376, 0}, Case{1920, 2, 2, 1920, 4}})
           for (Content content : {Content::kRandom, Content::kRamp}) {
             // One chroma row more than half the height is allocated. V begins as a copy of U to
             // get its size and is then filled with its own data.
             Bytes y(size_t(c.width) * c.height), u(size_t(c.width / 2) * (c.height / 2 + 1)), v = u;
             FillPlane(y.data(), y.size(), c.width, content, uint32_t(c.width));
             FillPlane(u.data(), u.size(), c.width / 2, content, 7);
             FillPlane(v.data(), v.size(), c.width / 2, Content::kRandom, 8);
             // Runs either function into a fresh buffer prefilled with 0x3C, so rows below the
             // source and padding beside it are compared too. It captures by reference, which is
             // fine because it is called within the same loop pass.
             auto run = [&](CopyToSurfaceFn f) {
               Bytes out(size_t(c.pitch) * c.outHeight * 3 / 2 + 64, 0x3C);
               uint8_t* base = out.data() + ((16 - (reinterpret_cast<uintptr_t>(out.data()) & 15)) & 15) + c.offset;
               uint8_t* dy = base;
               // U follows the luma surface, and V follows U at half the pitch and half the
               // height. With pitch 736 and height 8, U starts at 5888 and V at 5888 + 368 * 4 =
               // 7360, and the surface ends at 8832, the size without the 64 spare bytes.
               uint8_t* du = dy + size_t(c.pitch) * c.outHeight;
               uint8_t* dv = du + size_t(c.pitch / 2) * (c.outHeight / 2);
               f(y.data(), u.data(), v.data(), dy, du, dv, c.width, c.height, c.width, c.outHeight, c.pitch);
               return out;
             };
             r.Same(run(&CopyYUV420ToSurface), run(&SSE2_CopyYUV420ToSurface),
                    "surface copy, width " + std::to_string(c.width) + ", pitch " + std::to_string(c.pitch));
           }
       },
       [] {
         static Bytes y(720 * 480), u(360 * 240), v(360 * 240), d(720 * 480 * 2);
         // U starts after 480 luma rows. Its 360 * 240 bytes equal 120 rows of 720, so V starts at
         // row 600.
         SSE2_CopyYUV420ToSurface(y.data(), u.data(), v.data(), d.data(), d.data() + 720 * 480,
                                  d.data() + 720 * 600, 720, 480, 720, 480, 720);
       },
       [] {
         static Bytes y(720 * 480), u(360 * 240), v(360 * 240), d(720 * 480 * 2);
         CopyYUV420ToSurface(y.data(), u.data(), v.data(), d.data(), d.data() + 720 * 480, d.data() + 720 * 600,
                             720, 480, 720, 480, 720);
       }});

  // Planar to packed YUV: the plain results.
  AddPlanar("MMXEXT_YUV420ToYUY2", kSlotYUV420ToYUY2, &MMXEXT_YUV420ToYUY2, &YUV420ToYUY2, Out::kPacked, true);
  AddPlanar("SSE2_YUV420ToYUY2", kSlotYUV420ToYUY2, &SSE2_YUV420ToYUY2, &YUV420ToYUY2, Out::kPacked, true);
  AddPlanar("MMXEXT_YUV422ToYUY2", kSlotYUV422ToYUY2, &MMXEXT_YUV422ToYUY2, &YUV422ToYUY2, Out::kPacked, false);
  AddPlanar("SSE2_YUV422ToYUY2", kSlotYUV422ToYUY2, &SSE2_YUV422ToYUY2, &YUV422ToYUY2, Out::kPacked, false);
  // A second SSE2 form for the same slot. It answers to the same plain twin, so the two have to be
  // interchangeable in their results.
  AddPlanar("SSE2_YUV422ToYUY2Alt", kSlotYUV422ToYUY2, &SSE2_YUV422ToYUY2Alt, &YUV422ToYUY2, Out::kPacked, false);
  AddPlanar("MMXEXT_YUV422ToUYVY", kSlotYUV422ToUYVY, &MMXEXT_YUV422ToUYVY, &YUV422ToUYVY, Out::kPacked, false);
  AddPlanar("SSE2_YUV422ToUYVY", kSlotYUV422ToUYVY, &SSE2_YUV422ToUYVY, &YUV422ToUYVY, Out::kPacked, false);
  AddPlanar("SSE2_YUV422ToUYVYAligned", kSlotYUV422ToUYVY, &SSE2_YUV422ToUYVYAligned, &YUV422ToUYVY, Out::kPacked,
            false);
  AddPlanar("MMXEXT_YUV420ToUYVY", kSlotYUV420ToUYVY, &MMXEXT_YUV420ToUYVY, &YUV420ToUYVY, Out::kPacked, true);
  AddPlanar("SSE2_YUV420ToUYVY", kSlotYUV420ToUYVY, &SSE2_YUV420ToUYVY, &YUV420ToUYVY, Out::kPacked, true);
  AddPlanar("SSE2_YUV420ToYUY2Interp", kSlotYUV420ToYUY2Interp, &SSE2_YUV420ToYUY2Interp, &YUV420ToYUY2Interp,
            Out::kPacked, true);
  // For v210 output RunPlanar passes the picture width as the source pitch, so cases with
  // pitchExtra do not test a wider source row here.
  AddPlanar("SSE2_YUV420ToV210", kSlotYUV420ToV210, &SSE2_YUV420ToV210, &YUV420ToV210, Out::kV210, true);
  AddPlanar("SSE2_YUV422ToV210", kSlotYUV422ToV210, &SSE2_YUV422ToV210, &YUV422ToV210, Out::kV210, false);
  // The source pitch is the fifth argument; with source width = width it is
  // the plain writer.
  AddPlanar("SSE2_YUV420ToV210Pitch", kSlotYUV420ToV210, &SSE2_YUV420ToV210Pitch, &YUV420ToV210, Out::kV210, true);

  // Planar to RGB: the shift-and-add forms against their model, the model
  // within two steps of the plain matrix; the exact forms against the plain.
  AddPlanar("MMX_YUV420ToRGB24", kSlotYUV420ToRGB24, &MMX_YUV420ToRGB24, &ShiftAddModel<5, 0, true, false>,
            Out::kRgb24, true, 2, &YUV420ToRGB24);
  // Shares its model with the MMX and SSE2 forms of this conversion, so agreement with the model
  // also means the forms agree with each other on these pictures.
  AddPlanar("MMXEXT_YUV420ToRGB24", kSlotYUV420ToRGB24, &MMXEXT_YUV420ToRGB24, &ShiftAddModel<5, 0, true, false>,
            Out::kRgb24, true, 2, &YUV420ToRGB24);
  AddPlanar("SSE2_YUV420ToRGB24", kSlotYUV420ToRGB24, &SSE2_YUV420ToRGB24, &ShiftAddModel<5, 0, true, false>,
            Out::kRgb24, true, 2, &YUV420ToRGB24);
  // The Dib24 models set kBottomUp, so destination rows run in the reverse order of the RGB24
  // ones, and order 1 replaces order 0.
  AddPlanar("MMXEXT_YUV420ToDib24", kSlotYUV420ToDib24, &MMXEXT_YUV420ToDib24, &ShiftAddModel<5, 1, true, true>,
            Out::kRgb24, true, 2, &YUV420ToDib24);
  AddPlanar("SSE2_YUV420ToDib24", kSlotYUV420ToDib24, &SSE2_YUV420ToDib24, &ShiftAddModel<5, 1, true, true>,
            Out::kRgb24, true, 2, &YUV420ToDib24);
  // A tolerance of 0 turns off the comparison with the plain matrix, so this model with fraction 0
  // is not bounded against it. The plain function is still passed, because it is what the
  // comparison run uses.
  AddPlanar("MMXEXT_YUV420ToDib24Coarse", kSlotYUV420ToDib24, &MMXEXT_YUV420ToDib24Coarse,
            &ShiftAddModel<0, 1, true, true>, Out::kRgb24, true, 0, &YUV420ToDib24);
  AddPlanar("MMXEXT_YUV422ToDib24", kSlotYUV422ToDib24, &MMXEXT_YUV422ToDib24, &ShiftAddModel<5, 1, false, true>,
            Out::kRgb24, false, 2, &YUV422ToDib24);
  // An exact form needs no model: the plain function is itself the twin, and the tolerance and
  // plain arguments keep their defaults.
  AddPlanar("SSE2_YUV422ToDib24Exact", kSlotYUV422ToDib24, &SSE2_YUV422ToDib24Exact, &YUV422ToDib24, Out::kRgb24,
            false);
  AddPlanar("MMX_YUV420ToXRGB", kSlotYUV420ToXRGB, &MMX_YUV420ToXRGB, &ShiftAddModel<5, 2, true, false>, Out::kXrgb,
            true, 2, &YUV420ToXRGB);
  AddPlanar("MMXEXT_YUV420ToXRGB", kSlotYUV420ToXRGB, &MMXEXT_YUV420ToXRGB, &ShiftAddModel<5, 2, true, false>,
            Out::kXrgb, true, 2, &YUV420ToXRGB);
  AddPlanar("SSE2_YUV420ToXRGB", kSlotYUV420ToXRGB, &SSE2_YUV420ToXRGB, &ShiftAddModel<5, 2, true, false>,
            Out::kXrgb, true, 2, &YUV420ToXRGB);
  AddPlanar("SSE2_YUV422ToXRGBExact", kSlotYUV422ToXRGB, &SSE2_YUV422ToXRGBExact, &YUV422ToXRGB, Out::kXrgb, false);
  // The same model as for the MMX and SSE2 forms, so the wider vectors may not change a single
  // byte. The last argument marks the entry as needing AVX2.
  AddPlanar("AVX2_YUV420ToRGB24", kSlotYUV420ToRGB24, &AVX2_YUV420ToRGB24, &ShiftAddModel<5, 0, true, false>,
            Out::kRgb24, true, 2, &YUV420ToRGB24, kCpuAvx2);
  AddPlanar("AVX2_YUV420ToDib24", kSlotYUV420ToDib24, &AVX2_YUV420ToDib24, &ShiftAddModel<5, 1, true, true>,
            Out::kRgb24, true, 2, &YUV420ToDib24, kCpuAvx2);
  AddPlanar("AVX2_YUV420ToXRGB", kSlotYUV420ToXRGB, &AVX2_YUV420ToXRGB, &ShiftAddModel<5, 2, true, false>,
            Out::kXrgb, true, 2, &YUV420ToXRGB, kCpuAvx2);
  // The 0 and nullptr restate the defaults, since the processor requirement comes after them in
  // the argument list.
  AddPlanar("AVX2_YUV422ToDib24Exact", kSlotYUV422ToDib24, &AVX2_YUV422ToDib24Exact, &YUV422ToDib24, Out::kRgb24,
            false, 0, nullptr, kCpuAvx2);
  AddPlanar("AVX2_YUV422ToXRGBExact", kSlotYUV422ToXRGB, &AVX2_YUV422ToXRGBExact, &YUV422ToXRGB, Out::kXrgb, false, 0,
            nullptr, kCpuAvx2);

  // RGB to YUV: exact, except the averaged chroma of slot 11's forms.
  AddPacked("MMX_BGR24ToYUV420", kSlotDib24ToYUV420, &MMX_BGR24ToYUV420, &Dib24ToYUV420, In::kRGB24, false);
  AddPacked("MMXEXT_BGR24ToYUV420", kSlotDib24ToYUV420, &MMXEXT_BGR24ToYUV420, &Dib24ToYUV420, In::kRGB24, false);
  AddPacked("SSE2_BGR24ToYUV420", kSlotDib24ToYUV420, &SSE2_BGR24ToYUV420, &Dib24ToYUV420, In::kRGB24, false);
  // Compared with the averaging model and not with RGB24ToYUV420, because these forms take chroma
  // from both rows of a pair.
  AddPacked("MMXEXT_RGB24ToYUV420", kSlotRGB24ToYUV420, &MMXEXT_RGB24ToYUV420, &Rgb24AveragedModel, In::kRGB24,
            false);
  AddPacked("SSE2_RGB24ToYUV420", kSlotRGB24ToYUV420, &SSE2_RGB24ToYUV420, &Rgb24AveragedModel, In::kRGB24, false);
  AddPacked("MMX_XRGBToYUV420", kSlotXRGBToYUV420, &MMX_XRGBToYUV420, &XRGBToYUV420, In::kXRGB, false);
  AddPacked("MMXEXT_XRGBToYUV420", kSlotXRGBToYUV420, &MMXEXT_XRGBToYUV420, &XRGBToYUV420, In::kXRGB, false);
  AddPacked("SSE2_XRGBToYUV420", kSlotXRGBToYUV420, &SSE2_XRGBToYUV420, &XRGBToYUV420, In::kXRGB, false);
  AddPacked("MMX_BGRXToYUV420", kSlotDib32ToYUV420, &MMX_BGRXToYUV420, &Dib32ToYUV420, In::kBGRX, false);
  AddPacked("SSE2_BGRXToYUV420", kSlotDib32ToYUV420, &SSE2_BGRXToYUV420, &Dib32ToYUV420, In::kBGRX, false);
  AddPacked("SSE2_RGB565DibToYUV420", kSlotRGB565DibToYUV420, &SSE2_RGB565DibToYUV420, &RGB565DibToYUV420,
            In::kRGB565, false);
  // The final true selects 4:2:2 output, for which RunPacked reserves half a luma plane for each
  // chroma plane.
  AddPacked("MMXEXT_BGR24ToYUV422", kSlotDib24ToYUV422, &MMXEXT_BGR24ToYUV422, &Dib24ToYUV422, In::kRGB24, true);
  AddPacked("SSE2_BGR24ToYUV422", kSlotDib24ToYUV422, &SSE2_BGR24ToYUV422, &Dib24ToYUV422, In::kRGB24, true);
  AddPacked("MMXEXT_XRGBToYUV422", kSlotXRGBToYUV422, &MMXEXT_XRGBToYUV422, &XRGBToYUV422, In::kXRGB, true);
  AddPacked("SSE2_XRGBToYUV422", kSlotXRGBToYUV422, &SSE2_XRGBToYUV422, &XRGBToYUV422, In::kXRGB, true);
  // The AVX2 level: the results of the SSE2 forms.
  AddPacked("AVX2_RGB24ToYUV420", kSlotRGB24ToYUV420, &AVX2_RGB24ToYUV420, &Rgb24AveragedModel, In::kRGB24, false,
            kCpuAvx2);
  AddPacked("AVX2_BGR24ToYUV420", kSlotDib24ToYUV420, &AVX2_BGR24ToYUV420, &Dib24ToYUV420, In::kRGB24, false, kCpuAvx2);
  AddPacked("AVX2_XRGBToYUV420", kSlotXRGBToYUV420, &AVX2_XRGBToYUV420, &XRGBToYUV420, In::kXRGB, false, kCpuAvx2);
  AddPacked("AVX2_BGRXToYUV420", kSlotDib32ToYUV420, &AVX2_BGRXToYUV420, &Dib32ToYUV420, In::kBGRX, false, kCpuAvx2);
  AddPacked("AVX2_BGR24ToYUV422", kSlotDib24ToYUV422, &AVX2_BGR24ToYUV422, &Dib24ToYUV422, In::kRGB24, true, kCpuAvx2);
  AddPacked("AVX2_RGB565DibToYUV420", kSlotRGB565DibToYUV420, &AVX2_RGB565DibToYUV420, &RGB565DibToYUV420,
            In::kRGB565, false, kCpuAvx2);
  AddPacked("AVX2_XRGBToYUV422", kSlotXRGBToYUV422, &AVX2_XRGBToYUV422, &XRGBToYUV422, In::kXRGB, true, kCpuAvx2);

  // Packed YUV to planar.
  AddPacked("MMX_UYVYToYUV420", kSlotUYVYToYUV420, &MMX_UYVYToYUV420, &SecondRowModel, In::kUYVY, false);
  // This slot has forms with differing chroma rules. The two second-row forms share
  // SecondRowModel, while the averaging forms below each need the model that matches their
  // handling of size differences.
  AddPacked("SSE2_UYVYToYUV420SecondRow", kSlotUYVYToYUV420, &SSE2_UYVYToYUV420SecondRow, &SecondRowModel,
            In::kUYVY, false);
  AddPacked("SSE2_YUY2ToYUV420", kSlotYUY2ToYUV420, &SSE2_YUY2ToYUV420, &YUY2ToYUV420, In::kYUY2, false);
  AddPacked("SSE2_UYVYToYUV420", kSlotUYVYToYUV420, &SSE2_UYVYToYUV420, &UyvyAverageSlotModel, In::kUYVY, false);
  AddPacked("SSE2_UYVYToYUV420AvgCleared", kSlotUYVYToYUV420, &SSE2_UYVYToYUV420AvgCleared,
            &UyvyAverageClearedModel, In::kUYVY, false);
  // The two Avg forms are registered with slot -1 because they belong to no table. They are
  // checked and run like the others.
  AddPacked("SSE2_UYVYToYUV420Avg", -1, &SSE2_UYVYToYUV420Avg, &UyvyAverageModel, In::kUYVY, false);
  AddPacked("SSE2_YUY2ToYUV420Avg", -1, &SSE2_YUY2ToYUV420Avg, &Yuy2AverageModel, In::kYUY2, false);
  AddPacked("MMX_YUY2ToYUV420", kSlotYUY2ToYUV420, &MMX_YUY2ToYUV420, &YUY2ToYUV420, In::kYUY2, false);
  AddPacked("MMXEXT_UYVYToYUV422", kSlotUYVYToYUV422, &MMXEXT_UYVYToYUV422, &UYVYToYUV422, In::kUYVY, true);
  AddPacked("SSE2_UYVYToYUV422", kSlotUYVYToYUV422, &SSE2_UYVYToYUV422, &UYVYToYUV422, In::kUYVY, true);
  AddPacked("SSE2_UYVYToYUV422Aligned", kSlotUYVYToYUV422, &SSE2_UYVYToYUV422Aligned, &UYVYToYUV422, In::kUYVY,
            true);
  AddPacked("SSE2_UYVYToYUV422Tail", kSlotUYVYToYUV422, &SSE2_UYVYToYUV422Tail, &UYVYToYUV422, In::kUYVY, true);
  AddPacked("MMXEXT_YUY2ToYUV422", kSlotYUY2ToYUV422, &MMXEXT_YUY2ToYUV422, &YUY2ToYUV422, In::kYUY2, true);
  AddPacked("SSE2_YUY2ToYUV422", kSlotYUY2ToYUV422, &SSE2_YUY2ToYUV422, &YUY2ToYUV422, In::kYUY2, true);
  AddPacked("MMX_UYVYToYUV420Fields", kSlotUYVYToYUV420Fields, &MMX_UYVYToYUV420Fields, &UYVYToYUV420Fields,
            In::kUYVY, false);
  AddPacked("MMXEXT_UYVYToYUV420Fields", kSlotUYVYToYUV420Fields, &MMXEXT_UYVYToYUV420Fields, &UYVYToYUV420Fields,
            In::kUYVY, false);
  AddPacked("MMX_UYVYToYUV420FieldsHalf", kSlotUYVYToYUV420FieldsHalf, &MMX_UYVYToYUV420FieldsHalf,
            &UYVYToYUV420FieldsHalf, In::kUYVY, false);

  // The three forms share one plain twin and one check, which calls each with and without chroma
  // pointers.
  for (auto [name, f] : {std::pair<const char*, RowToPlanarFn>{"MMX_UYVYRowToPlanar", &MMX_UYVYRowToPlanar},
                         {"MMXEXT_UYVYRowToPlanar", &MMXEXT_UYVYRowToPlanar},
                         {"SSE2_UYVYRowToPlanar", &SSE2_UYVYRowToPlanar}})
    Add({name, "ConversionTable", kSlotUYVYRowToPlanar, reinterpret_cast<const void*>(f),
         [=](Report& r) { CheckRow(f, &UYVYRowToPlanar, r); },
         [=] {
           static uint8_t s[2 * 1920], y[1920], u[960], v[960];
           f(s, y, u, v, 1920);
         },
         [] {
           static uint8_t s[2 * 1920], y[1920], u[960], v[960];
           UYVYRowToPlanar(s, y, u, v, 1920);
         }});
  // The check uses RowPairModel, while the comparison run uses the plain UYVYRowPairToYUV420.
  Add({"SSE2_UYVYRowPairToYUV420", "ConversionTable", kSlotUYVYRowPairToYUV420,
       reinterpret_cast<const void*>(&SSE2_UYVYRowPairToYUV420),
       [](Report& r) { CheckRowPair(&SSE2_UYVYRowPairToYUV420, &RowPairModel<true>, r); },
       [] {
         static uint8_t s[4 * 1920], y[2 * 1920], u[960], v[960];
         SSE2_UYVYRowPairToYUV420(s, y, u, v, 3840, 1920);
       },
       [] {
         static uint8_t s[4 * 1920], y[2 * 1920], u[960], v[960];
         UYVYRowPairToYUV420(s, y, u, v, 3840, 1920);
       }});
  // Registered under the UYVY pair slot although it reads YUY2. Its model is therefore the false
  // instantiation, which also serves as the function to run beside it.
  Add({"SSE2_YUY2RowPairToYUV420", "ConversionTable", kSlotUYVYRowPairToYUV420,
       reinterpret_cast<const void*>(&SSE2_YUY2RowPairToYUV420),
       [](Report& r) { CheckRowPair(&SSE2_YUY2RowPairToYUV420, &RowPairModel<false>, r); },
       [] {
         static uint8_t s[4 * 1920], y[2 * 1920], u[960], v[960];
         SSE2_YUY2RowPairToYUV420(s, y, u, v, 3840, 1920);
       },
       [] {
         static uint8_t s[4 * 1920], y[2 * 1920], u[960], v[960];
         RowPairModel<false>(s, y, u, v, 3840, 1920);
       }});
  Add({"SSE2_SwapYUY2UYVY", "ConversionTable", kSlotSwapYUY2UYVY, reinterpret_cast<const void*>(&SSE2_SwapYUY2UYVY),
       [](Report& r) {
         // Counts are in bytes and include odd ones and values around 16 and 32, so the plain twin
         // settles what happens to bytes that do not fill a whole vector or pair.
         for (int count : {0, 1, 2, 6, 15, 16, 17, 31, 32, 33, 100}) {
           Bytes src(size_t(count) + 1);
           FillPlane(src.data(), src.size(), 0, Content::kRandom, uint32_t(count));
           // Eight bytes beyond the count are set to 9 and compared as well, so a form that rounds
           // its last store up to a whole vector is caught. They also keep the buffer from being
           // empty at count 0.
           Bytes a(size_t(count) + 8, 9), b = a;
           SSE2_SwapYUY2UYVY(src.data(), a.data(), count);
           SwapYUY2UYVY(src.data(), b.data(), count);
           r.Same(b, a, "swap of " + std::to_string(count) + " bytes");
         }
       },
       [] {
         static uint8_t s[3840], d[3840];
         SSE2_SwapYUY2UYVY(s, d, 3840);
       },
       [] {
         static uint8_t s[3840], d[3840];
         SwapYUY2UYVY(s, d, 3840);
       }});
#endif
}

}  // namespace checkasm
