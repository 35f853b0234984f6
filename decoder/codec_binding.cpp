// Binds the decoder's codec entry table to the codec's slice decoders.
#include "decoder/codec_binding.h"

#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/picture_format.h"
#include "codec/slice_decoders.h"
#include "decoder/codec_port.h"
#include "decoder/resolution.h"

namespace {

// Gives null both for an index outside the table and for a slot without an arena, so callers need
// a single test. It reads the table slot alone and no field of the context, which CodecPresent
// depends on.
CodecContext* Context(int k) {
  if (k < 0 || k >= kSliceDecoderCount) return nullptr;
  return SliceDecoders[k].arena ? SliceDecoders[k].context : nullptr;
}

bool CodecInfo(int k, SliceDecoderInfo* out) {
  CodecContext* c = Context(k);
  if (!c) return false;
  out->width = c->width;
  out->height = c->height;
  out->pictureType = c->pictureType;
  out->current[0] = c->currentY;
  out->current[1] = c->currentU;
  out->current[2] = c->currentV;
  out->target[0] = c->targetY;
  out->target[1] = c->targetU;
  out->target[2] = c->targetV;
  out->hasAbove = c->sliceAbove != nullptr;
  return true;
}

bool CodecPresent(int k) { return Context(k) != nullptr; }

void CodecResetOutput(int k) { ResetDecoderOutput(Context(k), Rx().Enable2Slice); }

int CodecDecode(int k, const uint8_t* coded, size_t available, int width, int height) {
  CodecContext* c = Context(k);
  if (!c) return 0;
  return DecodePictureBounded(c, coded, available, nullptr, nullptr, nullptr, width, height);
}

void CodecSwap(int k) {
  if (CodecContext* c = Context(k)) SwapReferencePictures(c);
}

// Collects the picture size, slices, colour space and frame rate into a layout of its own for
// StartCodec. The slice heights are copied back whatever the result is, so Rx() holds the heights
// as the layout has them after the start; the widths are not copied back.
int CodecStart() {
  SliceLayout layout;
  layout.resW = Rx().ResW;
  layout.resH = Rx().ResH;
  layout.enable2Slice = Rx().Enable2Slice;
  for (int k = 0; k < 8; ++k) {
    layout.sliceW[k] = Rx().SliceW[k];
    layout.sliceH[k] = Rx().SliceH[k];
  }
  layout.colorSpace = Rx().ColorSpace;
  layout.frameRate = FrameRate;
  const int r = StartCodec(layout);
  for (int k = 0; k < 8; ++k) Rx().SliceH[k] = layout.sliceH[k];
  return r;
}

int CodecClose() { return CloseVideoCodec(); }

}  // namespace

// The entries of the table start as null, so this has to run before the decoder calls through any
// of them.
void BindCodec() {
  CodecPort& c = CodecPortInUse;
  c.info = &CodecInfo;
  c.present = &CodecPresent;
  c.resetOutput = &CodecResetOutput;
  c.decodePicture = &CodecDecode;
  c.swapReference = &CodecSwap;
  c.parsePictureHeader = &ParsePictureHeader;
  c.startCodec = &CodecStart;
  c.closeVideoCodec = &CodecClose;
}
