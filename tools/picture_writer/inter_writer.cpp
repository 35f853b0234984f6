#include "tools/picture_writer/inter_writer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/picture_writer/texture_syntax.h"
#include "tools/reference/block_fill.h"
#include "tools/reference/format.h"
#include "tools/reference/motion.h"
#include "tools/reference/texture.h"
#include "tools/reference/transform.h"

namespace qvw {

std::vector<uint8_t> RegionHeaderBytes(const RegionHeaderChoice& h) {
  std::vector<uint8_t> b(h.kind == 3 ? 8 : 6, 0);
  b[0] = uint8_t(h.kind);
  b[1] = 0x80;
  b[2] = uint8_t(h.end);
  b[3] = uint8_t(h.end >> 8);
  b[4] = uint8_t(h.count);
  b[5] = uint8_t(h.count >> 8);
  return b;
}

SliceEncoder::SliceEncoder(int width, int height, int chromaFormat)
    : width_(width), height_(height), chroma_(chromaFormat),
      m_(std::make_unique<ref::SliceModel>(width, height, chromaFormat)) {}

void SliceEncoder::Link(SliceEncoder& upper, SliceEncoder& lower) { ref::SliceModel::Link(*upper.m_, *lower.m_); }

bool SliceEncoder::BlockFillMode() const { return m_->blockFillMode != 0; }

bool SliceEncoder::InStartState() const { return m_->blockFillMode == 0 && m_->regionEnd == 0; }

void SliceEncoder::FinishPicture(int type) { m_->pictureType = type; }

void SliceEncoder::Rotate() {
  // Without neighbours a decoder rotates inside its picture call; with
  // neighbours after the frame. Either way: now.
  m_->Rotate();
}

PlanarImage SliceEncoder::Current() const {
  PlanarImage p;
  p.Allocate(width_, height_, chroma_);
  const ref::PictureBuffer& c = m_->current();
  std::memcpy(p.y.data(), c.y.Origin(), p.y.size());
  std::memcpy(p.u.data(), c.u.Origin(), p.u.size());
  std::memcpy(p.v.data(), c.v.Origin(), p.v.size());
  return p;
}

std::vector<uint8_t> SliceEncoder::EncodeIntra(const PlanarImage& source, const IntraOptions& options) {
  // Intra pictures take the macroblock texture; block-fill mode must be off.
  if (m_->blockFillMode) return {};
  // A picture that cannot be written leaves the model as it was.
  const ref::PictureBuffer saved = m_->target();
  const std::vector<ref::TextureRecord> records[3] = {m_->records(0), m_->records(1), m_->records(2)};
  std::vector<uint8_t> picture = EncodeIntraInto(source, options, *m_);
  if (picture.empty()) {
    m_->target() = saved;
    for (int k = 0; k < 3; ++k) m_->records(k) = records[k];
    return {};
  }
  m_->regionMode = 0;
  flatBlocks_ = 0;
  FinishPicture(ref::kIntraPicture);
  return picture;
}

std::vector<uint8_t> SliceEncoder::EncodeRepeat() {
  flatBlocks_ = 0;
  FinishPicture(ref::kRepeatPicture);
  return MakeRepeatPicture(width_, height_);
}

namespace {

// Sum of absolute differences of the 16x16 group at block (i, j) (clipped to
// the picture) predicted with one vector from a plane of the model. The
// sum stops growing once it reaches `bound`: a candidate that cannot beat
// the best so far need not be summed to its end.
int GroupCost(const ref::Plane& plane, const PlanarImage& source, int i, int j, int vx, int vy, int bound = INT_MAX) {
  const int w = source.width, h = source.height;
  int cost = 0;
  const bool whole = !ref::VectorHalf(vx) && !ref::VectorHalf(vy);
  for (int bj = j; bj < std::min(j + 2, h / 8); ++bj)
    for (int bi = i; bi < std::min(i + 2, w / 8); ++bi) {
      // A whole-sample vector predicts the reference's samples themselves.
      uint8_t fetched[64];
      const uint8_t* p = plane.Row(8 * bj + ref::VectorOffset(vy)) + 8 * bi + ref::VectorOffset(vx);
      int pitch = w;
      if (!whole) {
        ref::FetchLuma8x8(plane, 8 * bi, 8 * bj, vx, vy, fetched, 8);
        p = fetched;
        pitch = 8;
      }
      const uint8_t* s = source.y.data() + size_t(8 * bj * w + 8 * bi);
      for (int r = 0; r < 8; ++r, s += w, p += pitch) {
        for (int x = 0; x < 8; ++x) cost += std::abs(int(p[x]) - int(s[x]));
        if (cost >= bound) return cost;
      }
    }
  return cost;
}

struct Match {
  int vx = 4096, vy = 4096, cost = INT_MAX;
};

// Whether a vector keeps the group of block (i, j) inside the picture's
// columns and within 16 rows of its top and bottom (the reference's border
// rows reach 31).
bool VectorFits(const PlanarImage& source, int i, int j, int vx, int vy) {
  const int w = source.width, h = source.height;
  const int groupW = std::min(16, w - 8 * i), groupH = std::min(16, h - 8 * j);
  const int x = 8 * i + ref::VectorOffset(vx) - ref::VectorHalf(vx);
  const int y = 8 * j + ref::VectorOffset(vy) - ref::VectorHalf(vy);
  return x >= 0 && x + groupW + 1 <= w && y >= -16 && y + groupH + 1 <= h + 16;
}

// Block matching over whole pixels, then the eight half-pixel neighbours of
// the best.
Match Search(const ref::Plane& plane, const PlanarImage& source, int i, int j, const InterOptions& o) {
  auto valid = [&](int vx, int vy) { return VectorFits(source, i, j, vx, vy); };
  Match best;
  best.cost = GroupCost(plane, source, i, j, 4096, 4096);
  for (int dy = -o.searchRange; dy <= o.searchRange; ++dy)
    for (int dx = -o.searchRange; dx <= o.searchRange; ++dx) {
      const int vx = 4096 + 2 * dx, vy = 4096 + 2 * dy;
      if (!valid(vx, vy)) continue;
      const int cost = GroupCost(plane, source, i, j, vx, vy, best.cost);
      if (cost < best.cost) best = {vx, vy, cost};
    }
  if (o.halfPel) {
    const Match whole = best;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int vx = whole.vx + dx, vy = whole.vy + dy;
        if ((dx == 0 && dy == 0) || !valid(vx, vy)) continue;
        const int cost = GroupCost(plane, source, i, j, vx, vy, best.cost);
        if (cost < best.cost) best = {vx, vy, cost};
      }
  }
  return best;
}

// A 16x16 luma area (the group of block (i, j)) whose samples stay within
// spread becomes a flat block of its mean colours.
bool FlatArea(const PlanarImage& source, int i, int j, int spread, VectorChoice* v) {
  const int w = source.width, h = source.height;
  if (8 * i + 16 > w || 8 * j + 16 > h) return false;
  int lo = 255, hi = 0, sum = 0;
  for (int y = 8 * j; y < 8 * j + 16; ++y)
    for (int x = 8 * i; x < 8 * i + 16; ++x) {
      const int s = source.y[size_t(y * w + x)];
      lo = std::min(lo, s);
      hi = std::max(hi, s);
      sum += s;
    }
  if (hi - lo > spread) return false;
  const int cw = source.ChromaWidth();
  const int rows = source.chromaFormat == 1 ? 16 : 8, top = source.chromaFormat == 1 ? 8 * j : 4 * j;
  int su = 0, sv = 0;
  for (int y = top; y < top + rows; ++y)
    for (int x = 4 * i; x < 4 * i + 8; ++x) {
      su += source.u[size_t(y * cw + x)];
      sv += source.v[size_t(y * cw + x)];
    }
  v->flatOrPrevious = 1;
  v->flatY = (sum + 128) / 256;
  v->flatU = (su + 4 * rows) / (8 * rows);
  v->flatV = (sv + 4 * rows) / (8 * rows);
  return true;
}

int RoundedLevel(double value, double step) { return int(std::lround(value / step)); }
int16_t Clamp16(int v) { return int16_t(v < -32767 ? -32767 : v > 32767 ? 32767 : v); }

// The residual of an inter picture as macroblock texture: every coded block
// an inter block of quantiser index 0, frame order, not flat. Reconstructs
// into the model's target picture as a decoder does.
bool TryInterTexture(CodedPictureWriter& w, ref::SliceModel& m, const PlanarImage& source, const InterOptions& o) {
  const int width = m.width(), height = m.height();
  const int cw = m.chromaWidth(), ch = m.chromaHeight();
  const bool twoChroma = m.chromaFormat() == 1;
  const int n = std::clamp(o.textureCount, 1, 64);
  uint8_t* planes[3] = {m.target().y.Origin(), m.target().u.Origin(), m.target().v.Origin()};
  const std::vector<uint8_t>* src[3] = {&source.y, &source.u, &source.v};
  const int pw[3] = {width, cw, cw}, ph[3] = {height, ch, ch};
  ref::TextureRecord* records[3] = {m.records(0).data(), m.records(1).data(), m.records(2).data()};
  auto miss = [&](int plane, int bx, int by) {
    int sad = 0;
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 8; ++x) {
        const size_t at = size_t((8 * by + r) * pw[plane] + 8 * bx + x);
        sad += std::abs(int((*src[plane])[at]) - int(planes[plane][at]));
      }
    return sad > o.textureThreshold;
  };
  // Flags of every macroblock: coded where the prediction misses, every
  // coded block an inter block of quantiser index 0 in frame order.
  MacroblockFlagWriter flags(twoChroma);
  const int mbw = width / 16, mbh = height / 16;
  for (int my = 0; my < mbh; ++my)
    for (int mx = 0; mx < mbw; ++mx) {
      const int crow = twoChroma ? 2 * my : my;
      const struct {
        int plane, bx, by;
      } at[kMacroblockBlocks] = {{0, 2 * mx, 2 * my},         {0, 2 * mx + 1, 2 * my}, {0, 2 * mx, 2 * my + 1},
                                 {0, 2 * mx + 1, 2 * my + 1}, {1, mx, crow},           {2, mx, crow},
                                 {1, mx, crow + 1},           {2, mx, crow + 1}};
      bool coded[kMacroblockBlocks] = {}, intra[kMacroblockBlocks] = {};
      for (int b = 0; b < (twoChroma ? kMacroblockBlocks : kU2); ++b) {
        coded[b] = miss(at[b].plane, at[b].bx, at[b].by);
        ref::TextureRecord& r = records[at[b].plane][at[b].by * (pw[at[b].plane] / 8) + at[b].bx];
        r = ref::TextureRecord{uint8_t(coded[b]), uint8_t(at[b].plane), 0, 0, 0, 1, r.dcValue};
      }
      flags.Inter(coded, intra, 0, true, true);
    }
  // Reconstruction in the decoder's order, with its deblocking.
  ref::MirrorTargetEdges(m);
  int16_t mask[64];
  for (int i = 0; i < 64; ++i) mask[i] = -1;
  const int interDc = 8;
  BinEncoder dcEncoder;
  std::vector<uint8_t> ac[3];
  for (int plane = 0; plane < 3; ++plane) {
    BinEncoder acEncoder;
    const int bw = pw[plane] / 8, bh = ph[plane] / 8;
    const ref::TexturePlane texture{planes[plane], pw[plane], records[plane], bw, bh};
    auto block = [&](int bx, int by) {
      ref::TextureRecord* record = records[plane] + by * bw + bx;
      uint8_t* dst = texture.At(bx, by);
      if (record->coded == 0) {
        record->quantIndex = 0;
        record->intra = 0;
        record->frameCoded = 1;
      } else {
        int16_t residual[64], coefficients[64], levels[64] = {}, out[64] = {}, values[64];
        for (int r = 0; r < 8; ++r)
          for (int x = 0; x < 8; ++x) {
            const size_t at = size_t((8 * by + r) * pw[plane] + 8 * bx + x);
            residual[8 * r + x] = int16_t(int((*src[plane])[at]) - int(planes[plane][at]));
          }
        ref::ForwardDct(residual, coefficients);
        levels[0] = Clamp16(RoundedLevel(coefficients[0], interDc));
        for (int i = 1; i < n; ++i) {
          const int pos = ref::ZigzagRaster(i);
          levels[i] = Clamp16(RoundedLevel(8.0 * coefficients[pos], ref::QuantEntry(ref::kInterSet, 0, pos)));
        }
        const int prediction = PredictedDc(records[plane], bx, by, bw, true);
        EncodeDcValue(dcEncoder, levels[0], prediction, 0);
        record->dcValue = levels[0];
        EncodeAcCoefficients(acEncoder, std::abs(int(levels[0])), n, levels, mask);
        ref::Dequantise(levels, n, ref::kInterSet, 0, interDc, 0, out);
        ref::InverseDctForIndex(0, out, values);
        ref::AddResidual(dst, values, pw[plane]);
      }
      if (m.regionMode == 1)
        ref::RegionDeblockAfterBlock(m, texture, plane, bx, by);
      else
        ref::DeblockAfterBlock(texture, bx, by);
    };
    ForEachCodedBlock(plane, bw, bh, block);
    acEncoder.Finish(&ac[plane]);
  }
  std::vector<uint8_t> intraPartition, dcPartition;
  flags.FinishIntraBins(&intraPartition);
  dcEncoder.Finish(&dcPartition);
  // Every partition must fit its 15-bit length in 16-bit units.
  const std::vector<uint8_t>* const parts[] = {&flags.Patterns(),
                                               &intraPartition,
                                               &flags.QuantIndexes(),
                                               &dcPartition,
                                               &flags.FieldBits(),
                                               &ac[0],
                                               &ac[1],
                                               &ac[2]};
  for (const std::vector<uint8_t>* part : parts)
    if (part->size() > 65534) return false;
  // Texture header: n, the three DC multipliers, no position modes.
  w.AddRaw({uint8_t(n), 8, 8, uint8_t(interDc), 0});
  w.AddRaw(flags.Patterns());
  w.AddRaw(intraPartition);
  w.AddRaw(flags.QuantIndexes());
  w.AddRaw(dcPartition);
  w.AddRaw(flags.FieldBits());
  for (const auto& a : ac) w.AddRaw(a);
  return true;
}

// Codes fewer blocks with fewer positions until every partition fits.
void EncodeInterTexture(CodedPictureWriter& w, ref::SliceModel& m, const PlanarImage& source, InterOptions o) {
  const ref::PictureBuffer prediction = m.target();
  const std::vector<ref::TextureRecord> records[3] = {m.records(0), m.records(1), m.records(2)};
  for (int attempt = 0; attempt < 12; ++attempt) {
    if (TryInterTexture(w, m, source, o)) return;
    m.target() = prediction;
    for (int k = 0; k < 3; ++k) m.records(k) = records[k];
    o.textureThreshold = o.textureThreshold * 2 + 64;
    o.textureCount = std::max(1, o.textureCount / 2);
  }
  // Nothing fits (pictures of more than 65,534 macroblocks): no texture.
  ref::MirrorTargetEdges(m);
  w.AddRaw({0, 0});
}

}  // namespace

std::vector<uint8_t> SliceEncoder::EncodeInter(const PlanarImage& source, const InterOptions& o) {
  const int type = o.region ? ref::kRegionPicture : ref::kInterPicture;
  CodedPictureWriter w;
  if (!w.Begin(type, width_, height_)) return {};
  ref::SliceModel& m = *m_;
  m.regionMode = o.region ? 1 : 0;
  if (o.region) {
    const std::vector<uint8_t> header = RegionHeaderBytes(o.header);
    if (m.ApplyRegionHeader(header.data(), header.size()) == 0) return {};
    w.AddBytes(header);
  }
  ref::ExtendReferenceBorders(m);

  const bool fill = m.blockFillMode != 0;
  bool anyFlat = false;
  auto choose = [&](int i, int j) {
    VectorChoice v;
    v.mode = 1;
    if (o.skip) return v;
    // Flat blocks belong to region pictures: in a picture without a region
    // header a decoder predicts a block coded flat from the previous
    // picture, its colours taken for vectors.
    if (fill && o.region && o.flatBlocks && FlatArea(source, i, j, o.flatSpread, &v)) {
      anyFlat = true;
      return v;
    }
    Match best = Search(m.current().y, source, i, j, o);
    bool previous = false;
    Match fromPrevious;
    if (o.allowPrevious && !fill) {
      fromPrevious = Search(m.previous().y, source, i, j, o);
      if (fromPrevious.cost < best.cost) {
        std::swap(best, fromPrevious);
        previous = true;
      }
    }
    v.vector1X = v.vector2X = best.vx;
    v.vector1Y = v.vector2Y = best.vy;
    v.flatOrPrevious = previous ? 1 : 0;
    if (o.twoVectorBlocks && (i / 2 + j / 2) % 4 == 0) {
      v.twoVectors = 1;
      if (previous) {
        // From both pictures: vector 1 on the current, vector 2 on the
        // previous one.
        v.vector1X = fromPrevious.vx, v.vector1Y = fromPrevious.vy;
        v.vector2X = best.vx, v.vector2Y = best.vy;
      } else if (VectorFits(source, i, j, best.vx + 1, best.vy + 2)) {
        // Fields: the odd lines one line (and half a sample) further on.
        v.vector2X = best.vx + 1;
        v.vector2Y = best.vy + 2;
      }
    }
    return v;
  };
  std::vector<VectorResult> result;
  EncodeBlockVectors(w, width_, height_, fill, choose, field_, &result);
  field_ = result;
  flatBlocks_ = 0;
  if (fill)
    for (const VectorResult& r : result) flatBlocks_ += r.flatOrPrevious;
  std::vector<ref::MotionRecord>& motion = m.motion();
  for (size_t k = 0; k < result.size(); ++k) {
    ref::MotionRecord& b = motion[k];
    b = ref::MotionRecord{};
    b.vector1X = int16_t(result[k].vector1X);
    b.vector1Y = int16_t(result[k].vector1Y);
    b.vector2X = int16_t(result[k].vector2X);
    b.vector2Y = int16_t(result[k].vector2Y);
    b.twoVectors = uint8_t(result[k].twoVectors);
    b.flatOrPrevious = uint8_t(result[k].flatOrPrevious);
  }
  const int outside = m.readsOutside;
  if (ref::MotionCompensate(m)) ref::OverlappedBlockPass(m);
  if (m.readsOutside != outside) return {};  // a prediction the format leaves undefined

  if (fill && o.fillPlanes) {
    w.AddBytes(o.fillPlanes(m, source));
  } else if (fill) {
    const int cw = m.chromaWidth(), ch = m.chromaHeight();
    const struct {
      const uint8_t* src;
      uint8_t* plane;
      int w, h;
    } planes[3] = {{source.y.data(), m.target().y.Origin(), width_, height_},
                   {source.u.data(), m.target().u.Origin(), cw, ch},
                   {source.v.data(), m.target().v.Origin(), cw, ch}};
    // With flat blocks the post filter reads the coded flags of every plane,
    // so no plane is sent empty (an empty plane keeps older flags).
    FillPlaneOptions fillOptions = o.fill;
    if (anyFlat) fillOptions.allowEmpty = false;
    // The luma plane travels as the texture header's partition, and an
    // empty one reads as "no texture" to the picture packetizer (which would
    // then find the chroma planes beyond the picture's partition list), so
    // it is never sent empty; with nothing to code it is one uncoded square
    // per largest square.
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 3; ++k) {
      const auto& p = planes[k];
      std::vector<uint8_t> prediction(p.plane, p.plane + size_t(p.w) * size_t(p.h));
      FillPlaneOptions planeOptions = fillOptions;
      if (k == 0) planeOptions.allowEmpty = false;
      if (o.skip && k > 0) {
        AppendEmptyFillPlane(bytes);
        continue;
      }
      EncodeBlockFillPlane(bytes, o.skip ? prediction.data() : p.src, prediction.data(), p.plane, p.w, p.h,
                           planeOptions, m.records(k).data());
    }
    w.AddBytes(bytes);
    ref::PostFilterLuma(m, true);
    ref::PostFilterChroma(m, true, true);
    ref::PostFilterChroma(m, true, false);
  } else if (o.texture && !o.skip) {
    EncodeInterTexture(w, m, source, o);
  } else {
    // A texture header with no coefficients: the prediction stands (the
    // texture decoding still mirrors the target's edge rows).
    ref::MirrorTargetEdges(m);
    w.AddRaw({0, 0});
  }
  m.ResetMacroblockMap();
  FinishPicture(type);
  return w.Finish();
}

}  // namespace qvw
