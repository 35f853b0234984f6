// The region header of type-5 inter pictures and the macroblock map it marks.
//
// Layout (a raw partition of 4 or 6 body bytes): kind (2, or 3 = switch
// block-fill mode on), 0x80, region end (16-bit, column-major macroblock
// index one past the region, 0 = the picture's end), region count (16-bit),
// and for kind 3 a 16-bit field that must be 0.
#pragma once

#include <cstdint>

struct CodecContext;

constexpr uint8_t kMapNormal = 3;
constexpr uint8_t kMapInRegion = 1;
constexpr uint8_t kMapLastRegion = 0;

// Reads the header at data (no byte at or past end is read). Returns 6 (kind
// 2) or 8 (kind 3) and stores blockFillMode, regionEnd and regionCount and
// marks the region in the map; returns 0 for a rejected header, which
// changes nothing in the context.
int ParseRegionHeader(CodecContext* context, const uint8_t* data, const uint8_t* end);
// After every inter picture: clears the last region's bytes to 0, or, with a
// region end of 0, sets the whole map back to 3.
void ResetMacroblockMap(CodecContext* context);
// Macroblock total of the context's picture: (height / 16) x (width / 16).
int MacroblockTotal(const CodecContext* context);
