// Writes seed corpora for the codec fuzz targets with our picture writer:
//   codec_fuzz_seeds PICTURE_DIR PACKET_DIR
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/depacketizer.h"
#include "codec/picture_format.h"
#include "tools/picture_writer/intra_writer.h"
#include "tools/picture_writer/picture_writer.h"
#include "tools/picture_writer/sequence.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return true;
}

// Fills each partition in the type's list with small random bytes and lets the writer assemble a
// 64 by 48 picture. Every choice is drawn from rng, so the result depends on all draws made before
// the call.
std::vector<uint8_t> Picture(std::mt19937& rng, int type) {
  qvw::CodedPictureWriter w;
  w.Begin(type, 64, 48);
  const PartitionList list = PartitionListForType(type);
  for (int k = 0; k < list.count; ++k) {
    // Partition 62 is always four bytes: adding 4 to the draw means the later resize only cuts, so
    // all four bytes are random rather than zero padding.
    std::vector<uint8_t> body(size_t(rng() % 200) + (list.ids[k] == 62 ? 4 : 0));
    for (auto& b : body) b = uint8_t(rng() % 7);
    if (list.ids[k] == 62) body.resize(4);
    // The first byte of partition 1 lands in 1 to 63, never 0; a draw of length 0 leaves no byte
    // to set.
    if (!body.empty() && list.ids[k] == 1) body[0] = uint8_t(1 + rng() % 63);
    if (rng() % 2) w.AddCoded(body);
    else w.AddRaw(body);
  }
  return w.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: codec_fuzz_seeds PICTURE_DIR PACKET_DIR\n");
    return 2;
  }
  // The fixed seed gives the same draws on each run; an extra draw anywhere changes the random
  // pictures and packets after it.
  std::mt19937 rng(1);
  const std::string pictures = argv[1], packetsDir = argv[2];
  int index = 0;
  for (int type : {kPictureIntra, kPictureInter, kPictureInterRegion}) {
    for (int k = 0; k < 6; ++k, ++index) {
      const std::vector<uint8_t> picture = Picture(rng, type);
      if (!WriteFile(pictures + "/picture" + std::to_string(index), picture)) return 1;
      std::vector<std::vector<uint8_t>> storage(kMaxPicturePackets, std::vector<uint8_t>(300));
      std::vector<uint8_t*> buffers;
      for (auto& s : storage) buffers.push_back(s.data());
      std::vector<int> sizes(kMaxPicturePackets);
      // The first argument runs from 60 to 299, so it stays below the 300 bytes of each buffer.
      const int n = PacketizePicture(60 + int(rng() % 240), picture.data(), picture.size(), buffers.data(),
                                     sizes.data(), nullptr);
      std::vector<uint8_t> seed;
      for (int p = 0; p < n; ++p) {
        // The packet size goes first, low byte then high byte, as the depacketizer target reads
        // it: 299 is stored as 43, 1.
        seed.push_back(uint8_t(sizes[size_t(p)]));
        seed.push_back(uint8_t(sizes[size_t(p)] >> 8));
        seed.insert(seed.end(), storage[size_t(p)].begin(), storage[size_t(p)].begin() + sizes[size_t(p)]);
      }
      if (!WriteFile(packetsDir + "/packets" + std::to_string(index), seed)) return 1;
    }
  }
  // Intra pictures of the fuzz decoder's size with every coding choice.
  qvw::PlanarImage image;
  image.Allocate(64, 48, 0);
  for (size_t i = 0; i < image.y.size(); ++i) image.y[i] = uint8_t((i * 7) ^ (i >> 5));
  for (int k = 0; k < 6; ++k) {
    // For k = 4 this gives quantIndex 12, no varyQuant, field and flat macroblocks, coded
    // partitions and 50 coefficients.
    qvw::IntraOptions o;
    o.quantIndex = 3 * k;
    o.varyQuant = k % 2;
    o.fieldMacroblocks = k % 3 == 1;
    o.flatMacroblocks = k > 2;
    o.codedPartitions = k % 2 == 0;
    o.coefficientCount = 10 + 10 * k;
    if (!WriteFile(pictures + "/intra" + std::to_string(k), qvw::EncodeIntraPicture(image, o, nullptr))) return 1;
  }
  const std::vector<uint8_t> repeat = qvw::MakeRepeatPicture(64, 48);
  if (!WriteFile(pictures + "/repeat", repeat)) return 1;
  // Moving sequences reach inter, region, block-fill, flat-block, skip and
  // repeat pictures.
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    qvw::SequenceOptions o;
    o.width = 64;
    o.height = 48;
    o.frames = 20;
    o.sceneCut = 12;
    o.seed = seed;
    const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
    for (size_t f = 0; f < frames.size(); ++f) {
      const std::string name = pictures + "/sequence" + std::to_string(seed) + "_" + std::to_string(f);
      // One file per frame, such as sequence2_12, because the picture target decodes one picture
      // from each input.
      if (!WriteFile(name, frames[f].slices[0])) return 1;
    }
  }
  return 0;
}
