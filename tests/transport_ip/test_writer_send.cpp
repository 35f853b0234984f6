// quellvane-writer send: what it refuses, each with one line and a
// non-zero exit; a file played over and over (--loop) as one stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "foundation/byte_order.h"
#include "tools/sender/sender.h"
#include "transport/fec.h"
#include "transport/packet_header.h"

namespace {

#if defined(QV_WRITER_PATH)

// Runs the writer program through a shell in temporary folders and checks the sending side from
// outside and inside. Bad arguments must end in one line and a failing exit. The looped-file tests
// share a fixture that generates a short stream with parity packets and reads it back: one test
// compares laps computed by LoopedPackets with the file, rebuilding a packet from parity, and the
// other captures what the program really sends over loopback UDP. The tests exist only when
// QV_WRITER_PATH is defined, since they need the program's path.
TEST(WriterSend, RefusesBadArgumentsWithOneLine) {
  char dir[] = "/tmp/qv-send-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // A real stream file is needed so that the cases naming s.rvxq can fail on their arguments and
  // not on a missing file.
  ASSERT_EQ(e2e::Shell("cd " + d + " && '" QV_WRITER_PATH "' stream --out s.rvxq --pattern repeat --frames 2 " +
                       "> /dev/null 2>&1"),
            0);
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"send s.rvxq", "send needs --to HOST:PORT"},
      {"send --to 127.0.0.1:5000", "send needs a stream file"},
      {"send s.rvxq --to 127.0.0.1", "send needs --to HOST:PORT"},
      {"send s.rvxq --to 127.0.0.1:70000", "the port must be from 1 to 65535"},
      {"send missing.rvxq --to 127.0.0.1:5000", "cannot open missing.rvxq"},
      {"send s.rvxq --to 127.0.0.1:5000 --loss 1.5", "--loss takes a probability from 0 to 1"},
      {"send s.rvxq --to 127.0.0.1:5000 --reorder x", "--reorder takes a probability"},
      {"send s.rvxq --to 127.0.0.1:5000 --encoders 0", "--encoders takes a count from 1 to 16"},
      {"send s.rvxq --to 127.0.0.1:5000 --tcp --answer-retransmits", "--answer-retransmits needs UDP"},
      {"send s.rvxq --to 127.0.0.1:5000 --interface lo", "--interface takes a dotted IPv4 address"},
      {"send s.rvxq --to 127.0.0.1:5000 --bogus 1", "unknown option --bogus"},
      {"send s.rvxq --to no-such-host.invalid:5000", "cannot resolve no-such-host.invalid"},
      {"send s.rvxq s.rvxq --to 127.0.0.1:5000", "send takes one stream file"},
      {"send s.rvxq --to 127.0.0.1:5000 --loop -1", "--loop takes a count of times through the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Standard error is joined to standard output, so the line count below covers everything the
    // program prints.
    const int rc = e2e::Shell("cd " + d + " && '" QV_WRITER_PATH "' " + c.args + " > out.txt 2>&1");
    const std::string out = e2e::ReadFile(d + "/out.txt");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(e2e::Count(out, "\n"), 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  e2e::Shell("rm -rf " + d);
}

// A stream file of the writer with erasure FEC, in a folder of its own.
class LoopedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qv-loop-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Kept before the writer runs, so TearDown removes the folder even when a later assertion ends
    // SetUp.
    dir_ = dir;
    ASSERT_EQ(e2e::Shell("cd " + dir_ + " && '" QV_WRITER_PATH "' stream --out s.rvxq --pattern moving --frames 10 " +
                         "--size 64x48 --audio gsm --fec erasure:4,2 > /dev/null 2>&1"),
              0);
    std::string error;
    ASSERT_TRUE(qvw::ReadStreamFilePackets(dir_ + "/s.rvxq", &file_, &error)) << error;
  }
  void TearDown() override { e2e::Shell("rm -rf " + dir_); }

  std::string dir_;
  std::vector<qvw::Packet> file_;
};

TEST_F(LoopedFile, LapsGoOnInSequenceAndTimeAndTheirFecRestoresTheirPackets) {
  // Laps count from 0, and lap 0 is the file unchanged; lap 3 below is therefore the fourth time
  // through.
  EXPECT_EQ(qvw::LoopedPackets(file_, 0), file_);
  // The timestamp is the little-endian 32-bit value at byte 4 of a packet. If the span were 360,
  // lap 3 would be shifted by 3 * (360 + 40) = 1200.
  const uint32_t span = ReadLE32(file_.back().data() + 4) - ReadLE32(file_.front().data() + 4);
  const std::vector<qvw::Packet> lap = qvw::LoopedPackets(file_, 3);
  ASSERT_EQ(lap.size(), file_.size());
  const uint32_t shift = ReadLE32(lap.front().data() + 4) - ReadLE32(file_.front().data() + 4);
  // Three laps of the file's span and one frame (40 ms at 25 pictures a second).
  EXPECT_EQ(shift, 3 * (span + 40));
  int groups = 0;
  for (size_t i = 0; i < lap.size(); i++) {
    const qvw::Packet& p = lap[i];
    const qvw::Packet& o = file_[i];
    // Sequence numbers are 16 bits wide and wrap: 65530 in a file of 10 packets becomes 65560 in
    // lap 3, which is sent as 24.
    EXPECT_EQ(ReadLE16(p.data()), uint16_t(ReadLE16(o.data()) + 3 * file_.size())) << i;
    EXPECT_EQ(ReadLE32(p.data() + 4), ReadLE32(o.data() + 4) + shift) << i;
    if (p[3] != PT_FEC_ERASURE) {
      // The same payload, but for a picture's number (it goes on from lap
      // to lap, checked below).
      EXPECT_TRUE(std::equal(p.begin() + 8, p.end(), o.begin() + 8, o.end()) || p[3] == PT_VIDEO_420) << i;
      // Parity payloads can't be compared with the file's: they hold the group's first sequence
      // number, which moves with the lap. They are proved by restoring a packet instead.
      continue;
    }
    const uint8_t* f = p.data() + 8;
    if (f[3] != 0) continue;  // the group's first parity row
    // The decoder's restoration of the group's first packet from the others
    // and this parity row: the packet as the lap sends it.
    const uint16_t first = ReadLE16(f);
    const int k = f[2], B = ReadLE16(f + 4);
    std::vector<const qvw::Packet*> data(size_t(k), nullptr);
    // Each data packet goes in the slot given by its distance from the group's first, taken modulo
    // 65536 so a group may cross the wrap: with first 65534, sequence 1 lands in slot 3.
    for (const qvw::Packet& q : lap)
      if (q[3] != PT_FEC_ERASURE && uint16_t(ReadLE16(q.data()) - first) < uint16_t(k))
        data[uint16_t(ReadLE16(q.data()) - first)] = &q;
    for (const qvw::Packet* q : data) ASSERT_NE(q, nullptr);
    FecReset();
    // Starts at 1 because packet 0 plays the lost one; a single parity row is enough to bring back
    // one packet.
    for (int r = 1; r < k; r++) ASSERT_EQ(FecStoreData(data[size_t(r)]->data(), int(data[size_t(r)]->size()), r, B), 1);
    ASSERT_EQ(FecStoreParity(f, int(p.size() - 8)), 1);
    ASSERT_EQ(FecRestoreGroup(k), 1);
    uint8_t restored[2048];
    const int n = FEC_E_RestoreGet(restored, 0);
    ASSERT_EQ(n, int(data[0]->size()));
    EXPECT_EQ(std::memcmp(restored, data[0]->data(), size_t(n)), 0) << "group " << first;
    ++groups;
  }
  // Without this the test would pass even if no parity packet had been found.
  EXPECT_GT(groups, 3);
  // The pictures' numbers go on from one lap to the next, as the decoder
  // expects of an encoder that keeps sending: one more each picture.
  auto numbers = [](const std::vector<qvw::Packet>& packets) {
    // Takes one number per picture, from the packet whose payload byte 12 is 0; the number itself
    // is payload byte 10.
    std::vector<int> n;
    for (const qvw::Packet& p : packets)
      if (p[3] == PT_VIDEO_420 && p[8 + 12] == 0) n.push_back(p[8 + 10]);
    return n;
  };
  // Laps 3 and 4 are joined into one run so that the loop below also checks the step across the
  // seam between them.
  std::vector<int> run = numbers(lap);
  const std::vector<int> next = numbers(qvw::LoopedPackets(file_, 4));
  run.insert(run.end(), next.begin(), next.end());
  ASSERT_EQ(run.size(), 2 * numbers(file_).size());
  for (size_t i = 1; i < run.size(); i++) EXPECT_EQ(run[i], (run[i - 1] + 1) & 255) << i;
  // The size of next is the number of pictures in a lap. With 10 pictures and a file starting at
  // 0, lap 3 starts at 30.
  EXPECT_EQ(run[0], (numbers(file_)[0] + 3 * int(next.size())) & 255);
}

TEST_F(LoopedFile, SendPlaysTheFileTheGivenNumberOfTimesAsOneStream) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reports. Binding before the
  // program starts lets early datagrams wait in the socket.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  const int port = ntohs(a.sin_port);
  std::vector<uint16_t> sequences;
  std::thread reader([&] {
    uint8_t buffer[4096];
    for (;;) {
      pollfd p{s, POLLIN, 0};
      // A second without a datagram ends the loop, so the thread finishes without a signal from
      // the main thread.
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
      if (got >= 8) sequences.push_back(ReadLE16(buffer));
    }
  });
  const int rc = e2e::Shell("cd " + dir_ + " && '" QV_WRITER_PATH "' send s.rvxq --to 127.0.0.1:" +
                            std::to_string(port) + " --loop 3 > send.txt 2>&1");
  // The reader fills sequences without a lock, so the vector may be read only after this join.
  reader.join();
  ::close(s);
  EXPECT_EQ(rc, 0) << e2e::ReadFile(dir_ + "/send.txt");
  ASSERT_EQ(sequences.size(), 3 * file_.size());
  // The cast follows the 16-bit wrap, so a stream that passes 65535 still counts as continuous.
  for (size_t i = 1; i < sequences.size(); i++) EXPECT_EQ(sequences[i], uint16_t(sequences[0] + i)) << i;
}

#endif

}  // namespace
