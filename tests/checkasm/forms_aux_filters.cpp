// The auxiliary filters' processor-specific forms (filters/filter_forms.h)
// and the codec's MMX form of PlaneRoutineTable slot 3, each against its
// plain twin or, where the form's arithmetic differs by design, against the
// plain code of that arithmetic (DeringRules, SmoothBlockWeightedBrick,
// CorrectBlockEdgesLinear, the SixTapTable model). Blocks are 100-byte
// bordered blocks in buffers of exactly that size.
#include <cstring>
#include <memory>

#include "checkasm.h"
#include "foundation/cpu_info.h"
#include "filters/block_edges.h"
#include "filters/denoise_dct.h"
#include "filters/dering.h"
#include "filters/filter_forms.h"
#include "filters/install.h"
#include "filters/noise_filter.h"
#include "filters/packer.h"
#include "filters/requantize.h"
#include "filters/resampling.h"
#include "filters/zoom.h"

#ifdef QV_X86_KERNELS
#include "codec/x86/codec_forms.h"
#include "filters/x86/filter_forms_x86.h"
#endif

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the object bytes of n values, so integer results go through the same byte comparison as
// blocks do. A reported position is then a byte position: with int32_t values, byte 5 lies in
// element 1.
template <class T>
Bytes AsBytes(const T* values, size_t n) {
  Bytes b(n * sizeof(T));
  std::memcpy(b.data(), values, b.size());
  return b;
}

// Bordered blocks that reach the filters' branches: the harness's content
// classes, blocks whose quadrants differ in activity (quiet, textured, busy,
// with outliers) so the deringing gates pass, and blocks whose border sits a
// small step off the block so edge tests agree.
std::vector<Bytes> Blocks() {
  std::vector<Bytes> out;
  // The seed steps before each block, so no two blocks share one. What block i holds therefore
  // depends on the order and length of the three loops below; changing one of them shifts the
  // meaning of the block numbers in the reports.
  uint32_t seed = 700;
  for (Content c : kContents)
    for (int k = 0; k < 3; ++k) {
      // A bordered block is 10 rows of 10 bytes: the 8x8 block starts at byte 11 and a one-byte
      // border surrounds it.
      Bytes b(100);
      FillPlane(b.data(), b.size(), 10, c, ++seed);
      out.push_back(b);
    }
  // The amplitudes go from flat to strongly textured, and each quadrant draws its own, so one
  // block can hold a quiet quadrant beside a busy one.
  const int amplitudes[] = {0, 1, 3, 6, 12, 25, 60};
  for (int k = 0; k < 60; ++k) {
    Rng rng(++seed);
    Bytes b(100);
    const int base = rng.Range(20, 235);
    int amp[4];
    for (int& a : amp) a = amplitudes[rng.Range(0, 6)];
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) {
        // The quadrant number is 2 for the lower half plus 1 for the right half, split at row and
        // column 5, so the border belongs to the quadrant it touches. Row 6, column 3 gives
        // quadrant 2.
        const int q = (r >= 5 ? 2 : 0) + (c >= 5 ? 1 : 0);
        int v = base + rng.Range(-amp[q], amp[q]);
        // Roughly one sample in thirty becomes an outlier. With base 235, amplitude 60 and an
        // outlier of 90 the sum reaches 385, and the clamp on the next line makes it 255; a bare
        // cast to uint8_t would wrap it to 129.
        if (rng.Range(0, 30) == 0) v += rng.Range(-90, 90);
        b[size_t(10 * r + c)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    out.push_back(b);
  }
  for (int k = 0; k < 30; ++k) {
    Rng rng(++seed);
    Bytes b(100);
    const int base = rng.Range(10, 245);
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) {
        const bool border = r == 0 || r == 9 || c == 0 || c == 9;
        // Inside the block the samples stay within 2 of the base, while a border sample may lie up
        // to 45 further off. The result can leave the byte range at both ends, for example 10 - 2
        // - 45 = -37, hence the clamp.
        const int v = base + rng.Range(-2, 2) + (border ? rng.Range(-45, 45) : 0);
        b[size_t(10 * r + c)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    out.push_back(b);
  }
  return out;
}
// The set is built on first use and then shared by the checks and the benchmarks. It is handed out
// as const, so a caller that runs an in-place filter has to copy the block first.
const std::vector<Bytes>& SharedBlocks() {
  static const std::vector<Bytes> blocks = Blocks();
  return blocks;
}

// Holds the weight rows for one strength. The vector has the full kNoiseTableRows size before the
// builder writes into it, and count, the builder's return value, tells how many of those rows the
// checks may draw from or pass on.
struct Table {
  std::vector<SmoothingWeights> rows = std::vector<SmoothingWeights>(filters::kNoiseTableRows);
  int count = 0;
  explicit Table(double strength) { count = filters::BuildNoiseFilterTable(strength, rows.data()); }
};
// Three strengths, weak to strong, built once. The checks run over each of them so that the
// weighted forms meet different weights and row counts.
const std::vector<Table>& Tables() {
  static const std::vector<Table> t = [] {
    std::vector<Table> v;
    for (double s : {10.0, 75.0, 200.0}) v.emplace_back(s);
    return v;
  }();
  return t;
}

// Builds the label of a comparison. The parameter is whatever the calling loop varies: an origin,
// a threshold, a table row, a count or a level, so a failure can be traced to one call.
std::string What(const char* step, size_t block, int parameter = 0) {
  return std::string(step) + ", block " + std::to_string(block) + ", parameter " + std::to_string(parameter);
}

#ifdef QV_X86_KERNELS
// The set is asked for by a fixed mask, not by the machine's own, so the MMX forms are checked as
// such on a processor that offers more. The result is dereferenced at once: these accessors
// presuppose that the set exists.
const filters::MmxFilterForms& Mmx() { return *filters::MmxFilterFormsFor(kCpuMmx); }
const filters::MmxExtFilterForms& MmxExt() { return *filters::MmxExtFilterFormsFor(kCpuMmx | kCpuMmxExt); }

// ---- deringing
void CheckQuadrantStatistics(Report& r) {
  // One call of the form covers two neighbouring quadrants, so origin 11 gives the upper pair and
  // origin 51 the lower pair. The plain code sums one quadrant at a time and is called at origin +
  // 0 and origin + 4.
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i < blocks.size(); ++i)
    for (int origin : {11, 51}) {
      int32_t a[2], s[2], ma[2], ms[2];
      Mmx().quadrantStatistics(blocks[i].data() + origin, a, s);
      for (int k = 0; k < 2; ++k) {
        int sum, squares;
        filters::QuadrantSums(blocks[i].data(), origin + 4 * k, &sum, &squares);
        ms[k] = sum;
        // This is the variance of 16 samples in integers. Eight samples of 10 and eight of 14 give
        // sum 192 and squares 2368, so 16 * 2368 - 192 * 192 = 1024, and shifted right by 8 that
        // is 4. The shift comes last, so the fraction is dropped once, at the end.
        ma[k] = (16 * squares - sum * sum) >> 8;
      }
      r.Same(AsBytes(ma, 2), AsBytes(a, 2), What("activities", i, origin));
      r.Same(AsBytes(ms, 2), AsBytes(s, 2), What("sums", i, origin));
    }
}

void CheckQuadrantFilters(Report& r) {
  // Three forms share this check: the fixed kernel, the weighted kernel and the 16-bit weighted
  // kernel. Both destinations start as copies of the source block, so a write outside the quadrant
  // shows up as a difference too.
  const auto& blocks = SharedBlocks();
  Rng rng(31);
  for (size_t i = 0; i < blocks.size(); ++i)
    for (int q = 0; q < 4; ++q) {
      const int o = filters::kQuadrantOrigin[q];
      Bytes mask(100);
      // About a quarter of the mask bytes are set, and to arbitrary values from 1 to 255. A form
      // that looked at one bit, or expected 0xFF, would part from its twin here.
      for (auto& m : mask) m = rng.Range(0, 3) == 0 ? uint8_t(rng.Range(1, 255)) : 0;
      // The values sit on both sides of 150, 300 and 600, which are a quarter, a half and the
      // whole of the 600 passed as last argument, so an off-by-one comparison at one of these
      // points is seen.
      for (int activity : {0, 149, 150, 299, 300, 599, 600}) {
        Bytes a = blocks[i], b = blocks[i];
        Mmx().filterQuadrantFixed(blocks[i].data() + o, a.data() + o, mask.data() + o, activity, 600);
        filters::FilterQuadrantFixed(blocks[i].data() + o, b.data() + o, mask.data() + o, activity, 600);
        r.Same(b, a, What("fixed kernel quadrant", i, activity));
      }
      for (const Table& t : Tables()) {
        const int row = rng.Range(0, t.count - 1);
        Bytes a = blocks[i], b = blocks[i];
        Mmx().filterQuadrantWeighted(blocks[i].data() + o, a.data() + o, mask.data() + o, &t.rows[size_t(row)]);
        filters::FilterQuadrantWeighted(blocks[i].data() + o, b.data() + o, mask.data() + o, t.rows[size_t(row)]);
        r.Same(b, a, What("weighted quadrant", i, row));
        int16_t wide[100];
        // The wide form reads 16-bit samples, so the block is widened first. It takes no mask,
        // which is why its twin below gets a null one.
        for (int k = 0; k < 100; ++k) wide[k] = blocks[i][size_t(k)];
        // The weighted calls above wrote into both copies; they are restored so that the wide
        // form's result is judged alone.
        a = blocks[i], b = blocks[i];
        MmxExt().smoothQuadrantWide(wide + o, a.data() + o, &t.rows[size_t(row)]);
        filters::FilterQuadrantWeighted(blocks[i].data() + o, b.data() + o, nullptr, t.rows[size_t(row)]);
        r.Same(b, a, What("wide quadrant", i, row));
      }
    }
}

void CheckBrickActivity(Report& r) {
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    int16_t wide[100];
    int32_t a[4];
    int model[4];
    Mmx().brickActivity(blocks[i].data(), wide, a);
    filters::BrickActivities(blocks[i].data(), model);
    // The plain code returns int and the form int32_t; copying the four values into the
    // fixed-width type keeps both byte strings 16 bytes long.
    int32_t m32[4] = {model[0], model[1], model[2], model[3]};
    r.Same(AsBytes(m32, 4), AsBytes(a, 4), What("brick activities", i));
    // The form has a second output, a 16-bit copy of the block. All 100 samples are compared, so
    // the border must be widened as well as the 8x8 block.
    int16_t widened[100];
    for (int k = 0; k < 100; ++k) widened[k] = blocks[i][size_t(k)];
    r.Same(AsBytes(widened, 100), AsBytes(wide, 100), What("16-bit copy", i));
  }
}

void CheckMasks(Report& r) {
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The thresholds include negative ones, the signed-byte edge at 127 and 128, and 300, which no
    // difference of two bytes can reach. These are the places where saturating or signed byte
    // arithmetic would part from plain int comparisons.
    for (int t : {-3, -1, 0, 1, 4, 9, 20, 64, 127, 128, 254, 300}) {
      Bytes a(100, 0x55), b(100, 0x55);
      MmxExt().buildGradientMask(blocks[i].data(), a.data(), t);
      filters::BuildGradientMask(blocks[i].data(), b.data(), t);
      // Only rows and columns 1..8 are the form's.
      for (int k = 0; k < 100; ++k)
        if (k < 10 || k >= 90 || k % 10 == 0 || k % 10 == 9) b[size_t(k)] = 0x55;
      // The twin's border was set back to 0x55, so this also demands that the form leaves its own
      // border at the fill value. Index 57 is row 5, column 7 and is compared as a result; index
      // 50 is column 0 and must still be 0x55.
      r.Same(b, a, What("gradient mask", i, t));
    }
    Bytes a(100, 0x55), b(100, 0x55);
    MmxExt().buildLevelMask(blocks[i].data(), a.data());
    // Here the whole 100 bytes are compared as they come, border included, unlike the gradient
    // mask above.
    filters::BuildLevelMask(blocks[i].data(), b.data(), 0xFF);
    r.Same(b, a, What("level mask", i));
  }
}

void CheckDeringFilters(Report& r) {
  // The filters work in place, so every call gets fresh copies. The two deringing forms run with
  // both selectors; the brick smoothing has none and gets its own loop below.
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i < blocks.size(); ++i)
    for (int selector : {0, 1}) {
      for (const Table& t : Tables())
        for (int count : {0, t.count / 4, t.count}) {
          Bytes a = blocks[i], b = blocks[i];
          MmxExt().deringBlockWeighted(a.data(), t.rows.data(), count, selector);
          // The twin takes the rule set as an argument. It has to be the MMXEXT one, because the
          // form is held to that arithmetic and not to the plain filter's.
          filters::DeringBlockWeightedWithRules(b.data(), t.rows.data(), count, selector, filters::kMmxExtDeringRules);
          r.Same(b, a, What(selector ? "weighted deringing, level mask" : "weighted deringing", i, count));
        }
      for (int bias : {0, 300, -200, 5000}) {
        Bytes a = blocks[i], b = blocks[i];
        MmxExt().deringBlock(a.data(), bias, selector);
        filters::DeringBlockWithRules(b.data(), bias, selector, filters::kMmxExtDeringRules);
        r.Same(b, a, What(selector ? "deringing, level mask" : "deringing", i, bias));
      }
    }
  for (size_t i = 0; i < blocks.size(); ++i)
    for (const Table& t : Tables())
      for (int count : {0, 7, t.count}) {
        Bytes a = blocks[i], b = blocks[i];
        MmxExt().smoothBlockWeighted(a.data(), t.rows.data(), count);
        filters::SmoothBlockWeightedBrick(b.data(), t.rows.data(), count);
        r.Same(b, a, What("brick smoothing", i, count));
      }
}

// ---- zoom
template <class Form, class Twin>
void CheckZoom(Form form, Twin twin, int outputs, const char* name, Report& r) {
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The outputs are preset to 7 on both sides, so a part of an output block that one side writes
    // and the other leaves alone shows as a difference.
    std::vector<Bytes> a(size_t(outputs), Bytes(100, 7)), b = a;
    const Bytes& s = blocks[i];
    // The second source is the next block, with the last one wrapping round to block 0. The
    // lambdas for single-block forms ignore it; the pair forms read it as their second input.
    const Bytes& s2 = blocks[(i + 1) % blocks.size()];
    form(s, s2, a);
    twin(s, s2, b);
    for (int k = 0; k < outputs; ++k) r.Same(b[size_t(k)], a[size_t(k)], What(name, i, k));
  }
}

// The number selects a form and its twin. It is the same numbering as in the ZoomForm list and the
// two benchmark switches further down; a form added or moved in one place has to follow in the
// others.
void CheckZoomForms(Report& r, int which) {
  using V = std::vector<Bytes>;
  switch (which) {
    case 0:
      CheckZoom([](const Bytes& s, const Bytes&, V& o) { Mmx().upsampleBlockH2x(s.data(), o[0].data(), o[1].data()); },
                [](const Bytes& s, const Bytes&, V& o) { filters::UpsampleBlockH2x(s.data(), o[0].data(), o[1].data()); },
                2, "horizontal 2x", r);
      break;
    case 1:
      CheckZoom([](const Bytes& s, const Bytes&, V& o) { Mmx().upsampleBlockV2x(s.data(), o[0].data(), o[1].data()); },
                [](const Bytes& s, const Bytes&, V& o) { filters::UpsampleBlockV2x(s.data(), o[0].data(), o[1].data()); },
                2, "vertical 2x", r);
      break;
    case 2:
      CheckZoom(
          [](const Bytes& s, const Bytes&, V& o) {
            Mmx().upsampleBlock2x(s.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
          },
          [](const Bytes& s, const Bytes&, V& o) {
            filters::UpsampleBlock2x(s.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
          },
          4, "2x", r);
      break;
    case 3:
    case 4: {
      const bool edge = which == 4;
      // Both six-tap forms have the same signature, so a pointer picks one of them, while the
      // model takes the choice as a flag. Form and flag both come from edge, which keeps them in
      // step.
      auto form = edge ? MmxExt().upsampleBlock2xSixTapEdge : MmxExt().upsampleBlock2xSixTap;
      CheckZoom([form](const Bytes& s, const Bytes&, V& o) { form(s.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data()); },
                [edge](const Bytes& s, const Bytes&, V& o) {
                  uint8_t* const out[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
                  filters::UpsampleBlock2xSixTapTableModel(s.data(), out, edge);
                },
                4, edge ? "six-tap 2x, edge rows" : "six-tap 2x", r);
      break;
    }
    case 5:
      CheckZoom(
          [](const Bytes& s, const Bytes&, V& o) { MmxExt().upsampleBlockH3Halves(s.data(), o[0].data(), o[1].data()); },
          [](const Bytes& s, const Bytes&, V& o) { filters::UpsampleBlockH3Halves(s.data(), o[0].data(), o[1].data()); },
          2, "horizontal 3/2", r);
      break;
    case 6:
      CheckZoom(
          [](const Bytes& s, const Bytes& t, V& o) {
            MmxExt().upsamplePairH3Halves(s.data(), t.data(), o[0].data(), o[1].data(), o[2].data());
          },
          [](const Bytes& s, const Bytes& t, V& o) {
            filters::UpsamplePairH3Halves(s.data(), t.data(), o[0].data(), o[1].data(), o[2].data());
          },
          3, "horizontal 3/2 pair", r);
      break;
    case 7:
      CheckZoom(
          [](const Bytes& s, const Bytes&, V& o) { Mmx().upsampleBlockV3Halves(s.data(), o[0].data(), o[1].data()); },
          [](const Bytes& s, const Bytes&, V& o) { filters::UpsampleBlockV3Halves(s.data(), o[0].data(), o[1].data()); },
          2, "vertical 3/2", r);
      break;
    default:
      CheckZoom(
          [](const Bytes& s, const Bytes& t, V& o) {
            Mmx().upsamplePairV3Halves(s.data(), t.data(), o[0].data(), o[1].data(), o[2].data());
          },
          [](const Bytes& s, const Bytes& t, V& o) {
            filters::UpsamplePairV3Halves(s.data(), t.data(), o[0].data(), o[1].data(), o[2].data());
          },
          3, "vertical 3/2 pair", r);
      break;
  }
}

// ---- block edges
void CheckBlockEdges(void (*form)(uint8_t*), void (*twin)(uint8_t*), const char* name, Report& r) {
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The forms filter in place, hence the two copies. The comparison covers the border as well,
    // so a form may not alter border bytes that its twin leaves alone.
    Bytes a = blocks[i], b = blocks[i];
    form(a.data());
    twin(b.data());
    r.Same(b, a, What(name, i));
  }
}

// ---- requantiser: the same call sequence on both carry sets
void CheckRequantize(Report& r) {
  const auto& blocks = SharedBlocks();
  // The form gets the level as it is, while the twin gets it through RequantizeLevel, so the form
  // must treat each of these levels as that function does.
  for (int level = -1; level <= 4; ++level) {
    // The form keeps its carries in a global vector that lives on between calls. Resetting it at
    // each level, together with the model's array below, gives both sides the same start.
    filters::ResetRequantizeCarries();
    // These must be the values ResetRequantizeCarries leaves in the global vector; otherwise the
    // two sides would start from different carries.
    uint32_t carries[8] = {0, 1, 1, 0, 1, 1, 1, 0};
    for (size_t i = 0; i + 4 <= blocks.size(); i += 4) {
      Bytes a[4], b[4];
      for (int k = 0; k < 4; ++k) a[k] = b[k] = blocks[i + size_t(k)];
      Mmx().requantizeBlocks(a[0].data(), a[1].data(), a[2].data(), a[3].data(), 0, 0, level);
      // The carries pass from one block to the next, so the order matters: the twin has to take
      // the blocks as 0, 1, 2, 3, just as they are handed to the form in one call.
      for (int k = 0; k < 4; ++k) filters::RequantizeBlockWith(b[k].data(), filters::RequantizeLevel(level), carries);
      for (int k = 0; k < 4; ++k) r.Same(b[k], a[k], What("requantised block", i + size_t(k), level));
      uint8_t modelCarries[8];
      // The model's carries are 32-bit and the form's are bytes, so they are narrowed before
      // comparison. Checking them after each group of four shows a wrong carry even where the
      // pixels still agree.
      for (int c = 0; c < 8; ++c) modelCarries[c] = uint8_t(carries[c]);
      r.Same(Bytes(modelCarries, modelCarries + 8),
             Bytes(filters::RequantizeCarryVector, filters::RequantizeCarryVector + 8), What("carries", i, level));
    }
  }
  // Puts the global carries back, so the check does not leave its last state to whatever
  // requantises next.
  filters::ResetRequantizeCarries();
}

// ---- packer
using PackFn = void (*)(int, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                        const uint8_t*, int, int, int, int);
// Six consecutive blocks make one macroblock, and blocks that do not fill a last group of six are
// left out. The ranges include one that starts behind its end (12 to 10) and some that end past
// 16, so empty and overlong ranges must be handled alike too.
void CheckPacker(PackFn form, Report& r) {
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i + 6 <= blocks.size(); i += 6)
    for (auto [offset, pitch, start, end] : {std::tuple{0, 32, 0, 16}, std::tuple{0, 64, 0, 16}, std::tuple{8, 72, 0, 16},
                                             std::tuple{20, 40, 9, 16}, std::tuple{0, 50, 3, 20}, std::tuple{4, 36, 0, 7},
                                             std::tuple{0, 48, 12, 10}, std::tuple{16, 34, 0, 30}})
      for (int whole : {0, 1}) {
        // A whole macroblock row takes 16 pixels of 2 bytes. Offset 20 with pitch 40 would need 52
        // bytes, so it runs in the clipped mode only; offset 4 with pitch 36 just fits and runs in
        // both.
        if (whole && offset + 32 > pitch) continue;
        // The fill of 0xAA stays in the gaps between offset, row end and pitch, so a store outside
        // the requested area is compared as well.
        Bytes a(size_t(pitch) * 16, 0xAA), b = a;
        const uint8_t* m[6];
        for (int k = 0; k < 6; ++k) m[k] = blocks[i + size_t(k)].data();
        form(whole, a.data(), m[0], m[1], m[2], m[3], m[4], m[5], offset, pitch, start, end);
        filters::PackMacroblockYUY2(whole, b.data(), m[0], m[1], m[2], m[3], m[4], m[5], offset, pitch, start, end);
        // Offset and pitch are folded into one number for the label: offset 8 with pitch 72 reads
        // as 8072.
        r.Same(b, a, What(whole ? "whole macroblock" : "clipped macroblock", i, 1000 * offset + pitch));
      }
  // The row writers against groups of four bytes.
  const Bytes& l = blocks[3];
  for (auto writer : {Mmx().packRowPairYUY2, MmxExt().packRowPairYUY2}) {
    Bytes a(32, 0xAA), b(32, 0xAA);
    // Two luma rows, at 11 and 21, share one row of each chroma block, at 31 and 41. Each output
    // row is 16 bytes, which the twin writes as four groups of four bytes, that is eight pixels.
    writer(a.data(), a.data() + 16, l.data() + 11, l.data() + 21, l.data() + 31, l.data() + 41);
    filters::PackGroupsYUY2(b.data(), l.data() + 11, l.data() + 31, l.data() + 41, 4);
    filters::PackGroupsYUY2(b.data() + 16, l.data() + 21, l.data() + 31, l.data() + 41, 4);
    r.Same(b, a, "row pair writer");
  }
  Bytes a(96, 0xAA), b(96, 0xAA);
  MmxExt().packRowPairWideYUY2(a.data(), l.data() + 11, l.data() + 51, l.data() + 31, l.data() + 41, 48);
  for (int k = 0; k < 2; ++k) {
    // The wide writer joins two luma blocks into rows of 32 bytes, 48 apart. The right half
    // continues in the same chroma rows four samples on, at 35 and 45. The last 16 bytes of each
    // 48 keep the fill, so a store past the row is noticed.
    filters::PackGroupsYUY2(b.data() + 48 * k, l.data() + 11 + 10 * k, l.data() + 31, l.data() + 41, 4);
    filters::PackGroupsYUY2(b.data() + 48 * k + 16, l.data() + 51 + 10 * k, l.data() + 35, l.data() + 45, 4);
  }
  r.Same(b, a, "wide row pair writer");
}

// Every macroblock of a 1920x1088 YUY2 picture from one block.
void PackPicture(PackFn pack, const uint8_t* block) {
  // The pitch is 3840 bytes, so the picture takes 4177920 bytes and is packed in 68 rows of 120
  // macroblocks. The buffer is static, which keeps its allocation out of all but the first timed
  // run.
  constexpr int kWidth = 1920, kHeight = 1088, kPitch = 2 * kWidth;
  static Bytes picture(size_t(kPitch) * kHeight);
  for (int my = 0; my < kHeight / 16; ++my)
    for (int mx = 0; mx < kWidth / 16; ++mx)
      pack(1, picture.data() + size_t(16 * my) * kPitch, block, block, block, block, block, block, 32 * mx, kPitch,
           0, 16);
  Keep(picture.data());
}

// ---- denoiser
struct DenoiseBuffers {
  // The pool is laid out inside this arena, so the arena has to outlive it. The destructor's body
  // runs before the members go, which means the denoise buffers are released while the context and
  // its memory still exist.
  std::unique_ptr<uint8_t[]> arena{new uint8_t[size_t(8) << 20]};
  CodecContext context{};
  DenoiseBuffers() {
    context.pool = CodecPoolInit(arena.get(), size_t(8) << 20);
    // The tables are built for 120 by 160, the larger of the plane sizes used here; the calls
    // below also pass the height before the width.
    filters::BuildPerceptualTables(&context, 120, 160);
  }
  ~DenoiseBuffers() { filters::FreeDenoiseBuffers(&context); }
};

void CheckDenoise(bool (*form)(const uint8_t*, uint8_t*, int, int, int, int), Report& r) {
  // Not passed to any call below, but it has to be alive around them: its constructor sets up the
  // pool and the tables and its destructor frees the buffers.
  DenoiseBuffers buffers;
  uint32_t seed = 90;
  for (Content c : kContents)
    for (auto [w, h] : {std::pair{14, 13}, std::pair{36, 25}, std::pair{160, 120}, std::pair{50, 19}})
      for (int strength : {0, 7, 454}) {
        Bytes src(size_t(w) * h);
        FillPlane(src.data(), src.size(), w, c, ++seed);
        Bytes a(src.size(), 7), b = a;
        // The last argument is the lowest bit of the seed. The seed steps once per case, so it
        // alternates between 1 and 0, and form and twin get the same value.
        const bool ra = form(src.data(), a.data(), h, w, strength, seed & 1);
        const bool rb = filters::DenoisePlaneDct(src.data(), b.data(), h, w, strength, seed & 1);
        // The return values are compared first, and the planes in either case. If both sides
        // refuse a plane, both outputs must still hold the fill of 7.
        if (ra != rb) r.Fail("denoiser result differs");
        r.Same(b, a, std::string("denoised ") + ContentName(c) + " plane " + std::to_string(w) + "x" +
                         std::to_string(h) + ", strength " + std::to_string(strength));
      }
}

void CheckDenoiseSteps(void (*coefficients)(int16_t*, const int16_t*, int),
                       void (*normalise)(const int16_t*, uint8_t*, int, int, int), Report& r) {
  DenoiseBuffers buffers;
  const auto& blocks = SharedBlocks();
  for (size_t i = 0; i < blocks.size(); ++i)
    for (int t : {0, 150, 420, 899}) {
      // Both arrays are 16-byte aligned, so the check makes no demand on a form for unaligned
      // coefficients.
      alignas(16) int16_t a[64], b[64];
      // Takes 64 consecutive bytes, 18 to 81, not the 8x8 block. That is enough here, as the step
      // needs varied values and not a picture; the offset keeps the last read inside the 100
      // bytes.
      for (int k = 0; k < 64; ++k) a[k] = b[k] = blocks[i][size_t(k + 18)];
      coefficients(a, filters::DenoiseOffsets(int(i & 1)), t);
      filters::DenoiseCoefficients(b, filters::DenoiseOffsets(int(i & 1)), t);
      r.Same(AsBytes(b, 64), AsBytes(a, 64), What("coefficient step", i, t));
    }
  Rng rng(5);
  // The widths go from less than one 8-byte register to a long row, and most are not multiples of
  // 8, so the remainder handling is reached as well as the main loop.
  for (int width : {2, 9, 17, 64, 703}) {
    std::vector<int16_t> acc(static_cast<size_t>(width));
    // The sums run from negative to large, so that results below the byte range, and with the
    // bigger scales above it, have to be clamped alike.
    for (auto& v : acc) v = int16_t(rng.Range(-2000, 16000));
    // In the first three pairs the scale is 32768 divided by the bias, rounded down: 32768 / 9
    // gives 3640. The last pair breaks that pattern on purpose of range: 40000 does not fit a
    // signed 16-bit lane.
    for (auto [scale, bias] : {std::pair{3640, 9}, std::pair{1213, 27}, std::pair{606, 54}, std::pair{40000, 1}}) {
      Bytes a(size_t(width), 7), b = a;
      normalise(acc.data(), a.data(), width, scale, bias);
      filters::NormaliseDenoiseRow(acc.data(), b.data(), width, scale, bias);
      r.Same(b, a, "normalised row of " + std::to_string(width) + ", scale " + std::to_string(scale));
    }
  }
}

// ---- the codec's form of PlaneRoutineTable slot 3
void CheckFieldInverse(Report& r) {
  uint32_t seed = 53;
  for (Content c : kContents)
    for (int width : {1, 7, 8, 16, 21, 64})
      for (int rows : {2, 8, 9})
        for (int pitch : {width, width + 5}) {
          Bytes src(size_t(width) * rows);
          FillPlane(src.data(), src.size(), width, c, ++seed);
          // The output takes one width and one pitch for each pair of rows. Width 8, pitch 13 and
          // 9 rows give 4 * 8 + 4 * 13 = 84 bytes; the odd ninth row adds nothing. The buffer is
          // exactly that long.
          const size_t n = size_t(width) * size_t(rows / 2) + size_t(pitch) * size_t(rows / 2);
          // The fill of 1 stays in the gap between width and pitch, so a form that stores whole
          // registers past the end of a row differs from the twin.
          Bytes a(n, 1), b = a;
          FieldSumDifferenceInverseMmx(src.data(), a.data(), width, pitch, rows);
          filters::FieldSumDifferenceInverse(src.data(), b.data(), width, pitch, rows);
          r.Same(b, a, std::string("field inverse, ") + ContentName(c) + ", width " + std::to_string(width) +
                           ", rows " + std::to_string(rows) + ", pitch " + std::to_string(pitch));
        }
}

// One call of a form on a typical block (benchmarks).
template <class F>
std::function<void()> OnBlock(F f) {
  return [f] {
    // The statics belong to the closure type. Forms registered from the same lambda in a loop
    // therefore share b and o, and their contents last from call to call, so a body that filters
    // in place must refresh o[0] itself.
    static Bytes b = SharedBlocks()[40];
    static Bytes o[4] = {Bytes(100), Bytes(100), Bytes(100), Bytes(100)};
    f(b, o);
    Keep(o[0].data());
  };
}
#endif  // QV_X86_KERNELS

}  // namespace

// Registers each form with its address, its check and two timed bodies, one for the form and one
// for the plain twin. The filters are installed first and on any platform; the entries themselves
// exist only where the x86 kernels are built.
void RegisterAuxFilterForms() {
  filters::InstallAuxFilters();
#ifdef QV_X86_KERNELS
  using O = Bytes[4];
  // Fills in the fields that are the same for the forms called directly. They have no slot in a
  // kernel table, hence the -1; the field inverse at the end does have one and is added without
  // this helper.
  auto add = [](std::string name, const void* address, std::function<void(Report&)> check,
                std::function<void()> runForm, std::function<void()> runTwin) {
    Add({std::move(name), "", -1, address, std::move(check), std::move(runForm), std::move(runTwin)});
  };
  // Being static, the table can be used by the lambdas below without a capture, and it is still
  // there when they run after this function has returned.
  static const Table table(75);
  add("MMX_QuadrantStatistics", reinterpret_cast<const void*>(Mmx().quadrantStatistics), &CheckQuadrantStatistics,
      OnBlock([](Bytes& b, O&) {
        int32_t a[2], s[2];
        Mmx().quadrantStatistics(b.data() + 11, a, s);
      }),
      OnBlock([](Bytes& b, O&) {
        int s, q;
        // Two calls, at 11 and 15, because one call of the form handles both quadrants.
        filters::QuadrantSums(b.data(), 11, &s, &q);
        filters::QuadrantSums(b.data(), 15, &s, &q);
      }));
  // CheckQuadrantFilters covers three forms and is registered under each of their names, so one
  // faulty form fails all three entries. The label of the mismatch tells which of them it was. The
  // mask and deringing checks below are shared in the same way.
  add("MMX_FilterQuadrantFixed", reinterpret_cast<const void*>(Mmx().filterQuadrantFixed), &CheckQuadrantFilters,
      OnBlock([](Bytes& b, O& o) { Mmx().filterQuadrantFixed(b.data() + 11, o[0].data() + 11, o[1].data() + 11, 100, 600); }),
      OnBlock([](Bytes& b, O& o) { filters::FilterQuadrantFixed(b.data() + 11, o[0].data() + 11, o[1].data() + 11, 100, 600); }));
  add("MMX_FilterQuadrantWeighted", reinterpret_cast<const void*>(Mmx().filterQuadrantWeighted), &CheckQuadrantFilters,
      OnBlock([](Bytes& b, O& o) { Mmx().filterQuadrantWeighted(b.data() + 11, o[0].data() + 11, o[1].data() + 11, &table.rows[9]); }),
      OnBlock([](Bytes& b, O& o) { filters::FilterQuadrantWeighted(b.data() + 11, o[0].data() + 11, o[1].data() + 11, table.rows[9]); }));
  add("MMX_BrickActivity", reinterpret_cast<const void*>(Mmx().brickActivity), &CheckBrickActivity,
      OnBlock([](Bytes& b, O&) {
        static int16_t wide[100];
        int32_t a[4];
        Mmx().brickActivity(b.data(), wide, a);
      }),
      OnBlock([](Bytes& b, O&) {
        int a[4];
        filters::BrickActivities(b.data(), a);
      }));
  add("MMXEXT_SmoothQuadrantWide", reinterpret_cast<const void*>(MmxExt().smoothQuadrantWide), &CheckQuadrantFilters,
      OnBlock([](Bytes&, O& o) {
        static int16_t wide[100] = {};
        MmxExt().smoothQuadrantWide(wide + 11, o[0].data() + 11, &table.rows[9]);
      }),
      OnBlock([](Bytes& b, O& o) { filters::FilterQuadrantWeighted(b.data() + 11, o[0].data() + 11, nullptr, table.rows[9]); }));
  add("MMXEXT_BuildGradientMask", reinterpret_cast<const void*>(MmxExt().buildGradientMask), &CheckMasks,
      OnBlock([](Bytes& b, O& o) { MmxExt().buildGradientMask(b.data(), o[0].data(), 12); }),
      OnBlock([](Bytes& b, O& o) { filters::BuildGradientMask(b.data(), o[0].data(), 12); }));
  add("MMXEXT_BuildLevelMask", reinterpret_cast<const void*>(MmxExt().buildLevelMask), &CheckMasks,
      OnBlock([](Bytes& b, O& o) { MmxExt().buildLevelMask(b.data(), o[0].data()); }),
      OnBlock([](Bytes& b, O& o) { filters::BuildLevelMask(b.data(), o[0].data(), 0xFF); }));
  add("MMXEXT_DeringBlockWeighted", reinterpret_cast<const void*>(MmxExt().deringBlockWeighted), &CheckDeringFilters,
      OnBlock([](Bytes& b, O& o) {
        // The filter works in place. Without a fresh copy each run would filter the output of the
        // run before and soon time an already smooth block; the twin copies too, so the cost is
        // equal on both sides.
        o[0] = b;
        MmxExt().deringBlockWeighted(o[0].data(), table.rows.data(), table.count, 0);
      }),
      OnBlock([](Bytes& b, O& o) {
        o[0] = b;
        filters::DeringBlockWeightedWithRules(o[0].data(), table.rows.data(), table.count, 0, filters::kMmxExtDeringRules);
      }));
  add("MMXEXT_DeringBlock", reinterpret_cast<const void*>(MmxExt().deringBlock), &CheckDeringFilters,
      OnBlock([](Bytes& b, O& o) {
        o[0] = b;
        MmxExt().deringBlock(o[0].data(), 0, 0);
      }),
      OnBlock([](Bytes& b, O& o) {
        o[0] = b;
        filters::DeringBlockWithRules(o[0].data(), 0, 0, filters::kMmxExtDeringRules);
      }));
  add("MMXEXT_SmoothBlockWeighted", reinterpret_cast<const void*>(MmxExt().smoothBlockWeighted), &CheckDeringFilters,
      OnBlock([](Bytes& b, O& o) {
        o[0] = b;
        MmxExt().smoothBlockWeighted(o[0].data(), table.rows.data(), table.count);
      }),
      OnBlock([](Bytes& b, O& o) {
        o[0] = b;
        filters::SmoothBlockWeightedBrick(o[0].data(), table.rows.data(), table.count);
      }));

  // Ties a name and an address to the number that CheckZoomForms and the two switches below use to
  // pick the call.
  struct ZoomForm {
    const char* name;
    const void* address;
    int which;
  };
  for (const ZoomForm& z : {ZoomForm{"MMX_UpsampleBlockH2x", reinterpret_cast<const void*>(Mmx().upsampleBlockH2x), 0},
                            ZoomForm{"MMX_UpsampleBlockV2x", reinterpret_cast<const void*>(Mmx().upsampleBlockV2x), 1},
                            ZoomForm{"MMX_UpsampleBlock2x", reinterpret_cast<const void*>(Mmx().upsampleBlock2x), 2},
                            ZoomForm{"MMXEXT_UpsampleBlock2xSixTap", reinterpret_cast<const void*>(MmxExt().upsampleBlock2xSixTap), 3},
                            ZoomForm{"MMXEXT_UpsampleBlock2xSixTapEdge",
                                     reinterpret_cast<const void*>(MmxExt().upsampleBlock2xSixTapEdge), 4},
                            ZoomForm{"MMXEXT_UpsampleBlockH3Halves", reinterpret_cast<const void*>(MmxExt().upsampleBlockH3Halves), 5},
                            ZoomForm{"MMXEXT_UpsamplePairH3Halves", reinterpret_cast<const void*>(MmxExt().upsamplePairH3Halves), 6},
                            ZoomForm{"MMX_UpsampleBlockV3Halves", reinterpret_cast<const void*>(Mmx().upsampleBlockV3Halves), 7},
                            ZoomForm{"MMX_UpsamplePairV3Halves", reinterpret_cast<const void*>(Mmx().upsamplePairV3Halves), 8}}) {
    // The list is gone once the loop ends, but the closures stay registered, so they capture a
    // copy of the number and not the loop's reference.
    const int which = z.which;
    add(z.name, z.address, [which](Report& r) { CheckZoomForms(r, which); },
        OnBlock([which](Bytes& b, O& o) {
          switch (which) {
            case 0: Mmx().upsampleBlockH2x(b.data(), o[0].data(), o[1].data()); break;
            case 1: Mmx().upsampleBlockV2x(b.data(), o[0].data(), o[1].data()); break;
            case 2: Mmx().upsampleBlock2x(b.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data()); break;
            case 3: MmxExt().upsampleBlock2xSixTap(b.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data()); break;
            case 4: MmxExt().upsampleBlock2xSixTapEdge(b.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data()); break;
            case 5: MmxExt().upsampleBlockH3Halves(b.data(), o[0].data(), o[1].data()); break;
            case 6: MmxExt().upsamplePairH3Halves(b.data(), b.data(), o[0].data(), o[1].data(), o[2].data()); break;
            case 7: Mmx().upsampleBlockV3Halves(b.data(), o[0].data(), o[1].data()); break;
            default: Mmx().upsamplePairV3Halves(b.data(), b.data(), o[0].data(), o[1].data(), o[2].data()); break;
          }
        }),
        OnBlock([which](Bytes& b, O& o) {
          uint8_t* const out[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
          switch (which) {
            case 0: filters::UpsampleBlockH2x(b.data(), out[0], out[1]); break;
            case 1: filters::UpsampleBlockV2x(b.data(), out[0], out[1]); break;
            case 2: filters::UpsampleBlock2x(b.data(), out[0], out[1], out[2], out[3]); break;
            case 3: filters::UpsampleBlock2xSixTapTableModel(b.data(), out, false); break;
            case 4: filters::UpsampleBlock2xSixTapTableModel(b.data(), out, true); break;
            case 5: filters::UpsampleBlockH3Halves(b.data(), out[0], out[1]); break;
            case 6: filters::UpsamplePairH3Halves(b.data(), b.data(), out[0], out[1], out[2]); break;
            case 7: filters::UpsampleBlockV3Halves(b.data(), out[0], out[1]); break;
            default: filters::UpsamplePairV3Halves(b.data(), b.data(), out[0], out[1], out[2]); break;
          }
        }));
  }

  // Form and twin are plain function pointers. The capture-free lambdas in the list convert to
  // that type, which is how the flag of CorrectBlockEdgesLinear gets bound: true for the full edge
  // form, false for the vertical one.
  struct EdgeForm {
    const char* name;
    void (*form)(uint8_t*);
    void (*twin)(uint8_t*);
  };
  for (const EdgeForm& e :
       {EdgeForm{"MMX_SmoothBlockEdges", Mmx().smoothBlockEdges, &filters::SmoothBlockEdges},
        EdgeForm{"MMX_SmoothBlockEdgesVertical", Mmx().smoothBlockEdgesVertical, &filters::SmoothBlockEdgesTopBottom},
        EdgeForm{"MMX_CorrectBlockEdges", Mmx().correctBlockEdges,
                 [](uint8_t* b) { filters::CorrectBlockEdgesLinear(b, true); }},
        EdgeForm{"MMX_CorrectBlockEdgesVertical", Mmx().correctBlockEdgesVertical,
                 [](uint8_t* b) { filters::CorrectBlockEdgesLinear(b, false); }}}) {
    const EdgeForm f = e;
    add(f.name, reinterpret_cast<const void*>(f.form), [f](Report& r) { CheckBlockEdges(f.form, f.twin, f.name, r); },
        OnBlock([f](Bytes& b, O& o) {
          o[0] = b;
          f.form(o[0].data());
        }),
        OnBlock([f](Bytes& b, O& o) {
          o[0] = b;
          f.twin(o[0].data());
        }));
  }

  for (auto [name, address] : {std::pair{"MMX_RequantizeBlock", reinterpret_cast<const void*>(Mmx().requantizeBlock)},
                                std::pair{"MMX_RequantizeBlocks", reinterpret_cast<const void*>(Mmx().requantizeBlocks)}})
    add(name, address, &CheckRequantize,
        OnBlock([](Bytes&, O& o) { Mmx().requantizeBlock(o[0].data(), 2); }),
        OnBlock([](Bytes&, O& o) {
          // Static, so the twin carries its state from one timed call to the next as the form does
          // in its global vector.
          static uint32_t carries[8] = {};
          filters::RequantizeBlockWith(o[0].data(), 2, carries);
        }));

  for (auto [name, form] : {std::pair{"MMX_PackMacroblockYUY2", Mmx().packMacroblockYUY2},
                            std::pair{"MMXEXT_PackMacroblockYUY2", MmxExt().packMacroblockYUY2}}) {
    // A structured binding cannot be captured by a lambda in C++17, so the pointer goes into an
    // ordinary variable first. The denoiser loop below does the same.
    const PackFn f = form;
    // Timed on a whole 1920x1088 picture (4 MB of YUY2, larger than the
    // caches the non-temporal stores bypass).
    add(name, reinterpret_cast<const void*>(f), [f](Report& r) { CheckPacker(f, r); },
        OnBlock([f](Bytes& b, O&) { PackPicture(f, b.data()); }),
        OnBlock([](Bytes& b, O&) { PackPicture(&filters::PackMacroblockYUY2, b.data()); }));
  }
  // The row writers are checked with the packers that use them.
  const auto rowPairTwin = OnBlock([](Bytes& b, O& o) {
    filters::PackGroupsYUY2(o[0].data(), b.data() + 11, b.data() + 31, b.data() + 41, 4);
    filters::PackGroupsYUY2(o[0].data() + 16, b.data() + 21, b.data() + 31, b.data() + 41, 4);
  });
  // CheckPacker runs the row writers of both sets at its end, whichever packer it is given, so
  // these entries cover the writer itself as well as the packer of the same set.
  add("MMX_PackRowPairYUY2", reinterpret_cast<const void*>(Mmx().packRowPairYUY2),
      [](Report& r) { CheckPacker(Mmx().packMacroblockYUY2, r); },
      OnBlock([](Bytes& b, O& o) {
        Mmx().packRowPairYUY2(o[0].data(), o[0].data() + 16, b.data() + 11, b.data() + 21, b.data() + 31, b.data() + 41);
      }),
      rowPairTwin);
  add("MMXEXT_PackRowPairYUY2", reinterpret_cast<const void*>(MmxExt().packRowPairYUY2),
      [](Report& r) { CheckPacker(MmxExt().packMacroblockYUY2, r); },
      OnBlock([](Bytes& b, O& o) {
        MmxExt().packRowPairYUY2(o[0].data(), o[0].data() + 16, b.data() + 11, b.data() + 21, b.data() + 31,
                                 b.data() + 41);
      }),
      rowPairTwin);
  add("MMXEXT_PackRowPairWideYUY2", reinterpret_cast<const void*>(MmxExt().packRowPairWideYUY2),
      [](Report& r) { CheckPacker(MmxExt().packMacroblockYUY2, r); },
      OnBlock([](Bytes& b, O& o) {
        static Bytes out(96);
        MmxExt().packRowPairWideYUY2(out.data(), b.data() + 11, b.data() + 51, b.data() + 31, b.data() + 41, 48);
        (void)o;
      }),
      rowPairTwin);

  for (auto [name, form] : {std::pair{"DenoisePlaneDctMmx", Mmx().denoisePlaneDct},
                            std::pair{"DenoisePlaneDctMmxExt", MmxExt().denoisePlaneDct}}) {
    const auto f = form;
    add(name, reinterpret_cast<const void*>(f), [f](Report& r) { CheckDenoise(f, r); },
        [f] {
          // Set up on the first timed call and kept, so later runs measure the filter alone. Both
          // denoiser entries come from this one lambda and share these statics.
          static DenoiseBuffers buffers;
          static Bytes src(size_t(160) * 120, 90), dst(src.size());
          f(src.data(), dst.data(), 120, 160, 20, 0);
        },
        [] {
          static DenoiseBuffers buffers;
          static Bytes src(size_t(160) * 120, 90), dst(src.size());
          filters::DenoisePlaneDct(src.data(), dst.data(), 120, 160, 20, 0);
        });
  }
  // The check needs both steps of a set, so each entry carries both pointers. The flag decides
  // which of the two is timed, and the address says which one the entry stands for.
  struct DenoiseStep {
    const char* name;
    const void* address;
    void (*coefficients)(int16_t*, const int16_t*, int);
    void (*normalise)(const int16_t*, uint8_t*, int, int, int);
    bool rowForm;
  };
  for (const DenoiseStep& d :
       {DenoiseStep{"DenoiseCoefficientsMmx", reinterpret_cast<const void*>(Mmx().denoiseCoefficients),
                    Mmx().denoiseCoefficients, Mmx().normaliseDenoiseRow, false},
        DenoiseStep{"DenoiseCoefficientsMmxExt", reinterpret_cast<const void*>(MmxExt().denoiseCoefficients),
                    MmxExt().denoiseCoefficients, MmxExt().normaliseDenoiseRow, false},
        DenoiseStep{"NormaliseDenoiseRowMmx", reinterpret_cast<const void*>(Mmx().normaliseDenoiseRow),
                    Mmx().denoiseCoefficients, Mmx().normaliseDenoiseRow, true},
        DenoiseStep{"NormaliseDenoiseRowMmxExt", reinterpret_cast<const void*>(MmxExt().normaliseDenoiseRow),
                    MmxExt().denoiseCoefficients, MmxExt().normaliseDenoiseRow, true}}) {
    const DenoiseStep s = d;
    static std::vector<int16_t> acc(720, 1500);
    static Bytes row(720);
    // The two branches are lambdas of different types, and a conditional expression needs a common
    // one, so each is wrapped in std::function.
    add(s.name, s.address, [s](Report& r) { CheckDenoiseSteps(s.coefficients, s.normalise, r); },
        s.rowForm ? std::function<void()>([s] { s.normalise(acc.data(), row.data(), 720, 3640, 9); })
                  : std::function<void()>([s] {
                      static DenoiseBuffers buffers;
                      // The step rewrites this block in place and the block is static, so each
                      // timed call starts from what the last one left. The twin's block starts
                      // from the same values.
                      alignas(16) static int16_t block[64] = {3, 90, 7, 200};
                      s.coefficients(block, filters::DenoiseOffsets(0), 300);
                    }),
        s.rowForm ? std::function<void()>([] { filters::NormaliseDenoiseRow(acc.data(), row.data(), 720, 3640, 9); })
                  : std::function<void()>([] {
                      static DenoiseBuffers buffers;
                      alignas(16) static int16_t block[64] = {3, 90, 7, 200};
                      filters::DenoiseCoefficients(block, filters::DenoiseOffsets(0), 300);
                    }));
  }

  // This form does sit in a table: the index is the first auxiliary entry of AuxKernelTable plus
  // the routine's own slot number.
  Add({"FieldSumDifferenceInverseMmx", "AuxKernelTable", kPlaneRoutineFirstAuxEntry + kPlaneFieldSumDifferenceInverse,
       reinterpret_cast<const void*>(&FieldSumDifferenceInverseMmx), &CheckFieldInverse,
       [] {
         // With 16 rows and a pitch equal to the width of 64, the output needs 8 * 64 + 8 * 64 =
         // 1024 bytes, exactly the size of the source.
         static Bytes s(size_t(16) * 64), d(s.size());
         FieldSumDifferenceInverseMmx(s.data(), d.data(), 64, 64, 16);
       },
       [] {
         static Bytes s(size_t(16) * 64), d(s.size());
         filters::FieldSumDifferenceInverse(s.data(), d.data(), 64, 64, 16);
       }});
#endif
}

}  // namespace checkasm
