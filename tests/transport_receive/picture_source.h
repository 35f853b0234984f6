// Coded pictures made with our picture writer and cut into picture packets
// by the codec's packetizer, as the encoder sends them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codec/depacketizer.h"
#include "codec/picture_format.h"
#include "tools/picture_writer/picture_writer.h"

namespace rtest {

// An intra picture of the given size whose partitions hold random bytes
// (about `bytes` in all): the transport carries it without looking inside.
inline std::vector<uint8_t> MakePicture(uint32_t seed, int width, int height, int bytes) {
  std::mt19937 rng(seed);
  qvw::CodedPictureWriter w;
  w.Begin(kPictureIntra, width, height, 0);
  const PartitionList list = PartitionListForType(kPictureIntra);
  for (int k = 0; k < list.count; ++k) {
    const int id = list.ids[k];
    if (id == 62) {
      w.AddRaw({uint8_t(rng()), uint8_t(rng()), 0, 1});
      continue;
    }
    std::vector<uint8_t> body(size_t(bytes / list.count + 2));
    for (auto& b : body) b = uint8_t(rng());
    if (id == kTextureHeaderId) body[0] = uint8_t(1 + rng() % 63);
    w.AddRaw(body);
  }
  return w.Finish();
}

// The picture packets of one coded picture.
inline std::vector<std::vector<uint8_t>> Packetize(const std::vector<uint8_t>& picture, int packetSize) {
  std::vector<std::vector<uint8_t>> storage(kMaxPicturePackets, std::vector<uint8_t>(size_t(packetSize)));
  std::vector<uint8_t*> buffers;
  for (auto& s : storage) buffers.push_back(s.data());
  std::vector<int> sizes(kMaxPicturePackets);
  const int n = PacketizePicture(packetSize, picture.data(), picture.size(), buffers.data(), sizes.data(), nullptr);
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < n; i++) out.emplace_back(storage[size_t(i)].begin(), storage[size_t(i)].begin() + sizes[size_t(i)]);
  return out;
}

// The video packet type of a slice: one picture, or 2, 4 or 8 slices (4:2:0).
inline uint8_t VideoType(int slices, int sliceId) {
  switch (slices) {
    case 2: return uint8_t(0x48 + sliceId);
    case 4: return uint8_t(0x40 + sliceId);
    case 8: return uint8_t(0x50 + sliceId);
    default: return 0x32;
  }
}

}  // namespace rtest
