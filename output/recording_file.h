// The files the recording devices write (YUV4MPEG2 pictures, WAV sound),
// which may be named pipes a reader opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "output/output_globals.h"

// Opens path for writing; what names the recording in the console line of
// a failure. A regular file is made when missing but not emptied: its
// recording empties it when its first bytes come (RecordingTarget::Begin).
// A named pipe is opened without blocking: until a reader has opened it,
// the open tries again every 20 ms (the console and the status lines say
// that it waits), and gives up (null) once OutputOpenAbandoned is set, so
// that a start waiting for a reader that never comes can be stopped.
// why (when given) receives the reason of a failure in a few words.
// The path "-" is standard output.
std::FILE* OpenRecordingFile(const std::string& path, const char* what, std::string* why = nullptr);

class SignalFinish;

// Where one recording (YUV4MPEG2 pictures, WAV sound) goes.
//
// A regular file named by its path belongs to one decoder start: it is
// opened when the start's device is made (a path that cannot be written
// fails there), but emptied only when the start's first picture or sample
// comes (Begin), so that a start with nothing of its own to record leaves
// what an earlier start recorded there.
//
// Anything else (standard output, a named pipe, a terminal) is a stream,
// which carries one recording from its first byte to its end. Unless its
// path is the start's own (acrossStarts false: "%n" in the device's
// choice), the process keeps it open from the first start that opens it:
// the later starts write on into it (Open hands it out again), and once it
// has ended (End: a write failed, or the recording could not go on in one
// format) no later start opens that path again.
class RecordingTarget {
 public:
  // Null when path cannot be opened (the reason in why, with a console
  // line). A stream kept from an earlier start is handed out as it is (File
  // null when it has ended).
  static std::shared_ptr<RecordingTarget> Open(const std::string& path, const char* what, bool acrossStarts,
                                               std::string* why = nullptr);
  RecordingTarget(const RecordingTarget&) = delete;
  RecordingTarget& operator=(const RecordingTarget&) = delete;
  ~RecordingTarget();

  const std::string& Path() const { return path_; }
  const char* What() const { return what_; }
  std::FILE* File() const { return file_; }  // null once ended
  // A stream that the starts of the process share.
  bool Kept() const { return kept_; }
  // The file can go back (a regular file, or standard output sent to one).
  bool Seekable() const { return seekable_; }
  // Before the recording's first bytes: a regular file opened by its name is
  // emptied. False (errno set) when that failed.
  bool Begin();
  // Ends the recording: the slot of the signal finish is given back and the
  // file closed. False (errno set) when the close failed to write what was
  // buffered.
  bool End();

  // What the recording has written, which a kept stream keeps for the next
  // start. The devices change it (and write the file) holding mu.
  std::mutex mu;
  bool headerWritten = false;
  int width = 0, height = 0, layout = 0;  // YUV4MPEG2: the pictures' size and chroma (420, 422)
  int rate = 0, channels = 0;             // WAV: the sound's format
  uint64_t bytes = 0;                     // the whole pictures' bytes, the sound's bytes
  // Taken once the header is written (a recording that never began leaves
  // the file as it was, also at a signal).
  SignalFinish* finish = nullptr;

 private:
  RecordingTarget() = default;
  std::string path_;
  const char* what_ = "";
  std::FILE* file_ = nullptr;
  bool byName_ = false;  // a regular file opened by its path: Begin empties it
  bool begun_ = false;
  bool kept_ = false;
  bool seekable_ = false;
};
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
// kWavLengthUnknown gives both lengths as unknown, as a stream that cannot
// go back to its header writes them.
constexpr uint32_t kWavLengthUnknown = 0xFFFFFFFFu;
void BuildWavHeader(uint8_t header[44], int rate, int channels, uint32_t dataBytes);
