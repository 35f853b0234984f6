// Buffers of exactly the size a kernel is documented to touch, so that
// AddressSanitizer reports any byte read or written outside them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "picture/conversions.h"

struct Buf {
  explicit Buf(size_t n, uint8_t fill = 0xEE) : size(n), data(new uint8_t[n ? n : 1]) {
    std::memset(data.get(), fill, n);
  }
  uint8_t* get() { return data.get(); }
  const uint8_t* get() const { return data.get(); }
  uint8_t& operator[](size_t i) { return data[i]; }
  uint8_t operator[](size_t i) const { return data[i]; }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data.get(), data.get() + size); }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

inline void FillRandom(Buf& b, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (size_t i = 0; i < b.size; ++i) b[i] = uint8_t(d(rng));
}

// Three separately allocated planes (so an overrun of one plane is caught).
struct Planes {
  Planes(int w, int lumaRows, int chromaRows, uint8_t fill = 0xEE)
      : width(w), y(size_t(w) * lumaRows, fill), u(size_t(w / 2) * chromaRows, fill),
        v(size_t(w / 2) * chromaRows, fill) {}
  int width;
  Buf y, u, v;
  uint8_t Y(int r, int c) const { return y[size_t(r) * width + c]; }
  uint8_t U(int r, int c) const { return u[size_t(r) * (width / 2) + c]; }
  uint8_t V(int r, int c) const { return v[size_t(r) * (width / 2) + c]; }
  void Randomise(uint32_t seed) {
    FillRandom(y, seed);
    FillRandom(u, seed + 1);
    FillRandom(v, seed + 2);
  }
};

// Bytes of the last row plus full pitches before it.
inline size_t RowsBytes(int rows, int pitch, int lastRowBytes) {
  return rows > 0 ? size_t(rows - 1) * pitch + lastRowBytes : 0;
}

// Restores the plain conversion kernels when a test has replaced a slot.
struct PlainConversionsGuard {
  ~PlainConversionsGuard() { InstallPlainConversions(); }
};
