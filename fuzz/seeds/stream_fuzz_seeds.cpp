// Turns a writer-made stream file into seeds of the fuzz targets:
//   stream_fuzz_seeds packets FILE.rvxq OUT_PREFIX          fuzz_receive_packets
//   stream_fuzz_seeds pictures FILE.rvxq OUT_PREFIX         fuzz_decode_picture
//   stream_fuzz_seeds picture-packets FILE.rvxq OUT_PREFIX  fuzz_restore_packets
//   stream_fuzz_seeds slices LAYOUT FILE.rvxq OUT_PREFIX    fuzz_compose_slices
//   stream_fuzz_seeds tcp FILE.rvxq OUT_PREFIX              fuzz_tcp_frames
//   stream_fuzz_seeds link-info OUT_PREFIX                  fuzz_link_info
//   stream_fuzz_seeds bitmaps OUT_PREFIX                    fuzz_bmp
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
#include "tools/stream_writer/stream_packets.h"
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

void Put32(Bytes* b, uint32_t n) {
  Put16(b, n & 0xFFFF);
  Put16(b, n >> 16);
}

// Link-information payloads as the writer makes them, each led by the
// target's four bytes: the packets carried before (count, first sequence
// number, steps).
std::vector<Bytes> LinkInfoSeeds() {
  std::vector<Bytes> seeds;
  auto add = [&seeds](uint8_t before, uint16_t first, uint8_t steps, const qvw::LinkInfo& info) {
    const qvw::Packet p = qvw::MakeLinkInfoPacket(uint16_t(first + before), 1, 0, info);
    Bytes seed = {before, uint8_t(first), uint8_t(first >> 8), steps};
    seed.insert(seed.end(), p.begin() + kPacketHeaderSize, p.end());
    seeds.push_back(seed);
  };
  qvw::LinkInfo named;
  named.Name = "link-1";
  named.Provider = "carrier";
  add(0, 100, 0, named);
  qvw::LinkInfo timed = named;
  timed.HasSendTime = true;
  timed.SendSeconds = 1700000000;
  timed.SendMicroseconds = 250000;
  add(5, 65530, 0, timed);
  qvw::LinkInfo bitmap = timed;
  bitmap.BitmapBase = 200;
  bitmap.Bitmap = {0xFF, 0xF7, 0x7F, 0x01};
  add(40, 200, 0x5A, bitmap);
  qvw::LinkInfo sparse;
  sparse.BitmapBase = 65500;
  sparse.Bitmap = std::vector<uint8_t>(16, 0xAA);
  add(127, 65500, 0xFF, sparse);
  return seeds;
}

// 24-bit bitmap files, bottom row first: even and odd sides, rows that need
// padding, the three info header sizes and a gap before the pixels.
std::vector<Bytes> BitmapSeeds() {
  struct Shape {
    int width, height, infoSize, gap;
  };
  const Shape shapes[] = {{2, 2, 40, 0}, {3, 3, 40, 0}, {17, 5, 40, 0}, {64, 48, 40, 0},
                          {10, 7, 108, 0}, {8, 8, 124, 0}, {6, 4, 40, 32}};
  std::vector<Bytes> seeds;
  for (const Shape& s : shapes) {
    const uint32_t pitch = uint32_t((s.width * 3 + 3) & ~3);
    const uint32_t offset = uint32_t(14 + s.infoSize + s.gap);
    const uint32_t pixels = pitch * uint32_t(s.height);
    Bytes b = {'B', 'M'};
    Put32(&b, offset + pixels);
    Put32(&b, 0);
    Put32(&b, offset);
    Put32(&b, uint32_t(s.infoSize));
    Put32(&b, uint32_t(s.width));
    Put32(&b, uint32_t(s.height));
    Put16(&b, 1);
    Put16(&b, 24);
    Put32(&b, 0);  // no compression
    Put32(&b, pixels);
    b.resize(offset, 0);
    for (int y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < pitch; ++x) b.push_back(uint8_t(x < uint32_t(s.width * 3) ? (x * 37 + y * 11) : 0));
    seeds.push_back(b);
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool slices = mode == "slices";
  const bool made = mode == "link-info" || mode == "bitmaps";  // no stream file
  if (argc != (slices ? 5 : made ? 3 : 4)) {
    std::fprintf(stderr,
                 "usage: stream_fuzz_seeds packets|pictures|picture-packets|tcp FILE.rvxq OUT_PREFIX\n"
                 "       stream_fuzz_seeds slices LAYOUT FILE.rvxq OUT_PREFIX\n"
                 "       stream_fuzz_seeds link-info|bitmaps OUT_PREFIX\n");
    return 2;
  }
  if (made) {
    const std::string prefix = argv[2];
    int n = 0;
    for (const Bytes& b : mode == "link-info" ? LinkInfoSeeds() : BitmapSeeds()) {
      const std::string path = prefix + "-" + std::to_string(n++);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size()) Fail("cannot write " + path);
      std::fclose(f);
    }
    return 0;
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
  } else if (mode == "tcp") {
    // fuzz_tcp_frames: a byte that sizes the pieces, then the packets as the
    // sender sends them over TCP (each led by its 16-bit length), about 4 KB
    // a seed.
    Bytes seed = {uint8_t(g_written * 53 + 7)};
    for (const Bytes& r : records) {
      Put16(&seed, r.size());
      seed.insert(seed.end(), r.begin(), r.end());
      if (seed.size() > 4000) {
        write(seed);
        seed = {uint8_t(g_written * 53 + 7)};
      }
    }
    if (seed.size() > 1) write(seed);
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
