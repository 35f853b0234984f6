// 24-bit BMP files as the loaders of pictures take them: the info header
// behind the 14-byte file header, then uncompressed B,G,R rows, the bottom
// row first, each padded to whole 4-byte words.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kBitmapFileHeaderSize = 14;
constexpr int kMaxBitmapSide = 8192;

// A bitmap's picture: width and height made even (an odd last column or
// row, the top one, is left out: chroma covers pixel pairs), rows `pitch`
// bytes apart from the bottom row up.
struct Dib24Bitmap {
  int width = 0, height = 0;
  int pitch = 0;
  const uint8_t* bottomRow = nullptr;
};

// Reads and checks a bitmap file's contents behind its 14-byte file header
// (the info header first, `size` bytes held). pixelOffset is the file
// header's pixel-data offset (0: directly behind the info header). False
// with the reason when the bitmap is not a plain bottom-up 24-bit one that
// lies wholly inside the bytes held, or is larger than maxPictureBytes as a
// 4:2:2 picture.
bool ParseDib24Bitmap(const uint8_t* info, size_t size, uint32_t pixelOffset, size_t maxPictureBytes,
                      Dib24Bitmap* out, const char** reason);
