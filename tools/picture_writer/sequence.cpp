/*
 * Draws a synthetic moving scene and codes it so that a short run passes through many kinds of
 * picture. Each frame depends only on its index and the scene settings, and is divided into
 * horizontal slices, each with its own encoder that lasts the whole sequence. One picture kind is
 * chosen per frame from a ten-frame cycle, overridden by due intra pictures and by the rule for
 * the last frame. Once all slices are coded, the encoders rotate and their pictures are joined
 * into the frame's reconstruction.
 */
#include "tools/picture_writer/sequence.h"

#include <algorithm>
#include <memory>
#include <random>

#include "tools/picture_writer/inter_writer.h"
#include "tools/reference/format.h"

namespace qvw {

namespace {

uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A smooth texture with some detail: sums of slow waves from the seed.
int Texture(int x, int y, uint32_t seed) {
  const int a = int(seed % 7) + 3, b = int(seed % 5) + 4;
  // Panned coordinates can be negative, and C++ remainders then are too; the sum still stays
  // between 9 and 183. At (0, 0) it is 128 - 32 - 12 = 84.
  return 128 + ((x * a + y * b) % 64) - 32 + (((x / 8) ^ (y / 8)) & 1) * 24 - 12 + ((x * y) % 13);
}

}  // namespace

PlanarImage MakeSequenceFrame(int width, int height, int chromaFormat, int index, int sceneCut, uint32_t seed) {
  PlanarImage image;
  image.Allocate(width, height, chromaFormat);
  const bool afterCut = sceneCut >= 0 && index >= sceneCut;
  const uint32_t scene = afterCut ? seed * 7 + 3 : seed;
  // Pan: the background moves right one pixel and down half a pixel a frame.
  const int panX = index, panY2 = index;
  // Object: a bright square crossing the picture diagonally.
  const int size = std::max(8, width / 6);
  // The remainder sends the square back to the start edge before it would leave the picture, and
  // max(1, ...) prevents a divisor of 0 or less in tiny pictures. At width 176 the square is 29
  // wide, so frame 50 puts it at 150 mod 147 = 3.
  const int ox = (index * 3) % std::max(1, width - size), oy = (index * 2) % std::max(1, height - size);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A flat band (sky) over the top quarter.
      int v = y < height / 4 ? (afterCut ? 140 : 100) : Texture(x - panX, y - panY2 / 2, scene);
      if (x >= ox && x < ox + size && y >= oy && y < oy + size) v = afterCut ? 40 : 220;
      image.y[size_t(y * width + x)] = Clamp(v);
    }
  const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
  const int ys = chromaFormat == 1 ? 1 : 2;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const int lx = 2 * x, ly = ys * y;
      const bool inObject = lx >= ox && lx < ox + size && ly >= oy && ly < oy + size;
      const bool sky = ly < height / 4 && !inObject;
      image.u[size_t(y * cw + x)] =
          Clamp(inObject ? 90 : sky ? 150 : 128 + (Texture(lx - panX, ly, scene + 1) - 128) / 3);
      image.v[size_t(y * cw + x)] =
          Clamp(inObject ? 200 : sky ? 110 : 128 + (Texture(lx, ly - panY2 / 2, scene + 2) - 128) / 4);
    }
  return image;
}

PlanarImage CropRows(const PlanarImage& image, int top, int rows) {
  PlanarImage out;
  out.Allocate(image.width, rows, image.chromaFormat);
  std::copy(image.y.begin() + ptrdiff_t(top) * image.width, image.y.begin() + ptrdiff_t(top + rows) * image.width,
            out.y.begin());
  const int cw = image.ChromaWidth();
  // In 4:2:0 two luma rows share one chroma row, so an even top is needed for the planes to line
  // up. The rows asked for must lie inside the image, as nothing is clamped here.
  const int ctop = image.chromaFormat == 1 ? top : top / 2;
  const int crows = out.ChromaHeight();
  std::copy(image.u.begin() + ptrdiff_t(ctop) * cw, image.u.begin() + ptrdiff_t(ctop + crows) * cw, out.u.begin());
  std::copy(image.v.begin() + ptrdiff_t(ctop) * cw, image.v.begin() + ptrdiff_t(ctop + crows) * cw, out.v.begin());
  return out;
}

std::vector<int> SliceHeights(int height, int slices) {
  const int equal = height / slices;
  if (equal % 16 == 0 && ref::PaddedSize(equal) == equal) return std::vector<int>(size_t(slices), equal);
  // Slices are rounded down to whole macroblock rows and the last one takes the rest: 240 rows in
  // 2 slices give 112 and 128.
  const int part = equal / 16 * 16;
  std::vector<int> heights(size_t(slices), part);
  heights.back() = height - part * (slices - 1);
  return heights;
}

std::vector<EncodedFrame> EncodeSequence(const SequenceOptions& o) {
  const std::vector<int> heights = SliceHeights(o.height, o.slices);
  std::vector<std::unique_ptr<SliceEncoder>> slices;
  for (int s = 0; s < o.slices; ++s)
    slices.push_back(std::make_unique<SliceEncoder>(o.width, heights[size_t(s)], o.chromaFormat));
  for (int s = 0; s + 1 < o.slices; ++s) SliceEncoder::Link(*slices[size_t(s)], *slices[size_t(s) + 1]);

  std::vector<EncodedFrame> frames;
  bool intraDue = false;
  IntraOptions intra;
  intra.quantIndex = 2;
  for (int f = 0; f < o.frames; ++f) {
    const PlanarImage frame = MakeSequenceFrame(o.width, o.height, o.chromaFormat, f, o.sceneCut, o.seed);
    EncodedFrame out;
    const int phase = f % 10;
    // The flag outlives the frame: an intra picture that falls due while block-fill mode is on is
    // first replaced by a FillEnd, and stays due for the next frame.
    intraDue = intraDue || f == 0 || f == o.sceneCut || (o.groupLength > 0 && f % o.groupLength == 0);
    // Slice 0 speaks for all, because in each frame every slice gets the same picture kind and
    // region header.
    const bool fillOn = slices[0]->BlockFillMode();
    // Counted in slice 0, which is never taller than the last slice, so no slice has fewer
    // macroblocks. A slice of 176 by 112 has 77, and phase 5 then uses {3, 39, 20}.
    const int macroblocks = (o.width / 16) * (heights[0] / 16);
    InterOptions inter;
    inter.searchRange = 3;
    inter.textureThreshold = o.textureThreshold;
    if (intraDue && !fillOn) {
      out.kind = FrameKind::Intra;
      intraDue = false;
    } else if (intraDue) {
      out.kind = FrameKind::FillEnd;
      inter.region = true;
      inter.header = {2, 0, 0};
    } else if (phase == 3) {
      out.kind = FrameKind::BlockFillStart;
      inter.region = true;
      inter.header = {3, 0, 0};
    } else if (phase == 4) {
      out.kind = FrameKind::BlockFill;
    } else if (phase == 5) {
      out.kind = FrameKind::BlockFillRegion;
      inter.region = true;
      inter.header = {3, macroblocks / 2 + 1, macroblocks / 4 + 1};
    } else if (phase == 6) {
      out.kind = FrameKind::Skip;
      inter.skip = true;
    } else if (phase == 7) {
      out.kind = FrameKind::FillEnd;
      inter.region = true;
      inter.header = {2, 0, std::min(3, macroblocks)};
    } else if (phase == 8) {
      out.kind = FrameKind::InterRegion;
      inter.region = true;
      inter.header = {2, macroblocks - 1, std::min(2, macroblocks - 1)};
    } else if (phase == 9) {
      out.kind = FrameKind::Repeat;
    } else {
      out.kind = FrameKind::Inter;
    }
    if (f == o.frames - 1) {
      // The last frame leaves the decoders as they start: block-fill mode
      // off and no region kept. Only a region header can switch the mode
      // off (an intra picture cannot), so a sequence that ended in it could
      // not be decoded again, nor another follow, by the same decoders.
      const bool coded = out.kind != FrameKind::Intra && out.kind != FrameKind::Repeat;
      // A region header decides the state after its own frame; for other kinds the encoder's
      // present state is taken. A sequence ending at phase 3 fails the test, its kind being 3, so
      // its last frame becomes a FillEnd. An intra or repeat picture can be displaced in the same
      // way.
      const bool startStateAfter = coded && inter.region ? inter.header.kind == 2 && inter.header.end == 0
                                                         : slices[0]->InStartState();
      if (!startStateAfter) {
        out.kind = FrameKind::FillEnd;
        inter.region = true;
        inter.skip = false;
        inter.header = {2, 0, 0};
      }
    }
    for (int s = 0, top = 0; s < o.slices; top += heights[size_t(s)], ++s) {
      SliceEncoder& e = *slices[size_t(s)];
      const PlanarImage part = CropRows(frame, top, heights[size_t(s)]);
      if (out.kind == FrameKind::Intra) {
        // Coarser quantisers and fewer positions until every texture
        // partition fits its 64 KB (large pictures).
        std::vector<uint8_t> picture;
        IntraOptions coarse = intra;
        // An empty vector means the attempt failed. Quantiser and position count go 2/64, 5/32,
        // 8/16, 11/8, 14/6 and 15/6, and the attempt at 15 is the last. Each slice starts again
        // from the finest setting.
        while ((picture = e.EncodeIntra(part, coarse)).empty() && coarse.quantIndex < 15) {
          coarse.quantIndex = std::min(15, coarse.quantIndex + 3);
          coarse.coefficientCount = std::max(6, coarse.coefficientCount / 2);
        }
        out.slices.push_back(std::move(picture));
      }
      else if (out.kind == FrameKind::Repeat)
        out.slices.push_back(e.EncodeRepeat());
      else
        out.slices.push_back(e.EncodeInter(part, inter));
      out.flatBlocks += e.FlatBlocksOfLastPicture();
    }
    // The encoders rotate only after every slice of the frame is coded, and before Current() is
    // read below.
    for (auto& e : slices) e->Rotate();
    out.reconstruction.Allocate(o.width, o.height, o.chromaFormat);
    // Running offsets are enough because the slices span the full width and are stacked from top
    // to bottom; u and v have equal sizes and share one offset.
    size_t y = 0, c = 0;
    for (int s = 0; s < o.slices; ++s) {
      const PlanarImage part = slices[size_t(s)]->Current();
      std::copy(part.y.begin(), part.y.end(), out.reconstruction.y.begin() + ptrdiff_t(y));
      std::copy(part.u.begin(), part.u.end(), out.reconstruction.u.begin() + ptrdiff_t(c));
      std::copy(part.v.begin(), part.v.end(), out.reconstruction.v.begin() + ptrdiff_t(c));
      y += part.y.size();
      c += part.u.size();
    }
    frames.push_back(std::move(out));
  }
  return frames;
}

}  // namespace qvw
