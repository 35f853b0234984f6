// Shared pieces of the receive-path tests: a settings store in a temporary
// folder, console capture, and a receive path set up without threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_state.h"
#include "foundation/test_hooks.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/frame_stack.h"
#include "transport/metadata.h"
#include "transport/packet_header.h"
#include "transport/packet_parser.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/standard_switch.h"
#include "transport/transport_start.h"
#include "transport/audio/audio_decode.h"

namespace rtest {

// Console lines come from the transport's threads too: kept under a lock.
inline std::mutex& ConsoleLock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& Console() {
  static std::vector<std::string> lines;
  return lines;
}
inline void CaptureConsole() {
  {
    std::lock_guard<std::mutex> g(ConsoleLock());
    Console().clear();
  }
  SetConsoleSinkForTest([](const char* text) {
    std::lock_guard<std::mutex> g(ConsoleLock());
    Console().emplace_back(text);
  });
}
inline int CountConsole(const std::string& needle) {
  std::lock_guard<std::mutex> g(ConsoleLock());
  int n = 0;
  for (const auto& l : Console())
    if (l.find(needle) != std::string::npos) n++;
  return n;
}

// The settings store lives in a fresh temporary folder for the whole run.
inline void OpenTestSettings() {
  static bool open = false;
  if (open) return;
  char tmpl[] = "/tmp/qv_receive_test_XXXXXX";
  char* dir = mkdtemp(tmpl);
  ASSERT_NE(dir, nullptr);
  SetSettingsFolderForTest(std::string(dir) + "/");
  initXML();
  open = true;
  static std::string folder = dir;
  std::atexit([] {
    closeXML();
    std::filesystem::remove_all(folder);
  });
}

// Stores one packet in the jitter buffer as the receive thread does.
inline void Store(uint16_t seq, uint8_t type, uint32_t ts, const uint8_t* payload, int length, uint8_t stream = 7) {
  TransportPacketHeader h;
  h.SequenceNumber = seq;
  h.StreamId = stream;
  h.Type = type;
  h.TimeStamp = ts;
  PacketSource src;
  platform::CsGuard g(Rx().DataStackLock);
  StoreReceivedPacket(&h, payload, &src, length, 0);
}

// A published frame as the test keeps it.
struct Frame {
  int SliceCount = 0, NumSlicesReceived = 0, VideoBytes = 0, PcmBytes = 0, CaptionBytes = 0, AncillaryWords = 0;
  int32_t VideoTimeStamp = -1;
  std::vector<std::vector<uint8_t>> Slices;  // each with its 4-byte length
  std::vector<uint8_t> Pcm, Captions;
  std::vector<int32_t> Ancillary;
};

inline Frame Keep(const FrameRecord& e) {
  Frame f;
  f.SliceCount = e.SliceCount;
  f.NumSlicesReceived = e.NumSlicesReceived;
  f.VideoBytes = e.VideoBytes;
  f.PcmBytes = e.PcmBytes;
  f.CaptionBytes = e.CaptionBytes;
  f.AncillaryWords = e.AncillaryWords;
  f.VideoTimeStamp = e.VideoTimeStamp;
  const int areas = e.SliceCount > 1 ? e.SliceCount : 1;
  for (int k = 0; k < areas; k++) {
    uint32_t n = uint32_t(e.Slices[k][0]) | uint32_t(e.Slices[k][1]) << 8 | uint32_t(e.Slices[k][2]) << 16 |
                 uint32_t(e.Slices[k][3]) << 24;
    if (n > uint32_t(kSliceAreaSize - 4)) n = 0;
    f.Slices.emplace_back(e.Slices[k], e.Slices[k] + n + 4);
  }
  f.Pcm.assign(e.Pcm, e.Pcm + e.PcmBytes);
  f.Captions.assign(e.Captions, e.Captions + e.CaptionBytes);
  f.Ancillary.assign(e.Ancillary, e.Ancillary + e.AncillaryWords);
  return f;
}

// The receive path's buffers without its threads: packets stored by the test
// are parsed by calling the check-stack step directly.
struct ReceivePath : ::testing::Test {
  void SetUp() override {
    OpenTestSettings();
    CaptureConsole();
    EmergencyExit.store(0);
    Rx().TransportStop.store(0);  // a transport closed by an earlier test leaves it set
    Rx().Enable2Slice.store(0);
    Rx().ColorSpace.store(0);
    Out().AutoFields.store(0);
    Rx().StreamFilePath[0] = 0;
    Rx().StreamFilePathSet.store(0);
    ASSERT_TRUE(AllocateFrameStack());
    ASSERT_TRUE(AllocateVideoPacketSlots());
    ResetFrameStack();
    ResetParserState();
    ClearHeldFormatRestart();
    // Mid-stream: this start has assembled a picture, so a change of format
    // restarts at once (before the first picture it waits for that picture;
    // those tests start with ResetParserState again).
    Rx().CompletedPictureCount++;
    InitDataStack();
    ResetPacketPull();
    ResetReceiveState();
    RxFeedback().RebufferRequest.store(0);
    Rx().NETWORK_JITTER.store(0);
    Rx().EndOfFileReached.store(1);  // every stored packet is released at once
  }
  void TearDown() override {
    FreeVideoPacketSlots();
    FreeFrameStack();
    FreeDataStack();
    Rx().EndOfFileReached.store(0);
    EmergencyExit.store(0);
    ClearHeldFormatRestart();
    SetConsoleSinkForTest(nullptr);
  }
  // Runs the check-stack step until the buffer is empty, taking every
  // published frame at once.
  std::vector<Frame> Drain() {
    std::vector<Frame> out;
    for (int guard = 0; guard < 100000; guard++) {
      CheckFrameStack();
      while (Rx().stackFramesAvailable.load() > 0) {
        out.push_back(Keep(Rx().FrameStack.Entries[Rx().FrameStack.ReadIndex]));
        platform::CsGuard g(Rx().FrameStackLock);
        Rx().stackFramesAvailable--;
        Rx().FrameStack.ReadIndex = NextFrameIndex(Rx().FrameStack.ReadIndex);
      }
      if (GetPacketCount() == 0) {
        CheckFrameStack();
        while (Rx().stackFramesAvailable.load() > 0) {
          out.push_back(Keep(Rx().FrameStack.Entries[Rx().FrameStack.ReadIndex]));
          platform::CsGuard g(Rx().FrameStackLock);
          Rx().stackFramesAvailable--;
          Rx().FrameStack.ReadIndex = NextFrameIndex(Rx().FrameStack.ReadIndex);
        }
        break;
      }
    }
    return out;
  }
};

}  // namespace rtest
