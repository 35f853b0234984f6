// Audio decode adapter: turns the payload of one audio transport packet into
// interleaved 16-bit PCM appended to the frame record being built. GSM 06.10
// (libgsm), AAC (FAAD2), and the quarter-rate codecs GSM-LB (GSM) and CELP
// (Speex narrowband), whose 160-sample frames are interpolated fourfold.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/transport_context.h"

struct FrameRecord;

// Codes the parser passes (48 kHz types arrive mapped onto these).
constexpr int kAudioGsm = 0xA0;
constexpr int kAudioAac = 0xA1;
constexpr int kAudioGsmLb = 0xA2;
constexpr int kAudioCelp = 0xA3;

constexpr int kAacInputBufferSize = 164000;
constexpr int kPcmAreaLimit = 409599;  // PCM bytes + 4 must not exceed this

// "GSM", "GSM-LB", "AAC" or "CELP" (empty until the first audio packet).
const char* AudioCodecName();

// Decodes one payload into record. Returns 1 when the record holds PCM
// afterwards, else 0; the parser combines this with its own picture state.
int DecodeAudioPacket(int code, FrameRecord* record, const uint8_t* payload, int length,
                      uint32_t timeStamp);

// Destroys the GSM decoder and frees the AAC input buffer (transport close).
void CloseAudioDecoders();

// The fourfold interpolation filter of the quarter-rate codecs: seven
// accumulators, carried from frame to frame.
struct InterpolationState {
  int a[7] = {0, 0, 0, 0, 0, 0, 0};
};
// One output step for held input e; returns the clamped sample.
int InterpolateStep(InterpolationState* s, int e);
// Resets both codecs' filter states (tests).
void ResetInterpolationStates();
