/*
 * Narrows a line by a fixed ratio by keeping some samples of each repeating period and dropping or
 * averaging the others. Each ratio is a small table of outputs run through one shared loop, which
 * returns the number of samples written. Input is handled in whole groups of samples, so the tail
 * of a line may yield nothing, and callers must go by the returned count. The 2:1 forms choose
 * between SSE2 and plain code at run time.
 */
#include "picture/line_decimators.h"

#include <algorithm>

#include "picture/cubic.h"

namespace {

// One output of a period: sample `at` of the period, or the mean of it and
// the next one.
struct Out {
  int at;
  bool mean;
};

template <int Q>
int Decimate(const uint8_t* src, uint8_t* dst, int n, int period, int groupSize, int groups,
             const Out (&outs)[Q]) {
  if (n <= 0 || groups <= 0) return 0;
  // Capping at n matters where the group count was rounded up: for 3:2, n = 72 gives 2 groups of
  // 48, but only 72 samples are read and 48 written.
  const int span = int(std::min<int64_t>(n, int64_t(groups) * groupSize));
  int written = 0;
  for (int base = 0; base < span; base += period) {
    for (const Out& o : outs) {
      const int i = base + o.at;
      const int last = o.mean ? i + 1 : i;
      if (last >= span) return written;
      // Offset -1 reaches back to the previous period's last sample; in the first period it
      // repeats src[0], so the mean is src[0] itself.
      dst[written++] = o.mean ? uint8_t((src[std::max(i, 0)] + src[i + 1] + 1) >> 1) : src[i];
    }
  }
  return written;
}

}  // namespace

int DecimateLine2To1PickPlain(const uint8_t* src, uint8_t* dst, int n) {
  static const Out o[] = {{0, false}};
  // Rounded down to whole groups: 720 samples give 22 groups, so 704 are read and 352 written.
  return Decimate(src, dst, n, 2, 32, n / 32, o);
}
int DecimateLine2To1Plain(const uint8_t* src, uint8_t* dst, int n) {
  static const Out o[] = {{-1, true}};
  return Decimate(src, dst, n, 2, 32, n / 32, o);
}
int DecimateLine3To2Pick(const uint8_t* src, uint8_t* dst, int n) {
  static const Out o[] = {{0, false}, {1, false}};
  return Decimate(src, dst, n, 3, 48, (n + 24) / 48, o);
}
int DecimateLine3To2(const uint8_t* src, uint8_t* dst, int n) {
  // Outputs at -1/2 and 1 lie an even 1.5 samples apart.
  static const Out o[] = {{-1, true}, {1, false}};
  return Decimate(src, dst, n, 3, 48, (n + 24) / 48, o);
}
int DecimateLine4To3Pick(const uint8_t* src, uint8_t* dst, int n) {
  static const Out o[] = {{0, false}, {1, false}, {3, false}};
  return Decimate(src, dst, n, 4, 64, n / 64, o);
}
int DecimateLine4To3(const uint8_t* src, uint8_t* dst, int n) {
  static const Out o[] = {{-1, true}, {1, false}, {2, false}};
  return Decimate(src, dst, n, 4, 64, n / 64, o);
}
int DecimateLine15To11Pick(const uint8_t* src, uint8_t* dst, int n) {
  // Samples 2, 6, 9 and 13 of each 15 are dropped.
  static const Out o[] = {{0, false}, {1, false}, {3, false},  {4, false},  {5, false}, {7, false},
                          {8, false}, {10, false}, {11, false}, {12, false}, {14, false}};
  return Decimate(src, dst, n, 15, 120, (n + 60) / 120, o);
}
int DecimateLine15To11(const uint8_t* src, uint8_t* dst, int n) {
  // Means stand for half positions, which keeps neighbouring outputs 1 or 1.5 samples apart; 720
  // samples become 528.
  static const Out o[] = {{-1, true}, {1, false}, {2, false},  {3, true},   {5, false}, {6, true},
                          {7, true},  {9, false}, {10, true}, {12, false}, {13, false}};
  return Decimate(src, dst, n, 15, 120, (n + 60) / 120, o);
}
int DecimateLine15To11Unaligned(const uint8_t* src, uint8_t* dst, int n) {
  return DecimateLine15To11(src, dst, n);
}

int DecimateLine2To1Pick(const uint8_t* src, uint8_t* dst, int n) {
#if defined(__SSE2__)
  // ScalerSimd is asked on each call, so the choice can change between lines; builds without SSE2
  // go straight to the plain form.
  if (ScalerSimd()) return DecimateLine2To1PickSse2(src, dst, n);
#endif
  return DecimateLine2To1PickPlain(src, dst, n);
}
int DecimateLine2To1(const uint8_t* src, uint8_t* dst, int n) {
#if defined(__SSE2__)
  if (ScalerSimd()) return DecimateLine2To1Sse2(src, dst, n);
#endif
  return DecimateLine2To1Plain(src, dst, n);
}
