// A decoder context opened for one picture size over an arena of its own
// (mapped without reserving memory), closed with the arena.
#pragma once

#include <sys/mman.h>

#include <cstddef>

#include "codec/codec_context.h"

struct ArenaDecoder {
  size_t size;
  void* arena;
  CodecContext* c;
  ArenaDecoder(int w, int h) : size(EstimateDecoderMemory(w, h, 0)) {
    arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    c = CreateDecoderContext(CodecPoolInitZeroed(arena, size), 0);
    OpenDecoder(c, w, h);
  }
  ~ArenaDecoder() { munmap(arena, size); }
  ArenaDecoder(const ArenaDecoder&) = delete;
  ArenaDecoder& operator=(const ArenaDecoder&) = delete;
};
