// Where the processor-specific forms depart from what they were written
// from: the fallback warning of SSE2_YUV420ToUYVY counts on an atomic counter
// (threads converting at once lose no count and warn exactly every 200th
// time), and a row longer than the 8,192 pixels a staged row would hold
// converts in full.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "picture/conversions.h"
#include "picture/test_hooks.h"
#include "picture/x86/picture_forms.h"

#ifdef QV_X86_KERNELS
namespace {

std::atomic<int> warnings{0};
void CountWarning(const char*) { ++warnings; }

// Multiples of 200 in [from, to): the fallbacks that warn.
int WarningsBetween(uint32_t from, uint32_t to) {
  int n = 0;
  for (uint32_t c = from; c < to; ++c) n += c % 200 == 0;
  return n;
}

TEST(UyvyFallbackWarning, EveryTwoHundredthFallbackWarnsAcrossThreads) {
  SetUyvyFallbackPrinterForTest(&CountWarning);
  warnings = 0;
  const uint32_t before = UyvyFallbackCount();
  // A width of 8 is not a multiple of 16: every call falls back.
  auto convert = [](int calls) {
    uint8_t y[16] = {}, u[4] = {}, v[4] = {}, out[64];
    for (int i = 0; i < calls; ++i) SSE2_YUV420ToUYVY(y, u, v, out, 8, 2, 8, 2, 16);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(convert, 201);
  for (auto& t : threads) t.join();
  EXPECT_EQ(UyvyFallbackCount(), before + 804);
  EXPECT_EQ(warnings.load(), WarningsBetween(before, before + 804));
  // The first of 201 further fallbacks on a counter at a multiple of 200
  // warns, and the 201st again.
  const uint32_t now = UyvyFallbackCount();
  convert(int((200 - now % 200) % 200));
  warnings = 0;
  convert(201);
  EXPECT_EQ(warnings.load(), 2);
  SetUyvyFallbackPrinterForTest(nullptr);
}

TEST(PackedRows, RowsBeyondEightThousandPixelsConvertInFull) {
  const int w = 8192 + 16, rows = 2;
  std::vector<uint8_t> y(size_t(w) * rows), u(size_t(w / 2)), v(size_t(w / 2));
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7);
  for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(i * 3), v[i] = uint8_t(i * 5);
  alignas(16) static uint8_t a[2 * 2 * (8192 + 16)], b[2 * 2 * (8192 + 16)];
  SSE2_YUV420ToYUY2(y.data(), u.data(), v.data(), a, w, rows, w, rows, 2 * w);
  YUV420ToYUY2(y.data(), u.data(), v.data(), b, w, rows, w, rows, 2 * w);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

}  // namespace
#endif
