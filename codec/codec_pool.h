// First-fit allocator over one slice decoder's arena.
//
// The pool header sits at the start of its arena; the data area begins at the
// first 1024-byte boundary behind it. Blocks are handed out in 128-byte steps
// from a bounded list of free blocks; adjacent free blocks are joined by
// CodecPoolMerge, which the picture driver runs after every picture.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kCodecPoolListEntries = 2048;

struct CodecPoolEntry {
  uint8_t* address;
  size_t length;
};

struct CodecPool {
  int32_t usedCount;
  int32_t freeCount;
  uint8_t* headerEnd;
  uint8_t* dataStart;
  int64_t freeTotal;
  CodecPoolEntry used[kCodecPoolListEntries];
  CodecPoolEntry free[kCodecPoolListEntries];
};

// Bytes a request of n takes: (n + 128) rounded down to a multiple of 128.
inline size_t PoolBlockSize(size_t n) { return (n + 128) & ~size_t(127); }

// Lays the pool over arena[0, size); clears the whole arena. Returns the pool,
// or null when the arena is too small to hold the header and one block.
CodecPool* CodecPoolInit(void* arena, size_t size);
// As CodecPoolInit for an arena that is known to read as zero (a fresh
// anonymous mapping): same result without touching every page.
CodecPool* CodecPoolInitZeroed(void* arena, size_t size);
void* CodecPoolAlloc(CodecPool* pool, size_t n);
void CodecPoolFree(CodecPool* pool, void* address);
void CodecPoolMerge(CodecPool* pool);

// Where the pool's failure message goes. The default writes it to the console
// log; it never blocks the calling thread.
using CodecPoolMessageSink = void (*)(const char* text, const char* title);
void SetCodecPoolMessageSink(CodecPoolMessageSink sink);
