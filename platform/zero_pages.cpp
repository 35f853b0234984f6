/*
 * Manages page-granular memory through mmap, so that large buffers take up memory only where they
 * are used. Zeros come from anonymous mappings; other byte values come from private mappings of
 * in-memory files, one per value, kept open for the life of the process and shared under a mutex.
 * Filling and releasing work on the whole pages inside a range, and the partial pages at its ends
 * are written by hand or left alone.
 */
#include "platform/zero_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

size_t PageSize() {
  static const size_t size = [] {
    const long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? size_t(s) : size_t(4096);
  }();
  return size;
}

// One file in memory per fill value, every byte the value, grown to the
// largest range asked for: a private mapping of it reads as the value.
struct FillFile {
  int fd = -1;
  size_t size = 0;
};
std::mutex g_fillMutex;
FillFile g_fillFiles[256];

// Returns the value's file, holding at least the asked number of bytes, or -1. The caller holds
// g_fillMutex.
int FillFileFor(uint8_t value, size_t bytes) {
  FillFile& f = g_fillFiles[value];
  if (f.fd < 0) {
    f.fd = memfd_create("qv-fill", MFD_CLOEXEC);
    if (f.fd < 0) return -1;
  }
  // The file only grows, since mappings made earlier still read from it. The size is recorded
  // after all the writes, so a failed attempt is filled again from the old end next time.
  if (f.size < bytes) {
    if (ftruncate(f.fd, off_t(bytes)) != 0) return -1;
    uint8_t chunk[4096];
    std::memset(chunk, value, sizeof chunk);
    for (size_t at = f.size; at < bytes;) {
      const size_t n = std::min(sizeof chunk, bytes - at);
      const ssize_t w = pwrite(f.fd, chunk, n, off_t(at));
      if (w <= 0) return -1;
      // A write may be short; the loop goes on from where it stopped.
      at += size_t(w);
    }
    f.size = bytes;
  }
  return f.fd;
}

}  // namespace

bool MapFilledPages(void* at, size_t bytes, uint8_t value) {
  if (bytes == 0) return true;
  // Zero needs no file and so takes no lock.
  if (value == 0)
    return mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) !=
           MAP_FAILED;
  std::lock_guard<std::mutex> g(g_fillMutex);
  const int fd = FillFileFor(value, bytes);
  if (fd >= 0 && mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) != MAP_FAILED) return true;
  // The range back to fresh zero pages, whatever the failed call left.
  mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  return false;
}

namespace {

// The whole pages within p[0, bytes): [*first, *last), empty when none.
void WholePages(void* p, size_t bytes, uint8_t** first, uint8_t** last) {
  // The masks below rely on the page size being a power of two.
  const uintptr_t page = PageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p), end = begin + bytes;
  *first = reinterpret_cast<uint8_t*>((begin + page - 1) & ~(page - 1));
  *last = reinterpret_cast<uint8_t*>(end & ~(page - 1));
  // A range inside one page rounds past itself: with 4096-byte pages, address 4100 and 100 bytes
  // give first 8192 and last 4096, made an empty range here.
  if (*last < *first) *last = *first;
}

}  // namespace

bool FillOnDemand(void* p, size_t bytes, uint8_t value) {
  if (p == nullptr || bytes == 0) return true;
  uint8_t* const begin = static_cast<uint8_t*>(p);
  uint8_t* const end = begin + bytes;
  uint8_t *first, *last;
  WholePages(p, bytes, &first, &last);
  if (first < last && MapFilledPages(first, size_t(last - first), value)) {
    // The new mapping covers only whole pages, so the bytes before and after them, less than a
    // page each, are written directly.
    std::memset(begin, value, size_t(first - begin));
    std::memset(last, value, size_t(end - last));
    return true;
  }
  // Also reached when the range holds no whole page; after a refused mapping the pages read as
  // zero, so everything is written.
  std::memset(begin, value, bytes);
  return false;
}

void ReleasePages(void* p, size_t bytes) {
  if (p == nullptr || bytes == 0) return;
  uint8_t *first, *last;
  WholePages(p, bytes, &first, &last);
  // Partial pages at the ends are skipped because they may hold a neighbour's data.
  if (first < last) madvise(first, size_t(last - first), MADV_DONTNEED);
}

uint8_t* AllocateZeroPages(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void FreeZeroPages(uint8_t* p, size_t bytes) {
  if (p && bytes) munmap(p, bytes);
}

ZeroPages& ZeroPages::operator=(ZeroPages&& o) noexcept {
  if (this != &o) {
    // The old mapping is unmapped first, as its address and size are about to be overwritten.
    Free();
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

bool ZeroPages::Allocate(size_t bytes) {
  Free();
  data_ = AllocateZeroPages(bytes);
  size_ = data_ ? bytes : 0;
  // An empty request also leaves data_ null, yet counts as success.
  return data_ != nullptr || bytes == 0;
}

void ZeroPages::Free() {
  FreeZeroPages(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

size_t ResidentBytes(const void* p, size_t n) {
  if (p == nullptr || n == 0) return 0;
  const size_t page = PageSize();
  // Page numbers, the end rounded up: with 4096-byte pages, address 4000 and 200 bytes touch pages
  // 0 and 1, so first is 0 and end is 2.
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) / page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n + page - 1) / page;
  // The process's page table: bit 63 of each entry says the page is mapped
  // in memory here (what the resident set counts).
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<uint64_t> entries(end - first);
  const ssize_t want = ssize_t(entries.size() * sizeof(uint64_t));
  // The table has one 8-byte entry per virtual page, so a page's number times 8 is its file
  // offset.
  const ssize_t got = pread(fd, entries.data(), size_t(want), off_t(first * sizeof(uint64_t)));
  close(fd);
  if (got != want) return 0;
  size_t pages = 0;
  for (uint64_t e : entries) pages += (e >> 63) & 1;
  return pages * page;
}

}  // namespace platform
