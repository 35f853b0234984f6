#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "foundation/log.h"

// Intra pictures are not decoded yet: they are reported and dropped.
int DecodeIntraPicture(CodecContext* context, const uint8_t* data, const uint8_t* end, uint8_t* y, uint8_t* u,
                       uint8_t* v, uint8_t* blockModes, int width, int height) {
  (void)data, (void)end, (void)y, (void)u, (void)v, (void)blockModes;
  LogConsoleThrottled("Intra picture %dx%d not decoded\n", width, height);
  context->damaged = 1;
  return -1;
}
