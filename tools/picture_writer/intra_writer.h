// Intra pictures from planar images, with the reconstruction the decoder
// will produce. Test and demo tooling only.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/picture_writer/picture_writer.h"

namespace qvw {

namespace ref {
class SliceModel;
}

struct PlanarImage {
  int width = 0;
  int height = 0;
  int chromaFormat = 0;  // 0 4:2:0, 1 4:2:2
  std::vector<uint8_t> y, u, v;
  int ChromaWidth() const { return width / 2; }
  int ChromaHeight() const { return chromaFormat == 1 ? height : height / 2; }
  void Allocate(int w, int h, int chroma);
};

struct IntraOptions {
  int quantIndex = 0;          // of every macroblock, unless varyQuant
  bool varyQuant = false;      // quantiser (quantIndex + mx + 2 my) mod 16 per macroblock
  bool fieldMacroblocks = false;  // code the luma of every other macroblock as two fields
  bool flatMacroblocks = false;   // code nearly uniform macroblocks as one DC
  int lumaDcMultiplier = 8;
  int chromaDcMultiplier = 8;
  int interDcMultiplier = 8;
  int coefficientCount = 64;   // positions per block, 1..64
  bool codedPartitions = false;  // arithmetic-code the partitions as well
};

// Encodes the image as one intra picture. When reconstruction is given it
// receives the picture a decoder reconstructs from it (a freshly opened
// decoder). Returns an empty
// vector when the size has no table index, a partition would exceed the
// 65,534 bytes a partition can hold, or a bin stream ends in an interval the
// decoder's 24-bit cap empties (no code exists for it).
std::vector<uint8_t> EncodeIntraPicture(const PlanarImage& image, const IntraOptions& options,
                                        PlanarImage* reconstruction);

// The same into the writer's model of a decoder: the reconstruction is left
// in its target picture and its block records. On failure the model's
// target picture and records may have changed.
std::vector<uint8_t> EncodeIntraInto(const PlanarImage& image, const IntraOptions& options, ref::SliceModel& model);

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace qvw
