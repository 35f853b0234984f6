// Fuzz target of stream files as the program reads them. The input is a
// whole stream file. The transport start opens it (the header check), the
// receive thread reads it (record markers and lengths, the search for the
// next marker after a bad record, a record cut short, the end of the file),
// the packets go through the jitter buffer and the check-stack thread into
// frames, and the frames are taken as the decoder thread takes them. A
// restart that the file asks for (a format change inside it) starts the
// transport again, which goes on at the record that announced the change;
// at most a few starts are made per input.
//
// Beside the sanitizers it checks that every file comes to an end: a start
// that neither ends nor asks for a restart within its time is reported.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_state.h"
#include "foundation/test_hooks.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "transport/shared_values.h"
#include "transport/frame_stack.h"
#include "transport/packet_header.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

namespace {

std::string g_folder, g_path;
platform::Event g_tick{false, false};
platform::Event g_endOfFile{true, false};
std::atomic<bool> g_ticking{true};
std::unique_ptr<FrameRecord> g_record;

constexpr int kMaxStarts = 4;
constexpr uint32_t kStartTimeMs = 15000;

// The receive path's clock runs 20 times faster than real time: a stream
// file asks for a second or more of prebuffering, which would make the
// target slow; what the path does with time is the same, only faster.
uint32_t FastClockMs() { return platform::TimeGetTime() * 20u; }

// The first video packet's slice count: the decoder's settings fit the file.
int FileSliceCount(const uint8_t* data, size_t size) {
  size_t at = 12;
  while (at + 5 + 8 <= size) {
    if (data[at] != 0xB6) {
      ++at;
      continue;
    }
    const uint32_t n = ReadLE32(data + at + 1);
    if (n >= 8 && n <= 2000 && at + 5 + n <= size) {
      int count = 0;
      if (ClassifyVideoType(data[at + 5 + 3], nullptr, &count, nullptr)) return count;
      at += 5 + n;
    } else {
      at += 5;
    }
  }
  return 0;
}

void ResetDecoderValues(int slices) {
  ResW.store(720);
  ResH.store(480);
  ColorSpace.store(0);
  Enable2Slice.store(slices);
  for (int k = 0; k < 8; ++k) SliceW[k] = 720, SliceH[k] = 0;
  InvertFields.store(0);
  InputStandard.store(1);
  OutputStandard.store(1);
  OutputAuto.store(0);
  AutoFields.store(1);
}

// Plays one start of the transport as the decoder thread does; returns the
// code it ended with (16 at the end of the file, 3 for a restart).
int PlayOneStart() {
  if (InitTransport() != 1) return -1;
  ClearFrameRecord(g_record.get());
  const uint32_t start = platform::TimeGetTime();
  while (EmergencyExit.load() == 0) {
    GetNextFrame(g_record.get());
    if (platform::TimeGetTime() - start > kStartTimeMs) {
      std::fprintf(stderr, "fuzz_stream_file: the file neither ended nor restarted within %u ms\n", kStartTimeMs);
      std::abort();
    }
  }
  const int code = EmergencyExit.load();
  Transport_Close();
  EmergencyExit.store(0);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // QV_FUZZ_CONSOLE=1 shows the receive path's console lines (to study one input).
  if (!std::getenv("QV_FUZZ_CONSOLE")) SetConsoleSinkForTest([](const char*) {});
  char tmpl[] = "/dev/shm/qv_fuzz_stream_XXXXXX";
  char tmpl2[] = "/tmp/qv_fuzz_stream_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) dir = mkdtemp(tmpl2);
  if (!dir) std::abort();
  g_folder = std::string(dir) + "/";
  g_path = g_folder + "input.rvxq";
  SetReceiveClocksForTest(&FastClockMs, nullptr);
  SystemTimerEvent.store(&g_tick);
  SystemEndOfFileEvent.store(&g_endOfFile);
  // The decoder's timers pulse the event every millisecond; a faster pulse
  // keeps the waits of the receive path short.
  std::thread([] {
    while (g_ticking.load()) {
      g_tick.Set();
      usleep(200);
    }
  }).detach();
  g_record = std::make_unique<FrameRecord>();
  static std::string folder = g_folder;
  std::atexit([] {
    g_ticking.store(false);
    SetSettingsFolderForTest("");
    std::remove((folder + "qvn_mplayer.xml").c_str());
    std::remove((folder + "input.rvxq").c_str());
    rmdir(folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A fresh settings store for every input: the metadata writes to it.
  std::remove((g_folder + "qvn_mplayer.xml").c_str());
  SetSettingsFolderForTest(g_folder);
  initXML();
  ResetDecoderValues(FileSliceCount(data, size));
  ForgetStreamFileResume();
  EmergencyExit.store(0);
  g_endOfFile.Reset();
  for (int n = 0; n < kMaxStarts; ++n) {
    std::snprintf(StreamFilePath, sizeof StreamFilePath, "%s", g_path.c_str());
    StreamFilePathSet.store(1);
    if (PlayOneStart() != 3) break;
  }
  StreamFilePath[0] = 0;
  StreamFilePathSet.store(0);
  // The store is closed again: an input leaves nothing allocated behind, so
  // the fuzzer's leak check has no reason to run it a second time.
  SetSettingsFolderForTest(g_folder);
  return 0;
}
