// The quellvane-writer program: a stream file with FEC written by it replays
// through the jitter buffer with losses and comes out whole; bad command
// lines fail with one line and a non-zero exit.
#ifdef QV_WRITER_PATH
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <random>

#include "foundation/byte_order.h"
#include "transport_fixture.h"
#include "tests/support/temp_folder.h"

using transport_test::StackTest;

namespace {

// Runs the writer as a child process through the shell and judges it from outside: by exit status,
// by its output text and by the records in the file it leaves. RunWriter supplies the first two
// and ReadRecords the third. Tests that read the file require status 0 first, because ReadRecords
// reports no errors of its own. The replay test also feeds the records into the fixture's receive
// buffer, one pull after each store, and compares the result by sequence number.
struct WriterRun {
  int status;
  std::string output;
};

// The shell splits args at spaces, so one string carries several options. Standard error is merged
// into the output, so messages are found on whichever stream they were printed.
WriterRun RunWriter(const std::string& args) {
  std::string command = std::string(QV_WRITER_PATH) + " " + args + " 2>&1";
  // Starts at -1 so that a failed popen cannot pass for exit code 0.
  WriterRun r{-1, {}};
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char line[512];
  while (std::fgets(line, sizeof line, p)) r.output += line;
  // pclose returns a wait status, not the exit code, so it has to be unpacked. A child that did
  // not exit normally counts as -1.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Expects a 12-byte header, then records of a 0xB6 byte, a little-endian 32-bit length and the
// packet. Reading stops at the first record that does not fit and returns those before it, so a
// damaged file shows up as missing records. The header is complete only if the file opened and
// held 12 bytes.
std::vector<std::vector<uint8_t>> ReadRecords(const std::string& path, uint8_t header[12]) {
  std::vector<std::vector<uint8_t>> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  if (std::fread(header, 1, 12, f) != 12) {
    std::fclose(f);
    return out;
  }
  uint8_t lead[5];
  while (std::fread(lead, 1, 5, f) == 5 && lead[0] == 0xB6) {
    std::vector<uint8_t> p(ReadLE32(lead + 1));
    if (p.size() > 2000 || std::fread(p.data(), 1, p.size(), f) != p.size()) break;
    out.push_back(p);
  }
  std::fclose(f);
  return out;
}

}  // namespace

TEST_F(StackTest, WriterProgramStreamReplaysWithLosses) {
  std::string path = qvtest::ProcessTempFolder() + "writer_program.rvxq";
  WriterRun r = RunWriter("stream --out " + path + " --pattern repeat --frames 300 --size 720x576 --fec erasure:6,2");
  ASSERT_EQ(r.status, 0) << r.output;
  uint8_t header[12];
  std::vector<std::vector<uint8_t>> records = ReadRecords(path, header);
  EXPECT_EQ(0, memcmp(header, "RVXQ", 4));
  EXPECT_EQ(ReadLE16(header + 8), 720);
  EXPECT_EQ(ReadLE16(header + 10), 576);
  // Two video packets with the same sequence number would share one entry and miss the count of
  // 300 below.
  std::map<uint16_t, std::vector<uint8_t>> video;
  int metadata = 0, fec = 0;
  for (const auto& p : records) {
    if (p[3] == 0x32) video[ReadLE16(p.data())] = p;
    metadata += p[3] == 0xFD;
    fec += p[3] == 0xF9;
  }
  EXPECT_EQ(video.size(), 300u);
  EXPECT_EQ(metadata, 12);  // one a second at 25 frames a second
  // 300 video packets in groups of 6 make 50 groups, so about 100 parity packets at 2 each.
  EXPECT_GT(fec, 90);

  // Lose one video packet in every seven after the first hundred records.
  std::map<uint16_t, std::vector<uint8_t>> delivered;
  // Puts the 8-byte header back in front of the payload, so that a delivered packet compares byte
  // for byte with its record.
  auto pull = [&] {
    uint8_t buffer[kMaxPacketSize];
    TransportPacketHeader h;
    int n = PullOldestPacket(buffer, &h, 0);
    if (n == 0 || h.Type != 0x32) return;
    std::vector<uint8_t> p(8);
    WritePacketHeader(&h, p.data());
    p.insert(p.end(), buffer, buffer + n);
    delivered[h.SequenceNumber] = p;
  };
  Rx().NETWORK_JITTER = 2;
  // One whole group: 6 data packets plus 2 parity packets.
  Rx().FEC_SIZE = 8;
  int n = 0, lost = 0;
  for (const auto& p : records) {
    // n counts records of every type, and only video is dropped. Eight records in a row lose at
    // most two, for example 105 and 112, which is as many as a group has parity packets.
    if (++n > 100 && p[3] == 0x32 && n % 7 == 0) {
      lost++;
      continue;
    }
    StoreBytes(p);
    pull();
  }
  // With one pull per arrival, packets can still be queued here. The flag marks the end of input
  // before the rest is drained.
  Rx().EndOfFileReached = 1;
  while (Rx().ThreadedIndex.load() > 0) pull();
  // Without real losses the comparison below would prove nothing about recovery.
  EXPECT_GT(lost, 20);
  EXPECT_EQ(delivered, video);
}

// Slice layouts: every frame carries one picture per slice, each with the
// video type of its slice count, chroma and slice id.
TEST(WriterProgram, SliceVideoTypes) {
  struct Case {
    const char* args;
    std::vector<int> types;
  } cases[] = {
      {"--slices 2 --chroma 422", {0x4A, 0x4B}},
      {"--slices 4 --size 1920x1080", {0x40, 0x41, 0x42, 0x43}},
      {"--slices 8 --size 1280x720 --chroma 422", {0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F}},
      {"", {0x32}},
  };
  std::string path = qvtest::ProcessTempFolder() + "writer_slices.rvxq";
  for (const Case& c : cases) {
    WriterRun r = RunWriter("stream --out " + path + " --pattern repeat --frames 3 " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.output;
    uint8_t header[12];
    std::vector<int> types;
    for (const auto& p : ReadRecords(path, header))
      if (p[3] != 0xFD) types.push_back(p[3]);
    // The types of one frame repeated three times, so two slices give 4A 4B 4A 4B 4A 4B; a missing
    // or reordered slice fails.
    std::vector<int> want;
    for (int f = 0; f < 3; f++) want.insert(want.end(), c.types.begin(), c.types.end());
    EXPECT_EQ(types, want) << c.args;
  }
}

// A size whose display in the decoder's window the format's output rules
// leave undefined is written, with one warning line naming it.
TEST(WriterProgram, WarnsOfSizesWhoseDisplayIsUndefined) {
  struct Case {
    const char* size;
    const char* warning;  // null: none
  } cases[] = {
      {"640x720", "warning: the window's display of 640x720 is not defined"},
      {"1920x800", "warning: the window's display of 1920x800 is not defined"},
      {"3840x1600", "warning: the window's display of 3840x1600 is not defined"},
      {"640x360", nullptr},
      {"1920x1200", nullptr},
  };
  // The name avoids the word "warning", which is counted in the output below.
  const std::string path = qvtest::ProcessTempFolder() + "writer_warned.rvxq";
  for (const Case& c : cases) {
    WriterRun r = RunWriter("stream --out " + path + " --pattern repeat --frames 2 --size " + c.size);
    EXPECT_EQ(r.status, 0) << c.size << ": " << r.output;
    size_t warnings = 0;
    // Counts every occurrence, so a second warning fails the case even when the expected one is
    // present.
    for (size_t at = r.output.find("warning"); at != std::string::npos; at = r.output.find("warning", at + 1)) ++warnings;
    EXPECT_EQ(warnings, c.warning ? 1u : 0u) << c.size << ": " << r.output;
    if (c.warning) {
      EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
    }
  }
}

TEST(WriterProgram, RefusesWhatItCannotWrite) {
  struct Case {
    const char* args;
    // A part of the output, not all of it; rows with the same args check different parts of one
    // reply.
    const char* message;
  } cases[] = {
      {"", "no command given"},
      {"", "quellvane-writer send FILE.rvxq --to HOST:PORT"},
      {"play", "unknown command play"},
      {"play", "quellvane-writer stream --out FILE.rvxq"},
      {"stream --pattern x", "stream needs --out"},
      {"stream --out /tmp/x.rvxq", "--in SRC.y4m or --pattern NAME"},
      {"stream --out /tmp/x.rvxq --in /nonexistent-dir/a.y4m", "cannot open /nonexistent-dir/a.y4m"},
      {"stream --out /tmp/x.rvxq --pattern x", "--pattern takes moving, bars or repeat"},
      {"stream --out /tmp/x.rvxq --pattern repeat --fec rs:3", "--fec takes none"},
      {"stream --out /tmp/x.rvxq --pattern repeat --slices 3", "--slices takes 1, 2, 4 or 8"},
      {"stream --out /tmp/x.rvxq --pattern repeat --slices 8 --size 64x64", "too small for 8 slices"},
      {"stream --out /tmp/x.rvxq --pattern repeat --size 0x10", "--size takes WxH"},
      {"stream --out /tmp/x.rvxq --pattern repeat --size 800x600", "800x600 in one picture would not play"},
      {"stream --out /tmp/x.rvxq --pattern repeat --then 1280x1024,slices=2", "--then 1280x1024,slices=2: 1280x1024"},
      {"stream --out /nonexistent-dir/x.rvxq --pattern repeat", "cannot create /nonexistent-dir/x.rvxq"},
      {"stream --out /tmp/x.rvxq --pattern repeat --audio mp3", "--audio takes none, gsm, gsm-lb, celp or aac:ADTSFILE"},
  };
  for (const Case& c : cases) {
    WriterRun r = RunWriter(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    // A program that never started also gives a non-zero status, so the message is what shows the
    // right refusal.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
}
#endif
