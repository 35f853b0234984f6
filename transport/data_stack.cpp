#include "transport/data_stack.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "transport/receive_state.h"
#include "transport/test_hooks.h"


namespace {

// Payload blocks. A block always has exactly one owner: the slot of the held
// packet it carries, or the free list. Both own it through BlockPtr, so a
// block changes hands only by a move, one that is dropped is deleted rather
// than lost, and whatever is left is deleted with its owner (also at process
// exit when the buffer was never freed).
std::atomic<int> g_liveBlocks{0};

struct BlockDelete {
  void operator()(uint8_t* block) const {
    delete[] block;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  }
};
using BlockPtr = std::unique_ptr<uint8_t[], BlockDelete>;

BlockPtr NewBlock() {
  BlockPtr block(new uint8_t[kStackBlockSize]());
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

struct Slot {
  int Length = 0;
  // Set exactly while the slot holds a packet (index < ThreadedIndex).
  BlockPtr Block;
  TransportPacketHeader Header;
  // The packet's source, kept beside the header rather than behind the
  // payload so a store touches no block memory beyond the payload.
  PacketSource Source;
};

// The held packets: entry i sits at g_slots[(g_base + i) % kStackSlots].
Slot g_slots[kStackSlots];
int g_base = 0;

// Blocks of packets no longer held, reused first by the next stores so the
// blocks in use stay few and warm in the cache.
std::vector<BlockPtr> g_freeBlocks;

// How far ahead of the oldest packet a pull fetches slots and payloads.
constexpr int kSlotsAhead = 8;
constexpr int kPayloadAhead = 3;

inline Slot& At(int i) {
  int p = g_base + i;
  if (p >= kStackSlots) p -= kStackSlots;
  return g_slots[p];
}

// Drops every held packet; their blocks go back to the free list.
void DropHeldPackets() {
  int n = Rx().ThreadedIndex.load();
  for (int i = 0; i < n; i++) {
    Slot& s = At(i);
    if (s.Block) g_freeBlocks.push_back(std::move(s.Block));
    s.Length = 0;
  }
  g_base = 0;
  Rx().ThreadedIndex = 0;
  Rx().BufferedBytes = 0;
}

// Deletes every block, held or free (a slot has a block exactly while it
// holds a packet).
void DeleteAllBlocks() {
  const int n = Rx().ThreadedIndex.load();
  for (int i = 0; i < n; i++) {
    Slot& s = At(i);
    s.Block.reset();
    s.Length = 0;
  }
  g_freeBlocks.clear();
}

// Duplicate signatures of the last kStackSlots stored packets: a ring in
// store order and a counting hash of its contents, so the test is one look-up.
uint32_t g_sigRing[kStackSlots];
int g_sigPos = 0;
int g_sigFilled = 0;

class SignatureCounts {
 public:
  static constexpr uint32_t kSize = 1u << 16;  // about twice kStackSlots
  void Clear() { std::memset(entries_, 0, sizeof entries_); }
  bool Contains(uint32_t key) const { return entries_[Find(key)].count != 0; }
  void Add(uint32_t key) {
    Entry& e = entries_[Find(key)];
    e.key = key;
    e.count++;
  }
  void Remove(uint32_t key) {
    uint32_t i = Find(key);
    if (entries_[i].count == 0 || --entries_[i].count != 0) return;
    // Backward-shift deletion keeps every probe chain unbroken.
    uint32_t j = i;
    for (;;) {
      j = (j + 1) & (kSize - 1);
      if (entries_[j].count == 0) break;
      uint32_t home = Hash(entries_[j].key);
      bool movable = (i <= j) ? (home <= i || home > j) : (home <= i && home > j);
      if (movable) {
        entries_[i] = entries_[j];
        entries_[j].count = 0;
        i = j;
      }
    }
  }
  // Starts fetching the entry where a look-up of key begins (the table is
  // larger than the processor's near caches, and its look-ups are random).
  void Prefetch(uint32_t key) const { __builtin_prefetch(&entries_[Hash(key)], 1); }

 private:
  // Key and count side by side: a probe reads one cache line.
  struct Entry {
    uint32_t key;
    uint32_t count;
  };
  static uint32_t Hash(uint32_t key) { return (key * 0x9E3779B1u) >> 16; }
  uint32_t Find(uint32_t key) const {
    uint32_t i = Hash(key);
    while (entries_[i].count != 0 && entries_[i].key != key) i = (i + 1) & (kSize - 1);
    return i;
  }
  Entry entries_[kSize];
};
SignatureCounts g_sigCounts;

struct SourceStats {
  uint64_t Last = 0, Sum = 0, Peak = 0, Count = 0;
  uint32_t Created = 0;
};
using StatsMap = std::map<uint64_t, SourceStats>;
StatsMap g_maps[3];
int64_t g_lastReport = -1;  // calendar seconds; -1 until the first store
int g_lastDepth = 0;

std::vector<void (*)()> g_resetHooks;
std::vector<void (*)()> g_lostHooks;
std::atomic<int> g_clampLogged[4];

const char kDashes[] =
    "--------------------------------------------------------------------------------------------------------------------\n";

uint64_t SourceKey(uint32_t address, uint16_t port) { return uint64_t(address) << 16 | port; }

void FormatAddress(uint32_t a, char* out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u.%u", a & 255, (a >> 8) & 255, (a >> 16) & 255, a >> 24);
}

// Whether packet p belongs before packet q: by time stamp when the two are
// 5,000 ms or more apart, else by sequence number.
bool MovesBefore(const TransportPacketHeader& p, const TransportPacketHeader& q) {
  if (TimeStampDistance(p.TimeStamp, q.TimeStamp) >= 5000) return IsTimeBefore(p.TimeStamp, q.TimeStamp);
  return IsSeqBefore(p.SequenceNumber, q.SequenceNumber);
}

void UpdateStats(StatsMap& map, uint64_t key, int depth, uint32_t now) {
  auto it = map.find(key);
  if (it == map.end()) {
    SourceStats s;
    s.Last = s.Sum = s.Peak = uint64_t(depth);
    s.Created = now;
    s.Count = 1;
    map.emplace(key, s);
    return;
  }
  SourceStats& s = it->second;
  s.Last = uint64_t(depth);
  s.Sum += uint64_t(depth);
  if (uint64_t(depth) > s.Peak) s.Peak = uint64_t(depth);
  s.Count++;
}

void ReportJitterStats() {
  std::map<uint64_t, int> keys;
  for (auto& kv : g_maps[kCurrentWindow]) keys[kv.first] = 1;
  for (auto& kv : g_maps[kPreviousWindow]) keys[kv.first] = 1;
  for (auto& kv : keys) {
    uint64_t key = kv.first;
    uint64_t sum = 0, count = 0, peak10 = 0, last = 0;
    auto cur = g_maps[kCurrentWindow].find(key);
    auto prev = g_maps[kPreviousWindow].find(key);
    if (cur != g_maps[kCurrentWindow].end()) {
      sum += cur->second.Sum, count += cur->second.Count;
      peak10 = cur->second.Peak;
      last = cur->second.Last;
    }
    if (prev != g_maps[kPreviousWindow].end()) {
      sum += prev->second.Sum, count += prev->second.Count;
      if (prev->second.Peak > peak10) peak10 = prev->second.Peak;
      if (cur == g_maps[kCurrentWindow].end()) last = prev->second.Last;
    }
    uint64_t avg = 0, peak = 0;
    auto all = g_maps[kSinceStart].find(key);
    if (all != g_maps[kSinceStart].end()) {
      peak = all->second.Peak;
      avg = all->second.Count ? all->second.Sum / all->second.Count : 0;
    }
    char address[32];
    FormatAddress(uint32_t(key >> 16), address, sizeof address);
    LogConsole("%s", kDashes);
    LogConsole("%s:%d || AVG_10=%u|PEAK_10=%u || AVG=%u|PEAK=%u || LAST_JITTER=%u || NETWORK_JITTER=%d|NETWORK_JITTER2=%d ||\n",
               address, int(key & 0xFFFF), unsigned(count ? sum / count : 0), unsigned(peak10), unsigned(avg),
               unsigned(peak), unsigned(last), Rx().NETWORK_JITTER.load(), RxFeedback().NETWORK_JITTER2.load());
    LogConsole("%s", kDashes);
  }
  g_maps[kPreviousWindow] = g_maps[kCurrentWindow];
  g_maps[kCurrentWindow].clear();
  g_lastReport = ReceiveCalendarSeconds();
}

void ApplyMetadataMinimums() {
  int min1 = Rx().MetadataMinJitter1.load();
  if (Rx().NETWORK_JITTER.load() < min1) {
    Rx().NETWORK_JITTER = min1;
    LogConsole("----- New JITTER set: NETWORK_JITTER=%d NETWORK_JITTER2=%d  FROM META-DATA \n", Rx().NETWORK_JITTER.load(),
               RxFeedback().NETWORK_JITTER2.load());
    RxFeedback().RebufferRequest = 1;
    Rx().FirstRebuffer = 1;
    Rx().RebufferStartTime = 0;
  }
  int min2 = Rx().MetadataMinJitter2.load();
  if (RxFeedback().NETWORK_JITTER2.load() < min2) {
    RxFeedback().NETWORK_JITTER2 = min2;
    LogConsole("----- New JITTER2 set: NETWORK_JITTER=%d NETWORK_JITTER2=%d  FROM META-DATA \n", Rx().NETWORK_JITTER.load(),
               RxFeedback().NETWORK_JITTER2.load());
    RxFeedback().RebufferRequest = 1;
    Rx().FirstRebuffer = 1;
    Rx().RebufferStartTime = 0;
  }
}

uint32_t g_autoJitterStart = 0;

}  // namespace

void InitDataStack() {
  platform::CsGuard guard(Rx().DataStackLock);
  DeleteAllBlocks();
  // Room for every block the ring can hold, so giving one back never
  // allocates under the lock.
  g_freeBlocks.reserve(kStackSlots);
  g_base = 0;
  Rx().ThreadedIndex = 0;
  Rx().BufferedBytes = 0;
  ClearDuplicateSignatures();
  for (auto& m : g_maps) m.clear();
  // The report windows start over with the emptied maps (at the first store),
  // and AUTOJITTER learning, when on, starts at the first store as well.
  g_lastReport = -1;
  g_autoJitterStart = 0;
}

void FreeDataStack() {
  platform::CsGuard guard(Rx().DataStackLock);
  DeleteAllBlocks();
  g_freeBlocks.shrink_to_fit();
  g_base = 0;
  Rx().ThreadedIndex = 0;
  Rx().BufferedBytes = 0;
}

void ClearDuplicateSignatures() {
  platform::CsGuard guard(Rx().DataStackLock);
  std::memset(g_sigRing, 0, sizeof g_sigRing);
  g_sigPos = 0;
  g_sigFilled = 0;
  g_sigCounts.Clear();
}

int DataStackLiveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }

int StoreReceivedPacket(const TransportPacketHeader* header, const uint8_t* payload, const PacketSource* source,
                        int length, int restored) {
  int n = Rx().ThreadedIndex.load();
  if (n >= kStackSlots) {
    LogConsoleThrottled("DataStack full (%d packets), packet seq#%d dropped\n", n, header->SequenceNumber);
    return 0;
  }
  if (length < 0 || length > kMaxPacketSize) {
    LogConsoleThrottled("Packet of bad length %d (seq#%d) not stored\n", length, header->SequenceNumber);
    return 0;
  }
  const uint32_t signature = uint32_t(header->SequenceNumber) << 16 | (header->TimeStamp & 0xFFFF);
  g_sigCounts.Prefetch(signature);
  if (g_lastReport < 0) g_lastReport = ReceiveCalendarSeconds();
  // 1. Late packets.
  uint32_t videoRef = Rx().Last_Decoded_Time_Stamp.load();
  uint32_t audioRef = Rx().LastDecodedAudioTimeStamp.load();
  bool audio = IsAudioType(header->Type);
  if ((!audio && videoRef && IsTimeBefore(header->TimeStamp, videoRef)) ||
      (audio && audioRef && IsTimeBefore(header->TimeStamp, audioRef))) {
    if (LogLevel.load() > 1) {
      int dif = n > 0 ? int(At(0).Header.TimeStamp - header->TimeStamp) : 0;
      LogConsoleThrottled("------------------------> DELAYED packet ignored! LD=%xd ts=%d dif=%d\n", videoRef,
                          int(header->TimeStamp), dif);
    }
    return 0;
  }
  // 2. Duplicates.
  if (RxFeedback().AUTOJITTER.load() && g_sigCounts.Contains(signature)) {
    if (LogLevel.load() > 1)
      LogLine("------------------------> duplicate packet ignored! signuture=%x seq_no=%d\n", signature,
              header->SequenceNumber);
    return 0;
  }
  // 3. The slot at the end takes a block, a recycled one first. Refused
  // packets above never take one: a slot has a block only while it holds a
  // packet.
  Slot& slot = At(n);
  if (!g_freeBlocks.empty()) {
    slot.Block = std::move(g_freeBlocks.back());
    g_freeBlocks.pop_back();
  } else {
    // Allocated under DataStackLock alone: the transport's start and close
    // take DataStackLock inside SubsystemLock, so SubsystemLock taken here
    // would close a cycle between the two.
    slot.Block = NewBlock();
  }
  // 4. Copy in.
  if (length > 0) std::memcpy(slot.Block.get(), payload, size_t(length));
  slot.Source = source ? *source : PacketSource();
  slot.Length = length;
  slot.Header = *header;
  if (g_sigFilled == kStackSlots) g_sigCounts.Remove(g_sigRing[g_sigPos]);
  else g_sigFilled++;
  g_sigRing[g_sigPos] = signature;
  g_sigCounts.Add(signature);
  if (++g_sigPos == kStackSlots) g_sigPos = 0;
  // The next store forgets the signature at g_sigPos and fills the slot
  // after this one, both written long ago.
  if (g_sigFilled == kStackSlots) g_sigCounts.Prefetch(g_sigRing[g_sigPos]);
  if (n + 1 < kStackSlots) __builtin_prefetch(&At(n + 1), 1);
  // Only changed under DataStackLock: no locked read-modify-write needed.
  Rx().BufferedBytes.store(Rx().BufferedBytes.load(std::memory_order_relaxed) + uint32_t(length), std::memory_order_relaxed);
  // 5. Link statistics.
  int type = header->Type;
  if (ClassifyVideoType(type, nullptr, nullptr, nullptr)) {
    Rx().ReceiveStats.VideoBytes += uint64_t(length);
    Rx().ReceiveStats.VideoPackets++;
  }
  if ((type >= 0xA0 && type <= 0xA3) || (type >= 0xB0 && type <= 0xB3)) Rx().ReceiveStats.AudioBytes += uint64_t(length);
  if (type == PT_FEC_ERASURE || type == PT_FEC_XOR) {
    Rx().ReceiveStats.FecBytes += uint64_t(length);
    Rx().ReceiveStats.FecPackets++;
  }
  if (restored) {
    Rx().ReceiveStats.RestoredPackets++;
    Rx().ReceiveStats.RestoredSinceReset++;
  }
  // 6. Count it and move it into place.
  Rx().ThreadedIndex.store(n + 1, std::memory_order_release);
  InsertReordered(n, restored);
  // 7. ABN: received, but nothing stays. The bytes go with the packets, so
  // the byte count never claims data that is not held (which would let the
  // pull skip its idle wait and spin).
  if (Rx().MetadataAbn.load()) DropHeldPackets();
  // Without a tick, the loops that wait for packets wake here.
  WakeLoop(kWakePackets);
  if (RxFeedback().RebufferRequest.load()) WakeLoop(kWakeFrameFetch);
  return 0;
}

void InsertReordered(int i, int restored) {
  // 1. Move back.
  int depth = 0;
  while (i > 0) {
    Slot& p = At(i);
    Slot& q = At(i - 1);
    if (!MovesBefore(p.Header, q.Header)) break;
    if (q.Header.Type != PT_LINK_INFO) depth++;
    std::swap(p, q);
    i--;
  }
  g_lastDepth = depth;
  uint32_t now = ReceiveClockMs();
  bool aj = RxFeedback().AUTOJITTER.load() != 0;
  // 2. Statistics of the source.
  if (aj && !restored) {
    PacketSource src = StackSource(i);
    uint64_t key = SourceKey(src.Address, src.Port);
    UpdateStats(g_maps[kSinceStart], key, depth, now);
    UpdateStats(g_maps[kCurrentWindow], key, depth, now);
  }
  if (aj && g_autoJitterStart == 0) g_autoJitterStart = now;
  // 3. Seconds left. (Written only when they change: a store that orders
  // memory would wait here for the writes of the packet just stored.)
  if (RxFeedback().AutoJitterRestart.load(std::memory_order_relaxed) != 0) RxFeedback().AutoJitterRestart.store(0, std::memory_order_relaxed);
  int64_t left = (int64_t(Rx().AUTOJITTERTIMEOUT.load()) * 1000 - int64_t(uint32_t(now - g_autoJitterStart))) / 1000;
  const int secondsLeft = left > 0 ? int(left) : 0;
  if (Rx().AutoJitterSecondsLeft.load(std::memory_order_relaxed) != secondsLeft)
    Rx().AutoJitterSecondsLeft.store(secondsLeft, std::memory_order_relaxed);
  // 4. Time-out.
  if (aj && int64_t(uint32_t(now - g_autoJitterStart)) > int64_t(Rx().AUTOJITTERTIMEOUT.load()) * 1000) {
    LogConsole("------------------- AUTOJITTER SET AND DISABLED  (AJ=%d) "
               "------------------------------------------------------------------\n",
               Rx().AUTOJITTERTIMEOUT.load());
    LogConsole("NETWORK_JITTER=%d|NETWORK_JITTER2=%d || AUTOJITTERTIMEOUT=%d seconds\n", Rx().NETWORK_JITTER.load(),
               RxFeedback().NETWORK_JITTER2.load(), Rx().AUTOJITTERTIMEOUT.load());
    for (int k = 0; k < 7; k++) LogConsole("%s", kDashes);
    LogConsole("-------------------------------------------- RESETING LOST STATS "
               "---------------------------------------------------\n");
    ClearLostCounters();
    RxFeedback().RebufferRequest = 1;
    Rx().FirstRebuffer = 1;
    Rx().RebufferStartTime = 0;
    RxFeedback().AUTOJITTER = 0;
    aj = false;
  }
  // 5. Minimums from the metadata.
  ApplyMetadataMinimums();
  // 6.
  if (!aj) return;
  // 7. New maximum.
  if (!restored && depth > Rx().MaxReorderDepth.load()) {
    Rx().MaxReorderDepth = depth;
    if (depth > Rx().NETWORK_JITTER.load()) {
      Rx().NETWORK_JITTER = depth;
      PacketSource src = StackSource(i);
      char address[32];
      FormatAddress(src.Address, address, sizeof address);
      const SourceStats& s = g_maps[kSinceStart][SourceKey(src.Address, src.Port)];
      LogConsole("----- New Max JITTER detected: %d NETWORK_JITTER=%d NETWORK_JITTER2=%d if=%s:%d AVG=%u PEAK=%u -------\n",
                 depth, Rx().NETWORK_JITTER.load(), RxFeedback().NETWORK_JITTER2.load(), address, src.Port,
                 unsigned(s.Count ? s.Sum / s.Count : 0), unsigned(s.Peak));
    }
  }
  // 8. Report.
  if (ReceiveCalendarSeconds() >= g_lastReport + 10 || depth > Rx().MaxReorderDepth.load()) ReportJitterStats();
}

void RemovePacket(int index) {
  int n = Rx().ThreadedIndex.load();
  if (index < 0 || index >= n) return;
  // The removed block is kept for the next store.
  BlockPtr removed = std::move(At(index).Block);
  if (removed) g_freeBlocks.push_back(std::move(removed));
  for (int i = index; i > 0; i--) At(i) = std::move(At(i - 1));
  // Slot 0 leaves the ring's front empty (its block moved up with its packet).
  Slot& gone = At(0);
  gone.Length = 0;
  gone.Header.SequenceNumber = 0;
  g_base = g_base + 1 == kStackSlots ? 0 : g_base + 1;
  Rx().ThreadedIndex.store(n - 1, std::memory_order_release);
  // The pulls to come read the oldest slots and their payloads, written long
  // ago: fetch the slot a few pulls ahead, and the payload of one that was
  // fetched so earlier, while the caller and the receive threads work.
  if (index == 0) {
    if (kSlotsAhead < n - 1) __builtin_prefetch(&At(kSlotsAhead));
    if (kPayloadAhead < n - 1) {
      const Slot& next = At(kPayloadAhead);
      const uint8_t* block = next.Block.get();
      if (block)
        for (int off = 0; off < next.Length; off += 64) __builtin_prefetch(block + off);
    }
  }
}

void PurgeStackReset(int n) {
  LogConsoleThrottled("PurgeStackReset called, Flushing %d PACKETs !!! \n", n * 100);
  LogConsoleThrottled("---------------------------------------\n");
  platform::CsGuard guard(Rx().DataStackLock);
  for (int k = 0; k < n * 100 && Rx().ThreadedIndex.load() > 0; k++) {
    Rx().BufferedBytes -= uint32_t(At(0).Length);
    RemovePacket(0);
  }
}

void ResetReceiveState() {
  LogConsole("Reset-purging data stack\n");
  platform::CsGuard guard(Rx().DataStackLock);
  Rx().RebufferStartTime = 0;
  Rx().FirstRebuffer = 1;
  RxFeedback().RebufferRequest = 1;
  Rx().Last_Decoded_Time_Stamp = 0;
  Rx().LastDecodedAudioTimeStamp = 0;
  Rx().EndOfFileReached = 0;
  Rx().LastDecodeTime = ReceiveClockMs();
  ClearLostCounters();
  Rx().ReceiveStats.VideoBytes = 0;
  Rx().ReceiveStats.VideoPackets = 0;
  Rx().ReceiveStats.AudioBytes = 0;
  Rx().ReceiveStats.FecBytes = 0;
  Rx().ReceiveStats.FecPackets = 0;
  Rx().ReceiveStats.RestoredPackets = 0;
  DropHeldPackets();
  Rx().FEC_SIZE = 0;
  Rx().MaxReorderDepth = 0;
  Rx().MetadataAbn = 0;
  Rx().MetadataMinJitter1 = 0;
  Rx().MetadataMinJitter2 = 0;
  for (auto hook : g_resetHooks) hook();

  RxFeedback().AUTOJITTER = ReadIntSetting(Setting::AUTOJITTER);
  Rx().AUTOJITTERTIMEOUT = ReadIntSetting(Setting::AUTOJITTERTIMEOUT);
  char multicast[kSettingTextSize], reliable[kSettingTextSize];
  ReadTextSetting(Setting::MulticastIP, multicast);
  ReadTextSetting(Setting::ReliableIP, reliable);
  LogConsole("--------------------  NETWORK SETTINGS --------------- \n");
  LogConsole("AUTOJITTER=%s AUTOJITTERTIMEOUT=%d seconds\n", OnOffText(RxFeedback().AUTOJITTER.load()), Rx().AUTOJITTERTIMEOUT.load());
  LogConsole("NETWORK_JITTER=%d NETWORK_JITTER2=%d packets\n", Rx().NETWORK_JITTER.load(), RxFeedback().NETWORK_JITTER2.load());
  LogConsole("EnableMulticastIP=%s MulticastIP=%s\n", OnOffText(ReadIntSetting(Setting::EnableMulticastIP)), multicast);
  LogConsole("EnableReliableIP =%s ReliableIP=%s\n", OnOffText(Rx().EnableReliableIP.load()), reliable);
  LogConsole("EnableLatencyControl=%s\n", OnOffText(ReadIntSetting(Setting::EnableLatencyControl)));
  LogConsole("STREAM_TIMEOUT=%d ms\n", ReadIntSetting(Setting::STREAM_TIMEOUT));
  LogConsole("TargetPort=%d MODE=%s\n", ReadIntSetting(Setting::TargetPort),
             ReadIntSetting(Setting::EnableTCP) ? "TCP" : "UDP");
  LogConsole("--------------------  END OF NETWORK SETTINGS --------- \n");
  if (RxFeedback().AUTOJITTER.load()) {
    Rx().NETWORK_JITTER = 5;
    RxFeedback().NETWORK_JITTER2 = 5;
    g_autoJitterStart = 0;
    Rx().AutoJitterSecondsLeft = Rx().AUTOJITTERTIMEOUT.load();
    RxFeedback().AutoJitterRestart = 1;
    LogConsole("AUTOJITTER=%d AUTO JITTER START TIME RESET! LEFT=%d\n", RxFeedback().AUTOJITTER.load(), Rx().AutoJitterSecondsLeft.load());
  } else {
    int j1 = ReadIntSetting(Setting::NETWORK_JITTER);
    int j2 = ReadIntSetting(Setting::NETWORK_JITTER2);
    if (j1 > 34000) j1 = 34000;
    if (j1 < 0) j1 = 0;
    if (j2 < 0) j2 = 0;
    if (j1 + j2 > kStackReceiveLimit) j2 = kStackReceiveLimit - j1;
    Rx().NETWORK_JITTER = j1;
    RxFeedback().NETWORK_JITTER2 = j2;
  }
}

int GetPacketCount() {
  platform::CsGuard guard(Rx().DataStackLock);
  return Rx().ThreadedIndex.load();
}

int IsTransportIdle() {
  if (Rx().StreamFileActive.load() || !Rx().MetadataTagsLogging.load() || Rx().FramesWaiting.load() > 0) return 0;
  return GetPacketCount() == 0;
}

int NothingHeld() {
  if (Rx().StreamFileActive.load() || Rx().FramesWaiting.load() > 0) return 0;
  return GetPacketCount() == 0;
}

int HasEnoughBuffered() {
  if (RxFeedback().RebufferRequest.load() || Rx().BufferedBytes.load() < uint32_t(Rx().BYTES_PREBUFFER.load())) return 0;
  int fec = Rx().FEC_SIZE.load();
  int need = (fec ? fec + 2 : 1) + Rx().NETWORK_JITTER.load() + RxFeedback().NETWORK_JITTER2.load();
  need = ClampDepthToStack(need, kStackReceiveLimit - 1, 1);
  return Rx().ThreadedIndex.load() >= need;
}

void ReleasePacketBytes(int index) {
  Slot& s = At(index);
  Rx().BufferedBytes -= uint32_t(s.Length);
  s.Length = 0;
}

int StackLength(int i) { return At(i).Length; }
const TransportPacketHeader& StackHeader(int i) { return At(i).Header; }
uint8_t* StackPayload(int i) { return At(i).Block.get(); }
PacketSource StackSource(int i) { return At(i).Source; }

int ClampDepthToStack(int d, int limit, int kind) {
  if (d <= limit) return d;
  if (kind >= 0 && kind < 4 && !g_clampLogged[kind].exchange(1))
    LogConsole("Jitter depth %d is more than the packet buffer can hold; using %d\n", d, limit);
  return limit;
}

void AddReceiveResetHook(void (*hook)()) {
  platform::CsGuard guard(Rx().DataStackLock);
  for (auto h : g_resetHooks)
    if (h == hook) return;
  g_resetHooks.push_back(hook);
}

void ClearLostCounters() {
  Rx().ReceiveStats.LostPictures = 0;
  Rx().ReceiveStats.RestoredSinceReset = 0;
  for (auto hook : g_lostHooks) hook();
}

void AddLostCountersResetHook(void (*hook)()) {
  platform::CsGuard guard(Rx().DataStackLock);
  for (auto h : g_lostHooks)
    if (h == hook) return;
  g_lostHooks.push_back(hook);
}

JitterSourceStats GetJitterStats(JitterMap map, uint32_t address, uint16_t port) {
  JitterSourceStats out;
  auto it = g_maps[map].find(SourceKey(address, port));
  if (it == g_maps[map].end()) return out;
  out.Present = true;
  out.Last = it->second.Last;
  out.Sum = it->second.Sum;
  out.Peak = it->second.Peak;
  out.Count = it->second.Count;
  out.Created = it->second.Created;
  return out;
}

int LastReorderDepth() { return g_lastDepth; }
