// Picture buffers of the decoder thread, the standby picture and the test
// patterns.
//
// Five buffers, each sized for the largest output (max(ResW, 3840) x
// max(ResH, 2160) x 4 bytes, 16-byte aligned), are allocated together and
// freed together:
//   BannerPicture         the standby picture at the output size, planar YUV
//                         in the layout of VideoBufferColorSpace
//   BannerScratch         the bitmap file while it loads; the unscaled
//                         picture while it is scaled
//   WorkPicture           conversion and slice composition target
//   PreviousFieldPicture  rows of the delayed field
//   OsdPicture            copy of the outgoing picture for the on-screen text
// The standby picture is read from a 24-bit BMP file in the current folder
// ("qv-4k-bmp.bmp", "qv-hd-bmp.bmp", "qv-transport-bmp-pal.bmp",
// "qv-transport-bmp.bmp"; "qv-audio-only-bmp.bmp" for audio-only streams),
// darkened slightly and scaled to the output size; a missing or malformed
// file gives a black picture.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint8_t* WorkPicture;
extern uint8_t* PreviousFieldPicture;
extern uint8_t* BannerPicture;
extern uint8_t* BannerScratch;
extern uint8_t* OsdPicture;

// Bytes of a 4:2:2 picture (2 x ResW x ResH) at the output size the buffers
// were last set up for, 0 while they are missing. Every buffer holds at
// least this much (PictureBufferCapacity()).
size_t PictureBufferBytes();
// Bytes of each buffer as allocated (0 while missing).
size_t PictureBufferCapacity();
void CheckAllocBanners();
void CheckFreeBanners();

// Lets the black standby picture's memory go once it has gone out (the
// stream's pictures follow it); a loaded picture stays as it is.
void ReleaseStandbyPages();
// BannerPicture, filled black again if its memory was let go: what every
// reader of the standby picture for the output takes.
const uint8_t* StandbyPictureForOutput();

// Chooses and loads the standby picture (audio-only picture, or the first
// of the standby files that loads), then marks it for showing once.
void LoadStandbyPicture();
// Loads folder + name into BannerPicture at the output size. 1 when the file
// was loaded, 0 when not (the picture is black then).
int LoadStandbyImage(const char* folder, const char* name, int darken);
// Loads "patterns/" + name + ".bmp" as a held picture; returns 1.
int LoadTestPattern(const char* name);
// Scales the loaded w x h picture in BannerPicture to ResW x ResH.
void CheckScaleBanner(int w, int h);
// Lowers n luma bytes by 16 (values up to 15 become 0); nothing with skip set.
void DarkenLuma(uint8_t* luma, size_t n, int skip);
// Each of `rows` source rows followed by the rounded average of it and the
// next source row (rows + 1 source rows are read, 2 x rows written).
void DoubleLinesInterpolated(uint8_t* dst, const uint8_t* src, int rows, int width);

