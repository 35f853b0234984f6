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
}

size_t PictureBufferBytes() { return size_t(ResW) * size_t(ResH) * 2; }

void CheckAllocBanners() {
  const size_t bytes = PictureBufferBytes();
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
}

void LoadStandbyPicture() {
  if (!BannerPicture) return;
  const size_t luma = size_t(ResW) * size_t(ResH);
  std::memset(BannerPicture, 0, luma);
  std::memset(BannerPicture + luma, 128, PictureBufferBytes() - luma);
}
