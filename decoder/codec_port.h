// What the decoder and slice threads use of the codec's slice decoders,
// as a table of entry points (the program binds the codec; tests a fake).
#pragma once

#include <cstddef>
#include <cstdint>

struct SliceDecoderInfo {
  int width = 0;
  int height = 0;
  int pictureType = 0;  // of the last picture; 4 = repeat picture
  uint8_t* current[3] = {};  // Y, U, V of the current picture
  uint8_t* target[3] = {};   // Y, U, V the next picture is decoded into
  bool hasAbove = false;     // linked to the slice decoder above
};

struct CodecPort {
  // Slice decoder k (0..7; 0 also for single pictures): false when absent.
  bool (*info)(int k, SliceDecoderInfo* out) = nullptr;
  // Whether slice decoder k exists, without reading any of its fields: a
  // slice thread may ask while another slice thread decodes into them.
  bool (*present)(int k) = nullptr;
  void (*resetOutput)(int k) = nullptr;
  // Decodes the coded picture at coded (32-bit length first), reading no
  // more than available bytes. Returns the bytes consumed, 0 when refused.
  int (*decodePicture)(int k, const uint8_t* coded, size_t available, int width, int height) = nullptr;
  void (*swapReference)(int k) = nullptr;
  // 3 when the 3-byte header is right (type, width, height filled), else 0.
  int (*parsePictureHeader)(const uint8_t* header, int* type, int* width, int* height, int* flag) = nullptr;
  int (*startCodec)() = nullptr;
  int (*closeVideoCodec)() = nullptr;
};
extern CodecPort CodecPortInUse;
