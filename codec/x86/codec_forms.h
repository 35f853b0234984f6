// The processor-specific forms of the codec's kernels, by instruction-set
// level. Each form takes the arguments of its slot in the slot's order and
// gives the bytes (and result) of the slot's plain kernel; the few stated
// differences are noted beside the form. Forms of one level live in the
// files of that level (block_kernels_mmx.cpp, idct_sse2.cpp, ...), each
// built with that level's compiler flags only.
//
// Pitches: every form here takes its pitches as they come, so any pitch gives
// the plain result (the decoder's chroma pitch is half the picture width,
// which is not a multiple of 8 for widths such as 1366 or 24).
#pragma once

#include <cstdint>

#include "codec/kernel_slots.h"

#ifdef QV_X86_KERNELS
#include <mmintrin.h>

// ---------------------------------------------------------------------------
// Block primitives (KernelTable).

// MMX, installed.
void LoadBorderedBlockMmx(uint8_t* window, const uint8_t* src, int pitch);          // 3
void StoreWindowCentreMmx(const uint8_t* window, uint8_t* dst, int pitch);          // 4, 5
void LoadWindowCentreMmx(uint8_t* window, const uint8_t* src, int pitch);           // 6
void StoreBlock4x4Mmx(const uint8_t* block16, uint8_t* dst, int pitch);             // 8
void CopyBlock8x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 12
void InterpolateDiagonal8x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 13
void InterpolateVertical8x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 14
void InterpolateHorizontal8x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 15
void CopyBlock8x8Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);              // 16
void InterpolateDiagonal8x8Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 17
void InterpolateVertical8x8Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 18
void InterpolateHorizontal8x8Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 19
void InterpolateDiagonal4x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 21
void InterpolateVertical4x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 22
void InterpolateHorizontal4x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 23
void AddResidual8x8Mmx(uint8_t* pixels, const int16_t* coefficients, int pitch);                 // 30
void StoreMacroblockWindowsMmx(const uint8_t* windows, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int pitch);
void LoadMacroblockWindowsMmx(uint8_t* windows, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                              int pitch);
void WidenBlock8x8Mmx(const uint8_t* src, int16_t* coefficients, int pitch);                      // 33
void SubtractBlock8x8Mmx(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch);      // 34
void CopyCoefficientBlockMmx(int16_t* dst, const int16_t* src);                                   // 35
void ClearCoefficientBlockMmx(int16_t* block);                                                    // 38
void StoreBlockHalvesMmx(uint8_t* dstA, uint8_t* dstB, const uint8_t* block64, int pitch);        // 39
void AddResidualFieldsMmx(uint8_t* evenRows, uint8_t* oddRows, const int16_t* coefficients, int pitch);  // 40
void SplitFieldBlocksMmx(int16_t* blockA, int16_t* blockB);                                       // 41
int RemoveBlockMeanMmx(int16_t* out, const int16_t* in, int fixedLevel);                          // 42
// OverlapTable and AuxKernelTable entry 5 (PlaneRoutineTable slot 3).
void BlendOverlap8x8Mmx(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                        const uint8_t* right);
void BlendOverlap4x4Mmx(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                        const uint8_t* right);
void FieldSumDifferenceInverseMmx(const uint8_t* src, uint8_t* dst, int width, int dstPitch, int rows);
// MMX, never installed.
void LoadBorderedBlockMmxCopy(uint8_t* window, const uint8_t* src, int pitch);   // as 3
void StoreWindowCentreMmxCopy(const uint8_t* window, uint8_t* dst, int pitch);   // as 4
void LoadBlock8x8Mmx(const uint8_t* src, uint8_t* block64, int pitch);           // as 9
void InterpolateHalfPelGridMmx(const uint8_t* src, uint8_t* grid, int pitch);    // as 11
void BuildStripMmx(const uint8_t* src, uint8_t* strip, int pitch, int rows);     // as 25
void GatherStripBlockMmx(const uint8_t* strip, uint8_t* block64, int column, int rowBlock);  // as 26
void ExtendStripRightMmx(const uint8_t* src, uint8_t* strip, int pitch, int rows);           // as 28
int Sad8x8Mmx(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);  // as 43
int SadDiagonalHalfPelMmx(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int SadVerticalHalfPelMmx(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int SadHorizontalHalfPelMmx(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);

// 32-bit moves (no instruction-set level), never installed.
void LoadBorderedBlockDwords(uint8_t* window, const uint8_t* src, int pitch);                     // as 3
void CopyBlock8x4Dwords(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);           // as 12
void CopyBlock8x8Dwords(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);           // as 16

// MMXEXT, installed.
void StoreWindowCentreMmxExt(const uint8_t* window, uint8_t* dst, int pitch);  // 5
void StoreBlock8x8MmxExt(uint8_t* dst, const uint8_t* block64, int pitch);     // 10
void InterpolateDiagonal8x4MmxExt(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 13
void InterpolateVertical8x4MmxExt(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 14
void InterpolateHorizontal8x4MmxExt(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 15
void CopyBlock8x8MmxExt(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);              // 16
void InterpolateDiagonal8x8MmxExt(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 17
void InterpolateVertical8x8MmxExt(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);    // 18
void InterpolateHorizontal8x8MmxExt(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 19
void AverageBlocks8x8MmxExt(uint8_t* dst, const uint8_t* a64, const uint8_t* b64, int pitch);       // 29
void AddResidual8x8MmxExt(uint8_t* pixels, const int16_t* coefficients, int pitch);                 // 30
void LoadMacroblockWindowsMmxExt(uint8_t* windows, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                                 int pitch);  // 32
// MMXEXT, never installed.
void WidenBlock8x8MmxExt(const uint8_t* src, int16_t* coefficients, int pitch);                  // as 33
void SubtractBlock8x8MmxExt(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch);  // as 34
int Sad8x8MmxExt(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);  // as 43
int SadDiagonalHalfPelMmxExt(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int SadVerticalHalfPelMmxExt(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int SadHorizontalHalfPelMmxExt(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);

// SSE, installed (only when the processor has SSE).
void CopyBlock16x16ToPackedSse(const uint8_t* src, uint8_t* dst256, int pitch);  // 53; 16-byte aligned
void CopyBlock16x8ToPackedSse(const uint8_t* src, uint8_t* dst128, int pitch);   // 62; 16-byte aligned
// SSE, never installed.
void StoreMacroblockWindowsPairedSse(const uint8_t* windows, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
                                     int pitch);                              // as 31
void CopyCoefficientBlockSse(int16_t* dst, const int16_t* src);               // as 35
void ClearCoefficientBlockSse(int16_t* block);                                // as 38; aligned block
void ClearCoefficientBlockSseCopy(int16_t* block);                            // as 38; aligned block

// SSE2, installed (not with 3DNow!).
void AddResidual8x8Sse2(uint8_t* pixels, const int16_t* coefficients, int pitch);  // 30; aligned coefficients
// SSE2, installed at the SSSE3 level (the 4x4 ones and the 8x8 diagonal and
// vertical ones only checked beside the SSSE3 forms that replace them there).
void InterpolateDiagonal8x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical8x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal8x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateDiagonal8x8Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical8x8Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal8x8Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateDiagonal4x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical4x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal4x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void AverageBlocks8x8Sse2(uint8_t* dst, const uint8_t* a64, const uint8_t* b64, int pitch);
// SSSE3, installed at the SSSE3 level: the chroma interpolators, two rows a
// register.
void InterpolateDiagonal4x4Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 21
void InterpolateVertical4x4Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 22
void InterpolateHorizontal4x4Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 23
// The 4:2:2 chroma pair kernels (ExtraKernelTable 8..11).
void ChromaPairDiagonalSsse3(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                             int dstPitch);
void ChromaPairVerticalSsse3(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                             int dstPitch);
void ChromaPairHorizontalSsse3(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                               int dstPitch);
void ChromaPairWholeSsse3(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                          int dstPitch);
// SSSE3, installed at the SSSE3 level: the luma 8x8 interpolators that read
// a row above, two rows a register.
void InterpolateDiagonal8x8Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 17
void InterpolateVertical8x8Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 18
void CopyBlock8x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 12
void CopyBlock8x8Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 16
void AverageIntoBlock4x4Sse2(uint8_t* dst, const uint8_t* s16, int pitch);            // ExtraKernelTable 5
void SpreadFillSquareSse2(uint8_t* dst, const int16_t* out, int w, int h, int pitch);  // ExtraKernelTable 12
void WidenBlock8x8Sse2(const uint8_t* src, int16_t* coefficients, int pitch);
void SubtractBlock8x8Sse2(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch);
void SplitFieldBlocksSse2(int16_t* blockA, int16_t* blockB);  // aligned blocks
// SSE2 twins of the MMX overlap blends (the same results), installed at the
// SSE2 level.
void BlendOverlap8x8Sse2(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                         const uint8_t* right);
void BlendOverlap4x4Sse2(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                         const uint8_t* right);

// ---------------------------------------------------------------------------
// Deringing, deblocking and edge smoothing (DeblockTable, KernelTable 66..68).

// MMX.
void DeblockEdgeMmx(uint8_t* p, int s, int strongOff, int qRow, int pRow, int force, int horizontal, int pitch,
                    int outerToo);
void DeblockVerticalEdgeMmx(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int outerToo);    // 1
void DeblockHorizontalEdgeMmx(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int outerToo);  // 2
void StoreScratchColumnsMmx(const uint8_t* scratch, uint8_t* dst, int pitch);
void TransposeBlock8x8Mmx(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch);
// MMXEXT.
void DeringBlockMmxExt(const uint8_t* window, int threshold, uint8_t* dst, int pitch);      // 0
void DeringBlockMmxExtCopy(const uint8_t* window, int threshold, uint8_t* dst, int pitch);  // never installed
void DeblockVerticalEdgeMmxExt(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int outerToo);
void DeblockHorizontalEdgeMmxExt(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int outerToo);
void SmoothLumaVerticalEdgeMmxExt(uint8_t* p, int pitch);        // 66
void SmoothChromaHorizontalEdgeMmxExt(uint8_t* p, int pitch);    // 68
void DeblockScratchNormalMmxExt(uint8_t* scratch, int s, int strongOff, int qRow, int pRow, int outerToo);
void DeblockScratchStrongMmxExt(uint8_t* scratch, int s, int qRow, int pRow);
void SmoothChromaVerticalEdgeMmxExt(uint8_t* p, int pitch);
void SmoothChromaVerticalEdgeToScratchMmxExt(const uint8_t* src, int pitch, uint8_t* scratch);
// SSE2.
void DeringBlockSse2(const uint8_t* window, int threshold, uint8_t* dst, int pitch);  // 0; aligned window
// AVX2, installed at the AVX2 level: a window loader and a deringing filter
// that read the window back as the loader stores it.
void LoadBorderedBlockAvx2(uint8_t* window, const uint8_t* src, int pitch);                     // 3
void DeringBlockAvx2(const uint8_t* window, int threshold, uint8_t* dst, int pitch);  // DeblockTable 0
void DeblockVerticalEdgeSse2(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int outerToo);
void DeblockHorizontalEdgeSse2(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int outerToo);
void DeblockScratchNormalSse2(uint8_t* scratch, int s, int strongOff, int qRow, int pRow, int outerToo);
void DeblockScratchStrongSse2(uint8_t* scratch, int s, int qRow, int pRow);
void SmoothChromaHorizontalEdgeSse2(uint8_t* p, int pitch);
void SmoothWideHorizontalEdgeSse2(uint8_t* p, int pitch);     // 8 columns
void SmoothWideHorizontalEdgeAvgSse2(uint8_t* p, int pitch);  // 16 columns, byte averages
void SmoothChromaVerticalEdgeSse2(uint8_t* p, int pitch);
void SmoothTallVerticalEdgeSse2(uint8_t* p, int pitch);       // 8 rows
void SmoothLumaVerticalEdgeSse2(uint8_t* p, int pitch);

// ---------------------------------------------------------------------------
// 8x8 transforms (InverseTransformTable).

// MMX.
void WeightedInverseDctMmx(const int16_t* coef, int16_t* out);     // 0
void WeightedInverseDctLowMmx(const int16_t* coef, int16_t* out);  // 1
void InverseDctMmx(const int16_t* coef, int16_t* out);             // 2
void ForwardDctMmx(const int16_t* in, int16_t* out);               // 3
void StoreClampedBlockMmx(const int16_t* block, uint8_t* dst, int pitch);  // 4
// In-place cores: they leave the MMX state to the caller (_mm_empty after).
void InverseDct8x8Mmx(int16_t* block);
void InverseDct8x8FourRowsMmx(int16_t* block);
void ForwardDct8x8Mmx(int16_t* block);
void WeightCoefficientsMmx(const int16_t* coef, int16_t* out);
void WeightLowFrequencyMmx(const int16_t* coef, int16_t* out);
// MMXEXT.
void WeightedInverseDctMmxExt(const int16_t* coef, int16_t* out);
void WeightedInverseDctLowMmxExt(const int16_t* coef, int16_t* out);
void InverseDctMmxExt(const int16_t* coef, int16_t* out);
void ForwardDctMmxExt(const int16_t* in, int16_t* out);
void InverseDct8x8MmxExt(int16_t* block);
void InverseDct8x8FourRowsMmxExt(int16_t* block);
void ForwardDct8x8MmxExt(int16_t* block);
// One forward row step in place; constants: the row's 32 16-bit constants in
// the MMX order (ForwardDctRowConstantsMmx(row)).
void ForwardDctRowMmxExt(int16_t* row, const int16_t* constants);
const int16_t* ForwardDctRowConstantsMmx(int row);
// SSE2 (blocks 16-byte aligned as part of the contract).
void WeightedInverseDctSse2(const int16_t* coef, int16_t* out);
void WeightedInverseDctLowSse2(const int16_t* coef, int16_t* out);
void InverseDctSse2(const int16_t* coef, int16_t* out);
void StoreClampedBlockSse2(const int16_t* block, uint8_t* dst, int pitch);
void WeightCoefficientsSse2(const int16_t* coef, int16_t* out);
void WeightLowFrequencySse2(const int16_t* coef, int16_t* out);
void InverseDct8x8Sse2(int16_t* block);
void InverseDct8x8Sse2Copy(int16_t* block);
void InverseDct8x8FourRowsSse2(int16_t* block);
void InverseDct8x8FourRowsSse2Copy(int16_t* block);
void ForwardDctSse2(const int16_t* in, int16_t* out);
void ForwardDctRowSse2(int16_t* row, const int16_t* constants);
const int16_t* ForwardDctRowConstantsSse2(int row);

// ---------------------------------------------------------------------------
// Motion-search metrics (KernelTable 49..62), never installed.

#define QV_MOTION_SEARCH_SET(Suffix)                                                                         \
  int Sad16x16##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);     \
  int SadHorizontalHalfPel16x16##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch,       \
                                        int secondPitch);                                                   \
  int SadVerticalHalfPel16x16##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch,         \
                                      int secondPitch);                                                     \
  int SadDiagonalHalfPel16x16##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch,         \
                                      int secondPitch);                                                     \
  int Sad16x8##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);      \
  int SadHorizontalHalfPel16x8##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch,        \
                                       int secondPitch);                                                    \
  int SadVerticalHalfPel16x8##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch,          \
                                     int secondPitch);                                                      \
  int SadDiagonalHalfPel16x8##Suffix(const uint8_t* source, const uint8_t* second, int sourcePitch,          \
                                     int secondPitch);                                                      \
  void InterpolateHorizontalHalfPel16x16##Suffix(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch); \
  void InterpolateVerticalHalfPel16x16##Suffix(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);   \
  void InterpolateDiagonalHalfPel16x16##Suffix(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
QV_MOTION_SEARCH_SET(Mmx)
QV_MOTION_SEARCH_SET(MmxExt)
QV_MOTION_SEARCH_SET(Sse2)
#undef QV_MOTION_SEARCH_SET
void CopyBlock16x16ToPackedSse2(const uint8_t* src, uint8_t* dst256, int pitch);
void CopyBlock16x16ToPackedAlignedSse2(const uint8_t* src, uint8_t* dst256, int pitch);
void CopyBlock16x8ToPackedSse2(const uint8_t* src, uint8_t* dst128, int pitch);
void CopyBlock16x8ToPackedAlignedSse2(const uint8_t* src, uint8_t* dst128, int pitch);
void CopyBlock16x16Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // aligned destination
void CopyBlock16x16UnalignedSse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
int SadBidirectional16x16Sse2(const uint8_t* reference, const uint8_t* a, const uint8_t* b);
int PreferFieldMode16x16Sse2(const uint8_t* block);

// ---------------------------------------------------------------------------
// Block metrics and utility routines without a slot, never installed.

int SumAbsDiff4x4Mmx(const uint8_t* a16, const uint8_t* b16);
int SumAbsDiff4x4MmxExt(const uint8_t* a16, const uint8_t* b16);
int SumAbsDiff8x8Mmx(const uint8_t* a64, const uint8_t* b64);
int SumAbsDiffStripMmx(const uint8_t* a64, const uint8_t* strip);
int SumAbsDiffGridMmx(const uint8_t* grid, const uint8_t* a64, int column, int row);
int SumAbsDiffCoefficientsMmx(const int16_t* a, const int16_t* b);
int CoefficientActivityMmx(const int16_t* a, const int16_t* b, const int16_t* c, int* maxOut);
void RemoveMeanDifferenceMmx(uint8_t* a256, const uint8_t* b256);
void RemoveMeanDifferenceSse2(uint8_t* a256, const uint8_t* b256);  // aligned blocks
int SumAbsDiffFromLevelSse2(const uint8_t* src, int pitch, int width, int rows, int level);
void RowAverageFloorMmxExt(const uint8_t* src, uint8_t* dst, int count);
void ColumnAverageFloorMmxExt(const uint8_t* src, uint8_t* dst, int pitch);
void RowTripleAverageFloorMmxExt(const uint8_t* src, uint8_t* dst, int pitch);
void BiasCoefficientsMmxExt(int16_t* out, const int16_t* coefficients);
void DifferenceAdjacentRowsMmx(int16_t* out, const int16_t* x, const int16_t* y);
void DifferenceAdjacentRowsSse2(int16_t* out, const int16_t* x, const int16_t* y);
void DifferenceFieldRowsMmx(int16_t* out, const int16_t* x, const int16_t* y);
void DifferenceFieldRowsSse2(int16_t* out, const int16_t* x, const int16_t* y);
void FillBytesAlignedSse(void* dst, int value, uint32_t count);
void CopyRows16x8Sse2(uint8_t* dst128, const uint8_t* src128);
void CopyRows16x8Sse(uint8_t* dst128, const uint8_t* src128);
int CopyRows16x16Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
// ---------------------------------------------------------------------------
// AVX2 level (with BMI2): the arithmetic decoders' block decodings, the plain
// decodings compiled with shifts that leave the flags alone. ExtraKernelTable
// slots 0 to 2.
int DecodeAcCoefficientsAvx2(int contextBase, int count, BinDecoder* decoder, int16_t* coefficients,
                             const int16_t* mask);
int DecodeDcValueAvx2(int prediction, BinDecoder* decoder, int context);
void DecodeVectorFieldAvx2(CodecContext* context, BinDecoder* decoders, int noBins);

// ---------------------------------------------------------------------------
// SSSE3 level: SSE2 forms of kernels that have only plain forms below it.
// The block-fill post filter's line kernels, eight lines at once
// (ExtraKernelTable slots 3 and 4).
void SmoothFlatRowsSse2(uint8_t* p, int pitch, int cap, int flag, int kind);
void SmoothFlatColumnsSse2(uint8_t* p, int pitch, int cap, int flag, int kind);
// Its edge blends (slots 6 and 7): byte averages of whole lines, columns
// through an 8x8 transpose.
void BlendFlatRowsSse2(uint8_t* p, int pitch, int above, int here, int always);
void BlendFlatColumnsSse2(uint8_t* p, int pitch, int left, int here, int always);

// Register-level helpers: they leave the MMX state to their caller.
__m64 AbsWordsMmx(__m64 value);
uint32_t SumWordsMmx(__m64 value);
__m64 AverageBytesMmx(__m64 a, __m64 b);
void AbsDiffBytesMmx(__m64* a, __m64* b);  // a: lanes 0..3, b: lanes 4..7 of |a - b|

#endif  // QV_X86_KERNELS
