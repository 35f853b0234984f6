#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "foundation/log.h"

// Inter pictures are not decoded yet: they are reported and dropped.
int DecodeInterPicture(CodecContext* context, const uint8_t* data, const uint8_t* end, const uint8_t* referenceY,
                       const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* y, uint8_t* u, uint8_t* v) {
  (void)data, (void)end, (void)referenceY, (void)referenceU, (void)referenceV, (void)y, (void)u, (void)v;
  LogConsoleThrottled("Inter picture %dx%d not decoded\n", context->width, context->height);
  context->damaged = 1;
  return -1;
}
