// Moving test sequences and their encoding as a stream of pictures: a
// panning textured background under a flat band, a moving object, and a scene cut half-way,
// at any size, 4:2:0 or 4:2:2, as one picture or 2, 4 or 8 slices per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/picture_writer/intra_writer.h"

namespace qvw {

// Frame `index` of the moving pattern (seed picks the textures).
PlanarImage MakeSequenceFrame(int width, int height, int chromaFormat, int index, int sceneCut, uint32_t seed);
// Rows [top, top + rows) of an image (whole chroma rows of its format).
PlanarImage CropRows(const PlanarImage& image, int top, int rows);

// Slice heights of a frame: equal slices when their height is a picture
// size the header can carry, else equal slices of the next lower multiple of
// 16 and a last slice that takes the rest (1088 in 8: 7 x 128 and 192).
std::vector<int> SliceHeights(int height, int slices);

struct SequenceOptions {
  int width = 96;
  int height = 128;
  int chromaFormat = 0;
  int slices = 1;     // 1, 2, 4 or 8 slices (SliceHeights)
  int frames = 60;
  int sceneCut = 30;  // frame of the scene cut (coded intra); -1 none
  int groupLength = 0;  // an intra picture every groupLength frames (0: only at the start and the cut)
  uint32_t seed = 1;
  int textureThreshold = 160;  // residual per 8x8 block above which inter pictures code texture
};

// What a frame was coded as.
enum class FrameKind { Intra, Inter, InterRegion, BlockFillStart, BlockFill, BlockFillRegion, Skip, FillEnd, Repeat };

struct EncodedFrame {
  FrameKind kind;
  std::vector<std::vector<uint8_t>> slices;  // one coded picture per slice, top to bottom
  PlanarImage reconstruction;                // the whole frame the decoder shows
  int flatBlocks = 0;                        // flat 8x8 blocks coded in the frame
};

// Encodes the sequence with a fixed cycle of picture kinds: intra at the
// start, at the scene cut and at every group start (an intra picture due
// while block-fill mode is on follows one frame later, after a region header
// that switches the mode off); inter pictures with vectors (from the current
// or the previous picture), region headers, block-fill mode switched on and
// off again, skip pictures and repeat pictures between them. The last frame
// leaves the decoders in the state they start in (when the cycle would not,
// it is a region picture that switches block-fill mode off over the whole
// picture), so the sequence can be decoded again, or another sequence
// follow, in the same decoders without a restart.
std::vector<EncodedFrame> EncodeSequence(const SequenceOptions& options);

}  // namespace qvw
