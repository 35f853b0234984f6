// Picture packets: a coded picture cut into transport-sized pieces, and the
// depacketizer that rebuilds it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPicturePacketHeaderBytes = 16;
constexpr int kChunkHeaderBytes = 8;
// The packet count travels in one byte; 0 there stands for 256 packets.
constexpr int kMaxPicturePackets = 256;
constexpr int kRestoredWhole = 100;
constexpr int kRestoredAsRepeat = 1;

// Rebuilds a coded picture (length field first) at dst from `count` packets
// in any order. Never writes more than capacity bytes. Returns 100 for a whole
// picture; otherwise writes a repeat picture of the same size (length field
// 3, or 0 when the size has no table index) and returns 1.
int RestorePictureFromPackets(int count, uint8_t* dst, size_t capacity, const uint8_t* const* packets,
                              const int* sizes);
// A simpler joiner: every index 0..N-1 must be present once.
int JoinPicturePackets(int count, uint8_t* dst, size_t capacity, const uint8_t* const* packets, const int* sizes);
// Position in packets of the packet whose index byte equals index, or -1.
int FindPacketByIndex(int index, int count, const uint8_t* const* packets, const int* sizes);
// The packet count N a packet header carries (1..256).
int PicturePacketCount(const uint8_t* packet);

// Cuts a coded picture (pictureSize bytes available) into packets of at most
// packetSize bytes, written to packets[0..] (each with room for packetSize
// bytes; kMaxPicturePackets entries). storedSizes, when given, holds the
// stored body size of each partition in list order. Returns the number of
// packets, or 0 for a wrong header, a picture that does not match its
// type's partition list, or one that needs more than 256 packets.
int PacketizePicture(int packetSize, const uint8_t* picture, size_t pictureSize, uint8_t* const* packets,
                     int* usedSizes, const int* storedSizes);
// The running picture number (test seam).
void SetPacketizerPictureNumber(int number);
