// The packet parser of the check-stack thread: files each packet released by
// the jitter buffer into the frame record being built, collects the picture
// packets of a picture or slice and rebuilds the coded picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/frame_stack.h"

constexpr int kVideoPacketSlots = 512;
constexpr int kVideoPacketSlotSize = 2000;
constexpr int kPictureScratchSize = kSliceAreaSize + 4096;

// Allocates and frees the 512 video packet slots; false without memory.
bool AllocateVideoPacketSlots();
void FreeVideoPacketSlots();
// Forgets the record being built and the collected packets (transport start).
void ResetParserState();
// Whether this start has assembled no picture yet (the picture the parser is
// completing now not counted).
bool NoPictureAssembledThisStart();
// Forgets the last picture number (a receive reset).
void ResetLastPictureNumber();
// Picture complete and waiting for AssembleFrame.
int PictureCompleteFlag();
void ClearPictureCompleteFlag();
// Whether record is the one the parser is still filling (its frame is not
// finished yet).
bool ParserBuilding(const FrameRecord* record);
// Whether the parser holds a packet for the next record (it ended a frame of
// slices early).
bool ParserHoldsPacket();

int ParsePacket(FrameRecord* record);
int AssembleFrame(FrameRecord* record);
void AppendCaptions(FrameRecord* record, const uint8_t* bytes, int length, uint32_t timeStamp);
void AppendAncillaryWords(FrameRecord* record, const uint8_t* bytes, int length, uint32_t timeStamp);
void CountLostPicture();
