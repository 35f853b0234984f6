// Start-up settings values and shared flags the output components read
// (OutputValues), and the jitter feedback between the receive path and the
// video output (ReceiveFeedback).
//
// The settings values are read once at decoder start (the decoder core
// fills them); the outputs read them directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Frame-rate and TV-standard codes of InputStandard / OutputStandard.
enum VideoStandard : int32_t {
  kStandardNtsc = 0,    // 29.97
  kStandardPal = 1,     // 25
  kStandard23976 = 2,
  kStandard3 = 3,
  kStandard24 = 4,
  kStandard30 = 5,
  kStandard50 = 6,
  kStandard5994 = 7,
  kStandard60 = 8,
};

namespace platform {
class Thread;
}
class CVideoOutputComponent;
class CAudioOutputComponent;

// The output layer's values: start-up settings the decoder core fills, the
// flags the outputs and the decoder core share, and the current output
// components. One object for the process (the outputs outlive a receive
// path's start): Out().InputStandard, Out().VideoSubsystem…
struct OutputValues {
  std::atomic<int32_t> InputStandard{0};
  std::atomic<int32_t> OutputStandard{0};
  std::atomic<int32_t> Fix1080i{0};
  std::atomic<int32_t> Fix720p{0};
  std::atomic<int32_t> OutputAuto{1};
  std::atomic<int32_t> AddVideoBuffer{0};
  std::atomic<int32_t> AutoFields{1};
  std::atomic<int32_t> AV_SyncAdjust{0};
  std::atomic<int32_t> ShowAudioLevel{0};
  // Stereo layout of the pictures for the VR renderer (setting "VRMode": 0 or
  // 1 mono, 2 and 3 top-bottom stereo, 16 mono with the logo beside it); the
  // metadata of a stream may change it.
  std::atomic<int32_t> VRMode{0};
  // 1 while the decoder thread puts the standby picture (read by the VR
  // renderer).
  std::atomic<int32_t> StandbyShown{0};
  // Conversion switches set by CVideoOutputComponent::Init, read by PutFrame.
  std::atomic<int32_t> PAL2NTSC{0};
  std::atomic<int32_t> NTSC2PAL{0};

  // The current output components (null while none exists); the decoder core
  // creates and destroys them.
  std::atomic<CVideoOutputComponent*> VideoSubsystem{nullptr};
  std::atomic<CAudioOutputComponent*> AudioSubsystem{nullptr};

  // The last volume set (0..256); a new audio component starts with it
  // (output/audio_output.h).
  std::atomic<int32_t> AudioVolume{256};
  // Eight levels 0..255, one per channel, for the on-screen level bars.
  std::atomic<int32_t> AudioLevelMeters[8] = {};
  // Names of the sound devices found at construction (the "XLR" pair of a
  // studio interface, else an ordinary card); recorded, not used for
  // choosing (output/direct_audio.h).
  std::string XlrDeviceName;
  std::string RcaDeviceName;
  // Window supplied by the player window; 0 = the device makes its own
  // (output/direct_video.h).
  std::atomic<uintptr_t> VideoWindowHandle{0};
  // The setting "VR" (default 0), read by each device's constructor.
  std::atomic<int32_t> VrFlag{0};
  // The VR renderer thread: null until it is started, once per process.
  std::atomic<platform::Thread*> VrThreadHandle{nullptr};
  // Set at the decoder's start from the environment; read by the outputs and
  // the decoder thread's timing step (output/pacing_mode.h).
  std::atomic<bool> PacingOff{false};
  // Set by the decoder thread when it puts the start's first picture of its
  // own: a picture of the stream (it passed the checks of the stream's size,
  // so the start runs at that size), a test pattern, or the picture of an
  // audio-only stream; not the standby picture that fills a wait. Each start
  // clears it before it makes its outputs. A recording into a stream that
  // the starts share waits for it (output/memory_video_device.h).
  std::atomic<bool> OwnPictureThisStart{false};
  // Called every 100 ms on the thread of a start that waits for the reader
  // of a recording's named pipe, once the status lines say so (null: none).
  // The player's start runs on its GUI thread: the hook paints its status
  // strip meanwhile.
  std::atomic<void (*)()> RecordingWaitHook{nullptr};
  // Set while the decoder stops (its stop path, a stop signal): a recording
  // open that waits for the reader of a named pipe gives up. The decoder's
  // start clears it (output/recording_file.h).
  std::atomic<bool> OutputOpenAbandoned{false};
};
OutputValues& Out();

// What the receive path and the video output tell each other about the
// jitter buffer. The transport fills and reads it; it is the output's
// because the video output, below the transport, raises the rebuffer request
// and grows the jitter allowance when its queue runs dry. The frame builder
// rebuffers while RebufferRequest is set (1 at start); AUTOJITTER switches
// the learning of the jitter depth on; NETWORK_JITTER2 is the extra depth of
// a first rebuffer (5 packets at start); AutoJitterRestart is set when
// AUTOJITTER learning restarts and cleared by the next stored packet.
struct ReceiveFeedback {
  std::atomic<int32_t> RebufferRequest{1};
  std::atomic<int32_t> AUTOJITTER{0};
  std::atomic<int32_t> NETWORK_JITTER2{5};
  std::atomic<int32_t> AutoJitterRestart{0};
};
ReceiveFeedback& RxFeedback();
