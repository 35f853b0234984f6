/*
 * Picks a slot of the conversion table from an output format or slice mode plus the chroma format,
 * then calls the kernel in that slot. Whole pictures go through ConvertOutput, which also decides
 * which of the context's two plane sets to show; decoded slices go through ConvertSliceOutput. The
 * slot choosers touch no pixels and answer -1 for combinations they have no conversion for, and
 * both converters test for that before they index the table.
 */
#include "picture/output_dispatch.h"

#include "picture/conversions.h"

int OutputConversionSlot(int32_t format, int32_t chromaFormat) {
  const bool is420 = chromaFormat == 0;
  const bool is422 = chromaFormat == 1;
  if (!is420 && !is422) return format == kOutputI420Surface ? kSlotCopyYUV420ToSurface : -1;
  switch (format) {
    case kOutputI420Surface:
      return kSlotCopyYUV420ToSurface;
    case kOutputYUY2:
      return is420 ? kSlotYUV420ToYUY2 : kSlotYUV422ToYUY2;
    case kOutputDib24:
      return is420 ? kSlotYUV420ToDib24 : kSlotYUV422ToDib24;
    case kOutputXRGB:
      return is420 ? kSlotYUV420ToXRGB : -1;
    case kOutputYUY2Interp:
      // Only 4:2:0 has an interpolating form; 4:2:2 uses the same slot as plain YUY2.
      return is420 ? kSlotYUV420ToYUY2Interp : kSlotYUV422ToYUY2;
    case kOutputUYVY:
      return is420 ? kSlotYUV420ToUYVY : kSlotYUV422ToUYVY;
    default:
      return -1;
  }
}

int ConvertOutput(const OutputRequest* request) {
  if (request->format < 0) return 1;
  const OutputPictureSource* c = request->context;
  const int slot = OutputConversionSlot(request->format, c->chromaFormat);
  if (slot < 0) return 1;
  // A repeat picture decodes nothing, so its target planes hold no new picture and the current set
  // is shown again.
  const bool repeat = c->pictureType == 4;
  const uint8_t* y = repeat ? c->currentY : c->targetY;
  const uint8_t* u = repeat ? c->currentU : c->targetU;
  const uint8_t* v = repeat ? c->currentV : c->targetV;
  // The surface copy takes three destination planes, so it needs its own typed call; the packed
  // kernels share one signature with a single destination.
  if (slot == kSlotCopyYUV420ToSurface) {
    ConversionAt<kSlotCopyYUV420ToSurface>()(y, u, v, request->destination, request->destinationU,
                                          request->destinationV, c->width, c->height, c->width,
                                          request->rows, request->pitch);
  } else {
    PlanarToPackedAt(slot)(y, u, v, request->destination, c->width, c->height,
                                           c->width, request->rows, request->pitch);
  }
  return 1;
}

// For 720x480 the luma is 345,600 bytes, giving 86,400 for 4:2:0 and 172,800 for 4:2:2.
int32_t ChromaPlaneSizeAlt(const OutputPictureSource* context) {
  const int32_t luma = context->width * context->height;
  switch (context->chromaFormat) {
    case 1:
      return luma / 2;
    case 3:
      return luma;
    default:
      return luma / 4;
  }
}

// A colour space other than 1 is handled as 4:2:0.
int SliceOutputSlot(SliceOutputMode mode, int colorSpace, bool output1080) {
  const bool is422 = colorSpace == 1;
  switch (mode) {
    case SliceOutputMode::kDirectUYVY:
      return is422 ? kSlotYUV422ToUYVY : kSlotYUV420ToUYVY;
    case SliceOutputMode::kPacked8:
      if (is422) return kSlotYUV422ToYUY2;
      return output1080 ? kSlotYUV420ToYUY2Interp : kSlotYUV420ToYUY2;
    case SliceOutputMode::kV210:
      // 4:2:0 slices are written too (4:2:0 to v210), not skipped.
      return is422 ? kSlotYUV422ToV210 : kSlotYUV420ToV210;
  }
  return -1;
}

int ConvertSliceOutput(SliceOutputMode mode, int colorSpace, bool output1080, const uint8_t* y,
                       const uint8_t* u, const uint8_t* v, uint8_t* dst, int sliceWidth, int rows,
                       int pitch) {
  const int slot = SliceOutputSlot(mode, colorSpace, output1080);
  if (slot < 0) return -1;
  // Width and row count are passed twice because the slice is its own source: its width doubles as
  // the luma pitch.
  PlanarToPackedAt(slot)(y, u, v, dst, sliceWidth, rows, sliceWidth, rows, pitch);
  return slot;
}
