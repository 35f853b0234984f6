// Scale-and-convert frame converters: packed UYVY into planar 4:2:0 or
// 4:2:2 of another width in one pass, with fixed-ratio line scalers for the
// common width ratios and the cubic line resampler for the rest. They are
// the fast forms of ConversionTable slots 18 and 21; nothing in the program
// calls them.
#pragma once

#include <cstdint>

// ---- Line scalers -------------------------------------------------------------

// Output i at source position (i + 1/2) x ratio - 1/2, evaluated with the
// fixed weights of the ratio's fractions; neighbours beyond the line repeat
// its edge samples. Arguments as ResampleLineCubic (out, src, n, m).
void SSE2_ScaleLine2To1(uint8_t* out, const uint8_t* src, int n, int m);
void SSE2_ScaleLine3To2(uint8_t* out, const uint8_t* src, int n, int m);
void SSE2_ScaleLine4To3(uint8_t* out, const uint8_t* src, int n, int m);
void SSE2_ScaleLine8To5(uint8_t* out, const uint8_t* src, int n, int m);
void ScaleLine2To1Plain(uint8_t* out, const uint8_t* src, int n, int m);
void ScaleLine3To2Plain(uint8_t* out, const uint8_t* src, int n, int m);
void ScaleLine4To3Plain(uint8_t* out, const uint8_t* src, int n, int m);
void ScaleLine8To5Plain(uint8_t* out, const uint8_t* src, int n, int m);
// The cubic line resampler with a table cache of its own (same results as
// ResampleLineCubic, its plain twin).
void SSE2_ResampleLineCubic(uint8_t* out, const uint8_t* src, int n, int m);

enum class LineScalerKind { Cubic, Ratio2To1, Ratio8To5, Ratio3To2, Ratio4To3 };
// Source width 720 always takes the cubic resampler; then 2:1, 8:5, 3:2 and
// 4:3 in that order; any other pair the cubic resampler.
LineScalerKind ChooseLineScaler(int sourceWidth, int outputWidth);
// One line with the chosen scaler (SSE2 form or plain twin by SetScalerSimd).
void ScaleLineWith(LineScalerKind kind, uint8_t* out, const uint8_t* src, int n, int m);

// ---- Row and frame converters -----------------------------------------------------

// Two UYVY rows (the second one pitch on) to two luma rows (Y, Y + ow) and
// one U and one V row (chroma the rounded mean of both rows), scaled sw -> ow.
void SSE2_UYVYRowPairScaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int ow, int pitch);
// One UYVY row to one luma, U and V line, scaled.
void SSE2_UYVYRowScaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int ow);
// Slot 18 / 21 arguments (src, Y, U, V, sw, sh, ow, oh, pitch). The 4:2:2
// form converts for any height ratio.
void SSE2_UYVYToYUV420Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                             int oh, int pitch);
void SSE2_UYVYToYUV422Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                             int oh, int pitch);
// Paths for the ratio keys ow * 256 / sw of 125, 128, 160, 170, 187, 192
// (4:2:0) and 125, 128, 170, 187, 192 (4:2:2); other keys go to the plain
// slot kernel. The 187 path (720 to 528) uses the 15:11 line decimators.
void SSE2_UYVYToYUV420ScaledFixed(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh,
                                  int ow, int oh, int pitch);
void SSE2_UYVYToYUV422ScaledFixed(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh,
                                  int ow, int oh, int pitch);
// True when the fixed form has a path of its own for these widths.
bool ScaledFixedHasPath(int sw, int ow, bool is422);
