/*
 * Codes one picture as intra texture and, in the same pass, builds the reconstruction a decoder
 * would hold. Macroblock choices first become flags and block records; then the blocks of each
 * plane are transformed, quantised, written as bins, dequantised and deblocked in the model's
 * target picture; last, the partitions are added in stream order. The three planes share one DC
 * encoder but have an AC encoder each. Failure is reported as an empty vector.
 */
#include "tools/picture_writer/intra_writer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/picture_writer/texture_syntax.h"
#include "tools/reference/format.h"
#include "tools/reference/texture.h"
#include "tools/reference/transform.h"

namespace qvw {

// The size fields are set first because ChromaWidth() and ChromaHeight() are read below. Older
// samples are discarded: luma starts at 0 and chroma at 128, its neutral value.
void PlanarImage::Allocate(int w, int h, int chroma) {
  width = w;
  height = h;
  chromaFormat = chroma;
  y.assign(size_t(w) * size_t(h), 0);
  u.assign(size_t(ChromaWidth()) * size_t(ChromaHeight()), 128);
  v.assign(u.size(), 128);
}

namespace {

int RoundDiv(double value, double step) { return int(std::lround(value / step)); }

int16_t Clamp16(int v) { return int16_t(v < -32767 ? -32767 : v > 32767 ? 32767 : v); }

}  // namespace

// The model must have the image's size and chroma format, as source and target offsets use the
// same widths. Once Begin succeeds, records and target are overwritten even if the result is
// empty, so a caller that keeps the model must save and restore both, as SliceEncoder::EncodeIntra
// does.
std::vector<uint8_t> EncodeIntraInto(const PlanarImage& image, const IntraOptions& o, ref::SliceModel& model) {
  CodedPictureWriter writer;
  if (!writer.Begin(ref::kIntraPicture, image.width, image.height)) return {};
  const int w = image.width, h = image.height;
  const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
  const int mbw = w / 16, mbh = h / 16;
  const int n = o.coefficientCount < 1 ? 1 : o.coefficientCount > 64 ? 64 : o.coefficientCount;

  // Macroblock choices and the records the decoder will build from them.
  std::vector<int> mbQuant(size_t(mbw * mbh)), mbFlat(size_t(mbw * mbh)), mbField(size_t(mbw * mbh));
  for (int my = 0; my < mbh; ++my)
    for (int mx = 0; mx < mbw; ++mx) {
      const size_t m = size_t(my * mbw + mx);
      // Varying steps the index by 1 per column and 2 per row, wrapping at 16: index 4 at mx 3, my
      // 5 gives 17 % 16 = 1.
      mbQuant[m] = o.varyQuant ? (o.quantIndex + mx + 2 * my) % 16 : o.quantIndex & 15;
      mbField[m] = o.fieldMacroblocks && ((mx + my) % 2 == 1);
      if (o.flatMacroblocks) {
        int lo = 255, hi = 0;
        for (int r = 0; r < 16; ++r)
          for (int c = 0; c < 16; ++c) {
            const int v = image.y[size_t((16 * my + r) * w + 16 * mx + c)];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
          }
        // Only luma decides: samples 100 to 102 are flat, 100 to 103 are not.
        mbFlat[m] = hi - lo <= 2;
      }
    }
  const int bw[3] = {w / 8, cw / 8, cw / 8};
  const int bh[3] = {h / 8, ch / 8, ch / 8};
  std::vector<ref::TextureRecord>* records[3] = {&model.records(0), &model.records(1), &model.records(2)};
  MacroblockFlagWriter flags(image.chromaFormat == 1);
  for (int my = 0; my < mbh; ++my)
    for (int mx = 0; mx < mbw; ++mx) {
      const size_t m = size_t(my * mbw + mx);
      const int q = mbQuant[m];
      const int frame = mbField[m] ? 0 : 1;
      flags.Intra(q, mbFlat[m], frame, frame);
      for (int k = 0; k < 4; ++k) {
        ref::TextureRecord& r = (*records[0])[size_t((2 * my + k / 2) * bw[0] + 2 * mx + k % 2)];
        // A flat macroblock codes only its first luma block, which stands for all 16x16 samples;
        // the other three records stay uncoded.
        r = ref::TextureRecord{uint8_t(k == 0 || !mbFlat[m]), 0, uint8_t(q), 0, uint8_t(mbFlat[m]), uint8_t(frame), 0};
      }
      const int chromaRows = image.chromaFormat == 1 ? 2 : 1;
      for (int p = 1; p < 3; ++p)
        for (int k = 0; k < chromaRows; ++k)
          (*records[p])[size_t((chromaRows * my + k) * bw[p] + mx)] =
              ref::TextureRecord{1, uint8_t(p), uint8_t(q), 0, 0, 1, 0};
    }

  // The texture is reconstructed where the decoder reconstructs it: in the
  // target picture, whose edge rows are mirrored first.
  ref::MirrorTargetEdges(model);
  const std::vector<uint8_t>* source[3] = {&image.y, &image.u, &image.v};
  int16_t mask[64];
  for (int i = 0; i < 64; ++i) mask[i] = -1;
  const int dcMultiplier[2] = {o.lumaDcMultiplier, o.chromaDcMultiplier};

  BinEncoder dcEncoder;
  std::vector<uint8_t> acPartitions[3];
  bool codable = true;  // every bin stream has a code the decoder can read
  for (int plane = 0; plane < 3; ++plane) {
    BinEncoder acEncoder;
    ref::Plane& target = model.target().plane(plane);
    const int pw = target.width();
    const ref::TexturePlane texture{target.Origin(), pw, records[plane]->data(), bw[plane], bh[plane]};
    auto block = [&](int bx, int by) {
      ref::TextureRecord* record = &(*records[plane])[size_t(by * bw[plane] + bx)];
      uint8_t* dst = texture.At(bx, by);
      int pitch = pw;
      ptrdiff_t srcOffset = ptrdiff_t(by) * 8 * pw + bx * 8;
      uint8_t* outPos = dst;
      // A field block takes every second row of its macroblock. The upper block covers rows 0, 2
      // to 14; the lower one would start at row 8, so moving back 7 rows makes it cover 1, 3 to
      // 15.
      if (record->frameCoded == 0) {
        pitch = 2 * pw;
        if (by & 1) {
          outPos = dst - ptrdiff_t(7) * pw;
          srcOffset -= ptrdiff_t(7) * pw;
        }
      }
      int16_t levels[64] = {};
      int16_t out[64];
      record->intra = 1;  // as the decoder marks each block when it reaches it
      if (record->coded) {
        // What the block should look like: the source (a whole flat
        // macroblock takes its mean), through the forward transform.
        int16_t pixels[64];
        int16_t coefficients[64];
        if (record->flat) {
          int sum = 0;
          for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) sum += (*source[plane])[size_t(srcOffset + r * pw + c)];
          for (int k = 0; k < 64; ++k) pixels[k] = int16_t((sum + 128) / 256);
        } else {
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) pixels[8 * r + c] = (*source[plane])[size_t(srcOffset + r * pitch + c)];
        }
        ref::ForwardDct(pixels, coefficients);
        const int q = record->quantIndex;
        const int set = plane == 0 ? ref::kLumaIntraSet : ref::kChromaIntraSet;
        // Chroma DC is coded relative to a fixed offset, which Dequantise gets too so that it can
        // be put back.
        const int dcOffset = plane == 0 ? 0 : ref::kFlatChromaDc;
        levels[0] = Clamp16(RoundDiv(coefficients[0] - dcOffset, dcMultiplier[set] > 0 ? dcMultiplier[set] : 1));
        if (!record->flat) {
          // Levels from position n on stay zero, and with n = 1 only the DC is left. A coefficient
          // of 50 with a table entry of 16 gives 400 / 16 = 25.
          for (int i = 1; i < n; ++i) {
            const int c = ref::ZigzagRaster(i);
            levels[i] = Clamp16(RoundDiv(8.0 * coefficients[c], ref::QuantEntry(set, q, c)));
          }
        }
        const int prediction = PredictedDc(records[plane]->data(), bx, by, bw[plane], false);
        EncodeDcValue(dcEncoder, levels[0], prediction, 1);
        record->dcValue = levels[0];
        EncodeAcCoefficients(acEncoder, q >> 1, n, levels, mask);
        // Rebuilding from the levels, not from the source, gives the target the same quantisation
        // loss as the decoder's picture.
        ref::Dequantise(levels, n, set, q, dcMultiplier[set], dcOffset, out);
        int16_t values[64];
        if (record->flat == 0) {
          ref::InverseDct(out, values);
          ref::StoreClamped(values, outPos, pitch);
        } else {
          // The three uncoded blocks take over this DC value, so that later predictions reading
          // their records find the macroblock's value there.
          record[1].dcValue = record[bw[plane]].dcValue = record[bw[plane] + 1].dcValue = record->dcValue;
          ref::InverseDctForIndex(q, out, values);
          ref::PutFlatMacroblock(dst, values, pw, record->frameCoded != 0);
        }
      }
      // Runs for uncoded blocks as well, so filtering follows the coding order across the whole
      // plane.
      ref::DeblockAfterBlock(texture, bx, by);
    };
    ForEachCodedBlock(plane, bw[plane], bh[plane], block);
    // Finish stands before the && so that it still runs, and fills its partition, after an earlier
    // plane has failed.
    codable = acEncoder.Finish(&acPartitions[plane]) && codable;
  }
  std::vector<uint8_t> dcPartition;
  codable = dcEncoder.Finish(&dcPartition) && codable;
  if (!codable) return {};

  // A partition holds at most 65,534 bytes: pictures whose texture needs
  // more (very fine quantisers on large pictures) cannot be written.
  bool fits = true;
  // After the first partition that does not fit, the && skips the remaining ones.
  auto add = [&](const std::vector<uint8_t>& data) {
    fits = fits && (o.codedPartitions ? writer.AddCoded(data) : writer.AddRaw(data));
  };
  // Unlike an inter picture, no pattern or intra-bin partition follows the header; the order of
  // the rest is the same.
  add({uint8_t(n), uint8_t(o.lumaDcMultiplier), uint8_t(o.chromaDcMultiplier), uint8_t(o.interDcMultiplier), 0});
  add(flags.QuantIndexes());
  add(dcPartition);
  add(flags.FieldBits());
  for (const auto& ac : acPartitions) add(ac);
  if (!fits) return {};
  return writer.Finish();
}

// Works on a fresh model, so nothing carries over between calls. The height is checked before the
// model is built, and recon is left untouched on failure. The result is read from the target, as
// no rotation takes place.
std::vector<uint8_t> EncodeIntraPicture(const PlanarImage& image, const IntraOptions& o, PlanarImage* recon) {
  if (ref::SizeIndex(image.height) < 0) return {};
  ref::SliceModel model(image.width, image.height, image.chromaFormat);
  std::vector<uint8_t> picture = EncodeIntraInto(image, o, model);
  if (picture.empty()) return {};
  if (recon) {
    recon->Allocate(image.width, image.height, image.chromaFormat);
    const ref::PictureBuffer& t = model.target();
    std::memcpy(recon->y.data(), t.y.Origin(), recon->y.size());
    std::memcpy(recon->u.data(), t.u.Origin(), recon->u.size());
    std::memcpy(recon->v.data(), t.v.Origin(), recon->v.size());
  }
  return picture;
}

// Identical input would divide by zero, so it gives 99 dB. A difference of 1 in every sample gives
// 10 * log10(65025), about 48.1 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

}  // namespace qvw
