// The producer of the receive path: one thread per input reads packets from
// its network callback or from the open stream file, follows metadata and
// encoder restarts and stores every packet that is neither a duplicate nor
// too late in the jitter buffer.
#pragma once

#include <cstdint>
#include <string>

#include "transport/transport_start.h"

constexpr int kReceiveBufferSize = 700000;
constexpr int kStreamRecordMarker = 0xB6;
constexpr int kMaxStreamRecord = 2000;

// Thread body; which = 0 for thread A (ReceiveCallbackA), 1 for thread B.
// It runs ReceiveStep with the input's callback until the step says to end.
void ReceiveThread(int which);

// One turn of a receive thread: the next record of the open stream file, or
// else the callback's next datagram, read into buffer (kReceiveBufferSize
// bytes) and handled; a wait instead while the file reader holds off, the
// buffer is full or the file's end waits for its last frames to be taken.
// Returns false when the thread must end (a stop or restart, the end of the
// file announced).
bool ReceiveStep(ReceiveCallback callback, uint8_t* buffer);

// Reads the next record of the open stream file into buffer (at least
// kMaxStreamRecord bytes). Returns its length, 0 for a skipped record that
// ends the file, -1 at the end of the file.
int ReadStreamFileRecord(uint8_t* buffer);

// The end of the open stream file was met: marks it (the last packets are
// released without waiting for the jitter depth) and, once every frame read
// from the file has been taken by the decoder thread, announces the end
// (exit code 16). Returns true when the end was announced.
bool EndOfStreamFile();

// Strips an mpudp wrapper (0xF7: 5 bytes, 0xF6: 13 bytes) in place; returns
// the new length. A wrapper longer than the datagram leaves nothing.
int StripMpudpWrapper(uint8_t* buffer, int length);

// Handles one received packet (steps after the read): size check, header,
// metadata, restart packets and the store. Returns false when the thread
// must end (a restart was applied).
bool HandleReceivedPacket(uint8_t* buffer, int length, uint32_t sourceAddress, uint16_t sourcePort);

// The picture size stated by the first metadata packet kept for the next
// start (a restart for a change of the stream keeps it); false when none is
// kept or it states none.
bool KeptStreamPictureSize(int* width, int* height);

// Live input: an encoder that starts over within the same stream sends time
// stamps from its new start. kStartedOverPackets video packets in a row
// whose time stamp lies more than kStartedOverMs before the last decoded one
// restart the decoder (exit code 1).
constexpr uint32_t kStartedOverMs = 1000;
constexpr int kStartedOverPackets = 8;

// Why the stream file this start read ended before its last record was
// whole, or in bytes after its last record that are no records ("" when it
// did neither: its end was a record's end).
std::string StreamFileCutShort();

// Resets the per-run state of the stream-file reader (bad-record logging).
void ResetStreamFileReader();

// A stream file whose picture format changes inside it restarts the decoder
// and goes on at the record that announced the change; the end of the file
// (or another file) forgets the place.
void NoteStreamFileResume(const char* path, long long offset);
// The byte offset to go on from for this path, or -1.
long long StreamFileResumeOffset(const char* path);
void ForgetStreamFileResume();
