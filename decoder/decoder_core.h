// Decoder core: start-up, the decoder and slice threads, the stop path.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "decoder/panel_port.h"
#include "foundation/shared_state.h"
#include "platform/sync.h"
#include "transport/shared_values.h"

// Named events shared with the player window (and, for the restart request,
// with other processes of the same user).
extern std::atomic<platform::Event*> RestartDecoderEvent;
extern std::atomic<platform::Event*> SystemReqStartEvent;

// Per start: slice stop flags, start events and whether each thread still
// runs (its "handle"; each thread clears its own as it ends).
extern std::atomic<int32_t> SliceStopFlag[kMaxSlices];
extern std::atomic<platform::Event*> SliceStartEvent[kMaxSlices];
extern std::atomic<bool> SliceThreadHandle[kMaxSlices];
extern std::atomic<bool> DecoderThreadHandle;

// Layout of the pictures handed to the video output (a ColorSpace code).
extern std::atomic<int32_t> VideoBufferColorSpace;
// Test-signal and standby state shared with the front-panel menu.
extern std::atomic<int32_t> PanelTestSignal;

// Version text "3.164.03" and the build date text of the banners.
const char* GetDecoderVersion();
const char* DecoderBuildDate();

// Waits up to ms milliseconds for one pulse of SystemTimerEvent (0: no wait).
void WaitSystemTimer(uint32_t ms);

// The one stop path. Stops the decoder thread, the slice threads, the
// outputs, the transport and the codec; unless code is -1 it then sets
// SystemReqStartEvent. A call made while another stop runs waits until that
// stop has finished and returns without stopping again (a nested call on
// the stopping thread itself returns at once).
void SafeExit(int code);
void CloseDecoderAndAVSubsystem();
// Stops the slice threads and waits until each has ended (their start
// events set, their stop flags raised). The stop path does it; the decoder
// thread's restart path does it first, before it plans the next start's
// slice layout, which the slice threads read while they run.
void StopSliceThreads();
// True while a SafeExit runs.
bool SafeExitInProgress();
// Callers waiting for the stop in progress to finish.
int SafeExitWaitingCallers();

// What the stop path and the start-up call in other parts of the system.
// Entries left null are skipped; the program fills them with the real
// subsystems (decoder/wiring.cpp), tests with fakes.
struct DecoderHooks {
  void (*transportClose)() = nullptr;
  void (*closeVideoCodec)() = nullptr;
  void (*startWatchDog)() = nullptr;   // start-up watchdog (30 s)
  void (*stopWatchDog)() = nullptr;
  void (*startWatchDog2)() = nullptr;  // exit watchdog of the decoder thread
  void (*stopWatchDog2)() = nullptr;
  void (*checkFreeBanners)() = nullptr;
  // Outputs. createVideoOutput sets VideoSubsystem (gdi: 1 unless "/x");
  // initVideoOutput and startAudioOutput return 0 on success;
  // createAudioOutput sets AudioSubsystem; the delete hooks destroy the
  // output and empty its pointer.
  void (*createVideoOutput)(int gdi, int fullScreen) = nullptr;
  int (*initVideoOutput)(int width, int height, int pal, int colorSpace) = nullptr;
  void (*deleteVideoOutput)() = nullptr;
  void (*createAudioOutput)() = nullptr;
  int (*startAudioOutput)(int rate, int channels) = nullptr;
  void (*deleteAudioOutput)() = nullptr;
  // Wakes a PutFrame waiting for queue room; stops and destroys both outputs
  // (called with DecoderLock and SubsystemLock held).
  void (*wakeVideoRoom)() = nullptr;
  void (*destroyOutputs)() = nullptr;
  // Height of the video output's device (for the 1080-line composition).
  int (*videoDeviceHeight)() = nullptr;
  // Codec slice decoders for the current geometry.
  int (*startCodec)() = nullptr;
  // The front panel and its menu (null entries: no panel).
  PanelPort panel;
  // Clears the frame stack counters and the receive counter a start resets.
  void (*resetFrameCounters)() = nullptr;
  // Thread bodies (null: DecoderThread and DecodeSliceThread).
  void (*decoderThreadBody)() = nullptr;
  void (*sliceThreadBody)(int slice) = nullptr;
  // Called once per stop actually performed (tests count stops).
  void (*onStop)(int code) = nullptr;
  // Why the last start's input could not be opened for good ("": it could,
  // or a later start may); the console program ends with it.
  std::string (*inputFailure)() = nullptr;
  // Why the stream file played ended before its last record was whole, or
  // in bytes that are no records ("": it did neither).
  std::string (*streamFileCutShort)() = nullptr;
  // Why the last start made no video output ("" when the reason is not
  // known): the device the environment names and what went wrong.
  std::string (*videoOutputFailure)() = nullptr;
  // Why a recording of the start could not be written ("": none failed); the
  // console program stops on it and ends with it.
  std::string (*recordingFailure)() = nullptr;
};
extern DecoderHooks DecoderHooksInUse;

// Creates the named events and the tick event when they do not exist yet;
// the tick's 1 ms timer starts with its event unless the tick is off.
void CreateProcessEvents();
// Runs the 1 ms timer of the decoder's own tick event (real-time play), or
// stops it (batch decoding: SystemTickOff). A tick event made by someone else
// is left as it is.
void UseSystemTick(bool on);
// Whether the decoder's own tick sleeps for want of a waiter (no loop waits
// on it: an idle receiver). A wait for one pulse may then sleep one period
// by itself: it sees what it would see with the tick running, and the tick
// stays asleep.
bool SystemTickParked();

// LastMediaFrameTime, VideoFrameCount and SystemEndOfFileEvent: transport/shared_values.h.

// Start-up.
int StartDecoder(int argc, const char* const argv[]);
int StartAVAndDecoder();
// Whether the last StartAVAndDecoder found no video output (nothing runs
// then; the status lines say so).
bool LastStartWithoutVideo();
int CreateAVSubsystems();
int StartDecoderThreads();
void DecoderMainLoop();
// One start of the console program: starts the decoder, waits in
// DecoderMainLoop until it is stopped (a restart request, its own stop, the
// end of the stream file, a stop signal, a request of the control
// listener), and stops what still runs. A start without a video output
// runs nothing and is stopped at once. Returns 0.
int DecoderConsoleMain(int argc, const char* const argv[]);
// The console program's playback (the quellvane program): runs
// DecoderConsoleMain and, as the player window does, runs it again after
// each stop that asks for a restart (a change of the stream), until the
// stream file ends or a stop without a restart request. maxStarts > 0
// limits the number of starts.
// Returns 0 when playback ended as it should (the end of the stream file,
// a stop without a restart request), 1 when it failed, with one line saying
// why in *failure (a stream file that cannot be played), and 128 + the
// signal number after a stop by ConsoleStopSignal (the recordings are
// finished as at any stop); 1 with DisplayLostReason in *failure after a
// stop because the X display was lost (finished the same way); 0 after a
// stop because the user closed the program's own window (finished the same
// way).
int DecoderConsolePlay(int argc, const char* const argv[], int maxStarts, std::string* failure = nullptr);
// DecoderConsolePlay's results, the console program's exit status.
constexpr int kPlaybackEnded = 0;
constexpr int kPlaybackFailed = 1;
constexpr int kStoppedBySignal = 128;  // plus the signal number
// A stop asked for from outside the program (the console program's Ctrl+C
// or SIGTERM): the signal number, 0 while none. Set by the signal handler
// (a lock-free atomic store); DecoderMainLoop stops the decoder on it as a
// restart request would, and DecoderConsolePlay then ends playback.
extern std::atomic<int> ConsoleStopSignal;
// Installs the handlers of SIGINT and SIGTERM that set ConsoleStopSignal.
// Signals within a second of the first are the same stop (one Ctrl+C often
// arrives twice); one after that ends the program at once, its recordings'
// files made whole first (FinishRecordingsAtSignal). Also installs the
// handler of a lost X display (its server ended or the connection to it
// broke): the same stop, asked for by whichever connection of the program
// meets the loss first, and of the user's close of the window the video
// output made for itself (its close button, Alt+F4: the window manager's
// close request): the same stop, which ends playback as it should.
// SIGPIPE is ignored: a write into a pipe whose reader has gone (a
// recording into a named pipe or "| head") fails with EPIPE and is a write
// error like a full disk, instead of ending the program unseen.
void InstallConsoleStopHandlers();
// True while the decoder thread's stop path shows the pictures already
// queued (the end of a stream file, a format change inside one) before it
// stops: at most 30 s unpaced, 5 s paced.
bool DecoderThreadPlaysOutQueue();
// True once a stop was asked for from outside the program: a stop signal
// (ConsoleStopSignal), the loss of the X display, or the user's close of
// the program's own window.
bool StopAskedFromOutside();
// The line that says the X display was lost, naming it ("" while it was
// not, or when a stop signal or a close of the window came before the loss
// and is the stop's reason).
std::string DisplayLostReason();

// Set by the decoder thread when the stream file to play did not open as a
// stream file (cleared by DecoderConsolePlay).
extern std::atomic<int32_t> StreamFileRefused;
// Why `path` cannot be played as a stream file, in a few words ("no such
// file", "is empty", ...), from what the file system and its first bytes say.
std::string DescribeUnplayableStreamFile(const char* path);
// Joins the decoder-side threads of earlier starts that have ended (never
// the calling thread itself).
void ReapDecoderThreads();

// Thread routines.
void DecoderThread();
void DecodeSliceThread(int slice);
