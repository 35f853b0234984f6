// Minimal form of the standby pictures and picture buffers, until the
// standby bitmaps and test patterns are built: the buffers are allocated at
// the output size and the standby picture is black.
#include "decoder/standby.h"

#include <cstring>
#include <vector>

#include "decoder/decoder_core.h"
#include "decoder/resolution.h"

uint8_t* WorkPicture = nullptr;
uint8_t* PreviousFieldPicture = nullptr;
uint8_t* BannerPicture = nullptr;

namespace {
std::vector<uint8_t> work, previous, banner;
// The size the buffers were allocated at: the metadata of the stream may
// change ResW and ResH while the decoder thread is still starting.
size_t allocatedBytes = 0;
}

size_t PictureBufferBytes() { return allocatedBytes; }

void CheckAllocBanners() {
  const size_t bytes = size_t(ResW) * size_t(ResH) * 2;
  allocatedBytes = bytes;
  work.assign(bytes, 0);
  previous.assign(bytes, 0);
  banner.assign(bytes, 0);
  WorkPicture = work.data();
  PreviousFieldPicture = previous.data();
  BannerPicture = banner.data();
}

void CheckFreeBanners() {
  work.clear();
  work.shrink_to_fit();
  previous.clear();
  previous.shrink_to_fit();
  banner.clear();
  banner.shrink_to_fit();
  WorkPicture = PreviousFieldPicture = BannerPicture = nullptr;
  allocatedBytes = 0;
}

void LoadStandbyPicture() {
  if (!BannerPicture) return;
  const size_t luma = PictureBufferBytes() / 2;
  std::memset(BannerPicture, 0, luma);
  std::memset(BannerPicture + luma, 128, PictureBufferBytes() - luma);
}
