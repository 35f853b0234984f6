// VrFrameSource: between the video output and the VR renderer. It holds the
// size of the pictures the renderer's textures are made for, the start-up
// logo as YUV planes, and the current decoded picture, and copies that
// picture into a mapped video texture in the layout the YUV shaders read:
// Y rows first, then chroma rows with U at the row start and V from half the
// row. The layout follows VRMode at texture creation:
//
//   layout  texture size          Y rows n      chroma rows m   row step  eye 1 reads
//   0, 1    W x 1.5 H             min(H, h)     min(H/2, h/2)   W         -
//   2       2 W x 1.5 (H / 2)     min(H, h)/2   min(H/2, h/2)/2 2 W       lower half
//   3       W x 1.5 H             min(H, h)/2   min(H/2, h/2)/2 W         lower half
//   16      2 W x 1.5 H           min(H, h)     min(H/2, h/2)   2 W       -
//
// (W x H: the size the textures were made for, w x h: the picture's.)
// Layouts 2 and 16 show the logo in the texture area beside the picture.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sync.h"

constexpr int kVrLogoFlagNew = 10;  // set at each texture creation

// The logo file, beside the executable.
constexpr const char* kVrLogoFile = "QuellvaneBlack.bmp";

class VrFrameSource {
 public:
  // Loads the logo from the executable's folder (none when it is missing or
  // not a plain 24-bit bitmap).
  VrFrameSource();
  ~VrFrameSource();
  VrFrameSource(const VrFrameSource&) = delete;
  VrFrameSource& operator=(const VrFrameSource&) = delete;

  // Stores the picture size the textures are made for; 1.
  int SetFrameSize(int width, int height);
  // The renderer's textures as created: their size and the layout (VRMode).
  void SetTextureLayout(int textureWidth, int textureHeight, int layout);
  // The picture to copy: planes packed at its width; colorSpace 1 = 4:2:2
  // chroma (width / 2 x height), else 4:2:0.
  void SetPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int colorSpace);
  // Copies the current picture into one mapped texture of eye 0 or 1 (rows
  // textureWidth bytes apart); nothing without a destination or picture.
  void CopyFrameToTexture(uint8_t* destination, int eye);

  bool HasLogo() const { return !logoY_.empty(); }
  int LogoWidth() const { return logoWidth_; }
  int LogoHeight() const { return logoHeight_; }

  // Called with the new size by SetFrameSize when set (none is by default).
  std::function<void(int width, int height)> sizeChanged;

 private:
  bool LoadLogo();
  void PlaceLogo(uint8_t* destination, int n, int m, int r);

  int32_t width_ = 0, height_ = 0, halfWidth_ = 0, halfHeight_ = 0;
  int32_t textureWidth_ = 0, textureHeight_ = 0;
  int32_t layout_ = 0;
  int32_t logoFlag_ = 1;
  int32_t logoWidth_ = 0, logoHeight_ = 0;
  const uint8_t* y_ = nullptr;
  const uint8_t* u_ = nullptr;
  const uint8_t* v_ = nullptr;
  int32_t w_ = 0, h_ = 0, colorSpace_ = 0;
  std::vector<uint8_t> logoY_, logoU_, logoV_;

  // Copies of all frame sources are serialised.
  static platform::CriticalSection copyLock_;
};
