// The codec's own output conversion and the conversion of decoded slices
// into the output device's buffer.
#pragma once

#include <cstdint>

// What the output conversion reads of a decoder context: the current plane
// set (the picture shown last), the target set (the picture just decoded),
// the picture size, the chroma format (0 4:2:0, 1 4:2:2, 3 4:4:4) and the
// picture type (4 = repeat picture, which decodes nothing). The codec fills
// one of these from its context.
struct OutputPictureSource {
  const uint8_t* currentY = nullptr;
  const uint8_t* currentU = nullptr;
  const uint8_t* currentV = nullptr;
  const uint8_t* targetY = nullptr;
  const uint8_t* targetU = nullptr;
  const uint8_t* targetV = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t chromaFormat = 0;
  int32_t pictureType = 0;
};

// The output request, in field order.
struct OutputRequest {
  const OutputPictureSource* context = nullptr;
  uint8_t* destination = nullptr;   // packed destination, or Y of a three-plane one
  uint8_t* destinationU = nullptr;  // format 0 only
  uint8_t* destinationV = nullptr;  // format 0 only
  int32_t pitch = 0;
  int32_t rows = 0;
  int32_t format = -1;  // negative: off
};

// Output formats of the codec's output conversion.
enum OutputFormat : int32_t {
  kOutputI420Surface = 0,
  kOutputNone = 1,
  kOutputYUY2 = 2,
  kOutputDib24 = 3,
  kOutputXRGB = 4,
  kOutputYUY2Interp = 5,
  kOutputUYVY = 6,
};

// The ConversionTable slot that a format and chroma format select, or -1
// when nothing is converted.
int OutputConversionSlot(int32_t format, int32_t chromaFormat);

// Converts the picture of the request's context into its destination by the
// request's format. Returns 1 in every case.
int ConvertOutput(const OutputRequest* request);

// Chroma plane size of the context's picture: w*h/4 (4:2:0 and any format not
// listed), w*h/2 (4:2:2), w*h (4:4:4).
int32_t ChromaPlaneSizeAlt(const OutputPictureSource* context);

// How the decoded slices reach the output device's buffer.
enum class SliceOutputMode {
  kDirectUYVY,  // UYVY output buffer
  kPacked8,     // 8-bit YUY2 output buffer
  kV210,        // 10-bit v210 output buffer
};

// The ConversionTable slot that writes a decoded slice for a mode and colour
// space (0 4:2:0, 1 4:2:2); `output1080` when the output has 1,080 rows.
int SliceOutputSlot(SliceOutputMode mode, int colorSpace, bool output1080);

// Converts one decoded slice into the output buffer at `dst` (already moved
// to the slice's first row): `rows` rows of `sliceWidth` pixels, the planes
// having the slice width as their pitch. Returns the slot used, or -1.
int ConvertSliceOutput(SliceOutputMode mode, int colorSpace, bool output1080, const uint8_t* y,
                       const uint8_t* u, const uint8_t* v, uint8_t* dst, int sliceWidth, int rows,
                       int pitch);
