// The arithmetic decoders' block decodings (ExtraKernelTable slots 0 to 2):
// every form against the plain decoding on the writer's codes (trained and
// fresh models, every coefficient count and position mode) and on arbitrary
// bytes, comparing what they decode, what they return, the models they leave
// and the decoder's position and damage.
#include <sys/mman.h>

#include <cstring>
#include <memory>

#include "checkasm.h"
#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "foundation/cpu_info.h"
#include "codec/motion_comp.h"
#include "codec/partitions.h"
#include "codec/x86/codec_forms.h"
#include "tests/support/arena_decoder.h"
#include "tools/picture_writer/texture_syntax.h"
#include "tools/picture_writer/picture_writer.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Arbitrary bytes of the kinds that reach every path of the renormalisation:
// random, runs of 0xFF (the base climbs to the cap), runs of zeros.
Bytes StressBytes(Rng& rng, size_t n) {
  Bytes b(n);
  const uint32_t style = rng.Next() % 3;
  for (uint8_t& v : b) {
    const uint32_t r = rng.Next();
    v = style == 0 ? uint8_t(r) : style == 1 ? uint8_t(r % 8 ? 0xFF : r >> 8) : uint8_t(r % 8 ? 0 : r >> 8);
  }
  return b;
}

// What a run of decisions leaves in a decoder: its models, position and damage.
Bytes DecoderImage(const BinDecoder& d) {
  Bytes out;
  for (int i = 0; i < 1024; ++i) {
    const uint16_t c = d.ModelCounts(i);
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c));
  }
  const size_t taken = d.BytesTaken();
  for (int k = 0; k < 8; ++k) out.push_back(uint8_t(taken >> (8 * k)));
  out.push_back(d.Damaged() ? 1 : 0);
  return out;
}

// Coefficient levels of one block: mostly small, some large, sparse or dense.
void RandomLevels(Rng& rng, int16_t* levels, int n, int density) {
  std::memset(levels, 0, 64 * sizeof(int16_t));
  for (int i = 1; i < n; ++i) {
    if (int(rng.Next() % 100) >= density) continue;
    const uint32_t r = rng.Next();
    const int magnitude = r % 16 == 0 ? int(r >> 8) % 3000 + 1 : int(r >> 8) % 4 + 1;
    levels[i] = int16_t(r & 1 ? -magnitude : magnitude);
  }
}

// Blocks of coefficients (and a DC value before each, on its own decoder) as
// the texture decoder runs them, from the writer's code or arbitrary bytes.
struct BlockStream {
  Bytes dcCode, acCode;
  std::vector<int> counts, bases, predictions, contexts;
  std::vector<int16_t> modes;  // 64 per block; empty: every position general
};

BlockStream WriterBlocks(Rng& rng, int blocks, bool withModes) {
  BlockStream s;
  qvw::BinEncoder dc, ac;
  for (int k = 0; k < blocks; ++k) {
    const int n = k % 7 == 0 ? int(rng.Next() % 64) + 1 : (k % 2 ? 64 : 36);
    int16_t mask[64];
    for (int i = 0; i < 64; ++i) mask[i] = withModes ? int16_t(int(rng.Next() % 3) - 1) : -1;
    int16_t levels[64];
    RandomLevels(rng, levels, n, k % 5 == 0 ? 90 : 20);
    for (int i = 0; i < 64; ++i)
      if (mask[i] == 0) levels[i] = 0;
      else if (mask[i] == 1 && levels[i] != 0) levels[i] = levels[i] < 0 ? -1 : 1;
    const int prediction = int(rng.Next() % 400) - 200;
    const int context = int(rng.Next() % 2);
    const int value = int(rng.Next() % 600) - 300;
    const int base = int(rng.Next() % 300);
    qvw::EncodeDcValue(dc, value, prediction, context);
    qvw::EncodeAcCoefficients(ac, base, n, levels, mask);
    s.counts.push_back(n);
    s.bases.push_back(base);
    s.predictions.push_back(prediction);
    s.contexts.push_back(context);
    if (withModes) s.modes.insert(s.modes.end(), mask, mask + 64);
  }
  if (!dc.Finish(&s.dcCode) || !ac.Finish(&s.acCode)) s.acCode.clear();
  return s;
}

BlockStream ArbitraryBlocks(Rng& rng, int blocks) {
  BlockStream s;
  s.dcCode = StressBytes(rng, 2 + rng.Next() % 200);
  s.acCode = StressBytes(rng, 2 + rng.Next() % 2000);
  for (int k = 0; k < blocks; ++k) {
    s.counts.push_back(int(rng.Next() % 70));
    s.bases.push_back(int(rng.Next() % 1100));
    s.predictions.push_back(int(rng.Next() % 400) - 200);
    s.contexts.push_back(int(rng.Next() % 2));
  }
  return s;
}

// Runs the blocks through (dc, ac); the image of everything they decode and
// leave behind.
Bytes RunBlocks(const BlockStream& s, DecodeDcValueFn dcFn, DecodeAcCoefficientsFn acFn) {
  PartitionReader dcReader, acReader;
  dcReader.data = s.dcCode.data();
  dcReader.size = s.dcCode.size();
  acReader.data = s.acCode.data();
  acReader.size = s.acCode.size();
  auto dc = std::make_unique<BinDecoder>();
  auto ac = std::make_unique<BinDecoder>();
  InitBinDecoder(dc.get(), &dcReader);
  InitBinDecoder(ac.get(), &acReader);
  Bytes out;
  for (size_t k = 0; k < s.counts.size(); ++k) {
    const int v = dcFn(s.predictions[k], dc.get(), s.contexts[k]);
    int16_t coefficients[64];
    std::memset(coefficients, 0x5A, sizeof coefficients);
    const int16_t* mask = s.modes.empty() ? nullptr : &s.modes[64 * k];
    const int last = acFn(s.bases[k], s.counts[k], ac.get(), coefficients, mask);
    for (int x : {v, last}) {
      out.push_back(uint8_t(x));
      out.push_back(uint8_t(x >> 8));
      out.push_back(uint8_t(x >> 16));
    }
    const uint8_t* c = reinterpret_cast<const uint8_t*>(coefficients);
    out.insert(out.end(), c, c + sizeof coefficients);
  }
  for (const BinDecoder* d : {dc.get(), ac.get()}) {
    const Bytes image = DecoderImage(*d);
    out.insert(out.end(), image.begin(), image.end());
  }
  return out;
}

void CheckBlocks(DecodeDcValueFn dcForm, DecodeAcCoefficientsFn acForm, Report& r) {
  Rng rng(83);
  for (int round = 0; round < 60; ++round) {
    const BlockStream s = round % 3 == 2 ? ArbitraryBlocks(rng, 40) : WriterBlocks(rng, 60, round % 3 == 1);
    const std::string what = round % 3 == 2 ? "arbitrary bytes" : round % 3 == 1 ? "the writer's code with position modes"
                                                                                 : "the writer's code";
    r.Same(RunBlocks(s, &DecodeDcValue, &DecodeAcCoefficients), RunBlocks(s, dcForm, acForm),
           what + ", round " + std::to_string(round));
  }
}

// The vector field of a picture from five decoders over arbitrary bytes (a
// decoder keeps to the states an encoder makes over almost any bytes) and
// over runs of 0xFF, in each combination of block-fill mode and field
// prediction: the field and the decoders as they are left.
Bytes RunVectorField(DecodeVectorFieldFn fn, const std::vector<Bytes>& partitions, int w, int h, int blockFill,
                     int fieldPrediction, int noBins) {
  ArenaDecoder vc(w, h);
  vc.c->blockFillMode = blockFill;
  vc.c->fieldPrediction = fieldPrediction;
  BlockInfo* field = MotionFieldOf(vc.c);
  const int blocks = (w / 8) * (h / 8);
  std::memset(field, 0, size_t(blocks) * sizeof(BlockInfo));
  PartitionReader readers[5];
  auto decoders = std::make_unique<BinDecoder[]>(5);
  for (int k = 0; k < 5; ++k) {
    readers[k].data = partitions[size_t(k)].data();
    readers[k].size = partitions[size_t(k)].size();
    InitBinDecoder(&decoders[k], &readers[k]);
  }
  fn(vc.c, decoders.get(), noBins);
  const uint8_t* f = reinterpret_cast<const uint8_t*>(field);
  Bytes out(f, f + size_t(blocks) * sizeof(BlockInfo));
  for (int k = 0; k < 5; ++k) {
    const Bytes image = DecoderImage(decoders[k]);
    out.insert(out.end(), image.begin(), image.end());
  }
  return out;
}

void CheckVectorField(DecodeVectorFieldFn form, Report& r) {
  Rng rng(97);
  for (int round = 0; round < 16; ++round) {
    std::vector<Bytes> partitions;
    for (int k = 0; k < 5; ++k) partitions.push_back(StressBytes(rng, 2 + rng.Next() % 3000));
    const int w = round % 2 ? 64 : 208, h = round % 3 ? 48 : 96;
    const int blockFill = round & 1, fieldPrediction = (round >> 1) & 1, noBins = round % 8 == 7;
    r.Same(RunVectorField(&DecodeVectorField, partitions, w, h, blockFill, fieldPrediction, noBins),
           RunVectorField(form, partitions, w, h, blockFill, fieldPrediction, noBins),
           "vector field round " + std::to_string(round) + " (" + std::to_string(w) + "x" + std::to_string(h) +
               (blockFill ? ", block-fill" : "") + (fieldPrediction ? ", field prediction" : "") + ")");
  }
}

void KeepImage(Bytes image) {
  static Bytes kept;
  kept = std::move(image);
  Keep(kept.data());
}

}  // namespace

void RegisterEntropyForms() {
#ifdef QV_X86_KERNELS
  static const BlockStream bench = [] {
    Rng rng(5);
    return WriterBlocks(rng, 400, false);
  }();
  Add({"DecodeAcCoefficientsAvx2", "ExtraKernelTable", 0, reinterpret_cast<const void*>(&DecodeAcCoefficientsAvx2),
       [](Report& r) { CheckBlocks(&DecodeDcValue, &DecodeAcCoefficientsAvx2, r); },
       [] { KeepImage(RunBlocks(bench, &DecodeDcValue, &DecodeAcCoefficientsAvx2)); },
       [] { KeepImage(RunBlocks(bench, &DecodeDcValue, &DecodeAcCoefficients)); }, kCpuAvx2});
  Add({"DecodeDcValueAvx2", "ExtraKernelTable", 1, reinterpret_cast<const void*>(&DecodeDcValueAvx2),
       [](Report& r) { CheckBlocks(&DecodeDcValueAvx2, &DecodeAcCoefficients, r); },
       [] { KeepImage(RunBlocks(bench, &DecodeDcValueAvx2, &DecodeAcCoefficients)); },
       [] { KeepImage(RunBlocks(bench, &DecodeDcValue, &DecodeAcCoefficients)); }, kCpuAvx2});
  static const std::vector<Bytes> vectorBench = [] {
    Rng rng(7);
    std::vector<Bytes> p;
    for (int k = 0; k < 5; ++k) p.push_back(StressBytes(rng, 3000));
    return p;
  }();
  Add({"DecodeVectorFieldAvx2", "ExtraKernelTable", 2, reinterpret_cast<const void*>(&DecodeVectorFieldAvx2),
       [](Report& r) { CheckVectorField(&DecodeVectorFieldAvx2, r); },
       [] { KeepImage(RunVectorField(&DecodeVectorFieldAvx2, vectorBench, 208, 96, 0, 0, 0)); },
       [] { KeepImage(RunVectorField(&DecodeVectorField, vectorBench, 208, 96, 0, 0, 0)); }, kCpuAvx2});
#endif
}

}  // namespace checkasm
