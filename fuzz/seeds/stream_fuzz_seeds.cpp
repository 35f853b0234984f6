// Turns a writer-made stream file into seeds of the fuzz targets:
//   stream_fuzz_seeds packets FILE.rvxq OUT_PREFIX          fuzz_receive_packets
//   stream_fuzz_seeds pictures FILE.rvxq OUT_PREFIX         fuzz_decode_picture
//   stream_fuzz_seeds picture-packets FILE.rvxq OUT_PREFIX  fuzz_restore_packets
//   stream_fuzz_seeds slices LAYOUT FILE.rvxq OUT_PREFIX    fuzz_compose_slices
// Each writes OUT_PREFIX-0, OUT_PREFIX-1, ...
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec/depacketizer.h"
#include "codec/picture_format.h"
#include "fuzz/codec/compose_layouts.h"
#include "transport/packet_header.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "stream_fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

Bytes ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail("cannot read " + path);
  Bytes b;
  for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
  std::fclose(f);
  return b;
}

int g_written = 0;

// The records of a stream file: one transport packet each.
std::vector<Bytes> Records(const Bytes& file) {
  if (file.size() < 12 || file[0] != 'R' || file[1] != 'V' || file[2] != 'X' || file[3] != 'Q')
    Fail("not a stream file");
  std::vector<Bytes> records;
  size_t at = 12;
  while (at + 5 <= file.size() && file[at] == 0xB6) {
    const size_t n = file[at + 1] | file[at + 2] << 8 | file[at + 3] << 16 | size_t(file[at + 4]) << 24;
    at += 5;
    if (n > file.size() - at) Fail("a record runs past the end of the file");
    records.emplace_back(file.begin() + long(at), file.begin() + long(at + n));
    at += n;
  }
  return records;
}

struct Frame {
  std::map<int, std::vector<Bytes>> slices;  // slice id -> picture packets
};

// Video packets by time stamp and slice; the packets' payloads.
std::vector<Frame> Frames(const std::vector<Bytes>& records, int* sliceCount) {
  std::vector<Frame> frames;
  std::map<uint32_t, size_t> byTime;
  for (const Bytes& r : records) {
    if (r.size() <= size_t(kPacketHeaderSize)) continue;
    TransportPacketHeader h;
    ReadPacketHeader(&h, r.data());
    int count = 0, id = 0;
    if (!ClassifyVideoType(h.Type, nullptr, &count, &id)) continue;
    *sliceCount = count;
    auto [it, added] = byTime.emplace(h.TimeStamp, frames.size());
    if (added) frames.emplace_back();
    frames[it->second].slices[id].emplace_back(r.begin() + kPacketHeaderSize, r.end());
  }
  return frames;
}

Bytes Restore(const std::vector<Bytes>& packets) {
  std::vector<const uint8_t*> pointers;
  std::vector<int> sizes;
  for (const Bytes& p : packets) {
    pointers.push_back(p.data());
    sizes.push_back(int(p.size()));
  }
  Bytes out(1 << 20);
  if (RestorePictureFromPackets(int(packets.size()), out.data(), out.size(), pointers.data(), sizes.data()) !=
      kRestoredWhole)
    Fail("a picture of the file is not whole");
  const size_t n = out[0] | out[1] << 8 | out[2] << 16 | size_t(out[3]) << 24;
  out.resize(n + 4);
  return out;
}

void Put16(Bytes* b, size_t n) {
  b->push_back(uint8_t(n));
  b->push_back(uint8_t(n >> 8));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool slices = mode == "slices";
  if (argc != (slices ? 5 : 4)) {
    std::fprintf(stderr,
                 "usage: stream_fuzz_seeds packets|pictures|picture-packets FILE.rvxq OUT_PREFIX\n"
                 "       stream_fuzz_seeds slices LAYOUT FILE.rvxq OUT_PREFIX\n");
    return 2;
  }
  const std::string file = argv[slices ? 3 : 2], prefix = argv[slices ? 4 : 3];
  const std::vector<Bytes> records = Records(ReadFile(file));
  int sliceCount = 0;
  const std::vector<Frame> frames = Frames(records, &sliceCount);
  auto write = [&](const Bytes& b) {
    const std::string path = prefix + "-" + std::to_string(g_written++);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size()) Fail("cannot write " + path);
    std::fclose(f);
  };
  if (mode == "packets") {
    // fuzz_receive_packets: a flags byte (jitter depth 2, the file's slice
    // count, end of file), then packets led by 16-bit lengths, about 6 KB a
    // seed, each seed led by the file's first metadata packet.
    const int sliceIndex = sliceCount == 2 ? 1 : sliceCount == 4 ? 2 : sliceCount == 8 ? 3 : 0;
    const uint8_t flags = uint8_t(2 | sliceIndex << 3 | 0x20);
    Bytes metadata;
    for (const Bytes& r : records)
      if (r.size() >= size_t(kPacketHeaderSize) && r[3] == PT_METADATA) {
        metadata = r;
        break;
      }
    Bytes seed = {flags};
    for (const Bytes& r : records) {
      if (seed.size() == 1 && !metadata.empty() && r != metadata) {
        Put16(&seed, metadata.size());
        seed.insert(seed.end(), metadata.begin(), metadata.end());
      }
      Put16(&seed, r.size());
      seed.insert(seed.end(), r.begin(), r.end());
      if (seed.size() > 6000) {
        write(seed);
        seed = {flags};
      }
    }
    if (seed.size() > 1) write(seed);
  } else if (mode == "pictures" || mode == "picture-packets") {
    if (sliceCount != 0) Fail(file + " holds slices, not single pictures");
    for (const Frame& f : frames)
      for (const auto& [id, packets] : f.slices) {
        if (mode == "pictures") {
          write(Restore(packets));
        } else {
          Bytes seed;
          for (const Bytes& p : packets) {
            Put16(&seed, p.size());
            seed.insert(seed.end(), p.begin(), p.end());
          }
          write(seed);
        }
      }
  } else if (slices) {
    const int layout = std::atoi(argv[2]);
    if (layout < 0 || layout >= kComposeLayoutCount) Fail("no layout " + std::string(argv[2]));
    const ComposeLayout& l = kComposeLayouts[layout];
    if (sliceCount != l.slices) Fail(file + " does not have the layout's slice count");
    const std::vector<int> heights = ComposeSliceHeights(l);
    // Four frames a seed: a slice led by its 16-bit length, slices in order.
    Bytes seed = {uint8_t(layout)};
    int inSeed = 0;
    for (const Frame& f : frames) {
      if (int(f.slices.size()) != l.slices) Fail("a frame of " + file + " lacks slices");
      for (const auto& [id, packets] : f.slices) {
        const Bytes picture = Restore(packets);
        int type = 0, w = 0, h = 0, flag = 0;
        if (!ParsePictureHeader(picture.data() + 4, &type, &w, &h, &flag) || w != l.width ||
            h != heights[size_t(id)])
          Fail(file + ": slice " + std::to_string(id) + " is not of the layout's size");
        Put16(&seed, picture.size() - 4);
        seed.insert(seed.end(), picture.begin() + 4, picture.end());
      }
      if (++inSeed == 4) {
        write(seed);
        seed = {uint8_t(layout)};
        inSeed = 0;
      }
    }
    if (inSeed) write(seed);
  } else {
    Fail("unknown mode " + mode);
  }
  return 0;
}
