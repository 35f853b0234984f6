#include "codec/codec_context.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/cpu_info.h"
#include "codec/picture_format.h"
#include "codec/quant_tables.h"

#include "codec/kernel_dispatch.h"

const int16_t kDefaultQuantMatrix[3][64] = {
    {16, 14, 11, 11, 12, 16, 24, 41,  14, 12, 11, 11, 12, 14, 20,  34,  11, 11, 11, 12, 13, 16,
     24, 40, 11, 11, 12, 13, 16, 21,  31, 53, 12, 12, 13, 16, 20,  29,  45, 78, 16, 14, 16, 21,
     29, 44, 71, 121, 24, 20, 24, 31, 45, 71, 116, 197, 41, 34, 40, 53, 78, 121, 197, 330},
    {16, 14, 11, 11, 12, 16, 24, 41,  14, 12, 11, 11, 12, 14, 20,  34,  11, 11, 11, 12, 13, 16,
     24, 40, 11, 11, 12, 13, 16, 21,  31, 53, 12, 12, 13, 16, 20,  29,  45, 78, 16, 14, 16, 21,
     29, 44, 71, 121, 24, 20, 24, 31, 45, 71, 116, 197, 41, 34, 40, 53, 78, 121, 197, 330},
    {8,  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
     16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
     16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}};

HalfSampleTableSet HalfSampleTables;

namespace {

uint8_t halfClip[512];
uint8_t quarterClip[1024];
uint8_t eighthClip[2048];
int16_t reciprocal16[65536];

int RoundedQuotient(int i, int shift) {
  int half = 1 << (shift - 1);
  return i >= 0 ? (i + half) >> shift : -((-i + half) >> shift);
}

uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

size_t ChromaBytes(size_t n, int chromaFormat) {
  return chromaFormat == 1 ? n / 2 : chromaFormat == 3 ? n : n / 4;
}

void* Take(CodecPool* pool, size_t n, bool* ok) {
  void* p = CodecPoolAlloc(pool, n);
  if (p == nullptr) *ok = false;
  return p;
}

template <class T>
void TakeIfAbsent(CodecPool* pool, T*& cell, size_t n, bool* ok) {
  if (cell == nullptr) cell = static_cast<T*>(Take(pool, n, ok));
}

// The block in `cell` (taken when absent) filled with `value` over its whole
// pool size. A block taken now gets its fill from the pool, which leaves the
// pages untouched where it can: margins the decoder never reads then never
// become resident.
void TakeFilled(CodecPool* pool, uint8_t*& cell, size_t n, uint8_t value, bool* ok) {
  if (cell == nullptr) {
    cell = static_cast<uint8_t*>(CodecPoolAllocFilled(pool, n, value));
    if (cell == nullptr) *ok = false;
    return;
  }
  std::memset(cell, value, PoolBlockSize(n));
}

}  // namespace

const uint8_t* const HalfClipTable = halfClip + 256;
const uint8_t* const QuarterClipTable = quarterClip + 512;
const uint8_t* const EighthClipTable = eighthClip + 1024;
const int16_t* const ReciprocalTable16 = reciprocal16;

// The tables are built before main and rebuilt at every open with the same
// contents; a rebuild finds every entry right and writes nothing, so the
// slice threads of another decoder that read them meanwhile see no write.
namespace {
template <class T>
void Keep(T& cell, T value) {
  if (cell != value) cell = value;
}
}  // namespace

void BuildClipTables() {
  BuildClipTable();
  for (int i = -256; i < 256; ++i) Keep(halfClip[i + 256], Clamp255(128 + RoundedQuotient(i, 1)));
  for (int i = -512; i < 512; ++i) Keep(quarterClip[i + 512], Clamp255(128 + RoundedQuotient(i, 2)));
  for (int i = -1024; i < 1024; ++i) Keep(eighthClip[i + 1024], Clamp255(128 + RoundedQuotient(i, 3)));
}

namespace {
// The rounding tables are valid from program start, like the kernels that
// read them; every context set-up rebuilds them with the same contents.
struct ClipTablesAtStart {
  ClipTablesAtStart() { BuildClipTables(); }
} clipTablesAtStart;
}  // namespace

void BuildReciprocalTable16() {
  Keep(reciprocal16[0], int16_t(1));
  for (int k = 1; k < 65536; ++k) Keep(reciprocal16[k], int16_t(16384 / k));
}

namespace {
struct ReciprocalTableAtStart {
  ReciprocalTableAtStart() { BuildReciprocalTable16(); }
} reciprocalTableAtStart;
}  // namespace

size_t LumaPlaneSize(const CodecContext* c) { return size_t(c->width) * size_t(c->height); }
size_t ChromaPlaneSize(const CodecContext* c) { return ChromaBytes(LumaPlaneSize(c), c->chromaFormat); }
size_t ChromaPlanesSize(int width, int height, int chromaFormat) {
  return 2 * ChromaBytes(size_t(width) * size_t(height), chromaFormat);
}

CodecContext* CreateDecoderContext(CodecPool* pool, int chromaFormat) {
  CodecContext* c = static_cast<CodecContext*>(CodecPoolAlloc(pool, sizeof(CodecContext)));
  if (c == nullptr) return nullptr;
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->pool = pool;
  c->chromaFormat = chromaFormat;
  c->fieldPrediction = 1;
  c->frameRate = 24.0f;
  c->multipleCpu = 0;
  return c;
}

size_t EstimateEdgeStripMemory(int w, int h) {
  size_t yv = PoolBlockSize(48 * size_t(h + 48)), cv = PoolBlockSize(48 * size_t(h / 2 + 48));
  size_t yh = PoolBlockSize(48 * size_t(w + 48)), ch = PoolBlockSize(48 * size_t(w / 2 + 48));
  // Per half: Yv Cv Cv, Yv Cv Cv, Yh Ch Ch, Yh Ch Ch, Yv Yv Yh Yh.
  return 2 * (4 * yv + 4 * cv + 4 * yh + 4 * ch);
}

int AllocateEdgeStrips(CodecContext* c) {
  const int w = c->width, h = c->height;
  const size_t yv = 48 * size_t(h + 48), cv = 48 * size_t(h / 2 + 48);
  const size_t yh = 48 * size_t(w + 48), ch = 48 * size_t(w / 2 + 48);
  const size_t half[16] = {yv, cv, cv, yv, cv, cv, yh, ch, ch, yh, ch, ch, yv, yv, yh, yh};
  bool ok = true;
  for (int k = 0; k < kEdgeStripCount; ++k) TakeIfAbsent(c->pool, c->edgeStrips[k], half[k % 16], &ok);
  return ok ? 1 : 0;
}

void FreeEdgeStrips(CodecContext* c) {
  for (uint8_t*& strip : c->edgeStrips) {
    CodecPoolFree(c->pool, strip);
    strip = nullptr;
  }
}

int AllocateDecoderBuffers(CodecContext* c, int w, int h) {
  CodecPool* pool = c->pool;
  bool ok = true;
  const size_t n = size_t(w) * size_t(h);
  const size_t cb = ChromaBytes(n, c->chromaFormat);
  const size_t lumaMargin = 128 * size_t(w);
  const size_t chromaMargin = h > 0 ? (2 * cb / size_t(h)) * 64 : 0;
  c->width = w;
  c->height = h;
  c->openWidth = w;
  c->openHeight = h;
  c->sliceBelow = nullptr;
  c->sliceAbove = nullptr;
  c->workerIdle = 1;

  const size_t blocks = (n + 4 * cb) / 64;
  TakeIfAbsent(pool, c->blockRecords, blocks * sizeof(TextureBlock), &ok);
  TakeFilled(pool, c->motionField, n / 4, 0, &ok);
  TakeIfAbsent(pool, c->blockModes, blocks, &ok);

  BuildArithmeticTables();
  BuildClipTables();
  if (!AllocateEdgeStrips(c)) ok = false;
  // The kernel tables are filled once per process, at the first open.
  EnsureKernelDispatch();

  if (c->blockRecords) {
    c->blockRecordsY = c->blockRecords;
    c->blockRecordsU = c->blockRecordsY + n / 64;
    c->blockRecordsV = c->blockRecordsU + cb / 64;
  }

  static const struct {
    int count;
    size_t size;
  } kAux[] = {{18, 100}, {3, 64}, {24, 100}, {13, 64}, {2, 200}, {1, 100}};
  int slot = 0;
  for (const auto& group : kAux)
    for (int k = 0; k < group.count; ++k, ++slot) TakeIfAbsent(pool, c->auxBlocks[slot], group.size, &ok);
  c->motionTable = c->auxBlocks[18];
  TakeIfAbsent(pool, c->macroblockBits, n / 64, &ok);
  TakeIfAbsent(pool, c->acPositionModes, 128, &ok);
  for (uint8_t*& b : c->smallBlocks) TakeIfAbsent(pool, b, 128, &ok);

  // Three buffer sets, each nine consecutive blocks so that every plane is
  // framed by its own margins: luma margin, Y, luma margin, chroma margin, U,
  // chroma margin, chroma margin, V, chroma margin.
  uint8_t** sets[3][3] = {{&c->currentY, &c->currentU, &c->currentV},
                          {&c->targetY, &c->targetU, &c->targetV},
                          {&c->previousY, &c->previousU, &c->previousV}};
  for (int s = 0; s < 3; ++s) {
    const int lumaFill = s == 0 ? 128 : 0;
    uint8_t** margins = c->marginBlocks[s];
    // Whole blocks are filled, so the rows next to a plane read the margin's
    // value right up to the plane.
    TakeFilled(pool, margins[0], lumaMargin, lumaFill, &ok);
    TakeFilled(pool, c->planeBlocks[s][0], n, lumaFill, &ok);
    TakeFilled(pool, margins[1], lumaMargin, lumaFill, &ok);
    TakeFilled(pool, margins[2], chromaMargin, 128, &ok);
    TakeFilled(pool, c->planeBlocks[s][1], cb, 128, &ok);
    TakeFilled(pool, margins[3], chromaMargin, 128, &ok);
    TakeFilled(pool, margins[4], chromaMargin, 128, &ok);
    TakeFilled(pool, c->planeBlocks[s][2], cb, 128, &ok);
    TakeFilled(pool, margins[5], chromaMargin, 128, &ok);
    if (!ok) return 0;
    *sets[s][0] = c->planeBlocks[s][0];
    *sets[s][1] = c->planeBlocks[s][1];
    *sets[s][2] = c->planeBlocks[s][2];
  }
  c->olderY = c->previousY;
  c->olderU = c->previousU;
  c->olderV = c->previousV;

  BuildReciprocalTable16();
  TakeIfAbsent(pool, c->expandScratch, kExpandScratchBytes, &ok);

  c->modelMode = 0;
  c->partitionModels = static_cast<uint8_t*>(Take(pool, kPartitionModelStoreBytes, &ok));
  c->savedModels = static_cast<uint8_t*>(Take(pool, kSavedModelBytes, &ok));

  for (int k = 0; k < 3; ++k) {
    TakeIfAbsent(pool, c->quantMatrix[k], 64 * sizeof(int16_t), &ok);
    if (c->quantMatrix[k]) std::memcpy(c->quantMatrix[k], kDefaultQuantMatrix[k], sizeof kDefaultQuantMatrix[k]);
  }
  const size_t mbCount = size_t(w / 16) * size_t(h / 16);
  TakeIfAbsent(pool, c->macroblockMap, mbCount, &ok);
  if (c->macroblockMap) std::memset(c->macroblockMap, 3, mbCount);
  TakeIfAbsent(pool, c->blockFillData, 10 * n, &ok);
  return ok ? 1 : 0;
}

int OpenDecoder(CodecContext* c, int width, int height) {
  if (!AllocateDecoderBuffers(c, width, height)) return 0;
  const size_t n = LumaPlaneSize(c);
  const size_t cb = ChromaPlaneSize(c);
  std::memset(c->currentY, 128, n);
  std::memset(c->currentU, 128, cb);
  std::memset(c->currentV, 128, cb);
  c->outputFormat = 0;
  c->pictureCount = 0;
  return 1;
}

void SwapReferencePictures(CodecContext* c) {
  if (c->pictureType == kPictureRepeat) return;
  uint8_t* cur[3] = {c->currentY, c->currentU, c->currentV};
  uint8_t* tgt[3] = {c->targetY, c->targetU, c->targetV};
  uint8_t* older[3] = {c->olderY, c->olderU, c->olderV};
  const bool intra = c->pictureType == kPictureIntra;
  c->currentY = tgt[0];
  c->currentU = tgt[1];
  c->currentV = tgt[2];
  c->olderY = cur[0];
  c->olderU = cur[1];
  c->olderV = cur[2];
  c->previousY = intra ? tgt[0] : cur[0];
  c->previousU = intra ? tgt[1] : cur[1];
  c->previousV = intra ? tgt[2] : cur[2];
  c->targetY = older[0];
  c->targetU = older[1];
  c->targetV = older[2];
}

namespace {

// The sizes the memory estimates are made of: padded width and height, luma
// and chroma bytes, and the bytes of one chroma band.
struct EstimateSizes {
  size_t W, H, u, c, cb;
};

EstimateSizes SizesForEstimate(int w, int h, int chromaFormat) {
  const int pw = PaddedPictureSize(w), ph = PaddedPictureSize(h);
  // Dimensions without a padded size are reserved as they are, rounded up to
  // a multiple of 16.
  EstimateSizes z;
  z.W = size_t(pw > 0 ? pw : (w + 15) / 16 * 16);
  z.H = size_t(ph > 0 ? ph : (h + 15) / 16 * 16);
  z.u = z.W * z.H;
  z.c = ChromaBytes(size_t(w) * size_t(h), chromaFormat);
  z.cb = (2 * z.c) / z.H * 64;
  return z;
}

}  // namespace

size_t EstimateDecoderCoreMemory(int w, int h, int chromaFormat) {
  const auto [W, H, u, c, cb] = SizesForEstimate(w, h, chromaFormat);
  (void)cb;
  auto B = PoolBlockSize;
  return 524288 + B(sizeof(CodecContext)) + 6 * B(3 * u) + 9 * B(u) + 4 * B(2 * u) + B(sizeof(CodecPool)) +
         B((u + 4 * c) / 64 * 8) + B(u / 4) + B((u + 4 * c) / 64) + 43 * B(100) + 16 * B(64) + 2 * B(200) +
         B(u / 64) + 3 * B(128) + B(kExpandScratchBytes) + B(kPartitionModelStoreBytes) + B(kSavedModelBytes) +
         B(u + 4 * c) + B((W / 16) * (H / 16)) + B(10 * u);
}

size_t EstimateDecoderMemory(int w, int h, int chromaFormat) {
  const auto [W, H, u, c, cb] = SizesForEstimate(w, h, chromaFormat);
  auto B = PoolBlockSize;
  // Beyond the sum above, the margins of all three buffer sets and the edge
  // strips are added explicitly: for short slices (a few macroblock rows)
  // they outgrow the fixed slack, and an arena that cannot hold them would
  // leave the slice without a decoder.
  return EstimateDecoderCoreMemory(w, h, chromaFormat) + 2 * B(128 * W) + 2 * B(u) + B(u + 4 * c) + 4 * B(c) +
         10 * B(cb) + 6 * B(128 * W) + 12 * B(cb) + EstimateEdgeStripMemory(int(W), int(H));
}

size_t EstimateExtendedDecoderMemory(int w, int h, int chromaFormat) {
  const auto [W, H, u, c, cb] = SizesForEstimate(w, h, chromaFormat);
  auto B = PoolBlockSize;
  return EstimateDecoderCoreMemory(w, h, chromaFormat) + B(u) + 2 * B(c) + 2 * B(128 * W) + 4 * B(cb) +
         128 * B(64) + B(2100000) + B(5760000);
}

int FreeDecoderContext(CodecContext* c) {
  CodecPool* pool = c->pool;
  auto release = [pool](auto*& p) {
    CodecPoolFree(pool, p);
    p = nullptr;
  };
  release(c->blockRecords);
  release(c->motionField);
  release(c->blockModes);
  FreeEdgeStrips(c);
  for (auto& b : c->auxBlocks) release(b);
  c->motionTable = nullptr;
  release(c->macroblockBits);
  release(c->acPositionModes);
  for (auto& b : c->smallBlocks) release(b);
  for (int s = 0; s < 3; ++s) {
    for (auto& m : c->marginBlocks[s]) release(m);
    for (auto& p : c->planeBlocks[s]) release(p);
  }
  c->currentY = c->currentU = c->currentV = nullptr;
  c->targetY = c->targetU = c->targetV = nullptr;
  c->previousY = c->previousU = c->previousV = nullptr;
  c->olderY = c->olderU = c->olderV = nullptr;
  c->blockRecordsY = c->blockRecordsU = c->blockRecordsV = nullptr;
  release(c->expandScratch);
  release(c->partitionModels);
  release(c->savedModels);
  for (auto& q : c->quantMatrix) release(q);
  release(c->macroblockMap);
  release(c->blockFillData);
  CodecPoolMerge(pool);
  return 1;
}

int DeleteDecoderContext(CodecContext* c) {
  CodecPoolFree(c->pool, c);
  return 0;
}

void ClearModels(CodecContext* c) {
  if (c->modelMode == 1) std::memset(c->partitionModels, 0, kSavedModelBytes);
}
void SaveModels(CodecContext* c) {
  if (c->modelMode == 1) std::memcpy(c->savedModels, c->partitionModels, kSavedModelBytes);
}
void RestoreModels(CodecContext* c) {
  if (c->modelMode == 1) std::memcpy(c->partitionModels, c->savedModels, kSavedModelBytes);
}

int GetFrameRate(const CodecContext* c) { return int(std::floor(double(c->frameRate) + 0.5)); }
void SetFrameRate(CodecContext* c, int rate) { c->frameRate = float(rate); }
int TestBit(int bit, const uint32_t* words) { return int((words[bit / 32] >> (bit % 32)) & 1); }

void CodecDebugPrint(CodecContext* context, const char* text, int value) {
  if (context == nullptr || context->debugFile == nullptr) return;
  std::fprintf(context->debugFile, "%s  %d\n", text ? text : "", value);
  std::fflush(context->debugFile);
}
