// Fuzz target of stream files as the program reads them. The input is a
// whole stream file. The transport start opens it (the header check), the
// receive step reads it (record markers and lengths, the search for the
// next marker after a bad record, a record cut short, the end of the file),
// the packets go through the jitter buffer and the check-stack step into
// frames, and the frames are taken as the decoder thread takes them. A
// restart that the file asks for (a format change inside it) starts the
// transport again, which goes on at the record that announced the change;
// at most a few starts are made per input.
//
// The transport's threads are not started: this thread runs their steps in
// turn, the receive step (a record read and handled), the check-stack step
// while it has work and the decoder thread's frame fetch, and while the
// receive step waits (for room, for the last frames of the file or the
// frames read before a format change to be taken) the other two. The tick
// event stays set, so no wait sleeps, and the receive clock moves on a
// millisecond each time it is read, so every wait that counts time comes to
// its end; an input plays the same way every time it is replayed. The
// program reads nothing of the file header's bytes 4 to 7; byte 4 chooses
// the order of the turns here (bits 0-2: records read per turn, less one;
// bits 3-5: check-stack steps per turn, 8 less them; bit 6: the frame fetch
// before the check-stack steps), so the fuzzer tries the orders threads
// can take.
//
// Beside the sanitizers it checks that every file comes to an end: a start
// that neither ends nor asks for a restart within 300 seconds of the
// receive clock is reported.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_state.h"
#include "foundation/test_hooks.h"
#include "platform/sync.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/frame_stack.h"
#include "transport/packet_header.h"
#include "transport/packet_parser.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

namespace {

std::string g_folder, g_path;
// Manual reset and set for good: every wait on the tick returns at once.
platform::Event g_tick{true, true};
platform::Event g_endOfFile{true, false};
std::unique_ptr<FrameRecord> g_record;
std::vector<uint8_t> g_receiveBuffer(kReceiveBufferSize);

constexpr int kMaxStarts = 4;
// Receive clock milliseconds a start may take before it counts as one that
// never ends (the files of the corpus take at most 2 seconds of it).
constexpr uint32_t kStartLimitMs = 300000;

// The order of the turns for the input (file header byte 4).
struct Turns {
  int records = 1;
  int stackSteps = 8;
  bool fetchFirst = false;
};
Turns g_turns;

// The receive path's clock: a millisecond further at each reading. Every
// loop that waits for an amount of time reads it, so each wait ends after
// as many turns as it counts milliseconds.
uint32_t g_clockMs = 1;
uint32_t g_startMs = 0;
uint32_t StepClockMs() { return ++g_clockMs; }

void CheckStartTime() {
  if (g_clockMs - g_startMs > kStartLimitMs) {
    std::fprintf(stderr, "fuzz_stream_file: the file neither ended nor restarted within %u clock ms\n",
                 kStartLimitMs);
    std::abort();
  }
}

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
  Rx().ResW.store(720);
  Rx().ResH.store(480);
  Rx().ColorSpace.store(0);
  Rx().Enable2Slice.store(slices);
  for (int k = 0; k < 8; ++k) Rx().SliceW[k] = 720, Rx().SliceH[k] = 0;
  Rx().InvertFields.store(0);
  Out().InputStandard.store(1);
  Out().OutputStandard.store(1);
  Out().OutputAuto.store(0);
  Out().AutoFields.store(1);
}

// The check-stack thread's steps while they have work: packets wait, the
// parser holds one or a finished picture, or the file has ended. Without
// work its step only waits, which fuzzes nothing. The thread stops at any
// exit code.
void CheckStackSteps() {
  for (int i = 0; i < g_turns.stackSteps && EmergencyExit.load() == 0; i++) {
    if (GetPacketCount() == 0 && !ParserHoldsPacket() && PictureCompleteFlag() == 0 &&
        Rx().EndOfFileReached.load() == 0)
      return;
    CheckFrameStack();
  }
}

// The decoder thread's turn: one frame fetch, as its loop makes them until
// an exit code is set.
void FetchFrame() {
  if (EmergencyExit.load() == 0) GetNextFrame(g_record.get());
}

// The check-stack and decoder threads' turns, in the input's order.
void OtherThreadsTurn() {
  if (g_turns.fetchFirst) FetchFrame();
  CheckStackSteps();
  if (!g_turns.fetchFirst) FetchFrame();
  CheckStartTime();
}

// The receive step's waits: the other threads go on meanwhile.
bool g_inReaderWait = false;
void ReaderWait() {
  if (g_inReaderWait) return;
  g_inReaderWait = true;
  OtherThreadsTurn();
  g_inReaderWait = false;
}

// Plays one start of the transport as its threads and the decoder thread
// do; returns the code it ended with (16 at the end of the file, 3 for a
// restart).
int PlayOneStart() {
  if (InitTransport() != 1) return -1;
  ClearFrameRecord(g_record.get());
  g_startMs = g_clockMs;
  bool reading = true;
  while (EmergencyExit.load() == 0) {
    // The receive thread ends when its step says so, or at the stop.
    for (int i = 0; i < g_turns.records && reading; i++)
      reading = !Rx().TransportStop.load() && ReceiveStep(nullptr, g_receiveBuffer.data());
    OtherThreadsTurn();
  }
  // A receive thread still running sees the exit code at its next step.
  if (reading) ReceiveStep(nullptr, g_receiveBuffer.data());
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
  SetReceiveClocksForTest(&StepClockMs, nullptr);
  SetTransportThreadsForTest(false);
  SetReaderWaitForTest(&ReaderWait);
  SystemTimerEvent.store(&g_tick);
  Rx().SystemEndOfFileEvent.store(&g_endOfFile);
  g_record = std::make_unique<FrameRecord>();
  static std::string folder = g_folder;
  std::atexit([] {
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
  // The same clock readings for every replay of the input.
  g_clockMs = 1;
  const uint8_t order = size > 4 ? data[4] : 0;
  g_turns.records = 1 + (order & 7);
  g_turns.stackSteps = 8 - ((order >> 3) & 7);
  g_turns.fetchFirst = (order & 0x40) != 0;
  for (int n = 0; n < kMaxStarts; ++n) {
    std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", g_path.c_str());
    Rx().StreamFilePathSet.store(1);
    if (PlayOneStart() != 3) break;
  }
  Rx().StreamFilePath[0] = 0;
  Rx().StreamFilePathSet.store(0);
  // The store is closed again: an input leaves nothing allocated behind, so
  // the fuzzer's leak check has no reason to run it a second time.
  SetSettingsFolderForTest(g_folder);
  return 0;
}
