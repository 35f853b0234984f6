// Link statistics: the receive rates, overhead and buffer figures shown on the
// two status lines, and the per-link figures of every source address of the
// stream (sequence numbers taken in, byte rate, and what the encoder reports
// about the link in link-information packets: name, provider, send time for
// the one-way delay, and a bitmap of the packets it sent for the loss count).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"
#include "transport/transport_context.h"
#include "transport/packet_header.h"

constexpr int kInterfaceEntries = 32;
constexpr int kInterfaceWindowRoom = 32768;
constexpr int kInterfaceWindowLimit = 16384;  // a full window drops its oldest half
constexpr int kDelayUnknown = -50000;
constexpr int kInterfaceNameSize = 255;
constexpr int kInterfaceProviderSize = 257;

// Entry states.
enum InterfaceState { kInterfaceFree = 0, kInterfaceActive = 1, kInterfaceStale = 2 };

struct InterfaceEntry {
  int WindowCount;    // sequence numbers held in the window
  int SequenceCount;  // distinct sequence numbers taken in since the reset
  uint32_t Address;   // IPv4, first octet in the low byte
  int Port;
  int State;
  uint16_t Window[kInterfaceWindowRoom];  // ascending, wrap-aware
  int DelaySeconds;                       // kDelayUnknown until a send time was seen
  int DelayMilliseconds;                  // 0..999
  uint32_t ByteCount;                     // decaying
  uint32_t RateStart;
  int LostCount;
  uint32_t LastPacketTime;
  uint32_t RateUpdateTime;
  char Name[kInterfaceNameSize];
  char Provider[kInterfaceProviderSize];
  int DelayMs;
  int MaxDelay;  // kDelayUnknown after a reset
  int Bitrate;   // kbit/s
};

extern InterfaceEntry InterfaceInfo[kInterfaceEntries];

// What the statistics read of the decoder core and the outputs. Null
// entries read as 0 (false). The program binds them before the first start.
struct LinkStatsHooks {
  bool (*stopInProgress)() = nullptr;       // a decoder stop is running
  int32_t (*avClockDifferenceMs)() = nullptr;
  int32_t (*audioBufferedFrames)() = nullptr;  // frames the audio output holds
  // The rows shown of a picture coded width x height (a 1920x1080 picture
  // coded 1088 high shows 1080); null: all of them.
  int32_t (*shownPictureHeight)(int32_t width, int32_t height) = nullptr;
};
extern LinkStatsHooks LinkStatsHooksInUse;

// Clocks (replaceable in tests): microseconds since 1970-01-01 UTC. The
// millisecond clock is ReceiveClockMs.
int64_t LinkStatsWallClockUs();

// Receive rates and status lines; called by the frame-building side for
// every step. Does nothing more often than every 501 ms, nor while the
// receive thread has stored nothing new.
void UpdateReceiveStats();
// Forgets the window and the counters of the receive statistics (a receive
// reset), and ResetStatData.
void ResetReceiveStatistics();
// Clears all per-link entries.
void ResetStatData();

// The receive thread's calls. NoteReceivedBytes for each packet read
// (total bytes); LinkStatsOnPacket for each packet it accepts, under the
// DataStack lock: the per-link figures, the per-link log every 3 s and,
// when the packet was stored, the receive activity.
void NoteReceivedBytes(int length);
void LinkStatsOnPacket(const TransportPacketHeader& header, const uint8_t* payload, int payloadLength,
                       uint32_t sourceAddress, uint16_t sourcePort, bool stored);

void ParseInterfaceInfo(const TransportPacketHeader& header, const uint8_t* payload, int payloadLength,
                        uint32_t sourceAddress, uint16_t sourcePort);
// 1 for a new sequence number, 0 for a repeated one.
int TrackInterfaceSequence(InterfaceEntry* entry, uint16_t sequence, int bytes);
void LogInterfaceStats();

// Lost packets a sent-packet bitmap shows against a window of received
// sequence numbers (ascending, wrap-aware): set bits between the oldest and
// the newest number of the window that the window does not hold.
int CountLostFromBitmap(const uint16_t* window, int count, uint16_t base, const uint8_t* bitmap, int bitmapBytes);
// One-way delay from a send time (seconds and microseconds since 1970) to
// now (microseconds since 1970): whole seconds and milliseconds 0..999.
void ComputeLinkDelay(int64_t nowUs, uint32_t sentSeconds, uint32_t sentMicroseconds, int* seconds,
                      int* milliseconds);

// Reading the entries: k is the position among the entries in use (state
// not 0, in table order). Before the first ResetStatData they return 0 or
// an empty text and leave out-parameters untouched.
int GetInterfaceBitrate(int k);
int GetInterfaceDelay(int k);
int GetInterfaceMaxDelay(int k);
void GetInterfaceAddress(int k, char* text, size_t size);
int GetInterfaceLoss(int k, int* sequenceCount);
void GetInterfaceName(int k, char* text, size_t size);
void GetInterfaceProvider(int k, char* text, size_t size);
int GetInterfaceState(int k);
int CountInterfaces();
void ResetInterfaceInfo(InterfaceEntry* entry);
void SetInterfaceDelay(InterfaceEntry* entry, int seconds, int milliseconds);
int GetSequenceCount(const InterfaceEntry* entry);
