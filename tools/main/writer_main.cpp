// quellvane-writer: our stream writer for tests and demos.
//   quellvane-writer stream --out FILE.rvxq (--in SRC.y4m | --pattern NAME) [options]
// Every failure prints one line naming what failed and exits non-zero.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codec/depacketizer.h"
#include "tools/picture_writer/picture_writer.h"
#include "tools/stream_writer/stream_packets.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "quellvane-writer: %s\n", message.c_str());
  return 1;
}

void Usage() {
  std::fprintf(stderr,
               "usage: quellvane-writer stream --out FILE.rvxq (--in SRC.y4m | --pattern NAME) [--frames N]\n"
               "         [--size WxH] [--chroma 420|422] [--slices 1|2|4|8] [--rate R] [--audio none]\n"
               "         [--fec none|xor:K|erasure:K,M] [--seed S]\n");
}

bool ParseInt(const std::string& text, int lo, int hi, int* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// Frame rates the writer knows, as frames per second x 100.
bool ParseRate(const std::string& text, int* centi) {
  static const std::map<std::string, int> kRates = {{"23.98", 2398}, {"24", 2400}, {"25", 2500},
                                                    {"29.97", 2997}, {"30", 3000}, {"50", 5000},
                                                    {"59.94", 5994}, {"60", 6000}};
  auto it = kRates.find(text);
  if (it == kRates.end()) return false;
  *centi = it->second;
  return true;
}

int StreamCommand(const std::vector<std::string>& args) {
  std::string out, pattern, fecText = "none";
  int frames = 50, width = 720, height = 480, chroma = 420, slices = 1, rateCenti = 2500, seed = 1;
  // Options whose writer side is not built yet are refused by name.
  static const char* kNotYet[] = {"--in", "--q", "--gop", "--recon"};
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    for (const char* n : kNotYet)
      if (a == n) return Fail(a + " is not supported yet by this writer");
    if (i + 1 >= args.size()) {
      Usage();
      return Fail("option " + a + " needs a value");
    }
    const std::string& v = args[++i];
    if (a == "--out") {
      out = v;
    } else if (a == "--pattern") {
      pattern = v;
    } else if (a == "--frames") {
      if (!ParseInt(v, 1, 1000000, &frames)) return Fail("--frames takes a count from 1 (got \"" + v + "\")");
    } else if (a == "--size") {
      if (std::sscanf(v.c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 || width > 4096 ||
          height > 4096)
        return Fail("--size takes WxH within 1..4096 (got \"" + v + "\")");
    } else if (a == "--chroma") {
      if (v != "420" && v != "422") return Fail("--chroma takes 420 or 422 (got \"" + v + "\")");
      chroma = std::atoi(v.c_str());
    } else if (a == "--slices") {
      if (!ParseInt(v, 1, 8, &slices) || (slices != 1 && slices != 2 && slices != 4 && slices != 8))
        return Fail("--slices takes 1, 2, 4 or 8 (got \"" + v + "\")");
    } else if (a == "--rate") {
      if (!ParseRate(v, &rateCenti)) return Fail("--rate takes 23.98, 24, 25, 29.97, 30, 50, 59.94 or 60 (got \"" + v + "\")");
    } else if (a == "--audio") {
      if (v != "none") return Fail("--audio " + v + " is not supported yet by this writer");
    } else if (a == "--audio-rate") {
      if (v != "44100" && v != "48000") return Fail("--audio-rate takes 44100 or 48000 (got \"" + v + "\")");
    } else if (a == "--fec") {
      fecText = v;
    } else if (a == "--seed") {
      if (!ParseInt(v, 0, 0x7FFFFFFF, &seed)) return Fail("--seed takes a number (got \"" + v + "\")");
    } else {
      Usage();
      return Fail("unknown option " + a);
    }
  }
  if (out.empty()) {
    Usage();
    return Fail("stream needs --out FILE.rvxq");
  }
  if (pattern.empty()) {
    Usage();
    return Fail("stream needs --in SRC.y4m or --pattern NAME");
  }
  qvw::FecConfig fec;
  std::string error;
  if (!qvw::ParseFecOption(fecText, &fec, &error)) return Fail(error);

  // Slice heights as the decoder plans them from the stream's size: h is
  // (H / S + 15) rounded down to a multiple of 16; 2 slices: h, H - h;
  // 4 slices: h, h, h and (720 - 3h at 720 lines, else h); 8 slices of a
  // 1280- or 1920-wide picture below 2160 lines are two stacked chains of
  // four with h from 2H / 8 and the same rule for each chain's last; other
  // 8-slice pictures: seven times h and H - 7h.
  std::vector<int> sliceHeights;
  if (slices == 1) {
    sliceHeights.push_back(height);
  } else {
    bool stacked = slices == 8 && height != 2160 && (width == 1280 || width == 1920);
    int h = (((stacked ? 2 * height : height) / slices) + 15) & ~15;
    int chainLast = height == 720 ? 720 - 3 * h : h;
    if (slices == 2) sliceHeights = {h, height - h};
    else if (slices == 4) sliceHeights = {h, h, h, chainLast};
    else if (stacked) sliceHeights = {h, h, h, chainLast, h, h, h, chainLast};
    else sliceHeights = {h, h, h, h, h, h, h, height - 7 * h};
    for (int sh : sliceHeights)
      if (sh < 16)
        return Fail("picture height " + std::to_string(height) + " is too small for " + std::to_string(slices) +
                    " slices");
  }
  // Coded pictures of the pattern come with the picture writer's intra
  // coder; until then every frame (or slice) carries a repeat picture.
  std::vector<std::vector<uint8_t>> pictures;
  for (int h : sliceHeights) {
    pictures.push_back(qvw::MakeRepeatPicture(width, h, 0));
    if (pictures.back().empty())
      return Fail("picture size " + std::to_string(width) + "x" + std::to_string(h) +
                  " has no entry in the picture size table");
  }
  std::fprintf(stderr, "quellvane-writer: note: pattern \"%s\" is written as repeat pictures (%dx%d)\n",
               pattern.c_str(), width, height);

  qvw::StreamFileWriter file;
  if (!file.Open(out, width, height, &error)) return Fail(error);
  const uint8_t streamId = uint8_t(1 + seed % 250);
  qvw::StreamPacketizer packets(streamId, fec, 0);
  auto writeAll = [&]() -> bool {
    for (const qvw::Packet& p : packets.Take())
      if (!file.Write(p, &error)) return false;
    return true;
  };
  qvw::MetadataFields fields;
  fields.FecEnable = fec.Mode;
  fields.FecDistance = fec.K;
  fields.FecPackets = fec.Mode == 2 ? fec.M : (fec.Mode == 1 ? 1 : 0);
  fields.FecShuffle = fec.Shuffle;
  std::vector<qvw::MetadataItem> items = {qvw::Tag16(38, width), qvw::Tag16(37, height),
                                          qvw::Tag16(112, rateCenti), qvw::Tag8(113, 1),
                                          qvw::Tag16(114, 100), qvw::Tag32(48, uint32_t(seed))};
  // Video type of slice i: one picture 0x32/0x33; 2 slices 0x48/0x4A, 4 slices
  // 0x40/0x44, 8 slices 0x50/0x58 (4:2:0/4:2:2), plus the slice id.
  auto videoType = [&](int i) -> uint8_t {
    bool is422 = chroma == 422;
    switch (slices) {
      case 2: return uint8_t((is422 ? 0x4A : 0x48) + i);
      case 4: return uint8_t((is422 ? 0x44 : 0x40) + i);
      case 8: return uint8_t((is422 ? 0x58 : 0x50) + i);
      default: return is422 ? 0x33 : 0x32;
    }
  };
  const int packetSize = 1400;
  std::vector<std::vector<uint8_t>> store(kMaxPicturePackets, std::vector<uint8_t>(packetSize));
  std::vector<uint8_t*> slots;
  for (auto& s : store) slots.push_back(s.data());
  std::vector<int> used(kMaxPicturePackets);
  int framesPerMetadata = std::max(1, rateCenti / 100);
  for (int f = 0; f < frames; f++) {
    uint32_t ts = uint32_t(int64_t(f) * 100000 / rateCenti);
    if (f % framesPerMetadata == 0) {
      // Metadata packets are numbered apart from the FEC-protected packets:
      // they go into the same sequence, outside any group.
      packets.Flush();
      if (!writeAll()) return Fail(error);
      qvw::Packet meta = qvw::MakeMetadataPacket(packets.NextSequence(), streamId, ts, fields, items);
      packets.Skip(1);
      if (!file.Write(meta, &error)) return Fail(error);
    }
    for (int sl = 0; sl < slices; sl++) {
      const std::vector<uint8_t>& picture = pictures[size_t(sl)];
      int count = PacketizePicture(packetSize, picture.data(), picture.size(), slots.data(), used.data(), nullptr);
      if (count <= 0) return Fail("the picture of frame " + std::to_string(f) + " cannot be cut into packets");
      for (int i = 0; i < count; i++) packets.Add(videoType(sl), ts, slots[size_t(i)], size_t(used[size_t(i)]));
    }
    if (!writeAll()) return Fail(error);
  }
  packets.Flush();
  if (!writeAll() || !file.Close(&error)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return Fail("no command given");
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "stream") return StreamCommand(args);
  if (command == "send") return Fail("send is not supported yet by this writer");
  Usage();
  return Fail("unknown command " + command);
}
