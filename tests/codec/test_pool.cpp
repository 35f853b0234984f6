// The codec pool against a simple interval model.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_pool.h"
#include "platform/zero_pages.h"

namespace {

std::vector<std::string> messages;
void Capture(const char* text, const char*) { messages.emplace_back(text); }

struct PoolFixture : ::testing::Test {
  std::vector<uint8_t> storage = std::vector<uint8_t>(1000000 + 1024);
  CodecPool* pool = nullptr;
  void SetUp() override {
    uintptr_t at = (reinterpret_cast<uintptr_t>(storage.data()) + 1023) & ~uintptr_t(1023);
    pool = CodecPoolInit(reinterpret_cast<void*>(at), 1000000);
    messages.clear();
    SetCodecPoolMessageSink(&Capture);
  }
  void TearDown() override { SetCodecPoolMessageSink(nullptr); }
};

TEST_F(PoolFixture, FreshPoolAndBlockSizes) {
  ASSERT_NE(pool, nullptr);
  uint8_t* base = reinterpret_cast<uint8_t*>(pool);
  EXPECT_EQ(pool->freeCount, 1);
  EXPECT_EQ(pool->free[0].address, pool->dataStart);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->dataStart) % 1024, 0u);
  EXPECT_GE(pool->dataStart, pool->headerEnd);
  EXPECT_LT(pool->dataStart - pool->headerEnd, 1024);
  EXPECT_EQ(pool->free[0].address + pool->free[0].length, base + 1000000);
  EXPECT_EQ(pool->freeTotal, int64_t(pool->free[0].length));
  for (auto [n, taken] : {std::pair<size_t, size_t>{1, 128}, {100, 128}, {127, 128}, {128, 256}, {0, 128}})
    EXPECT_EQ(PoolBlockSize(n), taken) << n;
}

TEST_F(PoolFixture, FreedNeighboursMergeAndExactFitIsSkipped) {
  auto* a = static_cast<uint8_t*>(CodecPoolAlloc(pool, 100));
  auto* b = static_cast<uint8_t*>(CodecPoolAlloc(pool, 100));
  auto* c = static_cast<uint8_t*>(CodecPoolAlloc(pool, 100));
  EXPECT_EQ(b, a + 128);
  EXPECT_EQ(c, b + 128);
  CodecPoolFree(pool, b);
  CodecPoolFree(pool, a);
  ASSERT_EQ(pool->freeCount, 3);
  EXPECT_EQ(pool->free[1].address, b);
  EXPECT_EQ(pool->free[2].address, a);
  // An exact fit (128 bytes from a) is not served from a 128-byte block.
  auto* d = static_cast<uint8_t*>(CodecPoolAlloc(pool, 127));
  EXPECT_NE(d, a);
  EXPECT_NE(d, b);
  CodecPoolFree(pool, d);
  CodecPoolMerge(pool);
  // a and b are one block of 256 bytes; c keeps the rest of the arena apart.
  bool joined = false;
  for (int i = 0; i < pool->freeCount; ++i)
    if (pool->free[i].address == a && pool->free[i].length == 256) joined = true;
  EXPECT_TRUE(joined);
  const int64_t total = pool->freeTotal;
  CodecPoolFree(pool, a);  // not in the used list any more: nothing changes
  EXPECT_EQ(pool->freeTotal, total);
}

TEST_F(PoolFixture, FailedRequestsLeaveThePoolUnchanged) {
  const int64_t total = pool->freeTotal;
  EXPECT_EQ(CodecPoolAlloc(pool, size_t(total)), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Memory overflow");
  // Enough bytes in total, but split: "memory overflow".
  std::vector<void*> blocks;
  while (void* p = CodecPoolAlloc(pool, 1000)) blocks.push_back(p);
  for (size_t i = 0; i < blocks.size(); i += 2) CodecPoolFree(pool, blocks[i]);
  messages.clear();
  const int64_t before = pool->freeTotal;
  EXPECT_EQ(CodecPoolAlloc(pool, 5000), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{"memory overflow"});
  EXPECT_EQ(pool->freeTotal, before);
}

// The lists hold 2048 entries each: a request that would need a 2049th used
// entry fails without a change. (Free blocks between used ones are at most
// one more than the used blocks, and touching ones merge past 1024 entries,
// so the free list cannot overflow while the used list is bounded.)
TEST(PoolLists, FullListsFailCleanly) {
  std::vector<uint8_t> storage(2048 * 256 + 4 * sizeof(CodecPool));
  CodecPool* pool = CodecPoolInit(storage.data(), storage.size());
  messages.clear();
  SetCodecPoolMessageSink(&Capture);
  std::vector<void*> blocks;
  for (int k = 0; k < kCodecPoolListEntries; ++k) blocks.push_back(CodecPoolAlloc(pool, 100));
  for (void* b : blocks) ASSERT_NE(b, nullptr);
  const int64_t total = pool->freeTotal;
  EXPECT_EQ(CodecPoolAlloc(pool, 100), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{"memory overflow"});
  EXPECT_EQ(pool->freeTotal, total);
  // Free every other block: none of them touch, so the list keeps them all.
  for (size_t k = 0; k < blocks.size(); k += 2) CodecPoolFree(pool, blocks[k]);
  EXPECT_EQ(pool->freeCount, 1 + kCodecPoolListEntries / 2);
  int64_t free = 0;
  for (int k = 0; k < pool->freeCount; ++k) free += int64_t(pool->free[k].length);
  EXPECT_EQ(free, pool->freeTotal);
  // Freeing the rest joins everything back into one block.
  for (size_t k = 1; k < blocks.size(); k += 2) CodecPoolFree(pool, blocks[k]);
  CodecPoolMerge(pool);
  EXPECT_EQ(pool->usedCount, 0);
  EXPECT_EQ(pool->freeCount, 1);
  SetCodecPoolMessageSink(nullptr);
}

// Random allocations and frees against a map of live intervals: no overlap,
// 128-byte steps, blocks inside the data area, the free total exact.
TEST_F(PoolFixture, RandomSequencesMatchIntervalModel) {
  std::mt19937 rng(3);
  std::map<uint8_t*, size_t> live;
  const int64_t initial = pool->freeTotal;
  uint8_t* end = reinterpret_cast<uint8_t*>(pool) + 1000000;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 100 < 55) {
      size_t n = rng() % 4 == 0 ? rng() % 20000 : rng() % 600;
      auto* p = static_cast<uint8_t*>(CodecPoolAlloc(pool, n));
      if (p == nullptr) continue;
      const size_t len = PoolBlockSize(n);
      ASSERT_EQ(len % 128, 0u);
      ASSERT_GE(p, pool->dataStart);
      ASSERT_LE(p + len, end);
      auto next = live.lower_bound(p);
      if (next != live.end()) {
        ASSERT_LE(p + len, next->first);
      }
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second, p);
      }
      live[p] = len;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      CodecPoolFree(pool, it->first);
      live.erase(it);
    }
    if (step % 500 == 0) CodecPoolMerge(pool);
    int64_t inUse = 0;
    for (auto& [p, len] : live) inUse += int64_t(len);
    ASSERT_EQ(pool->freeTotal + inUse, initial);
    ASSERT_EQ(pool->usedCount, int(live.size()));
  }
  for (auto& [p, len] : live) CodecPoolFree(pool, p);
  CodecPoolMerge(pool);
  EXPECT_EQ(pool->freeCount, 1);
  EXPECT_EQ(pool->freeTotal, initial);
}

}  // namespace

namespace {

constexpr size_t kPage = kCodecPoolPageBytes;

bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

// In a mapped arena a block's fill costs no memory until the block is used;
// a block handed out before is filled anew like a fresh one.
TEST(PoolFill, MappedArenaFillsWithoutTouchingAndRefillsReusedBlocks) {
  const size_t size = 8 << 20, n = 1 << 20;
  void* arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(arena, MAP_FAILED);
  CodecPool* pool = CodecPoolInitMapped(arena, size);
  ASSERT_NE(pool, nullptr);
  auto* zero = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, n, 0));
  auto* grey = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, n, 128));
  auto* after = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, 1000, 0));
  ASSERT_TRUE(zero && grey && after);
  // (The zero block's first page is the pool header's last, its last the
  // grey block's first.)
  EXPECT_EQ(platform::ResidentBytes(zero + kPage, n - 2 * kPage), 0u);
  // Only the pages the grey block shares with its neighbours are written.
  EXPECT_LE(platform::ResidentBytes(grey, PoolBlockSize(n)), 2 * kPage);
  EXPECT_TRUE(AllBytes(zero, PoolBlockSize(n), 0));
  EXPECT_TRUE(AllBytes(grey, PoolBlockSize(n), 128));

  // The blocks written, one handed back, the rest of the arena taken: what
  // comes next comes from the block handed back and reads as its fill.
  std::memset(zero, 0x5A, n);
  std::memset(grey, 0x5A, n);
  CodecPoolFree(pool, grey);
  uint8_t* const tail = after + PoolBlockSize(1000);
  ASSERT_NE(CodecPoolAlloc(pool, size_t(static_cast<uint8_t*>(arena) + size - tail) - 1024), nullptr);
  auto* zero2 = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, n / 2, 0));
  auto* grey2 = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, n / 4, 128));
  ASSERT_EQ(zero2, grey);
  ASSERT_EQ(grey2, grey + PoolBlockSize(n / 2));
  EXPECT_TRUE(AllBytes(zero2, PoolBlockSize(n / 2), 0));
  EXPECT_TRUE(AllBytes(grey2, PoolBlockSize(n / 4), 128));
  EXPECT_TRUE(AllBytes(after, 1000, 0));
  munmap(arena, size);
}

TEST_F(PoolFixture, FilledBlocksInOrdinaryMemory) {
  auto* p = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, 5000, 128));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, PoolBlockSize(5000), 128));
  std::memset(p, 7, 5000);
  // The rest of the pool taken, the block handed back: the next block comes
  // from it and reads as its own fill.
  ASSERT_NE(CodecPoolAlloc(pool, size_t(pool->freeTotal) - 1024), nullptr);
  CodecPoolFree(pool, p);
  auto* q = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, 2500, 0));
  EXPECT_EQ(q, p);
  EXPECT_TRUE(AllBytes(q, PoolBlockSize(2500), 0));
}

}  // namespace
