// The 8-byte header every transport packet starts with, the packet type codes
// and the wrap-aware comparisons of sequence numbers and time stamps.
#pragma once

#include <cstdint>

struct TransportPacketHeader {
  uint16_t SequenceNumber = 0;  // wraps at 65,536
  uint8_t StreamId = 0;
  uint8_t Type = 0;             // PacketType
  uint32_t TimeStamp = 0;       // encoder milliseconds, wraps
};

constexpr int kPacketHeaderSize = 8;
constexpr int kMaxPacketSize = 2000;  // header and payload

enum PacketType : uint8_t {
  PT_CAPTIONS = 0x21,
  PT_ANCILLARY = 0x22,
  PT_VIDEO_420 = 0x32,
  PT_VIDEO_422 = 0x33,
  PT_GSM_44 = 0xA0,
  PT_AAC_44 = 0xA1,
  PT_GSM_LB_44 = 0xA2,
  PT_CELP_44 = 0xA3,
  PT_GSM_48 = 0xB0,
  PT_AAC_48 = 0xB1,
  PT_GSM_LB_48 = 0xB2,
  PT_CELP_48 = 0xB3,
  PT_FLOW_ACK = 0xF4,
  PT_MPUDP_13 = 0xF6,
  PT_MPUDP_5 = 0xF7,
  PT_FEC_ERASURE = 0xF9,
  PT_ENCODER_RESTART = 0xFA,
  PT_RETRANSMIT_REQUEST = 0xFB,
  PT_METADATA = 0xFD,
  PT_FEC_XOR = 0xFE,
  PT_LINK_INFO = 0xFF,
};

// Reads the four fields from 8 bytes at any alignment; returns 8.
int ReadPacketHeader(TransportPacketHeader* header, const void* bytes);
// Writes the four fields as 8 little-endian bytes; returns 8.
int WritePacketHeader(const TransportPacketHeader* header, void* bytes);

// 1 for a video type (outputs filled), 0 otherwise (outputs 0). Each output
// pointer may be null.
int ClassifyVideoType(int type, int* is422, int* sliceCount, int* sliceId);
// 1 for the audio codes (older 3..10, 0xA0..0xA3, 0xB0..0xB3).
int IsAudioType(int type);
// The current code of an older type code 1..12; other codes come back as they are.
int MapLegacyPacketType(int type);

// Whether time stamp a lies before b (wrap-aware).
int IsTimeBefore(uint32_t a, uint32_t b);
int IsTimeBefore(int32_t a, int32_t b);
// Whether sequence number a lies before b (wrap-aware).
int IsSeqBefore(uint16_t a, uint16_t b);
// |a - b| of two signed 32-bit time stamps, without overflow.
uint32_t TimeStampDistance(uint32_t a, uint32_t b);

const char* OnOffText(int flag);
