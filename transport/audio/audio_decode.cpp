#include "transport/audio/audio_decode.h"

#include <gsm.h>
#include <neaacdec.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "platform/time.h"
#include "transport/frame_stack.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/receive_state.h"


namespace {

constexpr int kGsmFrameBytes = 33;
constexpr int kCodecFrameSamples = 160;

std::atomic<const char*> g_codecName{""};

gsm g_gsm = nullptr;

// AAC decoder and its input buffer.
NeAACDecHandle g_aac = nullptr;
uint8_t* g_aacBuffer = nullptr;
int g_aacFill = 0;
unsigned long g_aacRate = 0;
int g_aacChannels = 0;
int g_aacLastPayload = 0;
bool g_audioDecoded = false;
int g_lastChannels = 0;  // channels of the last decoded frame (0: none yet)

void* g_speex = nullptr;
SpeexBits g_speexBits;

InterpolationState g_gsmLbState;
InterpolationState g_celpState;

// Appends one stereo pair; false (and a log line) when the area is full.
bool PutStereo(FrameRecord* r, int left, int right) {
  if (r->PcmBytes + 4 > kPcmAreaLimit) {
    LogConsole("Audio in overflow %d!\n", r->PcmBytes);
    return false;
  }
  int16_t pair[2] = {int16_t(left), int16_t(right)};
  std::memcpy(r->Pcm + r->PcmBytes, pair, 4);
  r->PcmBytes += 4;
  return true;
}

// 160 samples through the interpolation filter: 640 stereo pairs.
void PutInterpolated(FrameRecord* r, InterpolationState* st, const int* samples) {
  for (int i = 0; i < kCodecFrameSamples; i++) {
    for (int k = 0; k < 4; k++) {
      int y = InterpolateStep(st, samples[i]);
      if (!PutStereo(r, y, y)) return;  // the rest of this codec frame is dropped
    }
  }
}

void DecodeGsm(FrameRecord* r, const uint8_t* p, int length, bool quarterRate) {
  if (!g_gsm) g_gsm = gsm_create();
  if (!g_gsm) return;
  int offset = 0;
  for (; offset + kGsmFrameBytes <= length; offset += kGsmFrameBytes) {
    gsm_signal out[kCodecFrameSamples];
    gsm_frame frame;
    std::memcpy(frame, p + offset, kGsmFrameBytes);
    gsm_decode(g_gsm, frame, out);
    if (quarterRate) {
      int s[kCodecFrameSamples];
      for (int i = 0; i < kCodecFrameSamples; i++) s[i] = out[i];
      PutInterpolated(r, &g_gsmLbState, s);
    } else {
      for (int i = 0; i < kCodecFrameSamples; i++)
        if (!PutStereo(r, out[i], out[i])) break;
    }
  }
  if (offset != length) LogConsole("GSM size error, should be 33 bytes even\n");
}

void DecodeCelp(FrameRecord* r, const uint8_t* p, int length) {
  if (length < 1) return;
  int frames = p[0];
  if (frames == 0 || frames > length - 1) return;
  int frameBytes = (length - 1) / frames;
  if (!g_speex) {
    g_speex = speex_decoder_init(&speex_nb_mode);
    if (!g_speex) return;
    int enhancer = 1;
    speex_decoder_ctl(g_speex, SPEEX_SET_ENH, &enhancer);
    speex_bits_init(&g_speexBits);
  }
  for (int f = 0; f < frames; f++) {
    speex_bits_reset(&g_speexBits);
    speex_bits_read_from(&g_speexBits, reinterpret_cast<const char*>(p + 1 + f * frameBytes),
                         frameBytes);
    float out[kCodecFrameSamples];
    if (speex_decode(g_speex, &g_speexBits, out) != 0) continue;
    int s[kCodecFrameSamples];
    for (int i = 0; i < kCodecFrameSamples; i++) {
      // Truncation as the codec's integer path does; the bound only keeps a
      // wild value from overflowing the filter's accumulators.
      float v = std::clamp(out[i], -1000000.0f, 1000000.0f);
      s[i] = int(v);
    }
    PutInterpolated(r, &g_celpState, s);
  }
}

void ResetAacDecoder() {
  g_aacFill = 0;
  if (g_aac) NeAACDecClose(g_aac);
  g_aac = nullptr;
  Rx().LastLossTime.store(platform::TimeGetTime());
}

// Copies n decoded samples of ch channels into the record.
void PutAacSamples(FrameRecord* r, const int16_t* pcm, int n, int ch) {
  if (ch >= 3) {
    // Three channels are taken like four and more: the source's channel
    // layout as it is, so such a stream is not silent.
    Rx().StreamAudioChannels.store(ch);
    if (r->PcmBytes + n * 2 <= kPcmAreaLimit) {
      std::memcpy(r->Pcm + r->PcmBytes, pcm, size_t(n) * 2);
      r->PcmBytes += n * 2;
    } else {
      LogConsole("Audio decode overflow [%d-ch] %d %d\n", ch, r->PcmBytes, n);
    }
  } else if (ch == 2) {
    Rx().StreamAudioChannels.store(2);
    if (r->PcmBytes + n * 2 <= kPcmAreaLimit) {
      std::memcpy(r->Pcm + r->PcmBytes, pcm, size_t(n) * 2);
      r->PcmBytes += n * 2;
    } else {
      LogConsole("Audio decode overflow [2-ch] %d %d\n", r->PcmBytes, n);
    }
  } else if (ch == 1) {
    Rx().StreamAudioChannels.store(2);
    if (r->PcmBytes + n * 4 > kPcmAreaLimit) {
      LogConsole("Audio decode overflow [1-ch] %d %d\n", r->PcmBytes, n);
      return;
    }
    for (int i = 0; i < n; i++) {
      if (r->PcmBytes + 4 > kPcmAreaLimit) {
        LogConsole("Audio decode overflow [1-CH] %d %d\n", r->PcmBytes, n);
        return;
      }
      int16_t pair[2] = {pcm[i], pcm[i]};
      std::memcpy(r->Pcm + r->PcmBytes, pair, 4);
      r->PcmBytes += 4;
    }
  }
}

// An ADTS frame starts the buffer but has not fully arrived yet.
bool AdtsFrameIncomplete(const uint8_t* b, int fill) {
  if (fill < 2 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return false;  // not ADTS: the decoder decides
  if (fill < 7) return true;
  const int frameLength = ((b[3] & 0x03) << 11) | (b[4] << 3) | (b[5] >> 5);
  return frameLength > fill;
}

int DecodeAac(FrameRecord* r, const uint8_t* p, int length) {
  if (!g_aacBuffer) {
    // Only the check-stack thread (holding the FrameStack lock) uses the
    // buffer, and the transport's close frees it after that thread has
    // ended, so it is allocated without a further lock: SubsystemLock ranks
    // above the FrameStack lock and is never taken inside it.
    g_aacBuffer = static_cast<uint8_t*>(std::malloc(kAacInputBufferSize));
    g_aacFill = 0;
    g_aacChannels = 0;
    if (!g_aacBuffer) return 0;
  }
  if (length > kAacInputBufferSize) return 0;
  if (g_aacFill + length > kAacInputBufferSize) g_aacFill = 0;
  std::memcpy(g_aacBuffer + g_aacFill, p, size_t(length));
  g_aacFill += length;
  if (g_aacFill == 0) return 0;

  if (!g_aac) {
    // A new decoder starts on a frame header: after a reset the buffer may
    // begin inside a frame, and a decoder set up from such bytes never finds
    // its way into the stream.
    int sync = 0;
    while (sync + 1 < g_aacFill && !(g_aacBuffer[sync] == 0xFF && (g_aacBuffer[sync + 1] & 0xF6) == 0xF0)) sync++;
    if (sync > 0 && sync + 1 < g_aacFill) {
      std::memmove(g_aacBuffer, g_aacBuffer + sync, size_t(g_aacFill - sync));
      g_aacFill -= sync;
    } else if (sync > 0 && !(g_aacBuffer[0] == 0xFF && (g_aacBuffer[1] & 0xF6) == 0xF0)) {
      // No header yet: keep the last byte (it may start one) and wait.
      g_aacBuffer[0] = g_aacBuffer[g_aacFill - 1];
      g_aacFill = 1;
      return 0;
    }
    g_aac = NeAACDecOpen();
    if (!g_aac) return 0;
    NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(g_aac);
    cfg->outputFormat = FAAD_FMT_16BIT;
    NeAACDecSetConfiguration(g_aac, cfg);
    unsigned char ch = 0;
    long skip = NeAACDecInit(g_aac, g_aacBuffer, static_cast<unsigned long>(g_aacFill), &g_aacRate, &ch);
    g_aacChannels = ch;
    LogConsole("AAC audio decoder handle=0x%x, %d Hz channels=%d\n",
               unsigned(reinterpret_cast<uintptr_t>(g_aac)), int(g_aacRate), g_aacChannels);
    if (skip < 0) {
      ResetAacDecoder();
      return 0;
    }
    if (skip > 0 && skip <= g_aacFill) {
      std::memmove(g_aacBuffer, g_aacBuffer + skip, size_t(g_aacFill - skip));
      g_aacFill -= int(skip);
    }
  }

  while (g_aacFill > 0) {
    if (AdtsFrameIncomplete(g_aacBuffer, g_aacFill)) {
      // The decoder is not handed half a frame: its state would suffer.
      g_aacLastPayload = length;
      break;
    }
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    void* out = NeAACDecDecode(g_aac, &info, g_aacBuffer, static_cast<unsigned long>(g_aacFill));
    if (info.error == 0 && info.samples == 0 && info.bytesconsumed > 0 &&
        info.bytesconsumed <= static_cast<unsigned long>(g_aacFill)) {
      // A frame that only primes the decoder (the first one yields no
      // samples): it is consumed, not fed again with the next packet.
      const int consumed = int(info.bytesconsumed);
      std::memmove(g_aacBuffer, g_aacBuffer + consumed, size_t(g_aacFill - consumed));
      g_aacFill -= consumed;
      continue;
    }
    if (info.error != 0 || info.samples == 0 || !out) {
      if (g_aacFill > length + g_aacLastPayload) {
        LogConsole("!!!!!!! AAC-audio-error ERR=%d BYTES_CONS=%d BYTES_IN_BUF=%d NEW_IN=%d CH=%d\n",
                   int(info.error), int(info.bytesconsumed), g_aacFill, length, int(info.channels));
        LogConsole("!!!!!!! AAC-audio-error ############ restart AAC decoder!\n");
        ResetAacDecoder();
        return 0;
      }
      // A bad header with nothing consumed stays bad: the error path above
      // clears it once enough further data has come.
      g_aacLastPayload = length;
      break;
    }
    int ch = info.channels;
    // A new channel count shows either in the running decoder or, when the
    // old decoder failed on the new frames and was reset, against the last
    // frame decoded: either way the audio output must be made anew.
    const int last = g_lastChannels;
    if ((ch != g_aacChannels && g_aacChannels != 0) || (last != 0 && ch != last)) {
      int was = last != 0 ? last : g_aacChannels;
      g_aacChannels = ch;
      g_lastChannels = ch;
      if (g_audioDecoded && !Rx().StreamFileActive.load() && Rx().MetadataAbn.load() == 0) {
        LogConsole("!!!! Audio decoder, change of channels, Restarting: %d-ch Rate=%d Hz was:%d-ch \n",
                   ch, int(info.samplerate), was);
        if (RequestEmergencyExit(3) == 1) {
          WakeDecoderUp();
          g_audioDecoded = false;
          return 0;
        }
      }
      LogConsole("Audio decoder init: %d-ch Rate=%d Hz\n", ch, int(info.samplerate));
    }
    g_lastChannels = ch;
    int n = int(info.samples);
    g_audioDecoded = true;
    PutAacSamples(r, static_cast<const int16_t*>(out), n, ch);

    int consumed = int(info.bytesconsumed);
    if (consumed > g_aacFill) {
      LogConsole("!!!!!!! AAC-audio-error ############ 2\n");
      ResetAacDecoder();
      return 0;
    }
    if (consumed <= 0) break;  // nothing taken: wait for more data
    std::memmove(g_aacBuffer, g_aacBuffer + consumed, size_t(g_aacFill - consumed));
    g_aacFill -= consumed;
  }
  return 0;
}

}  // namespace

const char* AudioCodecName() { return g_codecName.load(); }

int InterpolateStep(InterpolationState* s, int e) {
  int* a = s->a;
  int y = (a[0] + e) >> 8;
  a[0] = a[1] + e;
  a[1] = a[2] + 16 * e;
  a[2] = a[3] + 64 * e;
  a[3] = a[4] + 93 * e;
  a[4] = a[5] + 64 * e;
  a[5] = a[6] + 16 * e;
  a[6] = e;
  return std::clamp(y, -32760, 32760);
}

void ResetInterpolationStates() {
  g_gsmLbState = InterpolationState();
  g_celpState = InterpolationState();
}

int DecodeAudioPacket(int code, FrameRecord* record, const uint8_t* payload, int length,
                      uint32_t timeStamp) {
  if (!record || !payload || length < 0) return 0;
  if (record->PcmBytes == 0 && length > 0) record->AudioTimeStamp = timeStamp;
  switch (code) {
    case kAudioGsm:
      Rx().StreamAudioChannels.store(2);
      g_codecName.store("GSM");
      DecodeGsm(record, payload, length, false);
      break;
    case kAudioGsmLb:
      Rx().StreamAudioChannels.store(2);
      g_codecName.store("GSM-LB");
      DecodeGsm(record, payload, length, true);
      break;
    case kAudioCelp:
      Rx().StreamAudioChannels.store(2);
      g_codecName.store("CELP");
      DecodeCelp(record, payload, length);
      break;
    case kAudioAac:
      g_codecName.store("AAC");
      DecodeAac(record, payload, length);
      break;
    default:
      return 0;
  }
  return record->PcmBytes > 0 ? 1 : 0;
}

void CloseAudioDecoders() {
  if (g_gsm) {
    LogConsole("Clsoing GSM decoder...\n");
    gsm_destroy(g_gsm);
    g_gsm = nullptr;
  }
  std::free(g_aacBuffer);
  g_aacBuffer = nullptr;
  g_aacFill = 0;
  // The next stream may have another channel layout: its first packet opens
  // a decoder of its own rather than meeting this one's state.
  if (g_aac) NeAACDecClose(g_aac);
  g_aac = nullptr;
  g_aacChannels = 0;
  g_aacLastPayload = 0;
  g_audioDecoded = false;
  g_lastChannels = 0;
  // The next start's first quarter-rate samples are interpolated from
  // silence, not from where this start left off.
  ResetInterpolationStates();
}
