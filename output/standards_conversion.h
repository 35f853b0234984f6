// Frame-rate and TV-standard conversion in front of the video queue.
//
// 29.97 Hz to 25 Hz (Ntsc2PalConvert), 25 Hz to 29.97 Hz (Pal2NtscConvert),
// pairs of 720-line pictures woven into one 1080-line interlaced frame
// (Fix1080iPair) and the up-conversion of interlaced SD pictures into
// 720-line progressive or 1080-line interlaced pictures. Every path ends in
// CVideoOutputComponent::PutFrameCore.
//
// Rates count in integer units: a 29.97 Hz frame lasts 5,000 units (a
// 59.94 Hz field 2,500), a 25 Hz frame 5,994 (a 50 Hz field 2,997). The
// accumulators, time stamps and flags live for the whole process, so a new
// decoder start continues the cadence where it stopped.
#pragma once

#include <cstdint>
#include <functional>

class CVideoOutputComponent;

class Transcoder {
 public:
  static Transcoder& Instance();

  // Fills the two SD history pictures and the two up-conversion outputs with 128.
  void FillWorkPictures();
  // Source of the 50 % choices: values 0..32767 (rand() unless replaced).
  void SetRandomSource(std::function<int()> source);
  // Back to the state of a fresh process (tests).
  void ResetForTest();

  int Pal2NtscConvert(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                      const uint8_t* v, int width, int height, uint32_t t, int n,
                      const uint32_t* words);
  int Ntsc2PalConvert(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                      const uint8_t* v, int width, int height, uint32_t t, int n,
                      const uint32_t* words);
  int Fix1080iPair(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, int width, int height, uint32_t t, int n,
                   const uint32_t* words);
  // SD pictures (at most 576 lines) on a 1080-line or 720-line device.
  int UpconvertSdTo1080(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                        const uint8_t* v, int width, int height, uint32_t t, int n,
                        const uint32_t* words);
  int UpconvertSdTo720(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, int width, int height, uint32_t t, int n,
                       const uint32_t* words);
  // Weaves the held 720-line picture (first field) with this one (second
  // field) into planes packed at the device size.
  void WeaveHeldWith(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                     const uint8_t* v, int width, uint8_t* dy, uint8_t* du, uint8_t* dv);

  struct Impl;

 private:
  Transcoder();
  Impl* impl_;
};
