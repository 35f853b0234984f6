/*
 * Turns received packets into two kinds of statistics: rates for the whole stream, shown in the
 * status lines, and a table with one entry per sending address and port. LinkStatsOnPacket feeds
 * the table through ParseInterfaceInfo, logs it about every three seconds and raises the activity
 * mark that UpdateReceiveStats needs before it computes new rates. The getters read the table by
 * position among the entries in use and give 0 or empty text until ResetStatData has run once. The
 * table is guarded by InterfaceStatsLock; the rate window has its own mutex, which is taken before
 * DataStackLock and not after it.
 */
#include "transport/link_stats.h"

#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/status_lines.h"
#include "foundation/text_helpers.h"
#include "transport/audio/audio_decode.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/frame_stack.h"
#include "transport/receive_state.h"
#include "transport/standard_switch.h"
#include "transport/test_hooks.h"

// Guarded by InterfaceStatsLock. An entry belongs to a link while its State is not kInterfaceFree;
// address and port together identify the link.
InterfaceEntry InterfaceInfo[kInterfaceEntries];
LinkStatsHooks LinkStatsHooksInUse;

namespace {

// Link-information item kinds.
constexpr int kItemName = 0;
constexpr int kItemProvider = 1;
constexpr int kItemSendTime = 2;
constexpr int kItemBitmap = 3;

// The entries can be read once the first transport start has reset them.
std::atomic<bool> g_entriesReady{false};

// Null selects the system clock.
int64_t (*g_wallClock)() = nullptr;

// Receive statistics: the window of the decaying counters.
struct StatsWindow {
  // The first update after a reset sets the three times and computes nothing.
  bool started = false;
  // statsStart stays put and gives the uptime; windowStart creeps forward as the counters decay;
  // lastUpdate spaces the updates.
  uint32_t statsStart = 0, windowStart = 0, lastUpdate = 0;
  // The activity mark at the last update. markSeen lets the first update through even when the
  // mark still equals the initial 0.
  uint32_t lastMark = 0;
  bool markSeen = false;
  bool loggedOnce = false;
  uint32_t lastFileLog = 0;
};
StatsWindow g_window;
// UpdateReceiveStats runs on two threads. A receive reset (under the
// DataStack lock, which UpdateReceiveStats takes inside this mutex) only
// marks the window for a fresh start.
std::mutex g_windowMutex;
std::atomic<bool> g_windowResetPending{false};

// Packets the receive thread stored (its activity mark).
std::atomic<uint32_t> g_activityMark{0};

// An unset hook counts as 0, so the status lines can be printed without it.
template <class T>
int32_t Hook(T (*fn)()) {
  return fn ? int32_t(fn()) : 0;
}

// Takes a tenth off a counter that other threads may be adding to. A failed exchange reloads v and
// the product is computed again, so bytes added in between are kept. Division rounds down: 9
// becomes 8, and 1 becomes 0.
void DecayCounter(std::atomic<uint64_t>& c) {
  uint64_t v = c.load();
  while (!c.compare_exchange_weak(v, v * 9 / 10)) {
  }
}

// Cuts the text to the room and terminates it; the source needs no terminator. size must be at
// least 1 and length not negative, as both go into unsigned arithmetic.
void CopyText(char* dst, size_t size, const uint8_t* src, int length) {
  const size_t n = size_t(length) < size - 1 ? size_t(length) : size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The k-th entry in use, or null. Caller holds InterfaceStatsLock.
InterfaceEntry* EntryInUse(int k) {
  // k counts entries in use and is not an array index: with entries 0 and 2 in use, k = 1 gives
  // entry 2. The decrement runs just for used entries because the state is tested first.
  if (k < 0) return nullptr;
  for (auto& e : InterfaceInfo)
    if (e.State != kInterfaceFree && k-- == 0) return &e;
  return nullptr;
}

// Keeps a delay computed in 64 bits within int: 2,000,000 s and 999 ms would be 2,000,000,999 and
// becomes 2,000,000,000.
int ClampInt(int64_t v) {
  if (v > 2000000000) return 2000000000;
  if (v < -2000000000) return -2000000000;
  return int(v);
}

// Delay of an entry in ms, kDelayUnknown while none is known.
int EntryDelay(const InterfaceEntry& e) {
  if (e.DelaySeconds == kDelayUnknown) return kDelayUnknown;
  return ClampInt(int64_t(e.DelaySeconds) * 1000 + e.DelayMilliseconds);
}

// Index of the first set bit at or after i (below limit), -1 when none.
int NextSetBit(const uint8_t* bitmap, int limit, int i) {
  // Bits are numbered from the lowest bit of each byte: index 9 is mask 2 in byte 1. i must not be
  // negative.
  for (; i < limit; ++i)
    if (bitmap[i / 8] & (1u << (i % 8))) return i;
  return -1;
}

void LogMalformedLinkInfo(const char* what, int a, int b) {
  LogConsoleThrottled("Link information packet refused: %s (%d, %d bytes left)\n", what, a, b);
}

}  // namespace

// Link delays compare the sender's time of day with this clock, so a difference between the two
// machines' clocks is part of the delay.
int64_t LinkStatsWallClockUs() {
  if (g_wallClock) return g_wallClock();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void SetLinkStatsWallClockForTest(int64_t (*us)()) { g_wallClock = us; }

// ---- receive statistics ----

void NoteReceivedBytes(int length) {
  // A negative length cast to unsigned would add a huge number, so results without data are left
  // out.
  if (length > 0) Rx().ReceiveStats.TotalBytes += uint64_t(length);
}

void ResetReceiveStatistics() {
  // The window is just flagged here: taking its mutex while the caller holds the DataStack lock
  // would reverse the lock order of UpdateReceiveStats and could deadlock.
  g_windowResetPending.store(true);
  Rx().ReceiveStats.TotalBytes = 0;
  Rx().ReceiveStats.ParserVideoPackets = 0;
  Rx().ReceiveStats.ParserFrames = 0;
  ResetStatData();
}

void UpdateReceiveStats() {
  const uint32_t now = ReceiveClockMs();
  std::unique_lock<std::mutex> window(g_windowMutex);
  StatsWindow& w = g_window;
  // A fresh window also clears loggedOnce, so the first status line after a reset goes to the log
  // file at once.
  if (g_windowResetPending.exchange(false)) w = StatsWindow();
  if (!w.started) {
    w.started = true;
    w.statsStart = w.windowStart = w.lastUpdate = now;
    return;
  }
  // Unsigned subtraction stays right when the millisecond clock wraps.
  if (now - w.lastUpdate < 501) return;
  const uint32_t mark = g_activityMark.load();
  // No packet was stored since the last update, so the old figures stand. lastUpdate is left
  // alone, so the next call after a stored packet can update at once.
  if (w.markSeen && mark == w.lastMark) return;
  w.markSeen = true;
  w.lastMark = mark;

  double total = 0, audio = 0, video = 0, fec = 0, packetsPerFrame = 0;
  int avgVideoPacket = 0, avgFecPacket = 0;
  {
    platform::CsGuard g(Rx().DataStackLock);
    const double s = (now - w.windowStart) / 1000.0;
    auto rate = [s](const std::atomic<uint64_t>& bytes) {
      // Megabits of 1,048,576 bits: 1,310,720 bytes over 10 s give 1.0.
      return s > 0 ? double(bytes.load()) * 8 / s / 1048576 : 0.0;
    };
    total = rate(Rx().ReceiveStats.TotalBytes);
    audio = rate(Rx().ReceiveStats.AudioBytes);
    video = rate(Rx().ReceiveStats.VideoBytes);
    fec = rate(Rx().ReceiveStats.FecBytes);
    const uint64_t vp = Rx().ReceiveStats.VideoPackets.load(), fp = Rx().ReceiveStats.FecPackets.load();
    const uint64_t pp = Rx().ReceiveStats.ParserVideoPackets.load(), frames = Rx().ReceiveStats.ParserFrames.load();
    avgVideoPacket = vp ? int(Rx().ReceiveStats.VideoBytes.load() / vp) : 0;
    avgFecPacket = fp ? int(Rx().ReceiveStats.FecBytes.load() / fp) : 0;
    packetsPerFrame = frames ? double(pp) / double(frames) : 0;
    Rx().ReceiveMbps.store(total);
    Rx().ReceiveUptimeSeconds.store((now - w.statsStart) / 1000.0);
    w.lastUpdate = now;
    const uint32_t span = now - w.windowStart;
    // Start and counters shrink by the same tenth, so a steady rate stays the same: 10,000 bytes
    // in 10,000 ms become 9,000 in 9,000. With an update about every 500 ms the window settles
    // near 5 s, and older traffic fades out.
    if (span > 100) {
      // The rates are averages over a decaying window.
      w.windowStart += span / 10;
      for (std::atomic<uint64_t>* c :
           {&Rx().ReceiveStats.TotalBytes, &Rx().ReceiveStats.AudioBytes, &Rx().ReceiveStats.VideoBytes, &Rx().ReceiveStats.VideoPackets,
            &Rx().ReceiveStats.FecBytes, &Rx().ReceiveStats.FecPackets, &Rx().ReceiveStats.ParserVideoPackets,
            &Rx().ReceiveStats.ParserFrames})
        DecayCounter(*c);
    }
  }

  char resolution[64];
  // The picture's size as it is shown, not the rows it is coded in.
  const int width = Rx().ResW.load(), codedHeight = Rx().ResH.load();
  const int height = LinkStatsHooksInUse.shownPictureHeight
                         ? int(LinkStatsHooksInUse.shownPictureHeight(width, codedHeight))
                         : codedHeight;
  std::snprintf(resolution, sizeof resolution, "%dx%d-%s", width, height, Rx().ColorSpace.load() == 1 ? "4:2:2" : "4:2:0");

  // The rates are already stored and the counters decayed at this point; only the text output is
  // skipped while a stop is under way or the frame count is negative.
  if ((LinkStatsHooksInUse.stopInProgress && LinkStatsHooksInUse.stopInProgress()) ||
      Rx().stackFramesAvailable.load() < 0)
    return;

  const int audioHeld = Hook(LinkStatsHooksInUse.audioBufferedFrames) * 2 / 1024;
  // The share of the total that is neither audio nor video, FEC included. The 0.001 avoids a
  // division by zero: total 10, audio 0.5 and video 8.5 give 100 / 10.001, cut to 9.
  const int overhead = int((total - audio - video) * 100 / (total + 0.001));
  const int lost = int(Rx().ReceiveStats.LostPictures.load());
  const int restored = int(Rx().ReceiveStats.RestoredSinceReset.load());
  const bool fecOn = Rx().FEC_SIZE.load() != 0;
  const int held = Rx().ThreadedIndex.load();
  const int heldK = int(Rx().BufferedBytes.load() / 1024);
  const uint32_t up = (now - w.statsStart) / 1000;
  // StatsLine is a shared buffer, so it is written and logged while the window mutex keeps the
  // second updating thread out.
  std::snprintf(Rx().StatsLine, sizeof Rx().StatsLine, "|%2.2f Mbps|%s|FEC=%s%%|AI=%2dK S=%4d B=%4dK [L=%1d R=%1d] OV=%d|%dh:%2dm:%2ds|",
                total, resolution, fecOn ? "ON" : "OFF", audioHeld, held, heldK, lost, restored, overhead,
                int(up / 3600), int(up / 60 % 60), int(up % 60));
  LogConsole("%s\n", Rx().StatsLine);
  // The console gets the line at each update, the log file at most about every 10 s.
  if (!w.loggedOnce || now - w.lastFileLog > 10000) {
    w.loggedOnce = true;
    w.lastFileLog = now;
    LogLine("%s", Rx().StatsLine);
  }
  // What follows uses local copies and no window fields, so the timeout check and the status lines
  // run without this mutex.
  window.unlock();

  const int jitter1 = Rx().NETWORK_JITTER.load(), jitter2 = RxFeedback().NETWORK_JITTER2.load();
  if (CheckStreamTimeouts()) {
    Rx().StatsBuffering.store(1);
    SetStatusLine1("Buffering ...");
  } else {
    Rx().StatsBuffering.store(0);
    const char* fecText = fecOn ? "FEC" : "";
    const char* codec = AudioCodecName();
    // Mbps times 1024: 2.5 is shown as 2560 Kbps.
    LogConsole("%4d Kbps|VID %4d|AUD %2d|FEC %3d|OVR %2d|%s|%s|V.PK/F=%2.1f|VID.PK=%d|FEC.PK=%d\n",
               int(total * 1024), int(video * 1024), int(audio * 1024), int(fec * 1024), overhead, fecText, codec,
               packetsPerFrame, avgVideoPacket, avgFecPacket);
    SetStatusLine1("Kbps:%4d Video:%4d Audio:%2d FEC:%3d Ovr:%2d%% L=%d,R=%d %s %s AVS %d %cJ-1/2=(%d/%d)",
                   int(total * 1024), int(video * 1024), int(audio * 1024), int(fec * 1024), overhead, lost, restored,
                   fecText, codec, Hook(LinkStatsHooksInUse.avClockDifferenceMs), RxFeedback().AUTOJITTER.load() ? 'A' : 'M',
                   jitter1, jitter2);
  }
  SetStatusLine2("%dx%d BUF=%dK[%d pkts] J=(%d/%d)", width, height, heldK, held, jitter1, jitter2);
}

// ---- per-link statistics ----

void ResetInterfaceInfo(InterfaceEntry* e) {
  // The window is read only up to its count: that part is cleared, and the
  // room of an entry that never held a link stays untouched (not resident).
  const int held = std::clamp(e->WindowCount, 0, kInterfaceWindowRoom);
  std::memset(e->Window, 0, size_t(held) * sizeof e->Window[0]);
  // Clears the fields in front of the window. WindowCount was read above, before this or the next
  // clearing can zero it.
  std::memset(static_cast<void*>(e), 0, offsetof(InterfaceEntry, Window));
  // The fields behind the window, up to the end of the entry.
  uint8_t* const behind = reinterpret_cast<uint8_t*>(e->Window + kInterfaceWindowRoom);
  std::memset(behind, 0, size_t(reinterpret_cast<uint8_t*>(e + 1) - behind));
  // Zero would read as a real delay of 0 ms.
  e->DelaySeconds = kDelayUnknown;
  e->MaxDelay = kDelayUnknown;
}

void ResetStatData() {
  ConsoleWrite("==== ResetStatData ======\n");
  platform::CsGuard g(Rx().InterfaceStatsLock);
  for (auto& e : InterfaceInfo) ResetInterfaceInfo(&e);
  // 0 makes the next packet log the table without waiting three seconds.
  Rx().LastStatsLogTime.store(0);
  // Set last, after the entries are in their reset state; the getters test it before they take the
  // lock.
  g_entriesReady.store(true);
}

// The sign lies in the seconds and the milliseconds count upwards from there: -1 s and 800 ms mean
// -200 ms. The caller holds InterfaceStatsLock.
void SetInterfaceDelay(InterfaceEntry* e, int seconds, int milliseconds) {
  e->DelaySeconds = seconds;
  e->DelayMilliseconds = milliseconds;
}

int GetSequenceCount(const InterfaceEntry* e) { return e->SequenceCount; }

// Keeps the entry's window of sequence numbers ascending and free of duplicates, which
// CountLostFromBitmap relies on. Returns 1 for a new number, 0 for one the window already holds.
// The caller holds InterfaceStatsLock.
int TrackInterfaceSequence(InterfaceEntry* e, uint16_t seq, int bytes) {
  const uint32_t now = ReceiveClockMs();
  e->LastPacketTime = now;
  // Drops the older half in one move, so most packets need no shifting of the whole window. A
  // number older than what remains counts as new.
  if (e->WindowCount >= kInterfaceWindowLimit) {
    const int drop = kInterfaceWindowLimit / 2;
    std::memmove(e->Window, e->Window + drop, size_t(e->WindowCount - drop) * sizeof e->Window[0]);
    e->WindowCount -= drop;
  }
  // The first packet starts the rate window; otherwise the rate would be averaged from time 0.
  if (e->SequenceCount == 0) e->RateStart = e->RateUpdateTime = now;
  int result = 1;
  int place = e->WindowCount;  // insert before this index
  // Searches from the newest end, so a packet in order stops after one step. With 65534, 65535, 2
  // in the window, 1 passes the 2, stops at 65535 (earlier across the wrap) and goes in at index
  // 2.
  for (int i = e->WindowCount - 1; i >= 0; --i) {
    if (e->Window[i] == seq) {
      result = 0;
      break;
    }
    if (IsSeqBefore(e->Window[i], seq)) break;
    place = i;
  }
  if (result == 1 && e->WindowCount < kInterfaceWindowRoom) {
    std::memmove(e->Window + place + 1, e->Window + place, size_t(e->WindowCount - place) * sizeof e->Window[0]);
    e->Window[place] = seq;
    e->WindowCount++;
    e->SequenceCount++;
  }
  // Duplicates count too: the bitrate is what the link carried, not what was new.
  e->ByteCount += uint32_t(bytes > 0 ? bytes : 0);
  // Claims a free entry, and brings a stale link back to active with its next packet.
  e->State = kInterfaceActive;
  // The same decay as in UpdateReceiveStats, at most every 100 ms or so, which gives a busy link a
  // window of about one second. The product is formed in 64 bits because nine times the count can
  // exceed 32.
  if (now - e->RateUpdateTime > 100) {
    e->RateUpdateTime = now;
    e->ByteCount = uint32_t(uint64_t(e->ByteCount) * 9 / 10);
    e->RateStart += (now - e->RateStart) / 10;
  }
  return result;
}

// Bit k of the bitmap stands for sent packet base + k; the window holds what arrived. Window 10,
// 12, 13 with base 10 and bits 0 to 4 set gives 1: 11 is missing, while 14 is not counted because
// the walk ends with the newest received packet and 14 may still be on its way.
int CountLostFromBitmap(const uint16_t* window, int n, uint16_t base, const uint8_t* bitmap, int bitmapBytes) {
  if (n <= 1 || bitmapBytes <= 0) return 0;
  const int limit = bitmapBytes * 8;
  // The signed 16-bit difference works across the wrap: first number 5 and base 65530 give 11.
  // Sent packets before the window's first are not judged.
  int i = int16_t(uint16_t(window[0] - base));
  if (i < 0) i = 0;
  if (i >= limit) return 0;
  i = NextSetBit(bitmap, limit, i);
  if (i < 0) return 0;
  uint16_t q = uint16_t(base + i);
  int lost = 0;
  // Both walks are ascending and wrap-aware: a sent packet between two
  // received ones that the window does not hold was lost.
  for (int j = 0; j < n;) {
    const uint16_t s = window[j];
    // Received, but not marked in the bitmap: passed over.
    if (IsSeqBefore(s, q)) {
      ++j;
    } else if (s == q) {
      i = NextSetBit(bitmap, limit, i + 1);
      if (i < 0) break;
      q = uint16_t(base + i);
      ++j;
    } else {
      ++lost;
      i = NextSetBit(bitmap, limit, i + 1);
      if (i < 0) break;
      q = uint16_t(base + i);
    }
  }
  return lost;
}

// Splits the delay into seconds and 0 to 999 milliseconds. Sent at 9.9 s and received at 10.2 s
// first gives 1 s and -700,000 us, then 0 s and 300 ms. sentMicroseconds must be below 1,000,000,
// as one borrowed second has to suffice.
void ComputeLinkDelay(int64_t nowUs, uint32_t sentSeconds, uint32_t sentMicroseconds, int* seconds,
                      int* milliseconds) {
  int64_t s = nowUs / 1000000 - int64_t(sentSeconds);
  int64_t d = nowUs % 1000000 - int64_t(sentMicroseconds);
  if (d < 0) {
    // Borrow a second: the remainder is d + 1,000,000 microseconds.
    s -= 1;
    d += 1000000;
  }
  // Keeps the seconds within int even for a nonsensical send time.
  if (s > 2000000) s = 2000000;
  if (s < -2000000) s = -2000000;
  *seconds = int(s);
  *milliseconds = int(d / 1000);
}

// Books a packet on its link's entry, then reads the items of a link-information packet. Holds
// InterfaceStatsLock throughout, so readers see no half-updated entry.
void ParseInterfaceInfo(const TransportPacketHeader& h, const uint8_t* payload, int length, uint32_t address,
                        uint16_t port) {
  if (length < 0) length = 0;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  InterfaceEntry* entry = nullptr;
  // A stale entry still matches, so a link that returns keeps its counts.
  for (auto& e : InterfaceInfo)
    if (e.State != kInterfaceFree && e.Address == address && e.Port == int(port)) {
      entry = &e;
      break;
    }
  if (!entry)
    for (auto& e : InterfaceInfo)
      if (e.State == kInterfaceFree) {
        entry = &e;
        break;
      }
  // With the table full, a new link is not tracked; the known ones go on as before.
  if (!entry) {
    LogLine("Info Interfaces Array Overflow\n");
    return;
  }
  entry->Address = address;
  entry->Port = port;
  // Packets of every type are tracked, and before any bitmap is read, so the window already holds
  // this one.
  TrackInterfaceSequence(entry, h.SequenceNumber, length);
  if (h.Type != PT_LINK_INFO || !payload) return;

  // Each item is a kind byte, a little-endian 16-bit length and the data: 00 03 00 41 42 43 sets
  // the name to ABC and moves on by 6 bytes.
  for (int p = 0; p < length;) {
    if (length - p < 3) {
      LogMalformedLinkInfo("item header cut short", p, length - p);
      return;
    }
    const int kind = int8_t(payload[p]);
    const int itemLength = ReadLE16(payload + p + 1);
    const uint8_t* data = payload + p + 3;
    const int left = length - p - 3;
    // A length past the end leaves no way to find the next item, so parsing ends; items read
    // before it stay in effect.
    if (itemLength > left) {
      LogMalformedLinkInfo("item longer than the payload", itemLength, left);
      return;
    }
    // Advanced before the switch, so a refused item is left with break and the next one is still
    // read.
    p += 3 + itemLength;
    switch (kind) {
      case kItemName:
        CopyText(entry->Name, sizeof entry->Name, data, itemLength);
        break;
      case kItemProvider:
        CopyText(entry->Provider, sizeof entry->Provider, data, itemLength);
        break;
      case kItemSendTime: {
        if (itemLength < 8) {
          LogMalformedLinkInfo("send time item too short", itemLength, left);
          break;
        }
        // Seconds come first, microseconds in the second four bytes.
        const uint32_t sentUs = ReadLE32(data + 4);
        if (sentUs >= 1000000) {
          // The remainder keeps the logged number within int.
          LogMalformedLinkInfo("send time microseconds out of range", int(sentUs % 1000000000), left);
          break;
        }
        int s = 0, ms = 0;
        ComputeLinkDelay(LinkStatsWallClockUs(), ReadLE32(data), sentUs, &s, &ms);
        SetInterfaceDelay(entry, s, ms);
        break;
      }
      case kItemBitmap: {
        if (itemLength < 4) {
          LogMalformedLinkInfo("bitmap item too short", itemLength, left);
          break;
        }
        const uint16_t base = ReadLE16(data);
        // The bitmap's length in bytes, checked against the item before a bit is read.
        const int m = ReadLE16(data + 2);
        if (m > itemLength - 4) {
          LogMalformedLinkInfo("bitmap longer than its item", m, itemLength - 4);
          break;
        }
        entry->LostCount += CountLostFromBitmap(entry->Window, entry->WindowCount, base, data + 4, m);
        break;
      }
      default:
        break;  // skipped by its length
    }
  }
}

// Besides logging, this refreshes State, DelayMs, MaxDelay and Bitrate. GetInterfaceBitrate and
// GetInterfaceMaxDelay therefore return values as of the last log, while GetInterfaceDelay
// computes from the latest send time.
void LogInterfaceStats() {
  const uint32_t now = ReceiveClockMs();
  platform::CsGuard g(Rx().InterfaceStatsLock);
  LogLine("%s--- STATS----AJ(%d) J1=%3d J2=%3d --------- \n", Rx().MetadataAbn.load() != 0 ? "ABN" : "", RxFeedback().AUTOJITTER.load(),
          Rx().NETWORK_JITTER.load(), RxFeedback().NETWORK_JITTER2.load());
  for (int i = 0; i < kInterfaceEntries; ++i) {
    InterfaceEntry& e = InterfaceInfo[i];
    if (e.State == kInterfaceFree) continue;
    // Stale entries stay in use: they are still counted, listed and logged.
    if (now - e.LastPacketTime > 5000) e.State = kInterfaceStale;
    // Without a send time this is -50,000 s, a mark no real delay reaches.
    e.DelayMs = ClampInt(int64_t(e.DelaySeconds) * 1000 + e.DelayMilliseconds);
    if (e.DelayMs > e.MaxDelay) e.MaxDelay = e.DelayMs;
    const double seconds = (now - e.RateStart) / 1000.0;
    // Kilobits of 1024 bits: 128,000 bytes in 1 s give 1000. For a silent link the bytes stand
    // still while the time grows, so the figure sinks.
    e.Bitrate = seconds > 0 ? int(double(e.ByteCount) * 8 / seconds / 1024) : 0;
    // Room for the longest dotted IPv4 address, 15 characters and the terminator.
    char ip[16];
    LogLine("-------------------------------if%d delay = %.2f; name=%s; provider=%s; bitrate=%d ip=%s\n", i,
            e.DelayMs / 1000.0, e.Name, e.Provider, e.Bitrate, FormatIpAddress(e.Address, ip));
  }
}

void LinkStatsOnPacket(const TransportPacketHeader& header, const uint8_t* payload, int payloadLength,
                       uint32_t sourceAddress, uint16_t sourcePort, bool stored) {
  // Releases InterfaceStatsLock on return; LogInterfaceStats below takes it again.
  ParseInterfaceInfo(header, payload, payloadLength, sourceAddress, sourcePort);
  const uint32_t now = ReceiveClockMs();
  const uint32_t last = Rx().LastStatsLogTime.load();
  if (last == 0 || now - last >= 3000) {
    // A clock reading of 0 is stored as 1, because 0 means that a log is due at once.
    Rx().LastStatsLogTime.store(now ? now : 1);
    LogInterfaceStats();
  }
  // Packets that were not stored leave the mark alone, so they do not make UpdateReceiveStats
  // compute new rates.
  if (stored) g_activityMark.fetch_add(1);
}

// ---- reading the entries ----

int GetInterfaceBitrate(int k) {
  if (!g_entriesReady.load()) return 0;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  const InterfaceEntry* e = EntryInUse(k);
  return e ? e->Bitrate : 0;
}

int GetInterfaceDelay(int k) {
  if (!g_entriesReady.load()) return 0;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  const InterfaceEntry* e = EntryInUse(k);
  // Three outcomes: 0 before the first reset, kDelayUnknown for an unused k or a link without a
  // send time, else the delay in ms, which may be negative.
  return e ? EntryDelay(*e) : kDelayUnknown;
}

int GetInterfaceMaxDelay(int k) {
  if (!g_entriesReady.load()) return 0;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  const InterfaceEntry* e = EntryInUse(k);
  // Tests DelaySeconds, so the maximum appears once a send time has come; until the next log it
  // can still be kDelayUnknown.
  return e && e->DelaySeconds != kDelayUnknown ? e->MaxDelay : kDelayUnknown;
}

void GetInterfaceAddress(int k, char* text, size_t size) {
  if (!text || size == 0) return;
  // Emptied first, so the caller gets a valid string on every later return.
  text[0] = '\0';
  if (!g_entriesReady.load()) return;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  const InterfaceEntry* e = EntryInUse(k);
  if (!e) return;
  char ip[16];
  std::snprintf(text, size, "%s", FormatIpAddress(e->Address, ip));
}

int GetInterfaceLoss(int k, int* sequenceCount) {
  if (!g_entriesReady.load()) return 0;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  const InterfaceEntry* e = EntryInUse(k);
  // Read under the same lock as the loss, so the two figures belong together. The pointer may be
  // null, and it is written once the entries are ready, not before.
  if (sequenceCount) *sequenceCount = e ? e->SequenceCount : 0;
  return e ? e->LostCount : 0;
}

void GetInterfaceName(int k, char* text, size_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  if (!g_entriesReady.load()) return;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  // Cut to the caller's room if needed; CopyText has terminated the stored name.
  if (const InterfaceEntry* e = EntryInUse(k)) std::snprintf(text, size, "%s", e->Name);
}

void GetInterfaceProvider(int k, char* text, size_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  if (!g_entriesReady.load()) return;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  if (const InterfaceEntry* e = EntryInUse(k)) std::snprintf(text, size, "%s", e->Provider);
}

int GetInterfaceState(int k) {
  if (!g_entriesReady.load()) return 0;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  const InterfaceEntry* e = EntryInUse(k);
  return e ? e->State : 0;
}

// Valid k for the getters run from 0 to this count minus 1. A reset between the calls can empty
// the table, and the getters then return their values for an unused k.
int CountInterfaces() {
  if (!g_entriesReady.load()) return 0;
  platform::CsGuard g(Rx().InterfaceStatsLock);
  int n = 0;
  for (const auto& e : InterfaceInfo)
    if (e.State != kInterfaceFree) ++n;
  return n;
}
