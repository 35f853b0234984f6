// Audio decode adapter: PCM compared with direct decodes by libgsm, Speex and
// FAAD2 of the same frames, and the interpolation filter's known answers.
#include <gsm.h>
#include <gtest/gtest.h>
#include <neaacdec.h>
#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/shared_state.h"
#include "platform/sync.h"
#include "transport/audio/audio_decode.h"
#include "transport/frame_stack.h"
#include "transport/metadata.h"

namespace {

std::unique_ptr<FrameRecord> NewRecord() {
  auto r = std::make_unique<FrameRecord>();
  ClearFrameRecord(r.get());
  return r;
}

std::vector<int16_t> Pcm(const FrameRecord& r) {
  std::vector<int16_t> v(size_t(r.PcmBytes) / 2);
  if (!v.empty()) std::memcpy(v.data(), r.Pcm, size_t(r.PcmBytes));
  return v;
}

// The filter written as the plain 8-tap FIR over the held input, the form the
// accumulator chain must equal.
struct FirReference {
  std::vector<int> held;
  int Step(int e) {
    static const int taps[8] = {1, 1, 16, 64, 93, 64, 16, 1};
    held.insert(held.begin(), e);
    int64_t acc = 0;
    for (int k = 0; k < 8 && k < int(held.size()); k++) acc += int64_t(taps[k]) * held[size_t(k)];
    if (held.size() > 8) held.pop_back();
    int y = int(acc >> 8);
    return y < -32760 ? -32760 : y > 32760 ? 32760 : y;
  }
  // 160 samples -> 640 stereo pairs, flattened.
  std::vector<int16_t> Frame(const int* s) {
    std::vector<int16_t> out;
    for (int i = 0; i < 160; i++)
      for (int k = 0; k < 4; k++) {
        int y = Step(s[i]);
        out.push_back(int16_t(y));
        out.push_back(int16_t(y));
      }
    return out;
  }
};

std::vector<int16_t> TestSignal(int n, int seed) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    s[size_t(i)] = int16_t(8000 * std::sin(0.05 * i * (1 + seed)) + 3000 * std::sin(0.31 * i + seed));
  return s;
}

std::vector<uint8_t> GsmEncode(const std::vector<int16_t>& pcm) {
  gsm g = gsm_create();
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    gsm_signal in[160];
    std::memcpy(in, &pcm[i], sizeof in);
    gsm_frame f;
    gsm_encode(g, in, f);
    out.insert(out.end(), f, f + 33);
  }
  gsm_destroy(g);
  return out;
}

std::vector<std::vector<int>> GsmDecodeDirect(const std::vector<uint8_t>& bytes) {
  gsm g = gsm_create();
  std::vector<std::vector<int>> frames;
  for (size_t i = 0; i + 33 <= bytes.size(); i += 33) {
    gsm_frame f;
    std::memcpy(f, &bytes[i], 33);
    gsm_signal out[160];
    gsm_decode(g, f, out);
    frames.emplace_back(out, out + 160);
  }
  gsm_destroy(g);
  return frames;
}

}  // namespace

TEST(InterpolationFilter, KnownAnswersFromZeroState) {
  struct Case {
    int input;
    std::vector<int> expected;
  } cases[] = {
      {1000, {3, 7, 70, 320, 683, 933, 996, 1000, 1000}},
      {-1000, {-4, -8, -71, -321, -684, -934, -997, -1000, -1000}},
      {32767, {127, 255, 2303, 10495, 22399, 30591, 32639, 32760, 32760}},
  };
  for (const Case& c : cases) {
    InterpolationState s;
    std::vector<int> got;
    for (size_t i = 0; i < c.expected.size(); i++) got.push_back(InterpolateStep(&s, c.input));
    EXPECT_EQ(got, c.expected) << "input " << c.input;
  }
}

TEST(AudioDecode, GsmPayloadsDecodeLikeLibgsmWithBothChannelsEqual) {
  const std::vector<uint8_t> coded = GsmEncode(TestSignal(320, 1));
  ASSERT_EQ(coded.size(), 66u);
  const auto direct = GsmDecodeDirect(coded);
  std::vector<int16_t> expected;
  for (const auto& f : direct)
    for (int v : f) {
      expected.push_back(int16_t(v));
      expected.push_back(int16_t(v));
    }
  // 66 bytes: two whole frames; 70 bytes: the same plus a remainder that is
  // logged and dropped.
  for (int extra : {0, 4}) {
    CloseAudioDecoders();  // a fresh decoder, as the direct decode had
    std::vector<uint8_t> payload = coded;
    payload.resize(coded.size() + size_t(extra), 0x55);
    auto r = NewRecord();
    EXPECT_EQ(DecodeAudioPacket(kAudioGsm, r.get(), payload.data(), int(payload.size()), 1234), 1);
    EXPECT_EQ(r->PcmBytes, 1280);
    EXPECT_EQ(Pcm(*r), expected) << "extra bytes " << extra;
    EXPECT_EQ(r->AudioTimeStamp, 1234u);
    EXPECT_EQ(Rx().StreamAudioChannels.load(), 2);
    EXPECT_STREQ(AudioCodecName(), "GSM");
  }
  CloseAudioDecoders();
}

TEST(AudioDecode, QuarterRateGsmIsInterpolatedFourfold) {
  const std::vector<uint8_t> coded = GsmEncode(TestSignal(320, 2));
  const auto direct = GsmDecodeDirect(coded);
  CloseAudioDecoders();
  ResetInterpolationStates();
  FirReference ref;
  auto r = NewRecord();
  // One frame per packet: the filter state carries over between packets.
  for (size_t f = 0; f < 2; f++) DecodeAudioPacket(kAudioGsmLb, r.get(), coded.data() + f * 33, 33, 10);
  std::vector<int16_t> expected = ref.Frame(direct[0].data());
  std::vector<int16_t> second = ref.Frame(direct[1].data());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(r->PcmBytes, 2 * 2560);
  EXPECT_EQ(Pcm(*r), expected);
  EXPECT_STREQ(AudioCodecName(), "GSM-LB");
  CloseAudioDecoders();
  // The next start (after the decoders were closed) interpolates its first
  // frame from silence again, as the first start did.
  auto again = NewRecord();
  DecodeAudioPacket(kAudioGsmLb, again.get(), coded.data(), 33, 10);
  EXPECT_EQ(Pcm(*again), FirReference().Frame(direct[0].data()));
  CloseAudioDecoders();
}

TEST(AudioDecode, CelpDecodesLikeSpeexWithTheEnhancer) {
  // Encode three narrowband frames with the library's own encoder.
  void* enc = speex_encoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  const std::vector<int16_t> pcm = TestSignal(480, 3);
  std::vector<std::vector<char>> frames;
  for (int f = 0; f < 3; f++) {
    speex_bits_reset(&bits);
    std::vector<int16_t> in(pcm.begin() + f * 160, pcm.begin() + (f + 1) * 160);
    speex_encode_int(enc, in.data(), &bits);
    std::vector<char> out(200);
    out.resize(size_t(speex_bits_write(&bits, out.data(), int(out.size()))));
    frames.push_back(out);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  ASSERT_EQ(frames[0].size(), frames[1].size());

  // The direct decode: a fresh decoder with the perceptual enhancer on.
  void* dec = speex_decoder_init(&speex_nb_mode);
  int enh = 1;
  speex_decoder_ctl(dec, SPEEX_SET_ENH, &enh);
  speex_bits_init(&bits);
  FirReference ref;
  std::vector<int16_t> expected;
  for (const auto& f : frames) {
    speex_bits_read_from(&bits, const_cast<char*>(f.data()), int(f.size()));
    float out[160];
    ASSERT_EQ(speex_decode(dec, &bits, out), 0);
    int s[160];
    for (int i = 0; i < 160; i++) s[i] = int(out[i]);
    auto part = ref.Frame(s);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);

  std::vector<uint8_t> payload{3};
  for (const auto& f : frames) payload.insert(payload.end(), f.begin(), f.end());
  ResetInterpolationStates();
  auto r = NewRecord();
  // Frame counts of 0 or beyond the payload are ignored first.
  uint8_t bad0[] = {0, 1, 2};
  uint8_t bad9[] = {9, 1, 2};
  EXPECT_EQ(DecodeAudioPacket(kAudioCelp, r.get(), bad0, 3, 1), 0);
  EXPECT_EQ(DecodeAudioPacket(kAudioCelp, r.get(), bad9, 3, 1), 0);
  EXPECT_EQ(DecodeAudioPacket(kAudioCelp, r.get(), payload.data(), int(payload.size()), 1), 1);
  EXPECT_EQ(r->PcmBytes, 3 * 2560);
  EXPECT_EQ(Pcm(*r), expected);
  EXPECT_STREQ(AudioCodecName(), "CELP");
}

TEST(AudioDecode, AFullPcmAreaTakesNoMoreFrames) {
  const std::vector<uint8_t> coded = GsmEncode(TestSignal(160, 4));
  auto r = NewRecord();
  r->PcmBytes = kPcmAreaSize - 8;  // room for exactly one more pair under the limit
  DecodeAudioPacket(kAudioGsm, r.get(), coded.data(), 33, 0);
  EXPECT_EQ(r->PcmBytes, kPcmAreaSize - 4);
  CloseAudioDecoders();
}

namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream f(std::string(QV_RECEIVE_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct DirectAac {
  std::vector<int16_t> pcm;
  int channels = 0;
};

// FAAD2 on the whole file, frame after frame.
DirectAac DecodeAacDirect(const std::vector<uint8_t>& file) {
  DirectAac d;
  NeAACDecHandle h = NeAACDecOpen();
  NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(h);
  cfg->outputFormat = FAAD_FMT_16BIT;
  NeAACDecSetConfiguration(h, cfg);
  unsigned long rate = 0;
  unsigned char ch = 0;
  std::vector<uint8_t> buf = file;
  long skip = NeAACDecInit(h, buf.data(), buf.size(), &rate, &ch);
  size_t pos = skip > 0 ? size_t(skip) : 0;
  while (pos < buf.size()) {
    NeAACDecFrameInfo info;
    void* out = NeAACDecDecode(h, &info, buf.data() + pos, buf.size() - pos);
    if (info.error || info.bytesconsumed == 0) break;
    pos += info.bytesconsumed;
    if (!out || info.samples == 0) continue;
    const int16_t* s = static_cast<const int16_t*>(out);
    if (info.channels == 1) {
      for (unsigned long i = 0; i < info.samples; i++) {
        d.pcm.push_back(s[i]);
        d.pcm.push_back(s[i]);
      }
    } else {
      d.pcm.insert(d.pcm.end(), s, s + info.samples);
    }
    d.channels = info.channels;
  }
  NeAACDecClose(h);
  return d;
}

}  // namespace

TEST(AudioDecode, AacFixturesDecodeLikeFaad2) {
  struct Case {
    const char* file;
    int channels;        // StreamAudioChannels expected
    int sourceChannels;  // as FAAD2 reports them (mono comes out as two equal channels)
    bool mono;
  } cases[] = {
      {"mono.aac", 2, 2, true},
      {"stereo.aac", 2, 2, false},
      {"ch3.aac", 3, 3, false},  // three channels are kept as they are, like four and more
      {"ch6.aac", 6, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> file = ReadFixture(c.file);
    ASSERT_GT(file.size(), 1000u);
    const DirectAac direct = DecodeAacDirect(file);
    ASSERT_EQ(direct.channels, c.sourceChannels);
    ASSERT_GT(direct.pcm.size(), 1000u);

    EmergencyExit.store(0);
    CloseAudioDecoders();
    auto r = NewRecord();
    // Packets cut without regard to the ADTS frames, as the encoder sends them.
    const size_t chunk = 700;
    for (size_t pos = 0; pos < file.size(); pos += chunk) {
      const size_t n = std::min(chunk, file.size() - pos);
      DecodeAudioPacket(kAudioAac, r.get(), file.data() + pos, int(n), 77);
    }
    std::vector<int16_t> got = Pcm(*r);
    // The adapter holds back the last frame until more data shows it whole;
    // everything it did decode equals the direct decode.
    ASSERT_GT(got.size(), direct.pcm.size() / 2);
    ASSERT_LE(got.size(), direct.pcm.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), direct.pcm.begin()));
    EXPECT_EQ(Rx().StreamAudioChannels.load(), c.channels);
    EXPECT_STREQ(AudioCodecName(), "AAC");
    EXPECT_EQ(EmergencyExit.load(), 0);
    if (c.mono) {
      for (size_t i = 0; i + 1 < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]);
    }
  }
  CloseAudioDecoders();
}

TEST(AudioDecode, ANewAacChannelCountRestartsTheDecoderOnce) {
  const std::vector<uint8_t> stereo = ReadFixture("stereo.aac");
  const std::vector<uint8_t> six = ReadFixture("ch6.aac");
  CloseAudioDecoders();
  EmergencyExit.store(0);
  auto r = NewRecord();
  DecodeAudioPacket(kAudioAac, r.get(), stereo.data(), int(stereo.size()), 1);
  ASSERT_GT(r->PcmBytes, 0);
  ASSERT_EQ(EmergencyExit.load(), 0);
  // The encoder switches to 5.1 in the same stream: the audio output must be
  // made anew, so the decoder core restarts.
  for (size_t pos = 0; pos < six.size() && EmergencyExit.load() == 0; pos += 700)
    DecodeAudioPacket(kAudioAac, r.get(), six.data() + pos, int(std::min<size_t>(700, six.size() - pos)), 2);
  EXPECT_EQ(EmergencyExit.load(), 3);
  EmergencyExit.store(0);
  CloseAudioDecoders();
}

// The check-stack thread decodes under the FrameStack lock; the transport's
// start and close hold SubsystemLock around that lock. The first AAC packet
// (which allocates the input buffer) must therefore not wait for
// SubsystemLock, or a start or close on another thread deadlocks with it.
TEST(AudioDecode, TheFirstAacPacketDoesNotWaitForTheSubsystemLock) {
  const std::vector<uint8_t> stereo = ReadFixture("stereo.aac");
  ASSERT_GT(stereo.size(), 2000u);
  CloseAudioDecoders();
  EmergencyExit.store(0);
  auto r = NewRecord();
  platform::Event done(true, false);
  platform::Thread checkStack;
  {
    platform::CsGuard held(SubsystemLock);
    ASSERT_TRUE(checkStack.Start([&] {
      platform::CsGuard g(Rx().FrameStackLock);
      DecodeAudioPacket(kAudioAac, r.get(), stereo.data(), 2000, 1);
      done.Set();
    }));
    // A generous bound: the decode takes milliseconds; a wait for the held
    // lock would never end.
    EXPECT_TRUE(done.Wait(10000)) << "the AAC decode waited for SubsystemLock";
  }
  checkStack.Join();
  EXPECT_GT(r->PcmBytes, 0);
  CloseAudioDecoders();
}
