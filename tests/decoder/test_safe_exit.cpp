// SafeExit: restart requests, one stop for concurrent callers, and the
// hand-shake with the decoder and slice threads.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder_core.h"

namespace {

// Swaps the decoder's hooks for ones that append a word to a shared list, so that the list shows
// which steps of a stop ran and in what order. The tests call SafeExit from one thread, from two
// at once, or from inside a hook, then compare the list, the restart event and the thread handles
// with the expected result. The mutex is needed because hooks and helper threads append from
// different threads.
std::mutex logMutex;
std::vector<std::string> calls;
void Record(const char* what) {
  std::lock_guard<std::mutex> g(logMutex);
  calls.push_back(what);
}

class SafeExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateProcessEvents();
    // The event and the list outlive a single test, so a signal or entry left by an earlier one
    // would spoil the checks.
    SystemReqStartEvent.load()->Reset();
    calls.clear();
    saved_ = DecoderHooksInUse;
    DecoderHooksInUse = DecoderHooks{};
    DecoderHooksInUse.onStop = [](int) { Record("stop"); };
    DecoderHooksInUse.destroyOutputs = [] { Record("outputs"); };
    DecoderHooksInUse.transportClose = [] { Record("transport"); };
    DecoderHooksInUse.closeVideoCodec = [] { Record("codec"); };
    DecoderHooksInUse.stopWatchDog = [] { Record("watchdog"); };
  }
  void TearDown() override { DecoderHooksInUse = saved_; }
  DecoderHooks saved_;
};

TEST_F(SafeExitTest, RestartRequestUnlessMinusOne) {
  for (int code : {-1, 0, 99}) {
    SystemReqStartEvent.load()->Reset();
    calls.clear();
    SafeExit(code);
    // A wait of 0 only polls: codes 0 and 99 must have left the event signalled, -1 must not.
    EXPECT_EQ(SystemReqStartEvent.load()->Wait(0), code != -1) << code;
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "outputs", "transport", "codec", "watchdog"})) << code;
    EXPECT_EQ(TerminateMainDecoder.load(), 1);
    EXPECT_FALSE(SafeExitInProgress());
  }
}

std::atomic<bool> holdStop{false};
std::atomic<bool> inStop{false};

TEST_F(SafeExitTest, ConcurrentCallsPerformOneStopAndLaterCallersWait) {
  holdStop = true;
  inStop = false;
  DecoderHooksInUse.onStop = [](int) {
    Record("stop");
    // Tells the test that the first caller is inside the stop, so the second cannot become the one
    // that performs it.
    inStop = true;
    while (holdStop.load()) std::this_thread::yield();
  };
  std::thread first([] { SafeExit(-1); });
  while (!inStop.load()) std::this_thread::yield();

  std::atomic<bool> secondReturned{false};
  std::vector<std::string> seenBySecond;
  std::thread second([&] {
    SafeExit(99);
    std::lock_guard<std::mutex> g(logMutex);
    // Copied at the moment of return, so a caller released too early would show a shorter list.
    seenBySecond = calls;
    secondReturned = true;
  });
  while (SafeExitWaitingCallers() == 0) std::this_thread::yield();
  // Checked only once the second caller counts as waiting; before that it might simply not have
  // started.
  EXPECT_FALSE(secondReturned.load());
  holdStop = false;
  first.join();
  second.join();
  // The second caller came back only after the whole stop, which ran once.
  EXPECT_EQ(seenBySecond, (std::vector<std::string>{"stop", "outputs", "transport", "codec", "watchdog"}));
  EXPECT_EQ(calls.size(), 5u);
  // The running stop decides about the restart request (-1: none).
  EXPECT_FALSE(SystemReqStartEvent.load()->Wait(0));
}

TEST_F(SafeExitTest, NestedCallOnTheStoppingThreadReturnsAtOnce) {
  // The nested call comes from the thread running the stop, which would wait for itself forever if
  // it were treated as a later caller.
  DecoderHooksInUse.transportClose = [] {
    Record("transport");
    SafeExit(0);
  };
  SafeExit(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "outputs", "transport", "codec", "watchdog"}));
}

TEST_F(SafeExitTest, WaitsForTheDecoderAndSliceThreadsToClearTheirHandles) {
  platform::Event done(false, false);
  platform::Event start(false, false);
  platform::Event* savedDone = SliceDoneEvents[0].load();
  platform::Event* savedStart = SliceStartEvent[3].load();
  SliceDoneEvents[0].store(&done);
  SliceStartEvent[3].store(&start);
  TerminateMainDecoder = 0;
  // Set before the threads start, so that neither thread's clearing of its handle can be
  // overwritten.
  DecoderThreadHandle = true;
  SliceThreadHandle[3] = true;
  SliceStopFlag[3] = 0;
  std::atomic<bool> decoderSawTerminate{false};
  std::thread decoder([&] {
    while (TerminateMainDecoder.load() == 0) done.Wait(platform::kInfinite);
    decoderSawTerminate = true;
    DecoderThreadHandle = false;
  });
  std::thread slice([&] {
    while (SliceStopFlag[3].load() == 0) start.Wait(platform::kInfinite);
    // Recorded before the handle is cleared, so a stop that waits for the handle finds this entry
    // already in place.
    Record("slice ended");
    SliceThreadHandle[3] = false;
  });
  SafeExit(0);
  decoder.join();
  slice.join();
  EXPECT_TRUE(decoderSawTerminate.load());
  EXPECT_FALSE(DecoderThreadHandle.load());
  // The slice threads end before the outputs go.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[1], "slice ended");
  EXPECT_EQ(calls[2], "outputs");
  SliceDoneEvents[0].store(savedDone);
  SliceStartEvent[3].store(savedStart);
}

}  // namespace
