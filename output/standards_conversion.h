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

// Rows of the field rule, one plane at a time. A plane is `rows` rows of
// rowBytes bytes, packed; its even rows are the upper field, its odd rows the
// lower one. An odd row rebuilt from the upper field is the cubic value half a
// field row below the even row above it; when limited, it stays between the
// sample it replaces and a reference sample.
namespace field_rows {

// The odd rows of dst from src's even rows; when `limited`, each between dst's
// old sample and src's odd row (the lower field being replaced).
void InterpolateOtherField(uint8_t* dst, const uint8_t* src, int rowBytes, int rows, bool limited);
// The same rows from a full-height src, written as a field of rows / 2 packed
// rows; when `limited`, each between the field's old sample and src's odd row.
void InterpolateOtherFieldFullHeight(uint8_t* field, const uint8_t* src, int rowBytes, int rows,
                                     bool limited);
// In place: pic's odd rows rebuilt from its own upper field; with `ref`, each
// between pic's old odd row and ref's odd row, without it not limited.
void InterpolateOtherFieldInPlace(uint8_t* pic, const uint8_t* ref, int rowBytes, int rows);
// Row pairs of src into dst: each even row copied, each odd row rebuilt as
// InterpolateOtherField does (limited), or copied too when `copyRows` is set.
void InterpolateOtherFieldPairs(uint8_t* dst, const uint8_t* src, int rowBytes, int rows,
                                bool copyRows);
// Copies src's rows into dst; with `fieldCopy` only every second row (the
// upper field), leaving dst's other rows as they are.
void CopyPlaneRows(uint8_t* dst, const uint8_t* src, int rowBytes, int rows, bool fieldCopy);

}  // namespace field_rows

class Transcoder {
 public:
  static Transcoder& Instance();

  // Fills the two SD history pictures and the two up-conversion outputs with
  // 128, as a converter first uses them (an output that converts nothing
  // never touches them).
  void FillWorkPictures();
  // Source of the 50 % choices: values 0..32767 (rand() unless replaced).
  void SetRandomSource(std::function<int()> source);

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
  Impl& Work();  // the state, with the work pictures filled when due
  Impl* impl_;
};
