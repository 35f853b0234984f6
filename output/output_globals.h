// Start-up settings values and shared flags the output components read.
//
// The settings values are read once at decoder start into these globals (the
// decoder core fills them); the outputs read them directly. RebufferRequest,
// AUTOJITTER, NETWORK_JITTER2 and AutoJitterRestart are the receive path's
// (transport/receive_state.h), declared and defined here because the video
// output, the lowest layer that uses them, raises the rebuffer request and
// grows the jitter allowance when its queue runs dry.
#pragma once

#include <atomic>
#include <cstdint>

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

extern std::atomic<int32_t> InputStandard;
extern std::atomic<int32_t> OutputStandard;
extern std::atomic<int32_t> Fix1080i;
extern std::atomic<int32_t> Fix720p;
extern std::atomic<int32_t> OutputAuto;
extern std::atomic<int32_t> AddVideoBuffer;
extern std::atomic<int32_t> AutoFields;
extern std::atomic<int32_t> AV_SyncAdjust;
extern std::atomic<int32_t> ShowAudioLevel;
// Stereo layout of the pictures for the VR renderer (setting "VRMode": 0 or
// 1 mono, 2 and 3 top-bottom stereo, 16 mono with the logo beside it); the
// metadata of a stream may change it.
extern std::atomic<int32_t> VRMode;
// 1 while the decoder thread puts the standby picture (read by the VR
// renderer).
extern std::atomic<int32_t> StandbyShown;
// Conversion switches set by CVideoOutputComponent::Init, read by PutFrame.
extern std::atomic<int32_t> PAL2NTSC;
extern std::atomic<int32_t> NTSC2PAL;

// Receive-side state. The frame builder rebuffers while RebufferRequest is
// set (1 at start); AUTOJITTER switches the learning of the jitter depth on;
// NETWORK_JITTER2 is the extra depth of a first rebuffer (5 packets at
// start); AutoJitterRestart is set when AUTOJITTER learning restarts and
// cleared by the next stored packet.
extern std::atomic<int32_t> RebufferRequest;
extern std::atomic<int32_t> AUTOJITTER;
extern std::atomic<int32_t> NETWORK_JITTER2;
extern std::atomic<int32_t> AutoJitterRestart;

// The current output components (null while none exists); the decoder core
// creates and destroys them.
class CVideoOutputComponent;
class CAudioOutputComponent;
extern std::atomic<CVideoOutputComponent*> VideoSubsystem;
extern std::atomic<CAudioOutputComponent*> AudioSubsystem;
