// The video of a writer-made stream: frames from the moving test pattern or
// a YUV4MPEG2 file, coded slice by slice with the picture writer (intra at
// the start of every group and at the pattern's scene cut, inter pictures
// between them, with the region, block-fill, skip and repeat kinds where a
// group is long enough to hold their cycle), and the picture the decoder
// reconstructs from each frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/picture_writer/inter_writer.h"

namespace qvw {

// Slice heights the decoder plans for a stream of width x height in `slices`
// slices (1: the picture height padded to a size the header carries). Empty
// with a message when the layout cannot be coded.
std::vector<int> StreamSliceHeights(int width, int height, int slices, std::string* error);

struct VideoCoderOptions {
  int width = 320, height = 240;  // as shown
  int chromaFormat = 0;           // 0 4:2:0, 1 4:2:2
  int slices = 1;
  int quant = 2;                  // intra quantiser index 0..15
  int gop = 25;                   // frames from one intra picture to the next
  std::vector<int> sceneCuts;     // further frames coded intra
};

struct CodedFrame {
  std::vector<std::vector<uint8_t>> slices;  // one coded picture per slice, top to bottom
  // Coded size (the slice heights of one chain); a stereo frame holds the
  // two chains side by side, each squeezed to half the width, as shown.
  PlanarImage reconstruction;
  bool repeat = false;  // repeat pictures (the previous frame again)
};

class VideoCoder {
 public:
  // Fails with a message for a size or layout that cannot be coded.
  bool Init(const VideoCoderOptions& options, std::string* error);
  // Codes the next frame (the shown size; rows beyond it repeat its last
  // row).
  bool Encode(const PlanarImage& frame, CodedFrame* out, std::string* error);
  const std::vector<int>& SliceHeights() const { return heights_; }
  // Rows of the reconstruction: the slice heights' sum, or one chain's.
  int CodedHeight() const { return codedHeight_; }

 private:
  void ComposeStereo(PlanarImage& out) const;
  VideoCoderOptions o_;
  std::vector<int> heights_;
  int codedHeight_ = 0;
  std::vector<std::unique_ptr<SliceEncoder>> encoders_;
  int frame_ = 0;
  int lastIntra_ = 0;
  int chains_ = 1;
};

}  // namespace qvw
