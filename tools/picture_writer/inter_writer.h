// Inter, skip, block-fill and repeat pictures of one picture or slice, with
// the reconstruction the decoder will produce. The writer keeps its own
// model of a decoder (tools/reference: its pictures with their margins,
// block records, vectors and macroblock map, written from the format's
// rules and sharing no code with the decoder) so that each prediction is
// built from exactly the samples a decoder holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tools/picture_writer/block_fill_writer.h"
#include "tools/picture_writer/intra_writer.h"
#include "tools/picture_writer/vector_writer.h"
#include "tools/reference/model.h"

namespace qvw {

struct RegionHeaderChoice {
  int kind = 2;   // 2, or 3 = block-fill mode on
  int end = 0;    // column-major macroblock index one past the region; 0 = the picture's end
  int count = 0;  // macroblocks in the region
};
std::vector<uint8_t> RegionHeaderBytes(const RegionHeaderChoice& header);

struct InterOptions {
  bool region = false;  // type 5 with the header below, else type 2
  RegionHeaderChoice header;
  int searchRange = 6;       // whole pixels each way
  bool halfPel = true;       // refine to half pixels
  bool allowPrevious = true; // blocks may predict from the previous picture
  bool skip = false;         // zero vectors and no residual
  bool flatBlocks = true;    // block-fill mode: uniform 16x16 areas become flat blocks
  int flatSpread = 6;        // largest luma spread of a uniform area
  FillPlaneOptions fill;     // residual planes in block-fill mode
  // Outside block-fill mode: the macroblock texture codes the residual of
  // the 8x8 blocks whose prediction misses by more than textureThreshold
  // (sum of absolute differences), all as inter blocks of quantiser index 0.
  bool texture = true;
  int textureThreshold = 160;
  int textureCount = 16;     // coefficient positions per block
  // Block-fill mode: when set, codes the three residual planes in place of
  // the writer's own plane coder. It is given the writer's model of the
  // decoder (its target picture holds the prediction and must be left
  // holding what the decoder reconstructs, post filter included, and its
  // block records the coded flags the planes leave) and the source, and
  // returns the planes' bytes. Tests use it to put another encoder's planes
  // into the writer's pictures.
  std::function<std::vector<uint8_t>(ref::SliceModel& model, const PlanarImage& source)> fillPlanes;
  // Some blocks of every fourth 16x16 group predicted with two vectors:
  // as two fields (even and odd lines) outside block-fill mode, and from
  // both the current and the previous picture (averaged) where they may
  // predict from the previous one. Off in the streams the writer makes.
  bool twoVectorBlocks = false;
};

// One slice (or the whole picture) as the decoder's context sees it.
class SliceEncoder {
 public:
  SliceEncoder(int width, int height, int chromaFormat);
  SliceEncoder(const SliceEncoder&) = delete;
  SliceEncoder& operator=(const SliceEncoder&) = delete;

  // Links two slices as the decoder links its slice decoders.
  static void Link(SliceEncoder& upper, SliceEncoder& lower);

  std::vector<uint8_t> EncodeIntra(const PlanarImage& source, const IntraOptions& options);
  std::vector<uint8_t> EncodeInter(const PlanarImage& source, const InterOptions& options);
  std::vector<uint8_t> EncodeRepeat();
  // After every slice of a frame is encoded: the new picture becomes the
  // reference (the decoder core's rotation).
  void Rotate();
  // The picture the decoder shows after the last rotation.
  PlanarImage Current() const;
  bool BlockFillMode() const;
  // True while the decoder's state between pictures is that of a fresh
  // decoder: block-fill mode off and no region end kept (so its macroblock
  // map is reset whole after every inter picture, as at the start).
  bool InStartState() const;
  int FlatBlocksOfLastPicture() const { return flatBlocks_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The writer's model of the slice's decoder.
  ref::SliceModel& Model() { return *m_; }

 private:
  void FinishPicture(int type);
  int width_, height_, chroma_;
  std::unique_ptr<ref::SliceModel> m_;
  std::vector<VectorResult> field_;
  int flatBlocks_ = 0;
};

}  // namespace qvw
