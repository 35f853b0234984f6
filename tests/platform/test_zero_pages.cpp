// Memory mapped on demand: what reads as zero or as a fill value costs no
// memory until a page is used.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/zero_pages.h"

namespace {

constexpr size_t kPage = 4096;

bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

TEST(ZeroPages, OnlyWrittenPagesAreResidentAndTheMoveKeepsThem) {
  platform::ZeroPages z(64 * kPage + 100);
  ASSERT_TRUE(z);
  EXPECT_EQ(z.size(), 64 * kPage + 100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z.data()) % kPage, 0u);
  EXPECT_EQ(platform::ResidentBytes(z.data(), z.size()), 0u);
  z.data()[0] = 1;
  z.data()[10 * kPage + 5] = 2;
  z.data()[z.size() - 1] = 3;
  EXPECT_EQ(platform::ResidentBytes(z.data(), z.size()), 3 * kPage);
  EXPECT_TRUE(AllBytes(z.data() + kPage, kPage, 0));

  platform::ZeroPages moved(std::move(z));
  EXPECT_FALSE(z);
  EXPECT_EQ(z.size(), 0u);
  EXPECT_EQ(moved.data()[10 * kPage + 5], 2);
  moved.Free();
  EXPECT_FALSE(moved);
  EXPECT_TRUE(moved.Allocate(0));
  EXPECT_FALSE(moved);
}

TEST(ZeroPages, FilledPagesReadAsTheValueAndWritesStayPrivate) {
  const size_t bytes = 64 * kPage;
  auto map = [&](size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  };
  uint8_t* a = map(bytes);
  uint8_t* b = map(4 * bytes);
  ASSERT_TRUE(a && b);
  std::memset(a, 0x33, bytes);  // what was there goes
  ASSERT_TRUE(platform::MapFilledPages(a, bytes, 0x80));
  EXPECT_EQ(platform::ResidentBytes(a, bytes), 0u);
  EXPECT_EQ(a[5 * kPage + 7], 0x80);
  // A read maps the page, and the kernel may map its neighbours with it (at
  // most 64 KB around it), never the whole range.
  EXPECT_GE(platform::ResidentBytes(a, bytes), kPage);
  EXPECT_LE(platform::ResidentBytes(a, bytes), 16 * kPage);
  // A larger range than before, of the same value, reads as it too.
  ASSERT_TRUE(platform::MapFilledPages(b, 4 * bytes, 0x80));
  a[0] = 1;
  EXPECT_EQ(b[0], 0x80);
  EXPECT_TRUE(AllBytes(a + 1, bytes - 1, 0x80));
  EXPECT_TRUE(AllBytes(b, 4 * bytes, 0x80));
  munmap(a, bytes);
  munmap(b, 4 * bytes);
}

// A range filled on demand reads as the value over its whole length; its
// whole pages are new (written ones let go, none resident until used) and
// the bytes around it stay as they were. Letting the pages go again keeps
// the part pages at its ends, which hold the neighbours' bytes too.
TEST(ZeroPages, FillOnDemandMapsTheWholePagesAndWritesOnlyTheEnds) {
  const size_t bytes = 32 * kPage;
  platform::ZeroPages z(bytes);
  ASSERT_TRUE(z);
  uint8_t* const p = z.data();
  std::memset(p, 0x11, bytes);
  ASSERT_EQ(platform::ResidentBytes(p, bytes), bytes);
  struct Case {
    size_t offset, length;
    uint8_t value;
  } const cases[] = {
      {100, 20 * kPage, 0},        // part page, whole pages, part page
      {3 * kPage, 4 * kPage, 0},   // whole pages only
      {kPage + 10, 100, 0x80},     // within one page: written
      {5 * kPage - 7, 9 * kPage + 20, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::memset(p, 0x11, bytes);
    const bool mapped = platform::FillOnDemand(p + c.offset, c.length, c.value);
    const size_t firstWhole = (c.offset + kPage - 1) / kPage, endWhole = (c.offset + c.length) / kPage;
    EXPECT_EQ(mapped, firstWhole < endWhole);
    // Before anything reads them, the whole pages are not resident.
    if (endWhole > firstWhole) {
      EXPECT_EQ(platform::ResidentBytes(p + firstWhole * kPage, (endWhole - firstWhole) * kPage), 0u);
    }
    EXPECT_TRUE(AllBytes(p, c.offset, 0x11));
    EXPECT_TRUE(AllBytes(p + c.offset, c.length, c.value));
    EXPECT_TRUE(AllBytes(p + c.offset + c.length, bytes - c.offset - c.length, 0x11));

    platform::ReleasePages(p + c.offset, c.length);
    if (endWhole > firstWhole) {
      EXPECT_EQ(platform::ResidentBytes(p + firstWhole * kPage, (endWhole - firstWhole) * kPage), 0u);
    }
    EXPECT_TRUE(AllBytes(p, c.offset, 0x11));
    EXPECT_TRUE(AllBytes(p + c.offset + c.length, bytes - c.offset - c.length, 0x11));
    // The part pages keep what was written there; the whole pages read as
    // their mapping gives them.
    EXPECT_TRUE(AllBytes(p + c.offset, std::min(c.length, firstWhole * kPage - c.offset), c.value));
    if (endWhole > firstWhole) {
      EXPECT_TRUE(AllBytes(p + firstWhole * kPage, (endWhole - firstWhole) * kPage, c.value));
    }
  }
}

}  // namespace
