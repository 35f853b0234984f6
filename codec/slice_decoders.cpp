/*
 * Brings up one decoder for a whole picture, or one for each of 2, 4 or 8 slices, and takes them
 * down again. StartCodec holds SubsystemLock while it sets up the entries, settles the height of
 * the last slice and links neighbouring contexts. For each entry CodecInitDecompressor maps an
 * arena, builds a pool in it, creates the context from the pool and opens it. An entry whose
 * set-up failed keeps a null context, which linking passes over.
 */
#include "codec/slice_decoders.h"

#include <sys/mman.h>

#include <atomic>

#include "codec/codec_context.h"
#include "codec/codec_pool.h"
#include "codec/test_hooks.h"
#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "platform/sync.h"

SliceDecoder SliceDecoders[kSliceDecoderCount];

namespace {

void* MapArena(size_t size) {
  // Pages of an anonymous mapping read as zero and get memory when first touched, so with
  // MAP_NORESERVE an arena sized by estimate does not claim all its memory at once.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void UnmapArena(void* arena, size_t size) { munmap(arena, size); }

// Both pointers are read at each use, so an arena has to be released while the pair that mapped it
// is still installed.
std::atomic<ArenaMapFn> mapArena{&MapArena};
std::atomic<ArenaUnmapFn> unmapArena{&UnmapArena};

// The context lies inside the arena, so unmapping ends it too. An entry without an arena just has
// its fields cleared, which makes a second call harmless.
void ReleaseEntry(SliceDecoder* e) {
  if (e->arena) unmapArena.load()(e->arena, e->arenaSize);
  e->arena = nullptr;
  e->arenaSize = 0;
  e->context = nullptr;
}

void SetUpSlice(const SliceLayout& l, int k) {
  CodecInitDecompressor(k, l.sliceW[k], l.sliceH[k], l, &SliceDecoders[k]);
}

// Joins two vertically adjacent slices in both directions; if either failed to set up, neither
// side gets a pointer.
void Link(int upper, int lower) {
  CodecContext* a = SliceDecoders[upper].context;
  CodecContext* b = SliceDecoders[lower].context;
  if (a == nullptr || b == nullptr) return;
  a->sliceBelow = b;
  b->sliceAbove = a;
}

}  // namespace

void SetArenaMapperForTest(ArenaMapFn map, ArenaUnmapFn unmap) {
  mapArena.store(map ? map : &MapArena);
  unmapArena.store(unmap ? unmap : &UnmapArena);
}

bool IsStereoSliceLayout(const SliceLayout& l) {
  return l.enable2Slice == 8 && l.resH != 2160 && (l.resW == 1280 || l.resW == 1920);
}

int CodecInitDecompressor(int instance, int width, int height, const SliceLayout& layout, SliceDecoder* entry) {
  // Gives the decoder at least one 16x16 macroblock.
  if (width < 16) width = 16;
  if (height < 16) height = 16;
  // Drops the entry's earlier arena first; its fields are then null, so the failure path below has
  // just the new arena to undo.
  ReleaseEntry(entry);
  // Pin the set-up to the slice's processor so its memory is touched there
  // first; machines with fewer processors set up in place.
  uint64_t savedAffinity = 0;
  // Instance -1 fails the first test and stays on its current processors; the bound of 64 keeps
  // the shift inside the mask. A saved mask of 0 means there is nothing to restore.
  if (instance >= 0 && instance < 64 && instance < platform::AllowedCpuCount())
    savedAffinity = platform::SetCurrentThreadAffinity(uint64_t(1) << instance);
  auto restore = [&] {
    if (savedAffinity != 0) platform::SetCurrentThreadAffinity(savedAffinity);
  };
  const size_t size = EstimateDecoderMemory(width, height, layout.colorSpace);
  void* arena = mapArena.load()(size);
  // An arena of our own mapping may have its pages mapped anew by the pool;
  // one from a test's mapper is only known to read as zero.
  CodecPool* pool = nullptr;
  if (arena) pool = mapArena.load() == &MapArena ? CodecPoolInitMapped(arena, size) : CodecPoolInitZeroed(arena, size);
  CodecContext* context = pool ? CreateDecoderContext(pool, layout.colorSpace) : nullptr;
  int opened = 0;
  if (context) {
    context->multipleCpu = 0;
    context->frameRate = float(layout.frameRate);
    opened = OpenDecoder(context, width, height);
    context->outputFormat = -1;
  }
  if (!opened) {
    ConsolePrintf("Codec Memory Allocation error (size=%dMB), %dx%d\n", int(size / 1048576), width, height);
    // The entry does not own the arena yet, so it is unmapped here directly.
    if (arena) unmapArena.load()(arena, size);
    entry->context = nullptr;
    restore();
    return 0;
  }
  entry->arena = arena;
  entry->arenaSize = size;
  entry->context = context;
  LogConsole("CodecInitDecompressor ...%dx%d...Enable2Slice=%d MultipleCPU=%d\n", width, height,
             layout.enable2Slice, context->multipleCpu);
  restore();
  return 1;
}

int StartCodec(SliceLayout& l) {
  platform::CsGuard guard(SubsystemLock);
  SetStatusLine2("Starting codec ...%dx%d...", l.resW, l.resH);
  LogConsole("Starting codec ...%dx%d...Enable2Slice=%d\n", l.resW, l.resH, l.enable2Slice);
  if (l.enable2Slice == 0) {
    CodecInitDecompressor(-1, l.resW, l.resH, l, &SliceDecoders[0]);
    LogConsole("\nDecoder initialized, picture size=%dx%d\n", l.resW, l.resH);
    return 0;
  }
  const bool stereo = IsStereoSliceLayout(l);
  SetUpSlice(l, 0);
  SetUpSlice(l, 1);
  if (l.enable2Slice >= 4) {
    SetUpSlice(l, 2);
    SetUpSlice(l, 3);
  }
  int* h = l.sliceH;
  if (l.enable2Slice >= 8) {
    if (stereo || h[7] <= 0) h[7] = h[3];
    // Above 1080 lines the last slice takes what seven slices of h[0] leave, rounded up to whole
    // macroblocks: 2160 - 7 x 272 = 256.
    if (l.resH > 1080) h[7] = ((l.resH - 7 * h[0] + 15) / 16) * 16;
    if (h[7] < 16) {
      const int q = ((l.resH / 8) / 16) * 16;
      for (int k = 0; k < 7; ++k) h[k] = q;
      h[7] = ((l.resH - 7 * q + 15) / 16) * 16;
    }
    // Slices 4 to 7 wait until here because h[7] is settled just above.
    for (int k = 4; k < 8; ++k) SetUpSlice(l, k);
  }
  Link(0, 1);
  if (l.enable2Slice >= 4) {
    Link(1, 2);
    Link(2, 3);
  }
  if (l.enable2Slice >= 8) {
    // Slices 3 and 4 belong to different views in stereo, so the chain is cut between them.
    if (!stereo) Link(3, 4);
    Link(4, 5);
    Link(5, 6);
    Link(6, 7);
  }
  LogConsole("\nDecoder initialized, %d Slices. Picture size=%dx%d  3DMode=%d\n", l.enable2Slice, l.resW, l.resH,
             stereo ? 1 : 0);
  return 0;
}

int CloseVideoCodec() {
  platform::CsGuard guard(SubsystemLock);
  if (SliceDecoders[0].arena == nullptr) return 0;
  LogConsole("Close video codec...\n");
  for (SliceDecoder& e : SliceDecoders) ReleaseEntry(&e);
  LogConsole("video codec closed...\n");
  return 0;
}

void ResetDecoderOutput(CodecContext* context, int enable2Slice) {
  if (context) context->outputFormat = enable2Slice != 0 ? -2 : -1;
}

int FreeSliceDecoder(SliceDecoder* entry) {
  if (entry->arena) ReleaseEntry(entry);
  return 0;
}
