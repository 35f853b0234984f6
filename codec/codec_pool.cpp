#include "codec/codec_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/log.h"
#include "foundation/status_lines.h"
#include "platform/zero_pages.h"

namespace {

void DefaultPoolMessage(const char* text, const char* title) {
  // A modal box would stall the slice thread that asked for memory: the
  // message goes to the console and the log instead (the console line
  // reaches the log itself once the panel is up).
  LogConsole("%s: %s\n", title, text);
  if (!PanelReady.load()) LogLine("%s: %s\n", title, text);
}

std::atomic<CodecPoolMessageSink> poolMessageSink{&DefaultPoolMessage};

void PoolMessage(const char* text) {
  poolMessageSink.load()(text, "Quellvane codec Internal Error");
}

void RemoveEntry(CodecPoolEntry* list, int32_t* count, int index) {
  std::memmove(list + index, list + index + 1, sizeof(CodecPoolEntry) * size_t(*count - index - 1));
  --*count;
}

int FindFreeBlock(const CodecPool* pool, size_t len) {
  for (int i = 0; i < pool->freeCount; ++i) {
    if (pool->free[i].length > len) return i;
  }
  return -1;
}

}  // namespace

void SetCodecPoolMessageSink(CodecPoolMessageSink sink) {
  poolMessageSink.store(sink ? sink : &DefaultPoolMessage);
}

CodecPool* CodecPoolInit(void* arena, size_t size) {
  if (arena == nullptr || size < sizeof(CodecPool) + 2048) return nullptr;
  std::memset(arena, 0, size);
  return CodecPoolInitZeroed(arena, size);
}

CodecPool* CodecPoolInitZeroed(void* arena, size_t size) {
  if (arena == nullptr || size < sizeof(CodecPool) + 2048) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(arena);
  CodecPool* pool = static_cast<CodecPool*>(arena);
  pool->headerEnd = base + sizeof(CodecPool);
  uintptr_t start = (reinterpret_cast<uintptr_t>(pool->headerEnd) + 1023) & ~uintptr_t(1023);
  pool->dataStart = reinterpret_cast<uint8_t*>(start);
  size_t length = size - size_t(pool->dataStart - base);
  pool->usedCount = 0;
  pool->freeCount = 1;
  pool->free[0] = {pool->dataStart, length};
  pool->freeTotal = int64_t(length);
  pool->untouchedFrom = pool->dataStart;
  pool->pagesRemappable = 0;
  return pool;
}

CodecPool* CodecPoolInitMapped(void* arena, size_t size) {
  CodecPool* pool = CodecPoolInitZeroed(arena, size);
  if (pool) pool->pagesRemappable = 1;
  return pool;
}

void* CodecPoolAlloc(CodecPool* pool, size_t n) {
  if (pool == nullptr) return nullptr;
  size_t len = PoolBlockSize(n);
  if (pool->freeTotal < int64_t(len)) {
    PoolMessage("Memory overflow");
    return nullptr;
  }
  if (pool->usedCount >= kCodecPoolListEntries) {
    // The used list is full: handing out the block would lose track of it.
    PoolMessage("memory overflow");
    return nullptr;
  }
  int i = FindFreeBlock(pool, len);
  if (i < 0) {
    CodecPoolMerge(pool);
    i = FindFreeBlock(pool, len);
  }
  if (i < 0) {
    PoolMessage("memory overflow");
    return nullptr;
  }
  CodecPoolEntry& block = pool->free[i];
  uint8_t* address = block.address;
  pool->used[pool->usedCount++] = {address, len};
  block.address += len;
  block.length -= len;
  pool->freeTotal -= int64_t(len);
  if (address + len > pool->untouchedFrom) pool->untouchedFrom = address + len;
  return address;
}

void* CodecPoolAllocFilled(CodecPool* pool, size_t n, uint8_t value) {
  if (pool == nullptr) return nullptr;
  uint8_t* const untouched = pool->untouchedFrom;
  uint8_t* p = static_cast<uint8_t*>(CodecPoolAlloc(pool, n));
  if (p == nullptr) return nullptr;
  uint8_t* const end = p + PoolBlockSize(n);
  if (value == 0) {
    if (p < untouched) std::memset(p, 0, size_t(std::min(end, untouched) - p));
    return p;
  }
  if (pool->pagesRemappable) {
    // The block's whole pages from the shared page; the parts of pages it
    // shares with its neighbours are written.
    const uintptr_t page = kCodecPoolPageBytes;
    uint8_t* const first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1));
    uint8_t* const last = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) & ~(page - 1));
    if (first < last && platform::MapFilledPages(first, size_t(last - first), value)) {
      std::memset(p, value, size_t(first - p));
      std::memset(last, value, size_t(end - last));
      return p;
    }
  }
  std::memset(p, value, size_t(end - p));
  return p;
}

void CodecPoolFree(CodecPool* pool, void* address) {
  if (pool == nullptr || address == nullptr) return;
  int i = pool->usedCount - 1;
  while (i >= 0 && pool->used[i].address != address) --i;
  if (i < 0) return;
  if (pool->freeCount >= kCodecPoolListEntries) {
    CodecPoolMerge(pool);
    if (pool->freeCount >= kCodecPoolListEntries) {
      // No room to record the block: it stays counted as used rather than
      // being forgotten, and the pool stays consistent.
      PoolMessage("free list overflow");
      return;
    }
  }
  CodecPoolEntry entry = pool->used[i];
  pool->free[pool->freeCount++] = entry;
  pool->freeTotal += int64_t(entry.length);
  RemoveEntry(pool->used, &pool->usedCount, i);
  if (pool->freeCount > 1024) CodecPoolMerge(pool);
}

void CodecPoolMerge(CodecPool* pool) {
  if (pool == nullptr) return;
  int i = 0;
  while (i < pool->freeCount) {
    int j = 0;
    for (; j < pool->freeCount; ++j) {
      if (j != i && pool->free[j].address + pool->free[j].length == pool->free[i].address) break;
    }
    if (j < pool->freeCount) {
      pool->free[i].address = pool->free[j].address;
      pool->free[i].length += pool->free[j].length;
      RemoveEntry(pool->free, &pool->freeCount, j);
      // Entries before i had no neighbour ending at their start, and the
      // merged block ends where entry i ended, so they still have none:
      // looking at entry i again gives what a restart from the first would.
      if (j < i) --i;
    } else {
      ++i;
    }
  }
}
