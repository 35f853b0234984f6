// The state of one slice decoder: picture size, rotating picture buffers,
// block arrays, partition models and quantisation matrices. The context and
// every buffer it points to live in the decoder's CodecPool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec/codec_pool.h"
#include "codec/partitions.h"
#include "picture/dispatch.h"

constexpr size_t kPartitionModelStoreBytes = 35328;
constexpr size_t kSavedModelBytes = 32768;
constexpr size_t kExpandScratchBytes = 2800000;
constexpr int kEdgeStripCount = 32;
constexpr int kMarginBlocksPerSet = 6;
constexpr int kAuxBlockCount = 18 + 3 + 24 + 13 + 2 + 1;  // blocks that only take their room

struct CodecContext {
  CodecPool* pool;
  int32_t fieldPrediction;
  int32_t chromaFormat;
  int32_t multipleCpu;
  int16_t* quantMatrix[3];

  uint8_t* currentY;
  uint8_t* currentU;
  uint8_t* currentV;
  uint8_t* targetY;
  uint8_t* targetU;
  uint8_t* targetV;
  uint8_t* previousY;
  uint8_t* previousU;
  uint8_t* previousV;
  uint8_t* olderY;
  uint8_t* olderU;
  uint8_t* olderV;

  uint8_t* blockModes;
  uint8_t* referenceY;
  uint8_t* referenceU;
  uint8_t* referenceV;
  uint8_t* referenceWide[3];
  intptr_t borderExtension[3];
  uint8_t* edgeStrips[kEdgeStripCount];
  int32_t bordersPending;

  TextureBlock* blockRecords;
  TextureBlock* blockRecordsY;
  TextureBlock* blockRecordsU;
  TextureBlock* blockRecordsV;
  uint8_t* motionField;

  int32_t modelMode;
  uint8_t* partitionModels;
  uint8_t* savedModels;
  int32_t modelsKept;
  int32_t workerIdle;

  uint8_t* marginBlocks[3][kMarginBlocksPerSet];

  int32_t regionMode;
  int32_t regionEnd;
  int32_t regionCount;
  uint8_t* macroblockMap;
  int32_t blockFillMode;
  uint8_t* blockFillData;

  CodecContext* sliceBelow;
  CodecContext* sliceAbove;

  int32_t pictureType;
  int32_t width;
  int32_t height;
  double pictureCount;
  float frameRate;
  int32_t headerFlag;

  int16_t* acPositionModes;
  int32_t outputFormat;

  // Blocks the set-up reserves besides the named ones.
  uint8_t* auxBlocks[kAuxBlockCount];
  uint8_t* motionTable;      // the 64-byte table motion compensation reads
  uint8_t* macroblockBits;   // n / 64 bytes
  uint8_t* smallBlocks[4];   // the 128-byte blocks behind acPositionModes
  uint8_t* expandScratch;    // 2,800,000 bytes
  uint8_t* planeBlocks[3][3];  // Y, U, V blocks of each buffer set (for release)

  // Set when a reader ran past its data while decoding the last picture.
  int32_t damaged;
  // The size the buffers were opened for; pictures of another size are refused.
  int32_t openWidth;
  int32_t openHeight;
  // The debug file CodecDebugPrint writes to; no path opens one.
  std::FILE* debugFile;
};

// Sizes of a context's planes.
size_t LumaPlaneSize(const CodecContext* context);
size_t ChromaPlaneSize(const CodecContext* context);
size_t ChromaPlanesSize(int width, int height, int chromaFormat);

CodecContext* CreateDecoderContext(CodecPool* pool, int chromaFormat);
// Returns 1, or 0 when the pool could not hold every buffer.
int OpenDecoder(CodecContext* context, int width, int height);
int AllocateDecoderBuffers(CodecContext* context, int width, int height);
void SwapReferencePictures(CodecContext* context);
int FreeDecoderContext(CodecContext* context);
int DeleteDecoderContext(CodecContext* context);

size_t EstimateDecoderCoreMemory(int width, int height, int chromaFormat);
size_t EstimateDecoderMemory(int width, int height, int chromaFormat);
size_t EstimateEdgeStripMemory(int width, int height);
// The core estimate plus a second, larger set of picture and work buffers
// (a plane set with 128-row margins, 128 blocks of 64 bytes and two work
// buffers of 2,100,000 and 5,760,000 bytes). Nothing sizes an arena with it.
size_t EstimateExtendedDecoderMemory(int width, int height, int chromaFormat);
int AllocateEdgeStrips(CodecContext* context);
void FreeEdgeStrips(CodecContext* context);

void ClearModels(CodecContext* context);
void SaveModels(CodecContext* context);
void RestoreModels(CodecContext* context);

int GetFrameRate(const CodecContext* context);
void SetFrameRate(CodecContext* context, int rate);
int TestBit(int bit, const uint32_t* words);
// Appends "text  value" and a line end to the context's debug file and
// flushes it; writes nothing while no file is open (no path opens one).
void CodecDebugPrint(CodecContext* context, const char* text, int value);

// Process-wide tables built at every open (same contents each time).
extern const uint8_t* const HalfClipTable;     // -256..255
extern const uint8_t* const QuarterClipTable;  // -512..511
extern const uint8_t* const EighthClipTable;   // -1024..1023
extern const int16_t* const ReciprocalTable16; // 65,536 entries
void BuildClipTables();
void BuildReciprocalTable16();

// Default quantisation matrices copied into every context at open.
extern const int16_t kDefaultQuantMatrix[3][64];

// Process-wide with the kernel tables they are copied from.
struct HalfSampleTableSet {
  KernelSlot HalfSampleFieldTable[4];
  KernelSlot HalfSampleChromaTable[4];
  KernelSlot HalfSampleLumaTable[4];
};
extern HalfSampleTableSet HalfSampleTables;

// Half-sample interpolator tables (field, chroma, luma), refreshed from
// KernelTable slots 12..15, 20..23 and 16..19 whenever the kernel set-up runs.
inline constexpr auto& HalfSampleFieldTable = HalfSampleTables.HalfSampleFieldTable;
inline constexpr auto& HalfSampleChromaTable = HalfSampleTables.HalfSampleChromaTable;
inline constexpr auto& HalfSampleLumaTable = HalfSampleTables.HalfSampleLumaTable;

// The kernel set-up (processor identification, the capability mask that
// tests may fix) is codec/kernel_dispatch.h; the first open runs it.
