#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/block_fill.h"
#include "codec/texture_decoding.h"

// An intra picture is its texture (block-fill planes or macroblock
// texture), decoded into the target planes.
int DecodeIntraPicture(CodecContext* context, const uint8_t* data, const uint8_t* end, uint8_t* y, uint8_t* u,
                       uint8_t* v, uint8_t* blockModes, int width, int height) {
  (void)blockModes, (void)width, (void)height;
  return DecodeTexture(context, y, u, v, data, end);
}
