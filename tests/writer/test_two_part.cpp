// quellvane-writer --then: one stream file of two picture formats. Each part
// must code exactly as a file of that format made alone (an intra picture
// first, its own reconstruction file), while sequence numbers, time stamps
// and audio run on through the whole file as in a single stream.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

#ifdef QV_WRITER_PATH

std::string Temp(const std::string& name) { return qvtest::ProcessTempFolder() + "writer_two_part_" + name; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Writer(const std::string& args) {
  const int status = std::system((std::string(QV_WRITER_PATH) + " stream " + args + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Le(const std::string& s, size_t p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(s[p + size_t(i)]);
  return v;
}

struct Packet {
  uint16_t sequence;
  uint8_t type;
  uint32_t timeStamp;
  std::string payload;
};

struct StreamFile {
  int width = 0, height = 0;
  std::vector<Packet> packets;
};

StreamFile Parse(const std::string& path) {
  StreamFile f;
  const std::string d = Read(path);
  if (d.size() < 12 || d.compare(0, 4, "RVXQ") != 0) return f;
  f.width = int(Le(d, 8, 2));
  f.height = int(Le(d, 10, 2));
  for (size_t p = 12; p + 5 <= d.size();) {
    EXPECT_EQ(uint8_t(d[p]), 0xB6) << "record marker at byte " << p;
    const size_t n = Le(d, p + 1, 4);
    if (uint8_t(d[p]) != 0xB6 || n < 8 || p + 5 + n > d.size()) break;
    const size_t h = p + 5;
    f.packets.push_back({uint16_t(Le(d, h, 2)), uint8_t(d[h + 3]), Le(d, h + 4, 4), d.substr(h + 8, n - 8)});
    p = h + n;
  }
  return f;
}

bool IsVideo(uint8_t t) { return t == 0x32 || t == 0x33 || (t >= 0x40 && t <= 0x5F); }

std::vector<Packet> OfKind(const StreamFile& f, bool (*keep)(uint8_t)) {
  std::vector<Packet> out;
  for (const Packet& p : f.packets)
    if (keep(p.type)) out.push_back(p);
  return out;
}

// The value of a 16-bit metadata item, or -1.
int MetadataValue(const std::string& payload, int tag) {
  size_t p = 10;  // size, delay, bit rate, four FEC bytes
  if (payload.size() < p + 3 || uint8_t(payload[p]) != 0x12 || uint8_t(payload[p + 1]) != 0x34) return -1;
  for (p += 3; p + 2 <= payload.size();) {
    const size_t n = uint8_t(payload[p + 1]);
    if (uint8_t(payload[p]) == tag && n == 2 && p + 4 <= payload.size()) return int(Le(payload, p + 2, 2));
    p += 2 + n;
  }
  return -1;
}

TEST(WriterTwoParts, EachPartCodesAsAloneAndTheStreamRunsOn) {
  const std::string common = " --pattern moving --rate 25 --gop 4 --seed 5 --audio gsm";
  ASSERT_EQ(Writer("--out " + Temp("both.rvxq") + " --recon " + Temp("both.y4m") + common +
                   " --size 320x240 --slices 2 --frames 6 --then 176x144,frames=5"),
            0);
  ASSERT_EQ(Writer("--out " + Temp("one.rvxq") + " --recon " + Temp("one.y4m") + common +
                   " --size 320x240 --slices 2 --frames 6"),
            0);
  ASSERT_EQ(Writer("--out " + Temp("two.rvxq") + " --recon " + Temp("two.y4m") + common +
                   " --size 176x144 --frames 5"),
            0);
  // The audio of one 11-frame stream.
  ASSERT_EQ(Writer("--out " + Temp("all.rvxq") + common + " --size 176x144 --frames 11"), 0);

  // Reconstructions: one file per part, the second named with "-2".
  EXPECT_EQ(Read(Temp("both.y4m")), Read(Temp("one.y4m")));
  EXPECT_EQ(Read(Temp("both-2.y4m")), Read(Temp("two.y4m")));
  EXPECT_FALSE(Read(Temp("two.y4m")).empty());

  const StreamFile both = Parse(Temp("both.rvxq")), one = Parse(Temp("one.rvxq")), two = Parse(Temp("two.rvxq"));
  EXPECT_EQ(both.width, 320);
  EXPECT_EQ(both.height, 240);
  ASSERT_FALSE(both.packets.empty());

  // Video: part one's packets, then part two's, byte for byte, with their
  // own types; part two's time stamps are those of frames 6 to 10 and its
  // running picture numbers (payload byte 10) follow part one's 12 pictures.
  std::vector<Packet> video = OfKind(both, IsVideo), expected = OfKind(one, IsVideo);
  const size_t firstOfTwo = expected.size();
  for (Packet p : OfKind(two, IsVideo)) {
    p.timeStamp += 6 * 40;
    if (p.payload.size() > 10) p.payload[10] = char(uint8_t(p.payload[10]) + 12);
    expected.push_back(p);
  }
  ASSERT_EQ(video.size(), expected.size());
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE("video packet " + std::to_string(i));
    EXPECT_EQ(video[i].type, expected[i].type);
    EXPECT_EQ(video[i].timeStamp, expected[i].timeStamp);
    EXPECT_TRUE(video[i].payload == expected[i].payload);
  }
  EXPECT_EQ(video[firstOfTwo - 1].type, 0x49);
  EXPECT_EQ(video[firstOfTwo].type, 0x32);

  // Audio as in one stream of all the frames.
  auto isAudio = [](uint8_t t) { return t == 0xB0; };
  const std::vector<Packet> audio = OfKind(both, isAudio), whole = OfKind(Parse(Temp("all.rvxq")), isAudio);
  ASSERT_EQ(audio.size(), whole.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_TRUE(audio[i].payload == whole[i].payload) << "audio packet " << i;
    EXPECT_EQ(audio[i].timeStamp, whole[i].timeStamp) << "audio packet " << i;
  }

  // One sequence without gaps, time never going back, and metadata with
  // each part's size ahead of its first picture.
  std::vector<std::pair<int, int>> sizes;
  for (size_t i = 0; i < both.packets.size(); ++i) {
    const Packet& p = both.packets[i];
    EXPECT_EQ(p.sequence, uint16_t(i)) << "packet " << i;
    if (i > 0) {
      EXPECT_GE(p.timeStamp, both.packets[i - 1].timeStamp) << "packet " << i;
    }
    if (p.type == 0xFD) {
      const std::pair<int, int> size{MetadataValue(p.payload, 38), MetadataValue(p.payload, 37)};
      if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
      if (size.first == 176) {
        EXPECT_EQ(p.timeStamp, 6u * 40) << "the second part's metadata comes with its first frame";
        ASSERT_LT(i + 1, both.packets.size());
        EXPECT_EQ(both.packets[i + 1].type, 0x32) << "the second part's metadata comes before its first picture";
      }
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{320, 240}, {176, 144}}));
}

TEST(WriterTwoParts, RefusesWhatItCannotWrite) {
  const std::string out = " --out " + Temp("x.rvxq");
  for (const char* then : {"176", "176x144x2", "0x144", "176x144,slices=3", "176x144,frames=0", "176x144,chroma=444",
                           "176x144,gop=4", "176x144,", "100x64"}) {
    EXPECT_NE(Writer(out + " --pattern moving --frames 2 --then " + then), 0) << then;
  }
  const std::string src = Temp("src.y4m");
  std::ofstream(src, std::ios::binary) << "YUV4MPEG2 W32 H32 F25:1\nFRAME\n" << std::string(32 * 32 * 3 / 2, '\x80');
  EXPECT_NE(Writer(out + " --in " + src + " --then 176x144"), 0) << "the second part's pictures need a pattern";
  EXPECT_NE(Writer(out + " --pattern moving --frames 2 --then 176x144 --then 96x64"), 0);
  EXPECT_EQ(Writer(out + " --pattern moving --frames 2 --then 176x144,slices=4,chroma=422,frames=3"), 0);
}

#endif

}  // namespace
