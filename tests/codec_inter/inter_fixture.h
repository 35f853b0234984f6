// A decoder context in its own arena, with helpers to fill reference planes
// with patterns and to set block records by hand.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_pool.h"
#include "codec/motion_comp.h"

struct ContextArena {
  size_t size = 0;
  void* base = nullptr;
  CodecContext* c = nullptr;
  ContextArena(int w, int h, int chroma) : size(EstimateDecoderMemory(w, h, chroma)) {
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CodecPool* pool = CodecPoolInitZeroed(base, size);
    c = CreateDecoderContext(pool, chroma);
    OpenDecoder(c, w, h);
  }
  ~ContextArena() { munmap(base, size); }
  ContextArena(const ContextArena&) = delete;
  ContextArena& operator=(const ContextArena&) = delete;

  int ChromaWidth() const { return c->width / 2; }
  int ChromaHeight() const { return c->chromaFormat == 0 ? c->height / 2 : c->height; }
  size_t LumaBytes() const { return size_t(c->width) * size_t(c->height); }
  size_t ChromaBytes() const { return size_t(ChromaWidth()) * size_t(ChromaHeight()); }

  BlockInfo& Block(int i, int j) { return MotionFieldOf(c)[j * (c->width / 8) + i]; }
  void SetAllVectors(int vx, int vy) {
    for (int j = 0; j < c->height / 8; ++j)
      for (int i = 0; i < c->width / 8; ++i) {
        BlockInfo& b = Block(i, j);
        std::memset(&b, 0, sizeof b);
        b.vector1X = b.vector2X = int16_t(vx);
        b.vector1Y = b.vector2Y = int16_t(vy);
      }
  }
  // Fills a plane and its 31 rows above and below with random samples.
  static void Randomise(uint8_t* plane, int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    for (ptrdiff_t i = -31 * width; i < ptrdiff_t(height + 31) * width; ++i) plane[i] = uint8_t(rng());
  }
  void RandomiseReferences(uint32_t seed) {
    Randomise(c->currentY, c->width, c->height, seed);
    Randomise(c->currentU, ChromaWidth(), ChromaHeight(), seed + 1);
    Randomise(c->currentV, ChromaWidth(), ChromaHeight(), seed + 2);
    Randomise(c->previousY, c->width, c->height, seed + 3);
    Randomise(c->previousU, ChromaWidth(), ChromaHeight(), seed + 4);
    Randomise(c->previousV, ChromaWidth(), ChromaHeight(), seed + 5);
  }
};

// A source plane with smooth gradients, a sharp-edged rectangle and flat
// areas, and a prediction that misses its left half by about 20.
inline void MakeResidualPlanes(int w, int h, std::vector<uint8_t>& source, std::vector<uint8_t>& prediction,
                               uint32_t seed) {
  std::mt19937 rng(seed);
  source.resize(size_t(w) * size_t(h));
  prediction.resize(source.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = 60 + (x * 90) / w + (y * 50) / h;
      if (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) v = 230;
      source[size_t(y * w + x)] = uint8_t(v);
      const int p = x < w / 2 ? v - 20 + int(rng() % 5) : v;
      prediction[size_t(y * w + x)] = uint8_t(std::clamp(p, 0, 255));
    }
}
