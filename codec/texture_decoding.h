// Texture of intra and inter pictures: block flags, coefficients,
// dequantisation, reconstruction and per-block deblocking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/partitions.h"

struct CodecContext;

// Fills the records of every macroblock from the quantiser (partition 4) and
// field (partition 58) bit readers of an intra picture.
void ReadIntraBlockFlags(CodecContext* context, PartitionReader* quantReader, PartitionReader* fieldReader);
// Inter pictures: pattern bytes (2), quantiser bits (4), field bits (58) and
// the intra bins on partition 3. Returns false when the bins ran past their data.
bool ReadInterBlockFlags(CodecContext* context, PartitionReader* patternReader, PartitionReader* quantReader,
                         PartitionReader* fieldReader, PartitionReader* intraSource);

// Reads the texture header (partition 1) at data. Returns the bytes of the
// partition, or 0 when it is damaged or its coefficient count is above 64.
int ParseTextureHeader(CodecContext* context, int* n, const uint8_t* data, const uint8_t* end);
void DequantizeBlock(CodecContext* context, int last, const int16_t* levels, int16_t* out, int quantIndex, int plane,
                     int intra);
// Decodes the texture partitions at data (up to end) into the target planes.
// Returns the bytes from data to the end of partition 9, or -1 when damaged.
int DecodeTextureBlocks(CodecContext* context, TextureBlock* blockRecords, int count, int width, int height,
                        const uint8_t* data, const uint8_t* end, uint8_t* targetY, uint8_t* targetU,
                        uint8_t* targetV);
