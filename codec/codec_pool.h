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
// The page size the pool maps fills by (the system's).
constexpr size_t kCodecPoolPageBytes = 4096;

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
  // Everything from here to the end of the arena has never been handed out
  // since the pool was laid, so it still reads as zero.
  uint8_t* untouchedFrom;
  // Nonzero when the arena is a private anonymous mapping of the pool's own
  // whose pages may be mapped anew (CodecPoolInitMapped).
  int32_t pagesRemappable;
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
// As CodecPoolInitZeroed for a fresh private anonymous mapping (mmap) that
// the pool may map pages of anew.
CodecPool* CodecPoolInitMapped(void* arena, size_t size);
void* CodecPoolAlloc(CodecPool* pool, size_t n);
// As CodecPoolAlloc, the whole block then reading as `value`. Memory that
// already reads so is not written: a zero block is cleared only where the
// pool handed it out before, and in a remappable arena the whole pages of
// any other fill are mapped from a shared page of the value. Either way the
// pages stay out of memory until the caller reads or writes them.
void* CodecPoolAllocFilled(CodecPool* pool, size_t n, uint8_t value);
void CodecPoolFree(CodecPool* pool, void* address);
void CodecPoolMerge(CodecPool* pool);

// Where the pool's failure message goes. The default writes it to the console
// log; it never blocks the calling thread.
using CodecPoolMessageSink = void (*)(const char* text, const char* title);
void SetCodecPoolMessageSink(CodecPoolMessageSink sink);
