// A stream file whose picture format changes inside it, played through the
// transport as the decoder plays it: each restart the file asks for starts
// the transport again, until the end of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picture_source.h"
#include "foundation/test_hooks.h"
#include "platform/time.h"
#include "receive_test_support.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/transport_start.h"

namespace {

struct StreamFileResume : ::testing::Test {
  platform::Event tick{false, false};
  platform::PeriodicTimer timer;
  platform::Event endOfFile{true, false};
  std::string folder;
  void SetUp() override {
    rtest::OpenTestSettings();
    rtest::CaptureConsole();
    char tmpl[] = "/tmp/qv_resume_XXXXXX";
    folder = mkdtemp(tmpl);
    SystemTimerEvent.store(&tick);
    Rx().SystemEndOfFileEvent.store(&endOfFile);
    timer.Start(1, &tick);
    EmergencyExit.store(0);
    Rx().NetworkTransport.store(0);
    Rx().Enable2Slice.store(0);
    Rx().ColorSpace.store(0);
    Out().InputStandard.store(1);
    Out().OutputStandard.store(1);
    Out().OutputAuto.store(0);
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
    Rx().StreamFilePathSet.store(0);
    SetConsoleSinkForTest(nullptr);
    std::filesystem::remove_all(folder);
  }
};

}  // namespace

TEST_F(StreamFileResume, AChangeWithinTheFirstPrebufferShowsThePartBeforeAndGoesOnAtTheChange) {
  // Three single pictures of 320x240, then three frames of two slices of a
  // 320x480 picture; the metadata asks for a prebuffer of 1,000 KB, so the
  // change comes long before the first prebuffer is full. Once the frames
  // before the change were held back until a 30-second time-out, and the
  // restart the slices asked for went back to the start of the file, where
  // the first part's pictures asked for a restart again.
  const std::string path = folder + "/twopart.rvxq";
  {
    qvw::StreamFileWriter file;
    std::string error;
    ASSERT_TRUE(file.Open(path, 320, 240, &error)) << error;
    qvw::StreamPacketizer packets(7, qvw::FecConfig{}, 1);
    qvw::MetadataFields fields;  // 1,000 KB, one second
    for (int f = 0; f < 6; f++) {
      const uint32_t ts = uint32_t(1000 + 40 * f);
      const bool second = f >= 3;
      if (f == 0 || f == 3) {
        packets.Flush();
        for (const qvw::Packet& p : packets.Take()) ASSERT_TRUE(file.Write(p, &error)) << error;
        const std::vector<qvw::MetadataItem> items = {qvw::Tag16(38, 320), qvw::Tag16(37, second ? 480 : 240),
                                                      qvw::Tag16(112, 2500)};
        ASSERT_TRUE(file.Write(qvw::MakeMetadataPacket(packets.NextSequence(), 7, ts, fields, items), &error));
        packets.Skip(1);
      }
      for (int s = 0; s < (second ? 2 : 1); s++) {
        const std::vector<uint8_t> picture = rtest::MakePicture(uint32_t(10 * f + s), 320, 240, 1500);
        for (const auto& p : rtest::Packetize(picture, 900))
          packets.Add(rtest::VideoType(second ? 2 : 0, s), ts, p.data(), p.size());
      }
    }
    packets.Flush();
    for (const qvw::Packet& p : packets.Take()) ASSERT_TRUE(file.Write(p, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }

  std::vector<int> codes;
  std::vector<int32_t> shown;
  auto record = std::make_unique<FrameRecord>();
  for (int start = 0; start < 4; start++) {
    std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", path.c_str());
    Rx().StreamFilePathSet.store(1);
    ASSERT_EQ(InitTransport(), 1);
    ClearFrameRecord(record.get());
    const uint32_t begin = platform::TimeGetTime();
    while (EmergencyExit.load() == 0 && platform::TimeGetTime() - begin < 20000)
      if (GetNextFrame(record.get()) == 1 && record->VideoTimeStamp != -1) shown.push_back(record->VideoTimeStamp);
    codes.push_back(EmergencyExit.load());
    Transport_Close();
    EmergencyExit.store(0);
    if (codes.back() != 3) break;
  }
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 16) << "the file did not come to its end";
  EXPECT_LE(codes.size(), 3u);
  EXPECT_EQ(shown, (std::vector<int32_t>{1000, 1040, 1080, 1120, 1160, 1200}));
  EXPECT_EQ(rtest::CountConsole("were not taken in time"), 0);
}
