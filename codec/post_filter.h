// The post filter of block-fill pictures: rewrites flat areas, softens the
// steps between a flat area and its surroundings with sine-shaped ramps and,
// after block-fill decoding, blends the first lines on both sides of an edge
// between flat areas. It acts only in region pictures with block-fill mode on.
#pragma once

#include <cstdint>

struct CodecContext;

// blockFillForm 0: the form run at the end of motion compensation; 1: the
// form run after block-fill decoding (it also reads the coded flags of the
// block records).
void BlockFillPostFilterLuma(CodecContext* context, uint8_t* planeY, int blockFillForm);
void BlockFillPostFilterChroma(CodecContext* context, uint8_t* plane, int blockFillForm, int isU);

// Line kernels over 8 lines of 8 samples from p. Rows kernels: each line a
// row, lines one pitch apart; columns kernels: each line a column, lines one
// sample apart.
void SmoothFlatRowsFirst(uint8_t* p, int pitch, int cap, int flag);
void SmoothFlatRowsInterior(uint8_t* p, int pitch, int cap, int flag);
void SmoothFlatRowsLast(uint8_t* p, int pitch, int cap, int flag);
void SmoothFlatColumnsFirst(uint8_t* p, int pitch, int cap, int flag);
void SmoothFlatColumnsInterior(uint8_t* p, int pitch, int cap, int flag);
void SmoothFlatColumnsLast(uint8_t* p, int pitch, int cap, int flag);
// The same with the line direction as parameters: samples `along` apart,
// lines `across` apart; kind 0 first, 1 interior, 2 last.
void SmoothFlatLine(uint8_t* p, int along, int across, int cap, int flag, int kind);
// The plain forms of ExtraKernelTable slots 3 and 4, through which the filter
// calls the rows and columns kernels of every kind.
void SmoothFlatRows(uint8_t* p, int pitch, int cap, int flag, int kind);
void SmoothFlatColumns(uint8_t* p, int pitch, int cap, int flag, int kind);

// For 8 positions k, a[k x step] and b[k x step] both become (a + b + 1) >> 1.
void AverageLinePair(uint8_t* a, uint8_t* b, int step);
// The second phase's blend of the edge at p between a flat area and the flat
// area above it (rows) or to its left (columns), 8 samples along the edge:
// the first pair across the edge when either side (or `always`) asks, then
// three more pairs into each side whose flag is set (ExtraKernelTable slots 6
// and 7; the plain forms, of AverageLinePair calls).
void BlendFlatRows(uint8_t* p, int pitch, int above, int here, int always);
void BlendFlatColumns(uint8_t* p, int pitch, int left, int here, int always);
