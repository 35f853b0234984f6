// Fixed-ratio line decimators (2:1, 3:2, 4:3, 15:11), each as a picking
// form that keeps a fixed subset of the samples and an averaging form that
// replaces some kept samples by the rounded mean of two neighbours
// (avg(a, b) = (a + b + 1) >> 1, with s[-1] = s[0]).
//
// Every kernel takes (source line, destination line, source count n) and
// works in whole groups of source samples: n / 32 groups (2:1), (n + 24) / 48
// (3:2), n / 64 (4:3), (n + 60) / 120 (15:11). Where the rounded group count
// reaches past the line, only the outputs whose samples lie inside the line
// are written, so no kernel reads or writes outside its line and the outputs
// that n samples give. Each returns the number of outputs written.
#pragma once

#include <cstdint>

int DecimateLine2To1Pick(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine2To1(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine3To2Pick(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine3To2(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine4To3Pick(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine4To3(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine15To11Pick(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine15To11(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine15To11Unaligned(const uint8_t* src, uint8_t* dst, int n);

// The plain twins of the 2:1 kernels (the entry points above run the SSE2
// forms where SetScalerSimd allows).
int DecimateLine2To1PickPlain(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine2To1Plain(const uint8_t* src, uint8_t* dst, int n);
#if defined(__SSE2__)
int DecimateLine2To1PickSse2(const uint8_t* src, uint8_t* dst, int n);
int DecimateLine2To1Sse2(const uint8_t* src, uint8_t* dst, int n);
#endif
