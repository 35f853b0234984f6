// Fuzz target of sliced frames: the slice decoders of a frame layout decode
// one coded slice each, as the slice threads do, and compose it into the
// output picture; then the slice decoders' pictures rotate as after every
// sliced frame. The first input byte picks the layout (compose_layouts.h),
// the rest is up to four frames of slices, each slice led by its 16-bit
// little-endian length. The output picture has exactly the layout's size,
// so a tile composed past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/codec_pool.h"
#include "decoder/codec_binding.h"
#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/slice_threads.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "fuzz/codec/compose_layouts.h"

namespace {

int g_layout = -1;
std::vector<uint8_t> g_picture;

int DeviceHeight() { return Rx().ResH.load(); }

void UseLayout(int index) {
  if (index == g_layout) return;
  if (g_layout >= 0) CodecPortInUse.closeVideoCodec();
  const ComposeLayout& l = kComposeLayouts[index];
  const std::vector<int> heights = ComposeSliceHeights(l);
  Rx().ResW.store(l.width);
  Rx().ResH.store(l.height);
  Rx().ColorSpace.store(l.colorSpace);
  Rx().Enable2Slice.store(l.slices);
  for (int k = 0; k < kSliceCount; ++k) {
    Rx().SliceW[k] = l.width;
    Rx().SliceH[k] = k < int(heights.size()) ? heights[size_t(k)] : heights.back();
  }
  CodecPortInUse.startCodec();
  const size_t luma = size_t(l.width) * size_t(l.height);
  g_picture.assign(luma + (l.colorSpace == 1 ? luma : luma / 2), 0);
  g_layout = index;
}

// The rotation the decoder thread makes after the slices of a frame.
void RotateSlicePictures(int slices) {
  CodecPortInUse.swapReference(0);
  CodecPortInUse.swapReference(1);
  if (slices > 3) {
    CodecPortInUse.swapReference(2);
    CodecPortInUse.swapReference(3);
  }
  if (slices == 8)
    for (int k = 4; k < 8; ++k) CodecPortInUse.swapReference(k);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest([](const char*) {});
  SetCodecPoolMessageSink([](const char*, const char*) {});
  BindCodec();
  DecoderHooksInUse.videoDeviceHeight = &DeviceHeight;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  UseLayout(data[0] % kComposeLayoutCount);
  const int slices = kComposeLayouts[g_layout].slices;
  const size_t luma = size_t(Rx().ResW.load()) * size_t(Rx().ResH.load());
  uint8_t* y = g_picture.data();
  uint8_t* u = y + luma;
  uint8_t* v = u + (Rx().ColorSpace.load() == 1 ? luma / 2 : luma / 4);
  size_t at = 1;
  for (int frame = 0; frame < 4 && at < size; ++frame) {
    for (int k = 0; k < slices; ++k) {
      size_t n = 0;
      if (at + 2 <= size) {
        n = size_t(data[at] | data[at + 1] << 8);
        at += 2;
      }
      if (n > size - at) n = size - at;
      // The slice area as the frame holds it: a 32-bit length, then the
      // coded slice, in a buffer of exactly that size.
      std::vector<uint8_t> area(4 + n);
      area[0] = uint8_t(n), area[1] = uint8_t(n >> 8), area[2] = uint8_t(n >> 16), area[3] = uint8_t(n >> 24);
      if (n) std::memcpy(area.data() + 4, data + at, n);
      at += n;
      SliceDecoderInfo info;
      if (CodecPortInUse.info(k, &info) && SliceHasExpectedSize(k, info.width, info.height))
        DecodeSliceData(k, area.data(), y, u, v);
    }
    RotateSlicePictures(slices);
  }
  return 0;
}
