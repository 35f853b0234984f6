// Memory that reads as zero and is resident only where it was written.
//
// ZeroPages is an anonymous mapping made on demand: its pages cost nothing
// until first written, so a buffer sized for the largest picture holds only
// what the stream in play touches, and its memory goes back to the system
// when it is freed (the C library's heap may keep freed blocks).
// MapFilledPages does the same for memory that is to read as another value.
// ResidentBytes counts the pages of a range that are mapped in memory (on
// some kernels reading a page of a fresh mapping maps it too).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class ZeroPages {
 public:
  ZeroPages() = default;
  explicit ZeroPages(size_t bytes) { Allocate(bytes); }
  ~ZeroPages() { Free(); }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  ZeroPages(ZeroPages&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  ZeroPages& operator=(ZeroPages&& o) noexcept;

  // A fresh mapping of `bytes` (page-aligned, reading as zero) in place of
  // the present one; false (and empty) when the system refuses it. Zero
  // bytes give an empty buffer.
  bool Allocate(size_t bytes);
  void Free();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A mapping of `bytes` for a C-style owner, freed with FreeZeroPages(p,
// bytes); null when refused.
uint8_t* AllocateZeroPages(size_t bytes);
void FreeZeroPages(uint8_t* p, size_t bytes);

// The whole pages [at, at + bytes) of a private anonymous mapping (at and
// bytes page-aligned) replaced by pages that read as `value`, each resident
// only once read or written (a write copies it, privately); for 0, fresh
// anonymous pages, which reading leaves out of the resident set. False when
// the system refuses; the range then holds zeros.
bool MapFilledPages(void* at, size_t bytes, uint8_t value);

// p[0, bytes), inside a private anonymous mapping, made to read as `value`:
// its whole pages mapped afresh as by MapFilledPages (for 0, fresh pages of
// the mapping's own kind, which a read does not make resident), the parts of
// pages at either end written. True when the whole pages were mapped; false
// when the system refused and the range was written instead.
bool FillOnDemand(void* p, size_t bytes, uint8_t value);

// Lets go of the whole pages within p[0, bytes), inside a private mapping:
// they are resident again only once used, and read afterwards as the
// mapping gives them (zero for anonymous pages, the fill value for pages of
// MapFilledPages), whatever was written to them.
void ReleasePages(void* p, size_t bytes);

// Bytes of the pages overlapping p[0, n) that are mapped in memory in this
// process; 0 when the page table cannot be read.
size_t ResidentBytes(const void* p, size_t n);

}  // namespace platform
