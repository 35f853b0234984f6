/*
 * Passes pictures from the producer to the render thread through pairs of textures, with pending_
 * deciding whose turn it is. Submit fills the mapped textures while the mark is 0 and raises it;
 * Flip swaps them while it is 1 and clears it, so the producer writes through write_ without a
 * lock. On a new size or mode Submit rebuilds the textures, and recreating_ together with
 * texturesMutex_ keeps Flip and TexturesForEye out meanwhile.
 */
#include "output/vr/vr_hand_over.h"

#include <mutex>
#include <thread>

#include "output/output_globals.h"

using platform::vr::ShaderPair;
using platform::vr::ShaderRef;
using platform::vr::TextureFormat;
using platform::vr::TextureRef;

VrHandOver::VrHandOver(std::shared_ptr<platform::vr::GpuDevice> device, std::shared_ptr<VrFrameSource> source)
    : device_(std::move(device)), source_(std::move(source)) {}

VrHandOver::~VrHandOver() { Stop(); }

void VrHandOver::Stop() {
  running_ = false;
  frameEvent_.Set();
}

void VrHandOver::AcquireRecreating() {
  for (;;) {
    uint8_t idle = 0;
    // A failed exchange stores the current value in idle, so idle must start at 0 again on each
    // turn.
    if (recreating_.compare_exchange_weak(idle, 1)) return;
    std::this_thread::yield();
  }
}

void VrHandOver::MapWriteMembers() {
  for (int eye = 0; eye < 2; ++eye)
    write_[eye] = textures_[eye][displayIndex_ ^ 1] ? device_->Map(textures_[eye][displayIndex_ ^ 1]) : nullptr;
}

void VrHandOver::CreateVideoTextures(int width, int height) {
  AcquireRecreating();
  {
    std::lock_guard<std::mutex> lock(texturesMutex_);
    for (auto& eye : textures_)
      for (auto& member : eye) member.reset();
    write_[0] = write_[1] = nullptr;
    shaders_ = device_->CreateShaders(ShaderPair::Yuv);
    const int mode = Out().VRMode.load();
    // For 1920x1080, mode 2 gives 3840x810, mode 16 gives 3840x1620 and the other modes 1920x1620.
    int tw = width, th = 3 * height / 2;
    if (mode == 16) {
      tw = 2 * width;
    } else if (mode == 2) {
      tw = 2 * width;
      th = 3 * (height / 2) / 2;
    }
    textureWidth_ = tw;
    textureHeight_ = th;
    pictureWidth_ = width;
    pictureHeight_ = height;
    layout_ = mode;
    source_->SetTextureLayout(tw, th, mode);
    if (width > 0 && height > 0)
      for (auto& eye : textures_)
        for (auto& member : eye) member = device_->CreateTexture(TextureFormat::R8, tw, th, true);
    MapWriteMembers();
  }
  ReleaseRecreating();
}

int VrHandOver::Submit(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                       int colorSpace) {
  if (!running_) return 0;
  // The event is also set after frames that took no picture, so the mark is checked again after
  // each wake; the 20 ms limit covers a set that another waiter used up.
  while (pending_.load()) {
    if (!running_) return 0;
    frameEvent_.Wait(20);
  }
  if (recreating_.load() || width <= 0 || height <= 0) return 0;
  if (width != pictureWidth_ || height != pictureHeight_ || Out().VRMode.load() != layout_) {
    source_->SetFrameSize(width, height);
    CreateVideoTextures(width, height);
  }
  // The write textures change only here and in Flip, which runs only while
  // a picture is pending.
  source_->SetPicture(y, u, v, width, height, colorSpace);
  source_->CopyFrameToTexture(write_[0], 0);
  if (Out().VRMode.load() & 2) source_->CopyFrameToTexture(write_[1], 1);
  pending_ = 1;
  return 0;
}

bool VrHandOver::Flip() {
  if (!pending_.load() || recreating_.load()) return false;
  std::unique_lock<std::mutex> lock(texturesMutex_, std::try_to_lock);
  if (!lock) return false;
  if (!textures_[0][0]) {
    displayIndex_ ^= 1;
    lock.unlock();
    pending_ = 0;
    platform::SleepMs(10);
    return false;
  }
  for (int eye = 0; eye < 2; ++eye) device_->Unmap(textures_[eye][displayIndex_ ^ 1]);
  displayIndex_ ^= 1;
  MapWriteMembers();
  newTexture_ = 1;
  lock.unlock();
  // Cleared last: from here on Submit may write through write_, which must already point at the
  // newly mapped textures.
  pending_ = 0;
  return true;
}

bool VrHandOver::TexturesForEye(int eye, TextureRef* texture, ShaderRef* shaders) {
  if (recreating_.load()) return false;
  std::unique_lock<std::mutex> lock(texturesMutex_, std::try_to_lock);
  if (!lock) return false;
  *shaders = shaders_;
  texture->reset();
  // Modes 2 and 3 have bit 1 set, modes 0, 1 and 16 do not. In the other branch the first call
  // after a flip uses up newTexture_, so the second eye gets null and keeps the texture already
  // bound.
  if ((Out().VRMode.load() & 2) && Out().StandbyShown.load() == 0) {
    *texture = textures_[eye & 1][displayIndex_];
  } else if (newTexture_.exchange(0)) {
    *texture = textures_[0][displayIndex_];
  }
  return true;
}

TextureRef VrHandOver::Displayed(int eye) const {
  std::lock_guard<std::mutex> lock(texturesMutex_);
  return textures_[eye & 1][displayIndex_];
}
