#include "tools/stream_writer/video_coder.h"

#include <algorithm>
#include <stdexcept>

#include "tools/picture_writer/sequence.h"
#include "tools/reference/format.h"

namespace qvw {

namespace {
// The carried sizes nearest to d, below and above it, as " (the nearest it
// carries are A and B)".
std::string NearestCarriedSizes(int d) {
  int below = -1, above = -1;
  for (int i = 0; i < 64; ++i) {
    const int v = ref::SizeFromIndex(i);
    if (v % 16 != 0) continue;
    if (v <= d && v > below) below = v;
    if (v >= d && (above < 0 || v < above)) above = v;
  }
  if (below > 0 && above > 0) return " (the nearest it carries are " + std::to_string(below) + " and " + std::to_string(above) + ")";
  if (above > 0) return " (the smallest it carries is " + std::to_string(above) + ")";
  if (below > 0) return " (the largest it carries is " + std::to_string(below) + ")";
  return "";
}
}  // namespace

std::vector<int> StreamSliceHeights(int width, int height, int slices, std::string* error) {
  if (ref::PaddedSize(width) != width) {
    *error = "picture width " + std::to_string(width) + " is not a size the picture header carries" +
             NearestCarriedSizes(width);
    return {};
  }
  std::vector<int> heights;
  if (slices == 1) {
    const int padded = ref::PaddedSize(height);
    if (padded < 0) {
      *error = "picture height " + std::to_string(height) + " is not a size the picture header carries" +
               NearestCarriedSizes(height);
      return {};
    }
    return {padded};
  }
  // The decoder's plan: h is (H / S + 15) rounded down to a multiple of 16;
  // 2 slices: h, H - h; 4 slices: h, h, h and (720 - 3h at 720 lines, else
  // h); 8 slices of a 1280- or 1920-wide picture below 2160 lines are two
  // stacked chains of four with h from 2H / 8 and the same rule for each
  // chain's last; other 8-slice pictures: seven times h and H - 7h.
  const bool stacked = slices == 8 && height != 2160 && (width == 1280 || width == 1920);
  const int h = (((stacked ? 2 * height : height) / slices) + 15) & ~15;
  const int chainLast = height == 720 ? 720 - 3 * h : h;
  if (slices == 2) heights = {h, height - h};
  else if (slices == 4) heights = {h, h, h, chainLast};
  else if (stacked) heights = {h, h, h, chainLast, h, h, h, chainLast};
  else heights = {h, h, h, h, h, h, h, height - 7 * h};
  for (int& sh : heights) {
    if (sh < 16) {
      *error = "picture height " + std::to_string(height) + " is too small for " + std::to_string(slices) + " slices";
      return {};
    }
    // A last slice that is not a carried size is padded like a whole picture.
    const int padded = ref::PaddedSize(sh);
    if (padded < 0) {
      *error = "slice height " + std::to_string(sh) + " is not a size the picture header carries" +
               NearestCarriedSizes(sh);
      return {};
    }
    sh = padded;
  }
  return heights;
}

bool VideoCoder::Init(const VideoCoderOptions& options, std::string* error) {
  o_ = options;
  heights_ = StreamSliceHeights(o_.width, o_.height, o_.slices, error);
  if (heights_.empty()) return false;
  // Eight slices of a 1280- or 1920-wide picture are two stacked chains of
  // four (one picture each, as for two eyes): both carry the frame.
  chains_ = o_.slices == 8 && o_.height != 2160 && (o_.width == 1280 || o_.width == 1920) ? 2 : 1;
  codedHeight_ = 0;
  for (size_t s = 0; s < heights_.size() / size_t(chains_); ++s) codedHeight_ += heights_[s];
  try {
    for (int h : heights_) encoders_.push_back(std::make_unique<SliceEncoder>(o_.width, h, o_.chromaFormat));
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  // Slices are linked within a chain only: the decoder keeps the two eyes'
  // chains apart.
  const size_t perChain = encoders_.size() / size_t(chains_);
  for (size_t s = 0; s + 1 < encoders_.size(); ++s)
    if ((s + 1) % perChain != 0) SliceEncoder::Link(*encoders_[s], *encoders_[s + 1]);
  return true;
}

bool VideoCoder::Encode(const PlanarImage& source, CodedFrame* out, std::string* error) {
  const int f = frame_++;
  const bool cut = f == 0 || f % o_.gop == 0 ||
                   std::find(o_.sceneCuts.begin(), o_.sceneCuts.end(), f) != o_.sceneCuts.end();
  if (cut) lastIntra_ = f;
  // The next intra picture: the group's end or an earlier scene cut.
  int nextIntra = (f / o_.gop + 1) * o_.gop;
  for (int c : o_.sceneCuts)
    if (c > f && c < nextIntra) nextIntra = c;
  // The cycle of kinds after an intra picture, ten frames long; a cycle cut
  // short by the next intra picture keeps to plain inter pictures (an intra
  // picture cannot follow while block-fill mode is on).
  const int phase = (f - lastIntra_) % 10;
  const bool fullCycle = f - phase + 10 <= nextIntra;

  // The source padded to the coded height with its last row.
  PlanarImage frame;
  frame.Allocate(o_.width, codedHeight_, o_.chromaFormat);
  const int cw = frame.ChromaWidth();
  const int chromaRowsShown = o_.chromaFormat == 1 ? o_.height : o_.height / 2;
  for (int y = 0; y < codedHeight_; ++y)
    std::copy_n(&source.y[size_t(std::min(y, o_.height - 1)) * o_.width], o_.width, &frame.y[size_t(y) * o_.width]);
  for (int y = 0; y < frame.ChromaHeight(); ++y) {
    const size_t from = size_t(std::min(y, chromaRowsShown - 1)) * cw;
    std::copy_n(&source.u[from], cw, &frame.u[size_t(y) * cw]);
    std::copy_n(&source.v[from], cw, &frame.v[size_t(y) * cw]);
  }

  IntraOptions intra;
  intra.quantIndex = o_.quant;
  enum Kind { kIntra, kInter, kRepeat } kind = cut ? kIntra : kInter;
  out->slices.clear();
  const size_t perChain = encoders_.size() / size_t(chains_);
  for (size_t s = 0, top = 0; s < encoders_.size(); top += size_t(heights_[s]), ++s) {
    if (s == perChain) top = 0;  // the second chain starts at the top again
    SliceEncoder& e = *encoders_[s];
    const int macroblocks = (o_.width / 16) * (heights_[s] / 16);
    InterOptions inter;
    inter.searchRange = 3;
    if (!cut && fullCycle) {
      switch (phase) {
        case 3: inter.region = true, inter.header = {3, 0, 0}; break;  // block-fill mode on
        case 5: inter.region = true, inter.header = {3, macroblocks / 2 + 1, macroblocks / 4 + 1}; break;
        case 6: inter.skip = true; break;
        case 7: inter.region = true, inter.header = {2, 0, std::min(3, macroblocks)}; break;  // and off
        case 8: inter.region = true, inter.header = {2, macroblocks - 1, std::min(2, macroblocks - 1)}; break;
        case 9: kind = kRepeat; break;
        default: break;
      }
    }
    const PlanarImage part = CropRows(frame, int(top), heights_[s]);
    std::vector<uint8_t> picture = kind == kIntra    ? e.EncodeIntra(part, intra)
                                   : kind == kRepeat ? e.EncodeRepeat()
                                                     : e.EncodeInter(part, inter);
    // An intra picture whose texture overflows a partition is coded again
    // with coarser quantisers (the slice's state is untouched by a failure).
    for (IntraOptions coarser = intra; kind == kIntra && picture.empty() && coarser.quantIndex < 15;) {
      ++coarser.quantIndex;
      picture = e.EncodeIntra(part, coarser);
    }
    if (picture.empty()) {
      *error = "frame " + std::to_string(f) + " slice " + std::to_string(s) + " cannot be coded (" +
               (kind == kIntra ? "intra" : kind == kRepeat ? "repeat" : "inter") + " picture)";
      return false;
    }
    out->slices.push_back(std::move(picture));
  }
  for (auto& e : encoders_) e->Rotate();
  out->repeat = kind == kRepeat;
  out->reconstruction.Allocate(o_.width, codedHeight_, o_.chromaFormat);
  if (chains_ == 2) {
    ComposeStereo(out->reconstruction);
    return true;
  }
  size_t y = 0, c = 0;
  for (size_t s = 0; s < perChain; ++s) {
    const PlanarImage part = encoders_[s]->Current();
    std::copy(part.y.begin(), part.y.end(), out->reconstruction.y.begin() + ptrdiff_t(y));
    std::copy(part.u.begin(), part.u.end(), out->reconstruction.u.begin() + ptrdiff_t(c));
    std::copy(part.v.begin(), part.v.end(), out->reconstruction.v.begin() + ptrdiff_t(c));
    y += part.y.size();
    c += part.u.size();
  }
  return true;
}

// The decoder shows a stereo frame side by side: each chain's pictures
// squeezed to half the width (two neighbouring samples averaged, rounding
// down), the first chain on the left, the second on the right.
void VideoCoder::ComposeStereo(PlanarImage& out) const {
  const size_t perChain = encoders_.size() / 2;
  auto halve = [](const uint8_t* from, int n, uint8_t* to) {
    for (int i = 0; i < n; ++i) to[i] = uint8_t((from[2 * i] + from[2 * i + 1]) >> 1);
  };
  const int w = o_.width, cw = out.ChromaWidth();
  for (size_t chain = 0; chain < 2; ++chain) {
    int top = 0;
    for (size_t s = chain * perChain; s < (chain + 1) * perChain; ++s) {
      const PlanarImage part = encoders_[s]->Current();
      for (int r = 0; r < part.height; ++r)
        halve(&part.y[size_t(r) * size_t(w)], w / 2, &out.y[size_t(top + r) * size_t(w) + chain * size_t(w / 2)]);
      const int ctop = o_.chromaFormat == 1 ? top : top / 2;
      for (int r = 0; r < part.ChromaHeight(); ++r) {
        const size_t to = size_t(ctop + r) * size_t(cw) + chain * size_t(cw / 2);
        halve(&part.u[size_t(r) * size_t(cw)], cw / 2, &out.u[to]);
        halve(&part.v[size_t(r) * size_t(cw)], cw / 2, &out.v[to]);
      }
      top += part.height;
    }
  }
}

}  // namespace qvw
