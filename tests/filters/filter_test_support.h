// Shared pieces of the filter tests: bordered blocks and planes in buffers
// of exactly their size (AddressSanitizer sees any access past them), a
// codec pool to hand the filters that take one, and a PSNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_pool.h"

namespace filters_test {

using Bytes = std::vector<uint8_t>;

// A deterministic generator.
struct Rng {
  uint32_t state;
  explicit Rng(uint32_t seed) : state(seed * 2654435761u + 7) {}
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }
};

inline Bytes Flat(size_t n, uint8_t v) { return Bytes(n, v); }
inline Bytes Noise(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
  Rng rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng.Range(lo, hi));
  return b;
}
// A smooth picture: gentle gradients and one soft edge.
inline Bytes Smooth(int width, int rows) {
  Bytes b(size_t(width) * size_t(rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x)
      b[size_t(y) * size_t(width) + size_t(x)] =
          uint8_t(60 + (100 * x) / width + (50 * y) / rows + (x > width / 2 ? 40 : 0));
  return b;
}
// Adds deterministic noise of +-amplitude, clamped.
inline Bytes WithNoise(const Bytes& clean, int amplitude, uint32_t seed) {
  Rng rng(seed);
  Bytes b = clean;
  for (auto& v : b) {
    const int n = int(v) + rng.Range(-amplitude, amplitude);
    v = uint8_t(n < 0 ? 0 : (n > 255 ? 255 : n));
  }
  return b;
}

inline double Psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// A codec context with a pool of its own.
class PoolOwner {
 public:
  explicit PoolOwner(size_t bytes = size_t(16) << 20) : arena_(new uint8_t[bytes]) {
    context_ = std::make_unique<CodecContext>();
    context_->pool = CodecPoolInit(arena_.get(), bytes);
  }
  CodecContext* get() { return context_.get(); }

 private:
  std::unique_ptr<uint8_t[]> arena_;
  std::unique_ptr<CodecContext> context_;
};

}  // namespace filters_test
