// Drives every auxiliary filter with sizes, strengths and parameters taken
// from the input, on planes and blocks in buffers of exactly their size (the
// rest of the input fills them). Where a processor-specific form computes
// the plain arithmetic, it runs on a copy and must give the same bytes.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec_pool.h"
#include "foundation/cpu_info.h"
#include "codec/kernel_dispatch.h"
#include "filters/block_edges.h"
#include "filters/denoise_dct.h"
#include "filters/dering.h"
#include "filters/filter_forms.h"
#include "filters/install.h"
#include "filters/local_stats.h"
#include "filters/noise_filter.h"
#include "filters/packer.h"
#include "filters/requantize.h"
#include "filters/resampling.h"
#include "filters/ring_smoothing.h"
#include "filters/transform_smoothers.h"
#include "filters/zoom.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The input, read front to back; past its end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Uses two bytes, low byte first, and includes both ends: bytes 0x2C 0x01 make 300, so Range(1,
  // 300) gives 1 + 300 % 300 = 1. hi must not be below lo, or the modulus could become 0.
  // Exhausted input gives lo.
  int Range(int lo, int hi) {
    const uint32_t v = uint32_t(Byte()) | uint32_t(Byte()) << 8;
    return lo + int(v % uint32_t(hi - lo + 1));
  }
  int Int() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(Byte()) << (8 * k);
    return int(v);
  }
  // A parameter: usually small, sometimes anything.
  int Parameter(int lo, int hi) { return (Byte() & 7) == 0 ? Int() : Range(lo, hi); }
  // n bytes from the rest of the input, repeated as needed.
  Bytes Fill(size_t n) {
    // Filling does not move at_, so later reads see these bytes again and two fills of one size in
    // a row are equal. With three bytes left, five are filled from positions 0, 1, 2, 0, 1; with
    // none left, the pattern 0, 37, 74 and so on keeps the block from being flat.
    Bytes b(n);
    const size_t left = size_ - at_;
    for (size_t i = 0; i < n; ++i) b[i] = left ? data_[at_ + i % left] : uint8_t(i * 37);
    return b;
  }

 private:
  const uint8_t* data_;
  // at_ moves only in Byte and stops at size_, so size_ - at_ in Fill cannot wrap.
  size_t size_, at_ = 0;
};

void Same(const Bytes& plain, const Bytes& form) {
  if (plain != form) std::abort();
}

// Set up once per process and kept to its end. The entry point calls it before any group, since
// six of the eight groups do not call it themselves.
CodecContext* Owner() {
  static CodecContext* owner = [] {
    SetCodecPoolMessageSink([](const char*, const char*) {});
    const size_t size = size_t(64) << 20;
    void* arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    auto* c = new CodecContext{};
    c->pool = CodecPoolInitZeroed(arena, size);
    filters::InstallAuxFilters();
    InitKernelDispatch(kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2);
    filters::BuildPerceptualTables(c, 200, 256);
    return c;
  }();
  return owner;
}

const filters::MmxFilterForms* Mmx() { return filters::MmxFilterFormsFor(~0u); }
const filters::MmxExtFilterForms* MmxExt() { return filters::MmxExtFilterFormsFor(~0u); }

// The strength has steps of 0.01 from 0 to 300, so a draw of 12345 gives 123.45. The table is
// allocated at its full row count, while callers use from 0 to count rows.
std::vector<SmoothingWeights> Table(Input& in, int* count) {
  std::vector<SmoothingWeights> t(filters::kNoiseTableRows);
  *count = filters::BuildNoiseFilterTable(in.Range(0, 30000) / 100.0, t.data());
  return t;
}

void BorderedBlocks(Input& in) {
  Bytes block = in.Fill(100);
  int count;
  const auto table = Table(in, &count);
  const int use = in.Range(0, count);
  const int selector = in.Byte() & 1;
  // Parameter treats its bounds as usual, not certain: when the low three bits of its first byte
  // are 0 it returns any 32-bit value, and on exhausted input 0. The filters can thus get values
  // outside -1000 to 3000 here.
  const int bias = in.Parameter(-1000, 3000);
  Bytes a = block, b = block;
  filters::DeringBlockWeighted(a.data(), table.data(), use, selector);
  filters::DeringBlock(a.data(), bias, selector);
  filters::SmoothBlockWeighted(a.data(), table.data(), use, in.Int());
  Bytes mask(100);
  filters::BuildGradientMask(block.data(), mask.data(), in.Int());
  filters::BuildLevelMask(block.data(), mask.data());
  if (MmxExt()) {
    // Both copies start again from the input block. Each comparison passes only if a and b are
    // equal, so the next pair of calls starts from equal blocks. The plain dering calls are given
    // kMmxExtDeringRules, so it is not the default filters above that must match.
    a = block, b = block;
    MmxExt()->deringBlockWeighted(a.data(), table.data(), use, selector);
    filters::DeringBlockWeightedWithRules(b.data(), table.data(), use, selector, filters::kMmxExtDeringRules);
    Same(b, a);
    MmxExt()->deringBlock(a.data(), bias, selector);
    filters::DeringBlockWithRules(b.data(), bias, selector, filters::kMmxExtDeringRules);
    Same(b, a);
    MmxExt()->smoothBlockWeighted(a.data(), table.data(), use);
    filters::SmoothBlockWeightedBrick(b.data(), table.data(), use);
    Same(b, a);
  }
  // Edges, the same block as the plain and the MMX forms see it.
  a = block, b = block;
  filters::SmoothBlockEdges(b.data());
  filters::CorrectBlockEdges(b.data());
  if (Mmx()) {
    // Only the smoothing differs between the copies: a goes through the MMX smoothing and b
    // through the plain one, and both then get the same plain correction.
    Mmx()->smoothBlockEdges(a.data());
    filters::CorrectBlockEdges(a.data());
    Same(b, a);
    // The MMX correction is held to CorrectBlockEdgesLinear, not to the CorrectBlockEdges used
    // above, so it gets fresh copies of the block.
    Bytes c = block, d = block;
    Mmx()->correctBlockEdges(c.data());
    filters::CorrectBlockEdgesLinear(d.data(), true);
    Same(d, c);
  }
  // Local statistics.
  const int noise = in.Parameter(1, 400);
  Bytes dst(100, 0), dstForm(100, 0);
  filters::LeeFilterBordered(block.data(), dst.data(), noise);
  filters::LeeFilterBorderedBiased(block.data(), dst.data(), noise);
  filters::SmoothBordered(block.data(), dst.data());
  a = block;
  filters::ClampedSmoothBordered(a.data(), in.Parameter(0, 255));
  filters::SmoothBlockBorderPixels(a.data());
  int16_t wide[64];
  // One input byte per value decides whether the high byte is filled too, so wide can hold large
  // and negative values besides 0 to 255: low 0x34 with high 0x90 becomes -28620. The offset 36 is
  // the largest that fits, as 63 + 36 = 99 is the last byte.
  for (int k = 0; k < 64; ++k) wide[k] = int16_t(block[size_t(k)] | (in.Byte() & 1 ? block[size_t(k + 36)] << 8 : 0));
  uint8_t map[64];
  filters::MarkBlockEdges(wide, map, in.Int());
  filters::FilterBlockQuadrants(wide, table.data(), use);
}

void Zoom(Input& in) {
  const Bytes src = in.Fill(100), second = in.Fill(100);
  // Both sets start with the same filler, so bytes that neither form writes compare equal, and a
  // byte that only one form writes shows unless it is 7.
  Bytes o[4] = {Bytes(100, 7), Bytes(100, 7), Bytes(100, 7), Bytes(100, 7)};
  Bytes p[4] = {Bytes(100, 7), Bytes(100, 7), Bytes(100, 7), Bytes(100, 7)};
  filters::UpsampleBlockH2x(src.data(), o[0].data(), o[1].data());
  filters::UpsampleBlockV2x(src.data(), o[2].data(), o[3].data());
  if (Mmx()) {
    Mmx()->upsampleBlockH2x(src.data(), p[0].data(), p[1].data());
    Mmx()->upsampleBlockV2x(src.data(), p[2].data(), p[3].data());
    for (int k = 0; k < 4; ++k) Same(o[k], p[k]);
  }
  filters::UpsampleBlock2x(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  if (Mmx()) {
    Mmx()->upsampleBlock2x(src.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data());
    for (int k = 0; k < 4; ++k) Same(o[k], p[k]);
  }
  filters::UpsampleBlock2xEdgeStrong(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  filters::UpsampleBlock2xEdgeMild(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  filters::UpsampleBlock2xSixTap(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  filters::UpsampleBlock2xSixTapEdge(src.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data());
  if (MmxExt()) {
    // o and p now hold results of different earlier filters, so a byte that either form leaves
    // unwritten would also show as a difference, unless the old values happen to agree.
    uint8_t* const out[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
    filters::UpsampleBlock2xSixTapTableModel(src.data(), out, true);
    MmxExt()->upsampleBlock2xSixTapEdge(src.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data());
    for (int k = 0; k < 4; ++k) Same(o[k], p[k]);
  }
  filters::UpsamplePairH3Halves(src.data(), second.data(), o[0].data(), o[1].data(), o[2].data());
  filters::UpsamplePairV3Halves(src.data(), second.data(), o[0].data(), o[1].data(), o[2].data());
  if (Mmx() && MmxExt()) {
    MmxExt()->upsamplePairH3Halves(src.data(), second.data(), p[0].data(), p[1].data(), p[2].data());
    Mmx()->upsamplePairV3Halves(src.data(), second.data(), p[0].data(), p[1].data(), p[2].data());
    for (int k = 0; k < 3; ++k) Same(o[k], p[k]);
  }
}

// The plain and the MMX forms keep carry sets of their own: fed the same
// calls from their start values, they give the same blocks.
void Requantize(Input& in) {
  // The carries outlive a call, so without the reset the result would depend on inputs run earlier
  // and a failure could not be repeated from its input alone.
  filters::ResetRequantizeCarries();
  const int calls = in.Range(1, 4);
  for (int call = 0; call < calls; ++call) {
    Bytes b[4], c[4];
    for (int k = 0; k < 4; ++k) b[k] = c[k] = in.Fill(100);
    const int level = in.Parameter(-2, 5);
    filters::RequantizeBlocks(b[0].data(), b[1].data(), b[2].data(), b[3].data(), 0, 0, level);
    if (!Mmx()) continue;
    Mmx()->requantizeBlocks(c[0].data(), c[1].data(), c[2].data(), c[3].data(), 0, 0, level);
    for (int k = 0; k < 4; ++k) Same(b[k], c[k]);
  }
}

void Packer(Input& in) {
  const Bytes blocks = in.Fill(600);
  const int pitch = in.Range(0, 96), offset = in.Range(0, pitch);
  const int start = in.Parameter(-20, 40), end = in.Parameter(-20, 40);
  // whole may be 1 only if 32 bytes, 16 pixels at 2 bytes each, fit the row from offset on: pitch
  // 96 allows offset 64 but not 65. Otherwise it is 0 and no input byte is used.
  const int whole = offset + 32 <= pitch ? in.Byte() & 1 : 0;
  Bytes a(size_t(pitch) * 16, 0xAA), b = a;
  const uint8_t* m = blocks.data();
  filters::PackMacroblockYUY2(whole, a.data(), m, m + 100, m + 200, m + 300, m + 400, m + 500, offset, pitch, start,
                              end);
  for (auto* forms : {Mmx() ? Mmx()->packMacroblockYUY2 : nullptr, MmxExt() ? MmxExt()->packMacroblockYUY2 : nullptr})
    if (forms) {
      Bytes c(size_t(pitch) * 16, 0xAA);
      forms(whole, c.data(), m, m + 100, m + 200, m + 300, m + 400, m + 500, offset, pitch, start, end);
      Same(a, c);
    }
}

void NoisePlanes(Input& in) {
  const int w = in.Range(1, 300), h = in.Range(1, 120);
  Bytes plane = in.Fill(size_t(w) * h);
  int count;
  const auto table = Table(in, &count);
  filters::FilterPlaneNoise(plane.data(), h, w, table.data(), in.Range(0, count));
  filters::SharpenPlane(plane.data(), h, w);
  Bytes half(size_t(w / 2) * (h / 2));
  filters::DecimatePlane(plane.data(), half.data(), h, w);
  filters::InitPlaneNoiseTables(in.Parameter(0, 300), in.Parameter(0, 300));
  filters::InitPyramidNoiseTables();
  // Multiples of four keep the quarter-size chroma of the half picture whole: width 299 becomes
  // 296, then 148 and 74.
  const int pw = w & ~3, ph = h & ~3;
  if (pw >= 4 && ph >= 4) {
    Bytes y = in.Fill(size_t(pw) * ph), u(size_t(pw / 2) * (ph / 2), 90), v = u;
    filters::FilterPictureNoise(y.data(), u.data(), v.data(), pw, ph);
    Bytes hy(size_t(pw / 2) * (ph / 2)), hu(size_t(pw / 4) * (ph / 4)), hv = hu;
    filters::FilterNoisePyramidPicture(y.data(), u.data(), v.data(), hy.data(), hu.data(), hv.data(), pw, ph);
    filters::DecimateAndFilterPlane(y.data(), hy.data(), pw, ph);
  }
}

void TransformPlanes(Input& in) {
  const int w = in.Range(1, 160), h = in.Range(1, 120);
  const Bytes src = in.Fill(size_t(w) * h);
  const int strength = in.Parameter(0, 500), adaptive = in.Byte() & 1;
  Bytes plane = src;
  filters::SmoothPlaneTransform(Owner(), plane.data(), h, w, strength);
  filters::SmoothPlaneHadamard(Owner(), plane.data(), h, w, strength, adaptive);
  filters::SmoothPlaneHadamardOverlap(Owner(), plane.data(), h, w, strength, adaptive);
  // The denoiser on the largest plane its buffers hold.
  const int dw = std::min(w + (w & 1), 256), dh = std::min(h, 200);
  // The source is drawn again because dw may exceed w: an odd width is rounded up to even, 159 to
  // 160.
  const Bytes dsrc = in.Fill(size_t(dw) * dh);
  Bytes a(dsrc.size()), b(dsrc.size());
  const int flag = in.Byte() & 1;
  // a is the reference for the forms. They must return the same value as this call, and outputs
  // are compared only when it is true.
  const bool done = filters::DenoisePlaneDct(dsrc.data(), a.data(), dh, dw, strength, flag);
  for (auto* form : {Mmx() ? Mmx()->denoisePlaneDct : nullptr, MmxExt() ? MmxExt()->denoisePlaneDct : nullptr})
    if (form) {
      b = Bytes(dsrc.size());
      if (form(dsrc.data(), b.data(), dh, dw, strength, flag) != done) std::abort();
      if (done) Same(a, b);
    }
}

void Rings(Input& in) {
  const int w = 2 * in.Range(1, 60), h = 2 * in.Range(1, 40);
  Bytes picture = in.Fill(size_t(w) * h);
  const int n = in.Byte() & 1 ? 8 : 4;
  if (w >= n + 2 && h >= n + 2) {
    // Leaves at least one pixel around the block on each side: with w = 10 and n = 8, x can only
    // be 1, covering columns 1 to 8.
    const int x = in.Range(1, w - n - 1), y = in.Range(1, h - n - 1);
    filters::SmoothBlockRings(picture.data() + size_t(y) * w + x, w, n);
  }
  Bytes levels = in.Fill(size_t(w / 2) * (h / 2));
  for (auto& l : levels) l &= 7;
  filters::SetBlockLevelMap(levels.data(), w, h);
  std::vector<uint16_t> map(size_t(w) * h);
  for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(picture[i] * 256);
  const int level = in.Range(0, 8), mask = in.Parameter(3, 31);
  filters::SmoothQuadtreeLeaves(0, 0, level, map.data(), w, h);
  filters::BlendMapQuadtree(0, 0, level, map.data(), picture.data(), w, h, mask);
  filters::BlendMapRadial(map.data(), picture.data(), w, h, mask);
  filters::SmoothBlockCorners(picture.data(), w, h, mask);
}

void Resample(Input& in) {
  const int w = in.Range(1, 100), h = in.Range(1, 60);
  const Bytes src = in.Fill(size_t(w) * h);
  Bytes small(size_t(w / 2) * (h / 2)), big(src.size());
  filters::DownscalePlane2x2(src.data(), small.data(), w, h);
  filters::UpscalePlane2x2(small.data(), big.data(), w, h);
  // One buffer stands in for all three planes on each side; it is large enough for luma, so it
  // also holds the smaller chroma, and the outputs overwrite each other.
  filters::DownscalePicture2x2(src.data(), src.data(), src.data(), small.data(), small.data(), small.data(), w, h);
  Bytes halved(size_t(w / 2) * h), doubled(size_t(2 * w) * h);
  filters::HalveRowsHorizontally(src.data(), halved.data(), w, h, w, w / 2);
  filters::DoubleRowsHorizontally(src.data(), doubled.data(), w, h, w, 2 * w);
  // Room for half the rows, and one byte more so that the buffer is not empty when h is 1.
  Bytes plane = src, scratch(size_t(w) * (h / 2) + 1);
  filters::SplitFieldsInPlace(plane.data(), w, h, scratch.data());
  filters::MergeFieldsInPlace(plane.data(), w, h);
  Bytes sd(src.size());
  filters::FieldSumDifference(src.data(), sd.data(), w, h);
  Bytes inverse(src.size());
  filters::FieldSumDifferenceInverse(sd.data(), inverse.data(), w, w, h);
  filters::SplitRowPredictive(Owner(), src.data(), sd.data(), w, h, in.Byte() & 1);
  filters::MergeRowPredictive(Owner(), sd.data(), inverse.data(), w, h, in.Byte() & 1);
  // Local statistics over a plane.
  Bytes area = in.Fill(size_t(w) * h);
  filters::MedianFilterPlane(area.data(), w, h, in.Parameter(0, 60));
  if (w >= 10 && h >= 10) {
    // Offsets from -5 to +4 around the point stay inside the plane: w = 10 allows only x = 5,
    // reaching columns 0 to 9.
    const int x = in.Range(5, w - 5), y = in.Range(5, h - 5);
    filters::LeeFilterBlock(area.data() + size_t(y) * w + x, w, in.Parameter(1, 500));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Owner();
  Input in(data, size);
  // The first byte picks the group and the group reads on from the second. Empty input gives 0 and
  // so runs BorderedBlocks, with every later read 0 and the blocks filled with Fill's own pattern.
  switch (in.Byte() % 8) {
    case 0: BorderedBlocks(in); break;
    case 1: Zoom(in); break;
    case 2: Requantize(in); break;
    case 3: Packer(in); break;
    case 4: NoisePlanes(in); break;
    case 5: TransformPlanes(in); break;
    case 6: Rings(in); break;
    default: Resample(in); break;
  }
  return 0;
}
