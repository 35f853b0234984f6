// Resize of a decoded picture into the output's frame slot: height snapping,
// small pictures through a bilinear 2x picture, line doubling, field-wise
// enlargement and reduction, pillar-boxing of standard-definition pictures
// in 720- and 1080-line outputs, and the horizontal step with fixed-ratio row
// kernels or the transposing spline.
//
// Planes have their width as pitch (chroma half the luma width); is422 tells
// full-height chroma from half-height. Work areas, the pillar width and the
// spline caches are the calling thread's own (see picture/cubic.h).
#pragma once

#include <atomic>
#include <cstdint>

// The wide-screen flag the resize reads (1: no pillars): the decoder core
// hands its "Wide" value up with BindWideFlag; unbound, 0.
void BindWideFlag(const std::atomic<int32_t>* flag);

// The size of the picture as the stream shows it, when a resize of the
// calling thread gets it after an up-conversion (a 640x360 picture as
// 640x720): a picture at least 16:9 wide by its own shape is wide-screen
// and gets no pillars, as with the wide-screen flag. 0 x 0 (the start): the
// source the resize gets is the picture itself.
void SetResizeShownShape(int width, int height);

// Writes the source picture resized into the destination planes; returns 1.
// The source planes are only read: where the progressive field scaler runs,
// it rewrites a private copy of them.
int ResizeOutputPicture(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* sY,
                        const uint8_t* sU, const uint8_t* sV, int w, int h, int is422);

// The pillar width the last resize of the calling thread used (0, 160, 240).
int OutputResizePillar();

// Bilinear 2x upscale of the source plane, then spline rescale to dw x dh at
// the destination pitch.
void ScaleSdPlane(uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh, int pitch);
// (2w) x (2h) plane at pitch 2w from a w x h plane.
void Upscale2xBilinear(uint8_t* dst, const uint8_t* src, int w, int h);
// Horizontal spline rescale of every row: output column i at source column
// (start + i m) / n; the source pitch is m.
void ScaleColumnsCubic(uint8_t* dst, const uint8_t* src, int n, int m, int start, int rows, int pitch);
// dst[c * dstPitch + r] = src[r * srcPitch + c].
void TransposeBytes(uint8_t* dst, const uint8_t* src, int columns, int rows, int dstPitch, int srcPitch);
void TransposeBytesPlain(uint8_t* dst, const uint8_t* src, int columns, int rows, int dstPitch,
                         int srcPitch);
// The horizontal step: fixed-ratio row kernels when there is no pillar and a
// ratio fits, else ScaleColumnsCubic into the picture area.
void ResizeRowsHorizontal(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* sY,
                          const uint8_t* sU, const uint8_t* sV, int w, int rows, int is422);

// Fixed-ratio horizontal spline of one row (n outputs from m samples).
void ScaleRow2x(uint8_t* dst, const uint8_t* src, int n, int m);
void ScaleRow3Over2(uint8_t* dst, const uint8_t* src, int n, int m);
void ScaleRow4Over3(uint8_t* dst, const uint8_t* src, int n, int m);
void ScaleRow8Over5(uint8_t* dst, const uint8_t* src, int n, int m);

// The secondary-output hooks: do nothing, return 0. The decoder thread
// calls Start and Stop while its secondary-output switch is on (nothing
// turns it on); nothing calls Send and Reset.
int SecondaryOutputStart(void* arg);
int SecondaryOutputStop();
int SecondaryOutputSend(void* arg);
int SecondaryOutputReset();
