#include "transport/packet_pull.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "transport/data_stack.h"
#include "transport/fec.h"
#include "transport/packet_header.h"
#include "transport/receive_state.h"
#include "transport/retransmit_channel.h"
#include "transport/test_hooks.h"

namespace {
int g_W = 0;                       // FEC look-ahead width, raised within a start
int g_lastRequested[2] = {-1, -1};  // per request slot, -1 = none
uint16_t g_lastDrop = 0xFFFF;
int g_lastDelivered = -1;           // -1 until the first delivery
// The time stamp and type (slice) of the last picture packet delivered (the
// picture or slice the parser collects); stamp -1 until one was.
int64_t g_lastPictureStamp = -1;
uint8_t g_lastPictureType = 0;
// Reliable IP: the sequence numbers delivered, by their place in a window of
// kPassedWindow (-1 none), so that a packet behind the last one delivered is
// known as one that went out already (a second answer: a gap may be asked
// for twice) or one that never did (its gap was let go).
int32_t g_delivered[kPassedWindow];
int g_idle = 0;
uint16_t g_counter = 0;

// Reliable IP: the gaps asked for (by the sequence number before them) with
// the time of the first request, and how long the packet behind a gap waits
// at the front for the answer.
struct AskedGap {
  int at = -1;
  uint32_t firstAsked = 0;
  bool askedAgain = false;
};
constexpr int kAskedGaps = 256;
AskedGap g_asked[kAskedGaps];
int g_askedNext = 0;
int g_answerWaitMs = SettingRow(Setting::ReliableIPWaitMs).intDefault;
int g_gaveUpOn = -1;  // the last gap released unanswered (logged once)

AskedGap* FindAsked(uint16_t at) {
  for (AskedGap& g : g_asked)
    if (g.at == at) return &g;
  return nullptr;
}

AskedGap* NoteAsked(uint16_t at) {
  if (AskedGap* g = FindAsked(at)) return g;
  AskedGap& g = g_asked[g_askedNext];
  g_askedNext = (g_askedNext + 1) % kAskedGaps;
  g = AskedGap();
  g.at = at;
  g.firstAsked = ReceiveClockMs();
  return &g;
}

int ReleaseDepth() {
  const int fec = Rx().FEC_SIZE.load();
  int depth = Rx().NETWORK_JITTER.load() + (fec ? fec + 2 : 1);
  if (depth > 34990) depth = 34990;
  return ClampDepthToStack(depth, kMaxReleaseDepth, 0);
}

// Sends one request for the count packets after `at` (from slot, for the
// gap after position).
void SendRequest(uint16_t at, uint16_t after, int slot, int position) {
  const uint16_t count = uint16_t(uint16_t(after - at) - 1);
  LogLine("%8d: SENDING REQUEST(%d): seq#%5d  seq1=%d (p.missing=%d) ind=%d, ThreadedIndex=%d\n", int(ReceiveClockMs()),
          slot, at, after, count, position, Rx().ThreadedIndex.load());
  uint8_t request[kRetransmitRequestSize];
  BuildRetransmitRequest(request, uint16_t(at + 1), count, g_counter);
  SendReliable(request, kRetransmitRequestSize);
  g_counter++;
  NoteAsked(at);
}

// The packet at the front does not follow the last one delivered: with
// reliable IP it waits there for the answer to the request of its gap (the
// gap is asked for now when it never was), at most the answer wait after
// the first request, and the gap is asked for once more halfway. True while
// it waits.
bool WaitForAnswer() {
  if (!Rx().EnableReliableIP.load() || g_lastDelivered < 0 || ReleaseHeldPackets() || Rx().ThreadedIndex.load() == 0)
    return false;
  const uint16_t at = uint16_t(g_lastDelivered);
  const uint16_t front = StackHeader(0).SequenceNumber;
  const uint16_t distance = uint16_t(front - at);
  if (distance <= 1 || distance >= 32768) return false;
  // A stack near its limit lets the gap go.
  if (Rx().ThreadedIndex.load() >= kStackReceiveLimit - 1000) return false;
  AskedGap* g = FindAsked(at);
  if (!g) {
    SendRequest(at, front, 0, -1);
    g = FindAsked(at);
  }
  const uint32_t waited = ReceiveClockMs() - g->firstAsked;
  if (waited < uint32_t(g_answerWaitMs)) {
    if (!g->askedAgain && waited >= uint32_t(g_answerWaitMs / 2)) {
      g->askedAgain = true;
      SendRequest(at, front, 1, -1);
    }
    return true;
  }
  if (g_gaveUpOn != at) {
    g_gaveUpOn = at;
    LogConsoleThrottled("%8d: NO ANSWER after %d ms: seq#%5d  seq1=%d (p.missing=%d) released\n", int(ReceiveClockMs()),
                        int(waited), at, front, distance - 1);
  }
  return false;
}

void IdleWait() {
  g_idle++;
  bool eleventh = g_idle >= 11;
  if (eleventh) g_idle = 0;
  platform::Event* tick = SystemTimerEvent.load();
  if (Rx().StreamFileActive.load()) {
    if (!tick)
      platform::SleepMs(1);
    else if (SystemTickOff.load())
      WaitTickOr(kWakePackets, 100);  // no tick: until a packet comes
    else
      tick->Wait(eleventh ? platform::kInfinite : 1);
  } else if (!eleventh && NothingHeld()) {
    // Nothing is released before the next packet: sleep until it is stored.
    WaitForWork(kWakePackets, kNothingHeldWaitMs, [] { return NothingHeld() != 0; });
  }
}

void RaiseLookAhead(int w) {
  int old = g_W;
  g_W = w;
  int shuffle = std::max(1, Rx().FEC_Shuffle.load());
  Rx().FEC_SIZE = std::max(Rx().FEC_SIZE.load(), shuffle * g_W);
  LogConsole("FEC increase %d (old=%d), FEC_SIZE=%d\n", g_W, old, Rx().FEC_SIZE.load());
}

// The look-ahead of one pull: raises the width on FEC packets, finds the
// first gap and hands the first FEC packet after it to the restoration.
void LookAhead(int index) {
  int n = Rx().ThreadedIndex.load();
restart:
  // The look-ahead reaches at least as far as the FEC span that the release
  // depth holds back for it. The width is learnt from the FEC packets met, so
  // before the first of them (the start of the first stream) it would see
  // only four packets, and the losses of a stream's first group (of any group
  // larger than those seen before) would pass unrebuilt.
  const int fecSize = Rx().FEC_SIZE.load();
  int window = std::min(n, std::max(2 * g_W + 4, fecSize ? fecSize + 2 : 0));
  int lookAheadPackets = Rx().FEC_Packets.load();
  bool gap = false;
  for (int i = index + 1; i < window; i++) {
    const TransportPacketHeader& h = StackHeader(i);
    int len = StackLength(i);
    uint8_t* p = StackPayload(i);
    // Payload bytes are read for FEC packets only (cold memory otherwise).
    bool fecPacket = h.Type == PT_FEC_ERASURE || h.Type == PT_FEC_XOR;
    int k = fecPacket && len >= 3 ? p[2] : 0;
    if (h.Type == PT_FEC_ERASURE) {
      Rx().FecDecayCount = 0;
      if (g_W < Rx().FEC_Packets.load() + k) {
        RaiseLookAhead(Rx().FEC_Packets.load() + k);
        goto restart;
      }
    } else if (h.Type == PT_FEC_XOR) {
      Rx().FecDecayCount = 0;
      Rx().FEC_Packets = 1;
      if (g_W < k + 1) {
        RaiseLookAhead(k + 1);
        goto restart;
      }
      lookAheadPackets = 1;
    }
    if (!gap) {
      uint16_t before = StackHeader(i - 1).SequenceNumber;
      if (h.SequenceNumber == uint16_t(before + 1)) continue;
      gap = true;
      if (before != g_lastDrop) {
        if (LogLevel.load() > 1)
          LogLine("%8d: DROP DETECTED       seq#%5d  seq1=%d (p.missing=%d) ind=%d, max=%d [ID=%d]\n",
                  int(ReceiveClockMs()), before, h.SequenceNumber, uint16_t(h.SequenceNumber - before - 1), i, window,
                  Rx().ParserSliceId.load());
        g_lastDrop = before;
      }
    }
    if (len == 0) return;
    if (h.Type == PT_FEC_XOR) {
      RestoreXorParity(i, p, len, h.SequenceNumber);
      return;
    }
    if (h.Type == PT_FEC_ERASURE) {
      Rx().FEC_Packets = std::max(lookAheadPackets, 2);
      RestoreErasureGroup(i, window, p, len, h.SequenceNumber);
      return;
    }
  }
}

// Reliable IP: the packet lies behind the last one delivered, within
// kPassedWindow (an answer that came after its gap was let go).
bool PassedAlready(uint16_t sequenceNumber) {
  if (!Rx().EnableReliableIP.load() || g_lastDelivered < 0) return false;
  const uint16_t behind = uint16_t(uint16_t(g_lastDelivered) - sequenceNumber);
  return behind != 0 && behind < kPassedWindow;
}

bool IsPicturePacket(const TransportPacketHeader& h) {
  int is422 = 0, slices = 0, sliceId = 0;
  return ClassifyVideoType(h.Type, &is422, &slices, &sliceId) != 0;
}

}  // namespace

void ResetPacketPull() {
  // Every start learns the width from its own FEC packets: a width kept
  // from an earlier start would never be raised again, and so never raise
  // FEC_SIZE (and the release depth with it) for the groups of this one.
  g_W = 0;
  g_lastRequested[0] = g_lastRequested[1] = -1;
  g_lastDrop = 0xFFFF;
  g_lastDelivered = -1;
  g_lastPictureStamp = -1;
  g_lastPictureType = 0;
  std::fill(std::begin(g_delivered), std::end(g_delivered), -1);
  g_idle = 0;
  for (AskedGap& g : g_asked) g = AskedGap();
  g_askedNext = 0;
  g_gaveUpOn = -1;
  g_answerWaitMs = ReadIntSettingInRange(Setting::ReliableIPWaitMs);
}

int FecLookAheadWidth() { return g_W; }
void SetFecLookAheadWidthForTest(int w) { g_W = w; }
uint16_t RetransmitRequestCounter() { return g_counter; }

void BuildRetransmitRequest(uint8_t* out, uint16_t firstMissing, uint16_t count, uint16_t counter) {
  out[0] = PT_RETRANSMIT_REQUEST;
  WriteLE16(out + 1, firstMissing);
  WriteLE16(out + 3, count);
  WriteLE16(out + 5, counter);
}

int RequestRetransmission(int position, int slot) {
  if (!Rx().EnableReliableIP.load() || slot < 0 || slot > 1) return 1;
  int n = Rx().ThreadedIndex.load();
  if (position < 0 || position + 1 >= n) return 1;
  uint16_t at = StackHeader(position).SequenceNumber;
  uint16_t after = StackHeader(position + 1).SequenceNumber;
  // A late answer held here does not open the packets already delivered
  // after it as a gap: what is missing starts after the last one delivered.
  if (PassedAlready(at)) at = uint16_t(g_lastDelivered);
  if (after == uint16_t(at + 1) || g_lastRequested[slot] == at) return 1;
  // Missing packets counted modulo 65,536, so a gap across the wrap asks
  // for what is really missing; a packet that does not lie after `at` is no gap.
  uint16_t distance = uint16_t(after - at);
  if (distance == 0 || distance >= 32768) return 1;
  g_lastRequested[slot] = at;
  SendRequest(at, after, slot, position);
  return 1;
}

void RequestRetransmissionsBehindNewest() {
  if (!Rx().EnableReliableIP.load()) return;
  // Where a stack of the release depth holds a gap at three quarters and at
  // half of the depth: so many packets behind the newest, however many the
  // stack holds (it holds far more while frames wait, and a picture's
  // packets arrive and leave in one burst).
  const int depth = ReleaseDepth();
  const int n = Rx().ThreadedIndex.load();
  RequestRetransmission(n - (depth - depth * 3 / 4), 0);
  RequestRetransmission(n - (depth - depth / 2), 1);
}

int PullOldestPacket(uint8_t* buffer, TransportPacketHeader* header, int index) {
  const int fec = Rx().FEC_SIZE.load();
  const int depth = ReleaseDepth();
  // Past the prebuffer a packet leaves below the jitter depth, but never
  // while the FEC span behind it is not yet held: a group's parity packets
  // follow its data, and a group whose first data packet has left before its
  // parity arrived can no longer be rebuilt (with a prebuffer of a few KB the
  // parser would otherwise take a group's data as fast as it arrives).
  const int fecSpan = std::min(fec ? fec + 2 : 0, depth);
  Rx().DataStackLock.Enter();
  int n = Rx().ThreadedIndex.load();
  const bool overPrebuffer =
      int64_t(Rx().BufferedBytes.load()) > int64_t(Rx().BYTES_PREBUFFER.load()) + 2048 && n > fecSpan;
  if (n <= depth && !ReleaseHeldPackets() && !overPrebuffer) {
    Rx().DataStackLock.Leave();
    IdleWait();
    return 0;
  }
  if (n == 0 || index < 0 || index >= n) {
    Rx().DataStackLock.Leave();
    return 0;
  }
  RequestRetransmissionsBehindNewest();
  *header = TransportPacketHeader();
  LookAhead(index);
  // A packet rebuilt there is stored as a received one, and a store under
  // the ABN flag lets go of every held packet: then nothing is pulled.
  if (index >= Rx().ThreadedIndex.load()) {
    Rx().DataStackLock.Leave();
    return 0;
  }
  if (WaitForAnswer()) {
    Rx().DataStackLock.Leave();
    IdleWait();
    return 0;
  }
  g_idle = 0;
  int len = StackLength(index);
  *header = StackHeader(index);
  std::memcpy(buffer, StackPayload(index), size_t(std::max(len, 4)));
  RemovePacket(index);
  Rx().BufferedBytes -= uint32_t(len);
  // A paused stream-file reader goes on once a batch of packets has left, or
  // when few are left.
  if (const int left = Rx().ThreadedIndex.load(); (left & 127) == 0 || left < 512) WakeLoop(kWakeReader);
  // The next packet out was written long ago; start fetching it now, while
  // the caller works.
  if (Rx().ThreadedIndex.load() > 0) {
    const uint8_t* next = StackPayload(0);
    int nextLength = StackLength(0);
    if (next)
      for (int off = 0; off < nextLength; off += 64) __builtin_prefetch(next + off);
  }
  // Late repeats are judged under the lock too: a receive thread may pull
  // during its resynchronisation.
  if (g_lastDelivered >= 0) {
    uint16_t diff = uint16_t(uint16_t(g_lastDelivered) - header->SequenceNumber);
    if (diff <= 4) {
      int last = g_lastDelivered;
      Rx().DataStackLock.Leave();
      if (LogLevel.load() > 1)
        LogLine("DELAYED PACKET  seq#%5d  seq1=%d (diff=%d) SKIPPED\n", header->SequenceNumber, last, diff);
      return 0;
    }
  }
  // A late answer (reliable IP) goes to the decoder only when it never went
  // out and belongs to the picture slice still collected, which may wait for
  // it. A packet delivered already (a second answer to one gap) or one of a
  // slice or picture passed already would end the slice collected short (all
  // slices of a frame share its time stamp): it is dropped. Either way the
  // stream does not go back to it: the packets delivered since would be taken
  // for a gap, asked for and waited on.
  const uint16_t sequenceNumber = header->SequenceNumber;
  int32_t& delivered = g_delivered[sequenceNumber % kPassedWindow];
  if (PassedAlready(sequenceNumber)) {
    const bool again = delivered == sequenceNumber;
    if (again || !IsPicturePacket(*header) || g_lastPictureStamp != int64_t(header->TimeStamp) ||
        g_lastPictureType != header->Type) {
      Rx().DataStackLock.Leave();
      if (LogLevel.load() > 1)
        LogLine("LATE ANSWER  seq#%5d  seq1=%d %s: dropped\n", sequenceNumber, g_lastDelivered,
                again ? "delivered already" : "of a slice already passed");
      return 0;
    }
  } else {
    g_lastDelivered = sequenceNumber;
  }
  delivered = sequenceNumber;
  if (IsPicturePacket(*header)) {
    g_lastPictureStamp = header->TimeStamp;
    g_lastPictureType = header->Type;
  }
  Rx().DataStackLock.Leave();
  return len;
}
