// The files the recording devices write (YUV4MPEG2 pictures, WAV sound),
// which may be named pipes a reader opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "output/output_globals.h"

// Opens path for writing ("wb"); what names the recording in the console
// line of a failure. A named pipe is opened without blocking: until a reader
// has opened it, the open tries again every 20 ms, and gives up (null) once
// OutputOpenAbandoned is set, so that a start waiting for a reader that
// never comes can be stopped.
// why (when given) receives the reason of a failure in a few words.
// The path "-" is standard output.
std::FILE* OpenRecordingFile(const std::string& path, const char* what, std::string* why = nullptr);
// Whether a recording into path writes to standard output: "-", or a path
// that names the file standard output is (/dev/stdout, /proc/self/fd/1, the
// file standard output was sent to).
bool RecordingPathIsStandardOutput(const std::string& path);

// A recording that could not be written (a full disk, a file that refuses
// more data): says so on the console, once per recording ("WHAT: writing
// PATH failed (REASON); the recording ends"), and keeps the reason for the
// console program, which ends with it. The caller stops writing the file.
void ReportRecordingWriteFailure(const char* what, const std::string& path, int error);
// Why a recording of this start could not be written ("" while every one
// could): "cannot write the WHAT PATH: REASON", the first that failed. A
// new start's video output (CreateVideoOutputFromEnvironment) clears it.
std::string RecordingFailure();
void ClearRecordingFailure();

// What a stop signal can still finish of the recordings when the program
// must end at once (a later Ctrl+C while a stop does not end): each
// recording keeps here, in lock-free fields, what its file needs to be
// whole, and FinishRecordingsAtSignal (async-signal-safe: no locks, no
// allocation, system calls only) writes a WAV file's header with the data
// written so far and cuts a YUV4MPEG2 file back to its last whole picture.
class SignalFinish {
 public:
  enum Kind { kNone = 0, kWav = 1, kY4m = 2 };
  // Takes a slot for a recording into fd (null when all are taken: that
  // recording is then not finished at a signal).
  static SignalFinish* Take(Kind kind, int fd);
  // Gives the slot back; before the file is closed, so that a signal never
  // writes into a descriptor another file has been given since.
  void Release();
  // WAV: the format (0: no header yet) and the bytes of sound in the file.
  void SetWav(int rate, int channels, uint32_t dataBytes) {
    rate_.store(rate);
    channels_.store(channels);
    bytes_.store(dataBytes);
  }
  // YUV4MPEG2: the bytes of the whole pictures in the file.
  void SetWhole(uint64_t bytes) { bytes_.store(bytes); }
  void Finish() const;

 private:
  std::atomic<int> kind_{kNone};
  std::atomic<int> fd_{-1};
  std::atomic<int> rate_{0}, channels_{0};
  std::atomic<uint64_t> bytes_{0};
};
void FinishRecordingsAtSignal();
// The 44-byte header of a WAV file of 16-bit PCM holding dataBytes of sound.
void BuildWavHeader(uint8_t header[44], int rate, int channels, uint32_t dataBytes);
