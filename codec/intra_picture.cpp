#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/texture_decoding.h"

// The residual entry point of both picture kinds (block-fill mode or the
// macroblock texture) lives with the block-fill mode; until that is linked
// in, intra pictures use the macroblock texture directly.
int DecodeTexture(CodecContext* context, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV, const uint8_t* data,
                  const uint8_t* end) __attribute__((weak));

// An intra picture is its texture, decoded into the target planes.
int DecodeIntraPicture(CodecContext* context, const uint8_t* data, const uint8_t* end, uint8_t* y, uint8_t* u,
                       uint8_t* v, uint8_t* blockModes, int width, int height) {
  (void)width, (void)height;
  if (DecodeTexture != nullptr) return DecodeTexture(context, y, u, v, data, end);
  if (context->blockFillMode) return -1;
  const int count = context->width * context->height * 3 / 128;
  const int used = DecodeTextureBlocks(context, context->blockRecords, count, context->width, context->height, data,
                                       end, y, u, v);
  for (int k = 0; k < count; ++k) blockModes[k] = context->blockRecords[k].quantIndex;
  return used;
}
