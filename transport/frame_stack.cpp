#include "transport/frame_stack.h"

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "transport/data_stack.h"
#include "transport/link_stats.h"
#include "transport/shared_values.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/receive_state.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"


namespace {

// Set when a frame is handed to the decoder thread, cleared when that thread
// asks for the next one: until then the frame has left the stack but is not
// yet shown, and the end of a stream file must wait for it.
std::atomic<int> frameWithDecoder{0};

constexpr int kMaxRebufferPackets = 31400;
uint32_t g_stallStart = 0;
void* (*g_allocator)(size_t) = nullptr;
bool g_allocationFailed = false;
uint32_t g_lastStackPrint = 0;

// The check-stack thread's wait for a tick, or without one for room in the
// frame stack (bounded, so that a stopped timer cannot hang a loop).
void WaitFrameRoomTick() { WaitTickOr(kWakeFrameRoom, 100); }

// Nothing of the stream is held: no packet, no frame.
bool FetchIdle() { return GetPacketCount() == 0 && Rx().stackFramesAvailable.load() <= 0; }

}  // namespace

bool FetchWaitsForWork() { return RxFeedback().RebufferRequest.load() && FetchIdle(); }

void WaitForFetchWork(uint32_t timeoutMs) { WaitForWork(kWakeFrameFetch, timeoutMs, FetchWaitsForWork); }

namespace {

// The frame fetch's wait, at most until `limitMs` after `since` (and at most
// 100 ms): for a tick, or without one for a frame or buffered packets. With
// nothing held it waits for the first packet or frame instead of ticking:
// nothing it looks at changes before one comes.
void WaitFetchTick(uint32_t since, uint32_t limitMs) {
  const uint32_t spent = ReceiveClockMs() - since;
  const uint32_t left = spent < limitMs ? limitMs - spent : 0;
  const uint32_t timeout = left < 100 ? left + 1 : 100;
  if (FetchWaitsForWork())
    WaitForWork(kWakeFrameFetch, timeout, FetchIdle);
  else
    WaitTickOr(kWakeFrameFetch, timeout);
}

bool Stopping() { return Rx().TransportStop.load() != 0; }

void PublishCount() { Rx().FramesWaiting.store(Rx().stackFramesAvailable.load()); }

// Packets held before a frame is delivered: the release depth of the pull,
// limited like it to what the buffer can hold (metadata can ask for FEC
// groups and jitter depths beyond it, and frames would never be delivered).
int NeedPackets() {
  int fec = Rx().FEC_SIZE.load();
  return ClampDepthToStack(Rx().NETWORK_JITTER.load() + (fec ? fec + 2 : 1), kMaxReleaseDepth, 2);
}

bool MetadataSeen() { return Rx().MetadataChecksum.load() != 0; }

// The oldest entry fails the limits of its areas (a frame that cannot be right).
bool EntryOverflows(const FrameRecord& e) {
  if (e.CaptionBytes < 0 || e.CaptionBytes >= kCaptionAreaSize + 1) return true;
  if (e.AncillaryWords < 0 || e.AncillaryWords > kAncillaryAreaSize) return true;
  if (e.PcmBytes < 0 || e.PcmBytes >= kPcmAreaSize) return true;
  if (e.VideoBytes < 0) return true;
  if (e.SliceCount <= 1 && e.VideoBytes >= kSliceAreaSize) return true;
  if (e.SliceCount > 1 && e.VideoBytes >= kSliceAreaSize * kSliceAreas) return true;
  return false;
}

void ReleaseEntry() {
  platform::CsGuard g(Rx().FrameStackLock);
  if (Stopping()) return;
  Rx().stackFramesAvailable--;
  Rx().FrameStack.ReadIndex = NextFrameIndex(Rx().FrameStack.ReadIndex);
  PublishCount();
  WakeLoop(kWakeFrameRoom);
}

void ClearForDelivery(FrameRecord* r) {
  r->PcmBytes = 0;
  r->VideoBytes = 0;
  r->CaptionBytes = 0;
  r->AncillaryWords = 0;
  for (int k = 0; k < kSliceAreas; k++) std::memset(r->Slices[k], 0, 64);
  int s = Rx().Enable2Slice.load();
  r->SliceCount = (s == 2 || s == 4 || s == 8) ? s : 0;
  r->VideoTimeStamp = -1;
  r->NumSlicesReceived = 0;
}

// Copies the waiting entry into record and releases it.
void DeliverEntry(FrameRecord* r, const FrameRecord& e) {
  r->AudioTimeStamp = e.AudioTimeStamp;
  r->VideoTimeStamp = e.VideoTimeStamp;
  r->CaptionTimeStamp = e.CaptionTimeStamp;
  r->SliceCount = e.SliceCount;
  std::memcpy(r->Pcm + r->PcmBytes, e.Pcm, size_t(e.PcmBytes));
  r->PcmBytes += e.PcmBytes;
  std::memcpy(r->Captions + r->CaptionBytes, e.Captions, size_t(e.CaptionBytes));
  r->CaptionBytes += e.CaptionBytes;
  std::memcpy(r->Ancillary + r->AncillaryWords, e.Ancillary, size_t(e.AncillaryWords) * 4);
  r->AncillaryWords += e.AncillaryWords;
  if (e.SliceCount <= 1) {
    if (e.VideoBytes > 0) std::memcpy(r->Slices[0], e.Slices[0], size_t(e.VideoBytes));
  } else {
    for (int k = 0; k < e.SliceCount && k < kSliceAreas; k++) {
      uint32_t n = uint32_t(e.Slices[k][0]) | uint32_t(e.Slices[k][1]) << 8 |
                   uint32_t(e.Slices[k][2]) << 16 | uint32_t(e.Slices[k][3]) << 24;
      if (n > uint32_t(kSliceAreaSize - 4)) n = 0;
      std::memcpy(r->Slices[k], e.Slices[k], n + 4);
    }
  }
  r->VideoBytes = e.VideoBytes;
  ReleaseEntry();
}

}  // namespace

void ClearFrameRecord(FrameRecord* r) {
  r->SliceCount = 0;
  r->NumSlicesReceived = 0;
  r->PcmBytes = 0;
  r->VideoBytes = 0;
  r->AudioPacketBytes = 0;
  r->VideoPacketBytes = 0;
  r->VideoPacketOverhead = 0;
  r->CaptionBytes = 0;
  r->AncillaryWords = 0;
  r->AudioTimeStamp = 0;
  r->VideoTimeStamp = -1;
  r->CaptionTimeStamp = 0;
  for (int k = 0; k < kSliceAreas; k++) std::memset(r->Slices[k], 0, 4);
}

bool AllocateFrameStack() {
  if (Rx().FrameStack.Entries) return true;
  const size_t bytes = sizeof(FrameRecord) * (kFrameStackDepth + 1);
  Rx().FrameStack.Entries = static_cast<FrameRecord*>(g_allocator ? g_allocator(bytes) : std::malloc(bytes));
  g_allocationFailed = Rx().FrameStack.Entries == nullptr;
  if (!Rx().FrameStack.Entries) {
    LogLine("Cannot allocate memory for FrameStack! %d\n", int(bytes));
    ConsolePrintf("Cannot allocate memory for FrameStack! %d\n", int(bytes));
    return false;
  }
  LogLine("Allocated %d bytes for FrameStack (%p)\n", int(bytes), static_cast<void*>(Rx().FrameStack.Entries));
  return true;
}

bool FrameStackAllocationFailed() { return g_allocationFailed; }
void SetFrameStackAllocatorForTest(void* (*alloc)(size_t)) { g_allocator = alloc; }

void FreeFrameStack() {
  if (!Rx().FrameStack.Entries) return;
  LogLine("FrameStack done (%p)\n", static_cast<void*>(Rx().FrameStack.Entries));
  std::free(Rx().FrameStack.Entries);
  Rx().FrameStack.Entries = nullptr;
}

void ResetFrameStack() {
  Rx().FrameStack.WriteIndex = 0;
  Rx().FrameStack.ReadIndex = 0;
  Rx().stackFramesAvailable.store(0);
  frameWithDecoder.store(0);
  PublishCount();
  if (Rx().FrameStack.Entries) {
    for (int i = 0; i <= kFrameStackDepth; i++) ClearFrameRecord(&Rx().FrameStack.Entries[i]);
  }
  g_stallStart = 0;
}

bool ReceivePathDrained() {
  // The check-stack step parses a record and publishes it under two holds of
  // the lock; in between, its packets have left the jitter buffer and the
  // ring does not count it yet, but the picture complete flag is set. Under
  // the lock the three together cannot miss a record in flight.
  platform::CsGuard g(Rx().FrameStackLock);
  return GetPacketCount() == 0 && Rx().stackFramesAvailable.load() <= 0 && PictureCompleteFlag() == 0 &&
         !ParserHoldsPacket() && frameWithDecoder.load() == 0;
}

int NextFrameIndex(int i) { return i + 1 > kFrameStackDepth ? 0 : i + 1; }
int IsFrameStackFull() { return Rx().stackFramesAvailable.load() > kFrameStackDepth; }

int CheckFrameStack() {
  UpdateReceiveStats();
  uint32_t now = ReceiveClockMs();
  if (now - g_lastStackPrint > 1000) {
    g_lastStackPrint = now;
    ConsolePrintf("CheckFrameStack stackFramesAvailable=%d\n", Rx().stackFramesAvailable.load());
  }
  if (!Rx().FrameStack.Entries) return 0;
  if (Rx().stackFramesAvailable.load() >= kFrameStackDepth) {
    WaitFrameRoomTick();
    return 0;
  }
  int c = 0;
  FrameRecord* entry = nullptr;
  {
    platform::CsGuard g(Rx().FrameStackLock);
    if (Stopping() || EmergencyExit.load() != 0) return 0;
    entry = &Rx().FrameStack.Entries[Rx().FrameStack.WriteIndex];
    ParsePacket(entry);
    c = PictureCompleteFlag();
  }
  if (c == 0 || EmergencyExit.load() != 0) return 0;
  platform::CsGuard g(Rx().FrameStackLock);
  if (Stopping()) return 0;
  AssembleFrame(entry);
  if (ParserBuilding(entry)) {
    // A frame of slices goes on collecting its slices in the same record.
    ClearPictureCompleteFlag();
    return 0;
  }
  Rx().stackFramesAvailable++;
  Rx().FrameStack.WriteIndex = NextFrameIndex(Rx().FrameStack.WriteIndex);
  PublishCount();
  WakeLoop(kWakeFrameFetch);
  return 1;
}

void CheckStackThread() {
  while (!Stopping() && EmergencyExit.load() == 0) {
    CheckFrameStack();
    // With nothing held the thread sleeps until a packet is stored (a stop
    // sets the wake-up too).
    if (NothingHeld()) WaitForWork(kWakePackets, kNothingHeldWaitMs, [] { return NothingHeld() != 0; });
  }
  CheckStackThreadEnded();
  PulseSystemTimer();
}

int GetNextFrame(FrameRecord* record) {
  frameWithDecoder.store(0);
  // The reader waits for the last frame to be taken before it ends the file.
  if (Rx().EndOfFileReached.load()) WakeLoop(kWakeReader);
  // Idle: a pause between two calls, unless the call waits for the first
  // packet below anyway (a rebuffer with nothing held).
  if (IsTransportIdle() && !FetchWaitsForWork()) platform::SleepMs(1);
  ClearForDelivery(record);
  PulseSystemTimer();
  const uint32_t entry = ReceiveClockMs();

  for (;;) {
    // Step 2: stall bookkeeping.
    if (Rx().stackFramesAvailable.load() > 0 || RxFeedback().RebufferRequest.load() || GetPacketCount() > Rx().NETWORK_JITTER.load())
      g_stallStart = 0;
    const int need = NeedPackets();
    bool rebuffer = RxFeedback().RebufferRequest.load() != 0;

    if (!rebuffer) {
      // 3a: too few packets held.
      uint32_t waitStart = ReceiveClockMs();
      bool deliver = false;
      while (GetPacketCount() < need) {
        if (ReleaseHeldPackets() && Rx().stackFramesAvailable.load() > 0) {
          deliver = !RxFeedback().RebufferRequest.load();
          break;
        }
        if (EmergencyExit.load()) return 1;
        if (RxFeedback().RebufferRequest.load()) break;
        if (Rx().stackFramesAvailable.load() <= 0) return 1;
        WaitFetchTick(waitStart, 1000);
        if (ReceiveClockMs() - waitStart > 1000) return 1;
      }
      if (!deliver && !RxFeedback().RebufferRequest.load()) {
        // 3b: no frame waiting.
        while (Rx().stackFramesAvailable.load() <= 0) {
          if (EmergencyExit.load()) return 1;
          if (GetPacketCount() <= Rx().NETWORK_JITTER.load()) {
            if (g_stallStart == 0) {
              WaitFetchTick(entry, 30);
              g_stallStart = entry;
              return 1;
            }
            if (entry - g_stallStart > 1000) {
              LogConsole("Video stream timeout %d miliseconds\n", int(entry - g_stallStart));
              RxFeedback().RebufferRequest.store(1);
              g_stallStart = 0;
              break;
            }
          }
          if (ReceiveClockMs() - entry >= 30) return 1;
          WaitFetchTick(entry, 30);
        }
      }
      rebuffer = RxFeedback().RebufferRequest.load() != 0;
    }

    if (rebuffer) {
      // Step 4: rebuffer.
      Rx().RebufferEntered.store(1);
      bool firstCall = false;
      if (Rx().RebufferStartTime.load() == 0) {
        Rx().RebufferStartTime.store(ReceiveClockMs() | 1);
        firstCall = true;
      }
      const float delay = Rx().RequestedEncoderDelay.load();
      while (Rx().stackFramesAvailable.load() <= 0) {
        UpdateReceiveStats();
        if (GetPacketCount() >= Rx().NETWORK_JITTER.load() &&
            float(ReceiveClockMs() - Rx().RebufferStartTime.load()) > delay * 1000.0f)
          break;
        if (ReceiveClockMs() - entry >= 30) return 1;
        if (EmergencyExit.load()) return 1;
        WaitFetchTick(entry, 30);
      }
      int req = need;
      if (Rx().FirstRebuffer.load() && MetadataSeen()) req += RxFeedback().NETWORK_JITTER2.load();
      if (req > kMaxRebufferPackets) req = kMaxRebufferPackets;
      int count = 0;
      // Time stamps wrap: their distances are signed. A buffer of fewer than
      // twice `req` packets gives a negative span, which is no depth at all.
      int32_t span = 0, latency = 0, newestSpan = 0;
      uint32_t sum = 0;
      bool ready = false;
      uint32_t buffered = 0;
      {
        platform::CsGuard g(Rx().DataStackLock);
        count = Rx().ThreadedIndex.load();
        buffered = Rx().BufferedBytes.load();
        auto distance = [](uint32_t later, uint32_t earlier) { return int32_t(later - earlier); };
        if (count > 0) newestSpan = distance(StackHeader(count - 1).TimeStamp, StackHeader(0).TimeStamp);
        if (req < count) {
          span = distance(StackHeader(count - req).TimeStamp, StackHeader(req).TimeStamp);
          latency = distance(StackHeader(count - req).TimeStamp, StackHeader(0).TimeStamp);
          for (int i = 0; i < req; i++) sum += uint32_t(StackLength(i));
          ready = Rx().stackFramesAvailable.load() > 0 && count >= req &&
                  (int64_t(buffered) - int64_t(sum) > Rx().BYTES_PREBUFFER.load() ||
                   (req < count - 1 && delay > 0 && float(span) >= delay * 1000.0f));
        }
      }
      const int metaSeen = MetadataSeen() ? 1 : 0;
      bool done = false;
      int first = 0;
      if (!Rx().FirstRebuffer.load() && metaSeen && count >= Rx().NETWORK_JITTER.load()) {
        done = true;
      } else if (ready && Rx().stackFramesAvailable.load() >= kFrameStackDepth) {
        done = true;
        first = Rx().FirstRebuffer.load() && metaSeen;
      }
      if (!done) {
        if (firstCall) {
          LogConsole(">>>REBUFFER REQUEST [FIREST=%d], PACKETS AVAILABLE=[%d] (need=%d J1=[%d] J2=%d), bytes in "
                     "buffer=%d(%d/%d/%d) FEC_SIZE=%d\n",
                     Rx().FirstRebuffer.load() && metaSeen, count, req, Rx().NETWORK_JITTER.load(), RxFeedback().NETWORK_JITTER2.load(),
                     int(buffered - sum), int(buffered), Rx().BYTES_PREBUFFER.load(), Rx().BYTES_PREBUFFER.load(),
                     Rx().FEC_SIZE.load());
          LogConsole(">>>BEFORE REBUFFER: SEC_IN_BUF=%d LATENCY=%d ms, Latency(+jitter)=%d ms "
                     "stackFramesAvailable=%d REQ_EncoderDelay=%2.2f\n",
                     int(span), int(latency), int(newestSpan), Rx().stackFramesAvailable.load(), double(delay));
          LogLine("Rebuffer done.");
        }
        WaitFetchTick(entry, 30);
        return 0;
      }
      LogConsole("REBUFFER DONE (FIRST=%d)  , PACKETS [available=%d/][REQ=%d] , bytes in buffer=%d(%d/%d/%d) "
                 "FEC_SIZE=%d\n",
                 first, count, req, int(buffered - sum), int(buffered), Rx().BYTES_PREBUFFER.load(),
                 Rx().BYTES_PREBUFFER.load(), Rx().FEC_SIZE.load());
      LogConsole("AFTER REBUFFER: SEC_IN_BUF=%d LATENCY=%d ms, Latency(+jitter)=%d ms stackFramesAvailable=%d "
                 "REQ_EncoderDelay=%2.2f\n",
                 int(span), int(latency), int(newestSpan), Rx().stackFramesAvailable.load(), double(delay));
      LogLine("Rebuffer done.");
      Rx().RebufferStartTime.store(0);
      RxFeedback().RebufferRequest.store(0);
      if (metaSeen) Rx().FirstRebuffer.store(0);
    }

    // Step 5: deliver.
    if (Rx().stackFramesAvailable.load() < 0) return 0;
    const int held = GetPacketCount();
    // At the end of a stream file, or when a live stream pauses, the last
    // frames are delivered although no packet is held any more.
    const bool releaseAll = ReleaseHeldPackets();
    if (held == 0 && !releaseAll) return 0;
    if (held < need && !releaseAll) return 0;
    if (Rx().stackFramesAvailable.load() <= 0 || !Rx().FrameStack.Entries) return 0;
    const FrameRecord& e = Rx().FrameStack.Entries[Rx().FrameStack.ReadIndex];
    if (EntryOverflows(e)) {
      LogConsole("Frame memory overflow!\n");
      ReleaseEntry();
      record->PcmBytes = 0;
      record->CaptionBytes = 0;
      record->AncillaryWords = 0;
      if (Stopping()) return 0;
      continue;
    }
    frameWithDecoder.store(1);
    DeliverEntry(record, e);
    PulseSystemTimer();
    return 1;
  }
}

int GetNextFrameAlways(FrameRecord* record) {
  GetNextFrame(record);
  return 1;
}
