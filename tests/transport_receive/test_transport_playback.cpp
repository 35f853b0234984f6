// Transport start and stop, and writer-made stream files played through the
// whole receive path: the receive thread reads the file, the check-stack
// thread builds frames, and the test takes them as the decoder thread does.
#include <gsm.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "foundation/test_hooks.h"
#include "output/output_globals.h"
#include "output/pacing_mode.h"
#include "output/video_output.h"
#include "picture_source.h"
#include "platform/time.h"
#include "receive_test_support.h"
#include "tests/support/held_port.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

namespace {

std::string& TempDir() {
  static std::string dir;
  return dir;
}

std::string TempPath(const std::string& name) {
  if (TempDir().empty()) {
    char tmpl[] = "/tmp/qv_playback_XXXXXX";
    TempDir() = mkdtemp(tmpl);
  }
  return TempDir() + "/" + name;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct TransportPlayback : ::testing::Test {
  static void TearDownTestSuite() {
    if (!TempDir().empty()) std::filesystem::remove_all(TempDir());
    TempDir().clear();
  }
  platform::Event tick{false, false};
  platform::PeriodicTimer timer;
  platform::Event endOfFile{true, false};
  void SetUp() override {
    rtest::OpenTestSettings();
    rtest::CaptureConsole();
    SystemTimerEvent.store(&tick);
    Rx().SystemEndOfFileEvent.store(&endOfFile);
    timer.Start(1, &tick);
    EmergencyExit.store(0);
    Rx().StreamFilePath[0] = 0;
    Rx().NetworkTransport.store(0);
    Rx().Enable2Slice.store(0);
    Rx().ColorSpace.store(0);
    Out().InputStandard.store(1);
    Out().OutputStandard.store(1);
    Out().OutputAuto.store(0);
    // The 320x240 test streams want the field order the automatic rule gives.
    Out().AutoFields.store(1);
    Rx().InvertFields.store(0);
  }
  void TearDown() override {
    Transport_Close();
    timer.Stop();
    SystemTimerEvent.store(nullptr);
    Rx().SystemEndOfFileEvent.store(nullptr);
    EmergencyExit.store(0);
    Rx().StreamFilePath[0] = 0;
    SetConsoleSinkForTest(nullptr);
  }
};

}  // namespace

// The transport's calendar time in seconds, stored where asked.
TEST(TransportTime, CalendarSeconds) {
  int64_t stored = -1;
  const int64_t before = int64_t(std::time(nullptr));
  const int64_t now = TransportTime(&stored);
  EXPECT_EQ(stored, now);
  EXPECT_GE(now, before);
  EXPECT_LE(now, int64_t(std::time(nullptr)));
  EXPECT_GE(TransportTime(nullptr), now);
}

TEST_F(TransportPlayback, StreamFilesWithAWrongHeaderAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
  } cases[] = {
      {"width 0", qvw::StreamFileHeader(0, 480)},
      {"height above 4096", qvw::StreamFileHeader(720, 4097)},
      {"magic", {'R', 'V', 'X', 'X', 0, 0, 0, 0, 0xD0, 0x02, 0xE0, 0x01}},
      {"short file", {'R', 'V', 'X', 'Q', 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("bad.rvxq");
    WriteBytes(path, c.header);
    rtest::CaptureConsole();
    EXPECT_EQ(StartTransport(kTransportFile, path.c_str()), 0);
    EXPECT_EQ(rtest::CountConsole("Invalid file format"), 1);
    EXPECT_EQ(Rx().TransportKind.load(), kTransportNone);
  }
  // A missing file: the file argument is cleared and the end-of-file event set.
  std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", TempPath("missing.rvxq").c_str());
  EXPECT_EQ(InitTransport(), 0);
  EXPECT_EQ(Rx().StreamFilePath[0], 0);
  EXPECT_TRUE(endOfFile.Wait(0));
  EXPECT_EQ(rtest::CountConsole("Cannot open file"), 1);
}

TEST_F(TransportPlayback, AFailedFrameStackAllocationFailsTheStartAndKeepsTheFile) {
  const std::string path = TempPath("nomemory.rvxq");
  WriteBytes(path, qvw::StreamFileHeader(320, 240));
  std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", path.c_str());
  SetFrameStackAllocatorForTest([](size_t) -> void* { return nullptr; });
  EXPECT_EQ(InitTransport(), 0);  // the process goes on
  SetFrameStackAllocatorForTest(nullptr);
  EXPECT_EQ(Rx().TransportKind.load(), kTransportNone);
  EXPECT_EQ(rtest::CountConsole("Cannot allocate memory for FrameStack!"), 1);
  EXPECT_STREQ(Rx().StreamFilePath, path.c_str());  // the restart tries the file again
  EXPECT_FALSE(endOfFile.Wait(0));
  EXPECT_EQ(InitTransport(), 1);
}

TEST_F(TransportPlayback, InputsThatDoNotExistHereAreRefusedCleanly) {
  ResetWanCardForTest();
  for (int kind : {1, 2}) {
    Rx().NetworkTransport.store(kind);
    SetIntSetting("NetworkTransport", kind);
    EXPECT_EQ(InitTransport(), 0);
    EXPECT_EQ(Rx().NetworkTransport.load(), 0);
    EXPECT_EQ(GetIntSetting("NetworkTransport", -1), 0);
    EXPECT_EQ(Rx().TransportKind.load(), kTransportNone);
    EXPECT_EQ(InputFailure().rfind(kind == 1 ? "Cannot initialize T1/E1 stack: no T1/E1 card at the device files"
                                             : "T1/E1 is supported on WIN32/Transport only! (this build has no ASI",
                                   0),
              0u)
        << InputFailure();
  }
  // An IP input that cannot open its port (another socket holds it) fails
  // cleanly and says why.
  {
    const qvtest::HeldPort held(SOCK_DGRAM);
    SetIntSetting("TargetPort", held.Port());
    EXPECT_EQ(InitTransport(), 0);
    EXPECT_EQ(InputFailure(), "cannot receive on UDP port " + std::to_string(held.Port()) + ": Address already in use");
  }
  EXPECT_EQ(rtest::CountConsole("Cannot initialize IP stack"), 1);
  EXPECT_EQ(Rx().TransportKind.load(), kTransportNone);
  SetIntSetting("TargetPort", 1770);
  // Closing with nothing open is harmless.
  Transport_Close();
  Transport_Close();
  EXPECT_EQ(Rx().TransportKind.load(), kTransportNone);
}

namespace {

struct Expected {
  std::vector<std::vector<uint8_t>> slices;  // per frame: slice 0..S-1 (or the one picture)
};

struct StreamPlan {
  int slices = 0;
  int frames = 12;
  qvw::FecConfig fec;
  // Packets (by position in the written order, metadata excluded) left out of the file.
  std::set<size_t> drop;
  // The second packet of this frame's slice (or single picture) is left out too.
  int lostFrame = -1, lostSlice = 0;
};

// Writes the stream file; returns the expected pictures and the GSM bytes.
void WriteStream(const std::string& path, const StreamPlan& plan, std::vector<Expected>* pictures,
                 std::vector<uint8_t>* gsmBytes, std::vector<uint8_t>* captions) {
  qvw::StreamFileWriter file;
  std::string error;
  ASSERT_TRUE(file.Open(path, 320, 240, &error)) << error;
  qvw::StreamPacketizer packets(7, plan.fec, 1);
  qvw::MetadataFields fields;
  fields.BufferKB = 1;
  fields.DelayCentiSeconds = 0;
  fields.FecEnable = plan.fec.Mode;
  fields.FecDistance = plan.fec.K;
  fields.FecPackets = plan.fec.Mode == 2 ? plan.fec.M : (plan.fec.Mode == 1 ? 1 : 0);
  fields.FecShuffle = plan.fec.Shuffle;
  const std::vector<qvw::MetadataItem> items = {qvw::Tag16(38, 320), qvw::Tag16(37, 240), qvw::Tag16(112, 2500)};
  // GSM test audio, coded by libgsm itself: two frames per video frame.
  gsm g = gsm_create();
  size_t written = 0;
  std::set<size_t> drop = plan.drop;
  auto flushOut = [&]() {
    for (const qvw::Packet& p : packets.Take()) {
      if (!drop.count(written)) {
        ASSERT_TRUE(file.Write(p, &error)) << error;
      }
      written++;
    }
  };
  for (int f = 0; f < plan.frames; f++) {
    const uint32_t ts = uint32_t(1000 + 40 * f);
    if (f % 5 == 0) {
      packets.Flush();
      flushOut();
      ASSERT_TRUE(file.Write(qvw::MakeMetadataPacket(packets.NextSequence(), 7, ts, fields, items), &error));
      packets.Skip(1);
    }
    Expected e;
    const int areas = plan.slices ? plan.slices : 1;
    for (int s = 0; s < areas; s++) {
      e.slices.push_back(rtest::MakePicture(uint32_t(100 * f + s), 320, plan.slices ? 240 / areas : 240, 2500));
      if (f == plan.lostFrame && s == plan.lostSlice) {
        flushOut();
        drop.insert(written + 1);
      }
      for (const auto& p : rtest::Packetize(e.slices.back(), 900))
        packets.Add(rtest::VideoType(plan.slices, s), ts, p.data(), p.size());
      if (s == 0) {
        uint8_t cc[3] = {uint8_t(f), 0x80, 0x81};
        captions->insert(captions->end(), cc, cc + 3);
        packets.Add(0x21, ts, cc, 3);
        uint8_t anc[4] = {uint8_t(f), 0, 0, 0};
        packets.Add(0x22, ts, anc, 4);
      }
    }
    std::vector<uint8_t> audio;
    for (int k = 0; k < 2; k++) {
      gsm_signal pcm[160];
      for (int i = 0; i < 160; i++) pcm[i] = gsm_signal(6000 * std::sin(0.07 * (320 * f + 160 * k + i)));
      gsm_frame out;
      gsm_encode(g, pcm, out);
      audio.insert(audio.end(), out, out + 33);
    }
    gsmBytes->insert(gsmBytes->end(), audio.begin(), audio.end());
    packets.Add(0xA0, ts, audio.data(), audio.size());
    pictures->push_back(e);
  }
  packets.Flush();
  flushOut();
  gsm_destroy(g);
  ASSERT_TRUE(file.Close(&error)) << error;
}

std::vector<int16_t> DecodeGsm(const std::vector<uint8_t>& bytes) {
  gsm g = gsm_create();
  std::vector<int16_t> out;
  for (size_t i = 0; i + 33 <= bytes.size(); i += 33) {
    gsm_frame f;
    std::memcpy(f, &bytes[i], 33);
    gsm_signal pcm[160];
    gsm_decode(g, f, pcm);
    for (int v : pcm) {
      out.push_back(int16_t(v));
      out.push_back(int16_t(v));
    }
  }
  gsm_destroy(g);
  return out;
}

struct Played {
  std::vector<rtest::Frame> frames;  // frames with video, in delivery order
  std::vector<int16_t> pcm;
  std::vector<uint8_t> captions;
  int endCode = 0;
};

// Writes a stream file of `frames` frames of the default plan; returns its path.
std::string WritePlainStream(const std::string& name, int frames) {
  StreamPlan plan;
  plan.frames = frames;
  std::vector<Expected> pictures;
  std::vector<uint8_t> gsmBytes, captions;
  const std::string path = TempPath(name);
  WriteStream(path, plan, &pictures, &gsmBytes, &captions);
  return path;
}

// Plays the file as the decoder thread would, until the end of the file.
Played Play(const std::string& path, int slices) {
  Played out;
  Rx().Enable2Slice.store(slices);
  std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", path.c_str());
  Rx().StreamFilePathSet.store(1);
  EXPECT_EQ(InitTransport(), 1);
  auto record = std::make_unique<FrameRecord>();
  ClearFrameRecord(record.get());
  const uint32_t start = platform::TimeGetTime();
  while (platform::TimeGetTime() - start < 20000) {
    if (GetNextFrame(record.get()) == 1) {
      const rtest::Frame f = rtest::Keep(*record);
      if (f.VideoTimeStamp != -1) out.frames.push_back(f);
      const int16_t* p = reinterpret_cast<const int16_t*>(record->Pcm);
      out.pcm.insert(out.pcm.end(), p, p + record->PcmBytes / 2);
      out.captions.insert(out.captions.end(), f.Captions.begin(), f.Captions.end());
    }
    if (EmergencyExit.load() != 0) break;
  }
  out.endCode = EmergencyExit.load();
  Transport_Close();
  return out;
}

// Writes the plan's stream file under `name`, then plays it: what was
// written beside what came out.
struct PlayedStream {
  std::vector<Expected> pictures;
  std::vector<uint8_t> gsmBytes, captions;
  Played played;
};
PlayedStream WriteAndPlay(const std::string& name, const StreamPlan& plan) {
  PlayedStream r;
  const std::string path = TempPath(name);
  WriteStream(path, plan, &r.pictures, &r.gsmBytes, &r.captions);
  EmergencyExit.store(0);
  r.played = Play(path, plan.slices);
  return r;
}

}  // namespace

TEST_F(TransportPlayback, WriterMadeStreamFilesPlayFrameByFrame) {
  for (int slices : {0, 2, 4, 8}) {
    SCOPED_TRACE("slices " + std::to_string(slices));
    StreamPlan plan;
    plan.slices = slices;
    auto [pictures, gsmBytes, captions, played] = WriteAndPlay("play" + std::to_string(slices) + ".rvxq", plan);
    EXPECT_EQ(played.endCode, 16);  // the end of the file
    ASSERT_EQ(played.frames.size(), pictures.size());
    for (size_t f = 0; f < pictures.size(); f++) {
      SCOPED_TRACE("frame " + std::to_string(f));
      EXPECT_EQ(played.frames[f].VideoTimeStamp, int32_t(1000 + 40 * f));
      ASSERT_EQ(played.frames[f].Slices.size(), pictures[f].slices.size());
      for (size_t s = 0; s < pictures[f].slices.size(); s++) EXPECT_EQ(played.frames[f].Slices[s], pictures[f].slices[s]);
    }
    std::vector<int16_t> expected = DecodeGsm(gsmBytes);
    // With slices, audio that follows a frame's last slice opens the next
    // frame's record; after the last frame of the file no frame completes it.
    if (slices) expected.resize(expected.size() - 2 * 2 * 160);
    EXPECT_EQ(played.pcm, expected);
    EXPECT_EQ(played.captions, captions);
    EXPECT_EQ(Rx().ReceiveStats.LostPictures.load(), 0u);
  }
}

// The stream-file reader reads on while the video output's queue has room,
// but no further than half a second of the stream beyond what the release
// needs (512 packets at least here, 4 s of this stream): the rest of the file
// stays out of memory (it once read the whole file). An output that shows
// pictures as they come (pacing off) always has room: there the reader stops
// once the buffer holds what the release needs. Until the parser has taken a
// first video packet a paused reader still reads a record at every tick; how
// far it gets meanwhile depends on when the parser's thread runs, so the
// bound is 600 packets or what was held then, whichever is more.
TEST_F(TransportPlayback, AQueueWithRoomDoesNotLetTheReaderReadTheWholeFile) {
  const std::string path = WritePlainStream("ahead.rvxq", 600);
  CVideoOutputComponent video;  // not started: its queue is empty
  Out().VideoSubsystem.store(&video);
  std::map<bool, int> endReached, heldAtRest, heldAtFirstParse;
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off ? "pacing off" : "pacing on");
    Out().PacingOff.store(off);
    EmergencyExit.store(0);
    std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", path.c_str());
    Rx().StreamFilePathSet.store(1);
    ASSERT_EQ(InitTransport(), 1);
    // Nothing takes the frames: the reader goes as far as its rule lets it.
    int held = -1, heldWhenParsed = -1;
    const uint32_t start = platform::TimeGetTime();
    for (int quiet = 0; quiet < 10 && platform::TimeGetTime() - start < 10000 && !Rx().EndOfFileReached.load();) {
      for (int ms = 0; ms < 25; ms++) {
        // Read after the mark: at most what the reader held when it looked
        // at the mark and read one record more.
        if (heldWhenParsed < 0 && Rx().Last_Decoded_Time_Stamp.load() != 0) heldWhenParsed = GetPacketCount();
        platform::SleepMs(1);
      }
      const int now = GetPacketCount();
      quiet = now == held ? quiet + 1 : 0;
      held = now;
    }
    endReached[off] = Rx().EndOfFileReached.load();
    heldAtRest[off] = held;
    heldAtFirstParse[off] = heldWhenParsed;
    Transport_Close();
  }
  Out().VideoSubsystem.store(nullptr);
  Out().PacingOff.store(false);
  EXPECT_EQ(endReached[false], 0);
  EXPECT_EQ(endReached[true], 0);
  EXPECT_GE(heldAtFirstParse[false], 0) << "the parser never took a video packet";
  EXPECT_LE(heldAtRest[false], std::max(600, heldAtFirstParse[false] + 1));
}

TEST_F(TransportPlayback, DroppedPacketsAreRestoredFromFec) {
  struct Case {
    const char* what;
    int mode, k, m, slices;
    int lostPerGroup;  // data packets dropped in every third group
  } cases[] = {
      {"XOR parity over groups of four, single pictures", 1, 4, 0, 0, 1},
      {"erasure coding 6 + 2, four slices", 2, 6, 2, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPlan plan;
    plan.slices = c.slices;
    plan.fec.Mode = c.mode;
    plan.fec.K = c.k;
    plan.fec.M = c.m;
    plan.fec.Shuffle = 1;
    const size_t groupSize = size_t(c.k + (c.mode == 2 ? c.m : 1));
    for (size_t g = 1; g < 100; g += 3)
      for (int i = 0; i < c.lostPerGroup; i++) plan.drop.insert(g * groupSize + 1 + size_t(2 * i));
    auto [pictures, gsmBytes, captions, played] = WriteAndPlay("fec" + std::to_string(c.mode) + ".rvxq", plan);
    EXPECT_EQ(played.endCode, 16);
    ASSERT_EQ(played.frames.size(), pictures.size());
    for (size_t f = 0; f < pictures.size(); f++)
      for (size_t s = 0; s < pictures[f].slices.size(); s++)
        EXPECT_EQ(played.frames[f].Slices[s], pictures[f].slices[s]) << "frame " << f << " slice " << s;
    std::vector<int16_t> expected = DecodeGsm(gsmBytes);
    if (c.slices) expected.resize(expected.size() - 2 * 2 * 160);  // the file's tail audio, as without losses
    EXPECT_EQ(played.pcm, expected);
    EXPECT_EQ(Rx().ReceiveStats.LostPictures.load(), 0u);
    EXPECT_GE(Rx().ReceiveStats.RestoredPackets.load(), uint64_t(c.lostPerGroup * 5)) << "the losses were restored";
  }
}

// Without FEC one lost packet loses only the picture or slice it belongs to:
// a single picture is missing from the frames, a slice arrives empty in its
// own frame, and every other frame arrives whole.
TEST_F(TransportPlayback, WithoutFecALostPacketLosesItsPictureOrSliceOnly) {
  struct Case {
    int slices, lostSlice;
  } cases[] = {{0, 0}, {4, 2}, {4, 0}, {8, 7}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("slices " + std::to_string(c.slices) + ", lost slice " + std::to_string(c.lostSlice));
    StreamPlan plan;
    plan.slices = c.slices;
    plan.lostFrame = 3;
    plan.lostSlice = c.lostSlice;
    auto [pictures, gsmBytes, captions, played] = WriteAndPlay("loss" + std::to_string(c.slices) + ".rvxq", plan);
    EXPECT_EQ(played.endCode, 16);
    ASSERT_EQ(played.frames.size(), pictures.size() - (c.slices ? 0 : 1));
    for (size_t f = 0, k = 0; f < pictures.size(); f++) {
      SCOPED_TRACE("frame " + std::to_string(f));
      if (f == 3 && !c.slices) continue;
      const rtest::Frame& got = played.frames[k++];
      EXPECT_EQ(got.VideoTimeStamp, int32_t(1000 + 40 * f));
      ASSERT_EQ(got.Slices.size(), pictures[f].slices.size());
      for (size_t s = 0; s < got.Slices.size(); s++) {
        if (f == 3 && int(s) == c.lostSlice)
          EXPECT_EQ(got.Slices[s], std::vector<uint8_t>(4, 0));
        else
          EXPECT_EQ(got.Slices[s], pictures[f].slices[s]) << "slice " << s;
      }
    }
    EXPECT_GE(Rx().ReceiveStats.LostPictures.load(), 1u);
  }
}

// A damaged file whose FEC group rebuilds packets that name sequence numbers
// outside the group: they were stored, left the stack and were rebuilt on
// the next pull, so the jitter buffer never emptied and the end of the file
// never came. It ends now, with nothing of that group restored.
TEST_F(TransportPlayback, AFileWhoseFecGroupRebuildsForeignPacketsEnds) {
  const Played played = Play(std::string(QV_RECEIVE_TEST_DATA) + "/fec-foreign-rows.rvxq", 0);
  EXPECT_NE(played.endCode, 0);
  EXPECT_GE(rtest::CountConsole("group not restored"), 1);
}

TEST_F(TransportPlayback, BadRecordsAreLoggedOncePerRunAndSkipped) {
  const std::string good = WritePlainStream("good.rvxq", 3);
  std::FILE* f = std::fopen(good.c_str(), "rb");
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(f);
  // A run of bad records (zero length, a length over 2,000) after the
  // header, then the good records, then a truncated one at the end.
  std::vector<uint8_t> bad = {0xB6, 0, 0, 0, 0, 0xB6, 0xD1, 0x07, 0, 0, 0xB6, 0xFF, 0xFF, 0xFF, 0x7F};
  bytes.insert(bytes.begin() + kStreamFileHeaderSize, bad.begin(), bad.end());
  const std::vector<uint8_t> truncated = {0xB6, 100, 0, 0, 0, 1, 2, 3};
  bytes.insert(bytes.end(), truncated.begin(), truncated.end());
  const std::string path = TempPath("badrecords.rvxq");
  WriteBytes(path, bytes);
  Played played = Play(path, 0);
  EXPECT_EQ(played.frames.size(), 3u);
  EXPECT_EQ(rtest::CountConsole("Bad packet in file"), 1);
  EXPECT_EQ(rtest::CountConsole("recovered, packet size="), 1);
  EXPECT_EQ(rtest::CountConsole("File read error , expected packet size=100"), 1);
  EXPECT_EQ(played.endCode, 16);
}


// A start hands the threads it starts the context it made: they work on it to
// their end, even once a later start's context exists, and nothing of theirs
// reaches the later one. A start's context goes once its threads have let go
// and two later starts have begun (the one before the current start stays
// for threads that read it without a binding).
TEST_F(TransportPlayback, AStartsThreadsWorkOnItsContextToTheirEnd) {
  const int kFrames = 30;
  const std::string path = WritePlainStream("context.rvxq", kFrames);
  std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", path.c_str());
  Rx().StreamFilePathSet.store(1);
  ASSERT_EQ(InitTransport(), 1);
  std::shared_ptr<TransportContext> first = CurrentTransportContext();
  // The next start's context, made while the first start's threads run.
  std::shared_ptr<TransportContext> second = BeginTransportContext();
  ASSERT_NE(first, second);
  EXPECT_EQ(&Rx(), second.get());
  int frames = 0;
  {
    // This thread takes the frames as the first start's decoder thread would.
    TransportContextScope bind(first);
    EXPECT_EQ(&Rx(), first.get());
    auto record = std::make_unique<FrameRecord>();
    ClearFrameRecord(record.get());
    const uint32_t start = platform::TimeGetTime();
    while (EmergencyExit.load() == 0 && platform::TimeGetTime() - start < 20000)
      if (GetNextFrame(record.get()) == 1 && rtest::Keep(*record).VideoTimeStamp != -1) frames++;
    EXPECT_EQ(EmergencyExit.load(), 16);  // the end of the file
    Transport_Close();  // through the first start's own stop flag
  }
  EXPECT_EQ(&Rx(), second.get());
  EXPECT_FALSE(CheckStackThreadRunning());
  EXPECT_FALSE(ReceiveThreadRunning(0));
  EXPECT_EQ(frames, kFrames);
  EXPECT_GT(first->ReceiveStats.TotalBytes.load(), 0u);
  EXPECT_GT(first->CompletedPictureCount.load(), 0u);
  EXPECT_EQ(first->EndOfFileReached.load(), 1);
  EXPECT_EQ(first->TransportStop.load(), 1);
  EXPECT_EQ(second->ReceiveStats.TotalBytes.load(), 0u);
  EXPECT_EQ(second->CompletedPictureCount.load(), 0u);
  EXPECT_EQ(second->EndOfFileReached.load(), 0);
  EXPECT_EQ(second->TransportStop.load(), 0);

  std::weak_ptr<TransportContext> firstGone = first, secondGone = second;
  first.reset();
  second.reset();
  EXPECT_FALSE(firstGone.expired());  // the one before the current start
  BeginTransportContext();
  EXPECT_TRUE(firstGone.expired());
  EXPECT_FALSE(secondGone.expired());
  BeginTransportContext();
  EXPECT_TRUE(secondGone.expired());
}

// What one start changed of its own state is at its initial value in the
// next start; what outlives a start (the values the decoder core sets up, the
// stream table's choice, the card probe's findings) is one object that every
// start's context reaches.
TEST_F(TransportPlayback, ANewStartBeginsFromItsOwnStateAndKeepsTheProcessValues) {
  const std::string path = WritePlainStream("restart.rvxq", 5);
  const struct {
    const char* name;
    std::atomic<int> TransportContext::*member;
    int initial;
  } perStart[] = {
      {"FEC_P_Enable", &TransportContext::FEC_P_Enable, 0},
      {"FEC_Distance", &TransportContext::FEC_Distance, 0},
      {"FEC_Shuffle", &TransportContext::FEC_Shuffle, 1},
      {"FecDecayCount", &TransportContext::FecDecayCount, 0},
      {"FramesWaiting", &TransportContext::FramesWaiting, 0},
      {"StreamChangeRequest", &TransportContext::StreamChangeRequest, 0},
      {"StatsBuffering", &TransportContext::StatsBuffering, 0},
      {"StreamAudioChannels", &TransportContext::StreamAudioChannels, 2},
  };
  const struct {
    const char* name;
    std::atomic<int> ReceiveProcessValues::*member;
  } kept[] = {
      {"ResW", &ReceiveProcessValues::ResW},
      {"ActiveStreamSerial", &ReceiveProcessValues::ActiveStreamSerial},
      {"WanCardPresent", &ReceiveProcessValues::WanCardPresent},
      {"DaisyChainMode", &ReceiveProcessValues::DaisyChainMode},
  };
  std::vector<int> before;
  for (const auto& k : kept) before.push_back((RxProcess().*k.member).load());

  SetTransportThreadsForTest(false);
  ASSERT_EQ(StartTransport(kTransportFile, path.c_str()), 1);
  const std::shared_ptr<TransportContext> first = CurrentTransportContext();
  for (const auto& m : perStart) (Rx().*m.member).store(m.initial + 7);
  for (size_t k = 0; k < std::size(kept); k++) (Rx().Process.*kept[k].member).store(before[k] + 3);
  Rx().CompletedPictureCount.store(11);
  Rx().LastRestoredGroup = 4;
  Transport_Close();
  ASSERT_EQ(StartTransport(kTransportFile, path.c_str()), 1);
  EXPECT_NE(&Rx(), first.get());
  for (const auto& m : perStart) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ((Rx().*m.member).load(), m.initial);
    EXPECT_EQ((first.get()->*m.member).load(), m.initial + 7);
  }
  EXPECT_EQ(Rx().CompletedPictureCount.load(), 0u);
  EXPECT_EQ(Rx().LastRestoredGroup, -1);
  for (size_t k = 0; k < std::size(kept); k++) {
    SCOPED_TRACE(kept[k].name);
    EXPECT_EQ((Rx().Process.*kept[k].member).load(), before[k] + 3);
    EXPECT_EQ(&(Rx().Process.*kept[k].member), &(first->Process.*kept[k].member));
  }
  EXPECT_EQ(&Rx().ResW, &first->ResW);
  EXPECT_EQ(&Rx().DataStackLock, &first->DataStackLock);
  Transport_Close();
  SetTransportThreadsForTest(true);
  for (size_t k = 0; k < std::size(kept); k++) (RxProcess().*kept[k].member).store(before[k]);
}
