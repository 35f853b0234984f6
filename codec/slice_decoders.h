// Slice decoder instances: one arena, pool and context per slice.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodecContext;

// Slice layout. The decoder core owns these values (its globals ResW, ResH,
// Enable2Slice, SliceW0..7, SliceH0..7, ColorSpace, FrameRate); it hands a
// copy to StartCodec and takes the settled slice heights back.
struct SliceLayout {
  int resW = 0;
  int resH = 0;
  int enable2Slice = 0;  // 0 one picture, else 2, 4 or 8 slices
  int sliceW[8] = {};
  int sliceH[8] = {};
  int colorSpace = 0;  // 0 4:2:0, 1 4:2:2
  double frameRate = 25.0;
};

struct SliceDecoder {
  void* arena;        // null when absent
  size_t arenaSize;
  CodecContext* context;  // inside the arena; null when absent
};
constexpr int kSliceDecoderCount = 8;
extern SliceDecoder SliceDecoders[kSliceDecoderCount];

// Sets up the decoders the layout needs and links them; writes the settled
// heights of slices 0..7 back into layout.sliceH. Returns 0.
int StartCodec(SliceLayout& layout);
// instance: slice number 0..7, or -1 for the single-picture decoder.
// Returns 1 on success, 0 when the arena cannot be mapped or set up.
int CodecInitDecompressor(int instance, int width, int height, const SliceLayout& layout, SliceDecoder* entry);
int CloseVideoCodec();
// Output conversion off before each picture: -1, or -2 with slices.
void ResetDecoderOutput(CodecContext* context, int enable2Slice);
int FreeSliceDecoder(SliceDecoder* entry);
// True when 8 slices form two views of four (stereo layout).
bool IsStereoSliceLayout(const SliceLayout& layout);

