// The metadata packet (type 0xFD): encoder buffer size, delay, bit rate, FEC
// parameters and a list of tagged items, and the deferral of restart requests
// while one is processed.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/packet_header.h"
#include "transport/transport_context.h"

enum MetadataTag : uint8_t {
  TAG_VIDEO_SOURCE = 33,
  TAG_SWAP_FIELDS = 34,
  TAG_DEINTERLACE = 35,
  TAG_VIDEO_RES_H = 37,
  TAG_VIDEO_RES_W = 38,
  TAG_WIDE = 39,
  TAG_ENCODER_START_TIME = 48,
  TAG_FPS = 112,
  TAG_OS = 113,
  TAG_VERSION = 114,
  TAG_SLUG = 145,
  TAG_LOCATION = 146,
  TAG_CONNECTIVITY = 147,
  TAG_REPORTER = 148,
  TAG_PRODUCER = 149,
  TAG_NETWORK1 = 150,
  TAG_NETWORK2 = 151,
  TAG_NETWORK3 = 152,
  TAG_GPS_X = 153,
  TAG_GPS_Y = 154,
  TAG_ENCODER_IP = 159,
  TAG_ABN = 160,
  TAG_ABN_LATENCY = 161,
  TAG_ABN_BITRATE = 162,
  TAG_ABN_TIME_LEFT = 163,
  TAG_MIN_JITTER1 = 164,
  TAG_MIN_JITTER2 = 165,
  TAG_AUDIO_ONLY = 166,
  TAG_VR = 176,
};

// The values the metadata carries are the context's `Metadata`
// (MetadataValues, transport/transport_context.h).

// While a metadata packet is processed, keeps the larger code and returns 0;
// otherwise sets EmergencyExit and returns 1 (the caller then wakes the decoder).
int RequestEmergencyExit(int code);
int BeginMetadataProcessing();
// A format restart (code 3) asked before this start has assembled its first
// picture waits for that picture instead of restarting at once: the decoder
// then sets itself up for the size, slice count and slice layout the
// picture shows and restarts once for all of them (at once, the next start
// would restart again for each of them in turn). True when the restart is
// held; other codes are not, nor is a first request once a picture was
// assembled.
bool HoldFormatRestartForFirstPicture(int code);
// The held restart's code (0: none) and how long it has waited (ms).
int HeldFormatRestart(uint32_t* waitedMs);
// Forgets the held restart (it was made, or the transport starts again).
void ClearHeldFormatRestart();
int EndMetadataProcessing();

void ResetMetadata(uint32_t checksum);
void StoreMetadataText(const uint8_t* value, int length, const char* name, char* buffer);
const char* TextOrNA(const char* text);

// Checksum of the tag list items (seeded with the stream id), 0 for no list.
uint32_t MetadataItemsChecksum(uint8_t streamId, const uint8_t* items, int length);

// The picture size a metadata packet announces (its width and height
// items); false when it names none. Reads nothing and changes nothing.
bool MetadataPictureSize(const uint8_t* payload, int n, int* width, int* height);
// The size the packet states for the stream's pictures, as a start takes it
// from the packet: with the video source named and no ABN in progress.
bool MetadataStatesPictureSize(const uint8_t* payload, int n, int* width, int* height);

// The size of single pictures the metadata read since the last metadata
// reset states, as the pictures carry it (1080 lines at 1088); false while
// none has stated one (or an adaptive bitrate change is under way). Safe to
// call from any thread.
bool StatedPictureSize(int* width, int* height);
// The picture size the metadata read since the last metadata reset states,
// as it states it (640x360 for pictures coded 640x368 high), whether or not
// it names the video source; false while none has stated one (or an
// adaptive bitrate change is under way). Safe to call from any thread.
bool PictureSizeAsStated(int* width, int* height);
// Whether this start still waits for the metadata of a live stream that
// carries it: the active stream has shown metadata, and none has come since
// the input opened. Safe to call from any thread.
bool StreamMetadataAwaited();

// Result of reading one metadata packet.
enum MetadataOutcome {
  kMetadataStored = 0,     // store the packet like any other
  kMetadataDropped = 1,    // a restart was applied; the packet is not stored
};
// Interprets one metadata packet (header already read; payload of n bytes),
// applies every rule and ends with the deferred restart code applied.
// Source address and port are for the log only.
MetadataOutcome ProcessMetadataPacket(const TransportPacketHeader& header, const uint8_t* payload,
                                      int n, uint32_t sourceAddress, uint16_t sourcePort);
// Blanks the pictures of the video output when one exists (a stale picture
// of another layout must not stay on screen), through the hook the program
// hands in at start (none: nothing to blank).
void CleanupVideoOutput();
void SetVideoCleanupHook(void (*cleanup)());
