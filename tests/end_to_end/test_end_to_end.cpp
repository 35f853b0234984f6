// End to end: quellvane-writer makes a stream file with audio, quellvane
// plays it with /file on the recording devices (QUELLVANE_VIDEO_DEVICE=y4m:,
// QUELLVANE_AUDIO_DEVICE=wav:), and what was presented is compared with the
// writer's --recon pictures and with the audio decoded directly by libgsm or
// FAAD2 from the stream's own audio packets.
//
// How pacing is accounted for: the decoder shows black pictures until its
// first frame is decoded; after them the presented pictures must be the
// reconstructed frames in order. The writer's repeat and skip pictures
// reconstruct equal frames, so the reconstruction is taken as runs of equal
// frames: a run of n frames must be presented n times. More presentations
// are pacing repeats, fewer (or a run passed over) pacing skips; the last
// run may be presented more often, as the output holds the last picture
// until playback stops. Once the first second of the stream has been shown
// a sound stream file plays with (next to) no repeats or skips.
//
// A/V sync: the decoder's log (/log) holds a CLOCK line a second with the
// video clock, the audio clock and their difference; once a second of the
// stream has been shown the difference must stay within the thresholds of
// the synchronisation (see CheckAvSync). Audio: the WAV must hold the
// expected PCM exactly, after leading silence.
#include <gsm.h>
#include <gtest/gtest.h>
#include <neaacdec.h>
#include <speex/speex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::IsBlack;
using e2e::ReadFile;
using e2e::ReadY4m;
using e2e::Shell;
using e2e::Video;

uint32_t Le32(const std::string& s, size_t p) {
  return uint32_t(uint8_t(s[p])) | uint32_t(uint8_t(s[p + 1])) << 8 | uint32_t(uint8_t(s[p + 2])) << 16 |
         uint32_t(uint8_t(s[p + 3])) << 24;
}

struct Wav {
  int rate = 0, channels = 0;
  std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& path) {
  Wav w;
  const std::string d = ReadFile(path);
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return w;
  for (size_t p = 12; p + 8 <= d.size();) {
    const std::string id = d.substr(p, 4);
    const size_t n = Le32(d, p + 4);
    if (id == "fmt " && n >= 16) {
      w.channels = uint8_t(d[p + 10]);
      w.rate = int(Le32(d, p + 12));
    } else if (id == "data") {
      const size_t bytes = std::min(n, d.size() - p - 8);
      w.samples.resize(bytes / 2);
      std::memcpy(w.samples.data(), d.data() + p + 8, w.samples.size() * 2);
      break;
    }
    p += 8 + n + (n & 1);
  }
  return w;
}

// Payloads of the stream file's packets of one type, in file order.
std::vector<std::string> PacketsOfType(const std::string& path, int type) {
  std::vector<std::string> out;
  const std::string d = ReadFile(path);
  for (size_t p = 12; p + 5 <= d.size() && uint8_t(d[p]) == 0xB6;) {
    const size_t n = Le32(d, p + 1);
    if (p + 5 + n > d.size() || n < 8) break;
    if (uint8_t(d[p + 5 + 3]) == type) out.push_back(d.substr(p + 5 + 8, n - 8));
    p += 5 + n;
  }
  return out;
}

std::vector<int16_t> DecodeGsmStereo(const std::vector<std::string>& payloads) {
  std::vector<int16_t> out;
  gsm g = gsm_create();
  for (const std::string& p : payloads)
    for (size_t i = 0; i + 33 <= p.size(); i += 33) {
      gsm_frame f;
      std::memcpy(f, p.data() + i, 33);
      gsm_signal pcm[160];
      gsm_decode(g, f, pcm);
      for (gsm_signal s : pcm) out.insert(out.end(), {int16_t(s), int16_t(s)});
    }
  gsm_destroy(g);
  return out;
}

// Quarter-rate audio: each decoded sample is held for four output steps of
// the fourfold interpolation filter (taps 1, 16, 64, 93, 64, 16, 1 over a
// held input, divided by 256, clamped to +-32,760), on both channels.
std::vector<int16_t> Interpolated(const std::vector<int>& samples) {
  std::vector<int16_t> out;
  int a[7] = {};
  for (int e : samples)
    for (int k = 0; k < 4; ++k) {
      const int y = std::clamp((a[0] + e) >> 8, -32760, 32760);
      a[0] = a[1] + e, a[1] = a[2] + 16 * e, a[2] = a[3] + 64 * e, a[3] = a[4] + 93 * e;
      a[4] = a[5] + 64 * e, a[5] = a[6] + 16 * e, a[6] = e;
      out.insert(out.end(), {int16_t(y), int16_t(y)});
    }
  return out;
}

std::vector<int> DecodeGsmMono(const std::vector<std::string>& payloads) {
  std::vector<int> out;
  gsm g = gsm_create();
  for (const std::string& p : payloads)
    for (size_t i = 0; i + 33 <= p.size(); i += 33) {
      gsm_frame f;
      std::memcpy(f, p.data() + i, 33);
      gsm_signal pcm[160];
      gsm_decode(g, f, pcm);
      out.insert(out.end(), pcm, pcm + 160);
    }
  gsm_destroy(g);
  return out;
}

// Speex narrowband with the perceptual enhancer on, samples truncated to
// integers as the codec's integer path gives them.
std::vector<int> DecodeCelpMono(const std::vector<std::string>& payloads) {
  std::vector<int> out;
  void* dec = speex_decoder_init(&speex_nb_mode);
  int enhancer = 1;
  speex_decoder_ctl(dec, SPEEX_SET_ENH, &enhancer);
  SpeexBits bits;
  speex_bits_init(&bits);
  for (const std::string& p : payloads) {
    const int count = uint8_t(p[0]);
    if (count == 0) continue;
    const size_t each = (p.size() - 1) / size_t(count);
    for (int k = 0; k < count; ++k) {
      speex_bits_reset(&bits);
      speex_bits_read_from(&bits, const_cast<char*>(p.data() + 1 + size_t(k) * each), int(each));
      float pcm[160];
      if (speex_decode(dec, &bits, pcm) != 0) continue;
      for (float v : pcm) out.push_back(int(v));
    }
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  return out;
}

// FAAD2 on the ADTS frames as sent, mono made stereo.
std::vector<int16_t> DecodeAacStereo(const std::vector<std::string>& payloads) {
  std::string adts;
  for (const std::string& p : payloads) adts += p;
  std::vector<int16_t> out;
  NeAACDecHandle h = NeAACDecOpen();
  NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(h);
  cfg->outputFormat = FAAD_FMT_16BIT;
  NeAACDecSetConfiguration(h, cfg);
  unsigned long rate = 0;
  unsigned char channels = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(adts.data());
  long skip = NeAACDecInit(h, bytes, adts.size(), &rate, &channels);
  size_t pos = skip > 0 ? size_t(skip) : 0;
  while (pos < adts.size()) {
    NeAACDecFrameInfo info;
    void* pcm = NeAACDecDecode(h, &info, bytes + pos, adts.size() - pos);
    if (info.error || info.bytesconsumed == 0) break;
    const auto* s = static_cast<const int16_t*>(pcm);
    for (unsigned long i = 0; pcm && i < info.samples; ++i) {
      out.push_back(s[i]);
      if (info.channels == 1) out.push_back(s[i]);
    }
    pos += info.bytesconsumed;
  }
  NeAACDecClose(h);
  return out;
}

struct Presented {
  int leadingBlack = 0, shown = 0, last = -1;
  int repeats = 0, skips = 0;                // over the whole stream
  int settledRepeats = 0, settledSkips = 0;  // in runs from frame `settle` on
};

// Matches the presented pictures against the reconstruction in order; every
// picture that is no reconstructed frame at or after the current one fails.
// Repeats and skips are counted per run of equal reconstructed frames;
// frames from `settle` on count as settled playback.
Presented MatchPictures(const Video& recon, const Video& out, int settle) {
  Presented r;
  struct Run {
    int start, length;
  };
  std::vector<Run> runs;
  for (int j = 0; j < int(recon.frames.size()); ++j) {
    if (!runs.empty() && recon.frames[size_t(j)] == recon.frames[size_t(runs.back().start)])
      ++runs.back().length;
    else
      runs.push_back({j, 1});
  }
  auto count = [&](const Run& run, int shown) {
    const int repeats = std::max(0, shown - run.length), skips = std::max(0, run.length - shown);
    r.repeats += repeats;
    r.skips += skips;
    if (run.start >= settle) {
      r.settledRepeats += repeats;
      r.settledSkips += skips;
    }
  };
  const size_t luma = size_t(out.width) * out.height;
  size_t i = 0;
  while (i < out.frames.size() && IsBlack(out.frames[i], luma)) ++i, ++r.leadingBlack;
  int current = -1, timesShown = 0;
  for (; i < out.frames.size(); ++i) {
    if (current >= 0 && out.frames[i] == recon.frames[size_t(runs[size_t(current)].start)]) {
      ++timesShown;
      ++r.shown;
      continue;
    }
    int found = -1;
    for (int k = current + 1; k < int(runs.size()) && found < 0; ++k)
      if (recon.frames[size_t(runs[size_t(k)].start)] == out.frames[i]) found = k;
    if (found < 0) {
      ADD_FAILURE() << "presented picture " << i << " is no reconstructed frame after frame "
                    << (current < 0 ? -1 : runs[size_t(current)].start);
      return r;
    }
    if (current < 0) {
      EXPECT_EQ(found, 0) << "the first presented picture is not the stream's first frame";
    } else {
      count(runs[size_t(current)], timesShown);
    }
    for (int k = current + 1; k < found; ++k) count(runs[size_t(k)], 0);
    current = found;
    timesShown = 1;
    ++r.shown;
  }
  // The output holds the last picture until playback stops, and equal
  // frames after it were shown with it: the last run counts as shown, and
  // frames after it are the tail that playback did not reach.
  if (current >= 0) r.last = runs[size_t(current)].start + runs[size_t(current)].length - 1;
  return r;
}

struct AudioMatch {
  size_t played = 0;   // samples of expected heard
  int pieces = 0;      // stretches of expected heard in one run
  int jumps = 0;       // pieces that do not continue the one before
  size_t furthest = 0; // end of the furthest piece within expected
};

// The WAV is silence (underflows, rebuffering, the start before a restart)
// and sound; the sound must be pieces of expected (interleaved stereo)
// sample for sample. Synchronisation may drop or repeat audio, so a piece
// may start anywhere in expected: each is found by its first samples and
// must then match for at least one codec frame or up to a silence.
AudioMatch MatchAudio(const Wav& wav, const std::vector<int16_t>& expected) {
  AudioMatch m;
  const std::vector<int16_t>& w = wav.samples;
  const size_t kProbe = 32, kMinPiece = 320;
  size_t i = 0, previousEnd = std::string::npos;
  while (i < w.size()) {
    while (i < w.size() && w[i] == 0) ++i;
    i &= ~size_t(1);
    if (i + kProbe > w.size()) break;
    size_t at = std::string::npos;
    for (size_t p = 0; p + kProbe <= expected.size(); p += 2)
      if (std::equal(w.begin() + ptrdiff_t(i), w.begin() + ptrdiff_t(i + kProbe), expected.begin() + ptrdiff_t(p))) {
        at = p;
        break;
      }
    if (at == std::string::npos) {
      ADD_FAILURE() << "WAV samples from " << i << " are no piece of the expected audio";
      return m;
    }
    size_t n = 0;
    while (i + n < w.size() && at + n < expected.size() && w[i + n] == expected[at + n]) ++n;
    n &= ~size_t(1);
    const bool silenceFollows = i + n >= w.size() || at + n >= expected.size() ||
                                std::all_of(w.begin() + ptrdiff_t(i + n),
                                            w.begin() + ptrdiff_t(std::min(w.size(), i + n + 64)),
                                            [](int16_t v) { return v == 0; });
    if (n < kMinPiece && !silenceFollows) {
      ADD_FAILURE() << "WAV sample " << i + n << " is " << w[i + n] << ", expected sample " << at + n << " is "
                    << expected[at + n] << " (a piece of only " << n << " samples)";
      return m;
    }
    if (previousEnd != std::string::npos && at != previousEnd) ++m.jumps;
    ++m.pieces;
    m.played += n;
    m.furthest = std::max(m.furthest, at + n);
    previousEnd = at + n;
    i += n;
  }
  return m;
}

class StreamPlayback : public e2e::PlayerFolder {
 protected:
  StreamPlayback() : PlayerFolder("e2e") {}
  // Plays s.rvxq; true when playback reached the end of the file.
  bool Play() {
    // The log file (qvp_log.txt, with /log) holds the CLOCK lines of this run only.
    Shell("rm -f '" + dir_ + "/qvp_log.txt'");
    // The control listener on a port of its own (0: any free one).
    const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                         " QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav " +
                         "QUELLVANE_CONTROL_PORT=0 timeout 300 ./quellvane /file s.rvxq /log > run.log 2>&1");
    log_ = ReadFile(dir_ + "/run.log");
    EXPECT_EQ(rc, 0) << log_;
    // The listener's thread ended before the program did.
    EXPECT_NE(ReadFile(dir_ + "/qvp_log.txt").find("ListenToHTTP - done!"), std::string::npos);
    return log_.find("end of file!") != std::string::npos;
  }
  int Count(const std::string& what) const { return e2e::Count(log_, what); }
  // Checks the pictures of a stream of `rate` frames a second.
  Presented CheckPictures(int frames, double rate) {
    const Video recon = ReadY4m(dir_ + "/recon.y4m");
    const Video out = ReadY4m(dir_ + "/out.y4m");
    EXPECT_EQ(int(recon.frames.size()), frames);
    EXPECT_EQ(out.width, recon.width);
    EXPECT_EQ(out.height, recon.height);
    if (out.width != recon.width || out.height != recon.height) return Presented();
    const Presented p = MatchPictures(recon, out, int(rate + 0.999));
    RecordProperty("leading_black", p.leadingBlack);
    RecordProperty("pictures_shown", p.shown);
    RecordProperty("pacing_repeats", p.repeats);
    RecordProperty("pacing_skips", p.skips);
    RecordProperty("settled_pacing_repeats", p.settledRepeats);
    RecordProperty("settled_pacing_skips", p.settledSkips);
    RecordProperty("last_frame_shown", p.last);
    std::printf("pictures: %d black, %d shown (%d repeated, %d skipped; after the first second %d and %d), "
                "last frame %d of %d\n",
                p.leadingBlack, p.shown, p.repeats, p.skips, p.settledRepeats, p.settledSkips, p.last, frames - 1);
    EXPECT_GT(p.last, frames / 2);
    return p;
  }
  // After the first second a sound stream file plays each frame once. The
  // output skips a picture that would be shown more than a period late, so
  // a stall of a loaded machine may still cost a few: one in twenty (and
  // one) is allowed, far below a fault of the pacing itself, which repeats
  // or skips steadily.
  void ExpectSteadyPacing(const Presented& p, int frames, double rate) {
    const int settled = std::max(0, std::min(p.last + 1, frames) - int(rate + 0.999));
    EXPECT_LE(p.settledRepeats + p.settledSkips, settled / 20 + 1)
        << "pacing repeated " << p.settledRepeats << " and skipped " << p.settledSkips << " of " << settled
        << " frames after the first second";
  }
  // The CLOCK lines of the log, from the one where a second of the stream
  // has been shown on: the sync corrects a difference above q = 0.1 s (0.015 s
  // in the first five seconds) that lasts a persist time, and above 1 s it
  // flushes the audio. So at most one line reaches 1 s (a machine with
  // every core busy can hold a device back for a second once, and the flush
  // then mends it) and at least half the others stay within q; single lines may
  // stray while a correction waits for its persist time. Lines from the
  // last half second of the stream on are left out: there the file's sound
  // has ended and nothing is kept in step any more (a loaded machine
  // reaches that tail before it writes its next CLOCK line).
  void CheckAvSync(int minLines, double streamSeconds) {
    std::vector<double> diffs;
    std::istringstream lines(ReadFile(dir_ + "/qvp_log.txt"));
    std::string line, previous;
    bool startsHere = false;
    while (std::getline(lines, line)) {
      if (line.find("DecoderThread started!") != std::string::npos) startsHere = true;
      const size_t at = line.find("CLOCK:");
      if (at == std::string::npos) continue;
      // Each CLOCK line is written twice (the log line and the log file).
      if (line.substr(at) == previous) continue;
      previous = line.substr(at);
      // A start writes its first CLOCK line at its first frame, before that
      // picture is put: the video clock then still counts the black the
      // output showed while the start set up (a second on a loaded machine).
      if (startsHere) {
        startsHere = false;
        continue;
      }
      double v = 0, a = 0, dif = 0;
      if (std::sscanf(line.c_str() + at, "CLOCK: |V=%lf A=%lf [dif=%lf]", &v, &a, &dif) != 3) {
        ADD_FAILURE() << "unreadable CLOCK line: " << line;
        continue;
      }
      if (v >= 1.0 && v <= streamSeconds - 0.5) diffs.push_back(std::fabs(dif));
    }
    RecordProperty("av_clock_lines", int(diffs.size()));
    ASSERT_GE(int(diffs.size()), minLines) << "too few CLOCK lines after the first second";
    if (diffs.empty()) return;
    std::vector<double> sorted = diffs;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.back();
    const double secondWorst = sorted.size() > 1 ? sorted[sorted.size() - 2] : 0.0;
    EXPECT_LT(secondWorst, 1.0) << "more than one CLOCK line at a difference of a second or more";
    // The one line allowed to reach a second is left out of the median: in
    // a short stream it can be the only line of the window.
    if (worst >= 1.0) sorted.pop_back();
    const double median = sorted.empty() ? 0.0 : sorted[(sorted.size() - 1) / 2];
    RecordProperty("av_median_difference_ms", int(median * 1000));
    RecordProperty("av_largest_difference_ms", int(worst * 1000));
    std::printf("A/V: %zu CLOCK lines after the first second, difference median %.3f s (without a line at a second "
                "or more), largest %.3f s\n",
                diffs.size(), median, worst);
    // At least half the lines lie within q. With fewer than three lines the
    // median is a single line, which may stray while a correction waits.
    if (sorted.size() >= 3) {
      EXPECT_LE(median, 0.1);
    }
  }
  void CheckAudio(const std::vector<int16_t>& expected, int rate) {
    const Wav wav = ReadWav(dir_ + "/out.wav");
    EXPECT_EQ(wav.rate, rate);
    EXPECT_EQ(wav.channels, 2);
    ASSERT_FALSE(expected.empty());
    const AudioMatch m = MatchAudio(wav, expected);
    RecordProperty("audio_samples_played", int(m.played));
    RecordProperty("audio_pieces", m.pieces);
    RecordProperty("audio_jumps", m.jumps);
    RecordProperty("audio_furthest_sample", int(m.furthest));
    std::printf("audio: %zu of %zu samples heard in %d pieces (%d jumps), up to sample %zu\n", m.played,
                expected.size(), m.pieces, m.jumps, m.furthest);
    EXPECT_GT(m.furthest, expected.size() / 2);
  }
  // Frames the decoder never showed at the end of the file are reported,
  // not failed: it stops at the end of the file with them still queued.
  // The end of a file stops the decoder only after its last frame is shown.
  void ExpectTailShown(int last, int frames) {
    EXPECT_EQ(last, frames - 1) << "playback stopped at the end of the file before the last frame was presented";
  }
  std::string log_;
};

// Five seconds, so that pacing and A/V sync are seen well after they have
// settled.
TEST_F(StreamPlayback, MovingPictureWithGsmAudio) {
  const int frames = 150;
  Write("--pattern moving --frames 150 --size 320x240 --rate 29.97 --gop 30 --audio gsm --audio-rate 48000");
  ASSERT_TRUE(Play()) << log_;
  const Presented p = CheckPictures(frames, 29.97);
  ExpectSteadyPacing(p, frames, 29.97);
  const int type = 0xB0;  // GSM at 48 kHz
  CheckAudio(DecodeGsmStereo(PacketsOfType(dir_ + "/s.rvxq", type)), 48000);
  CheckAvSync(2, frames / 29.97);
  ExpectTailShown(p.last, frames);
}

TEST_F(StreamPlayback, BarsWith422ChromaAndAacAudio) {
  const int frames = 40;
  Write("--pattern bars --frames 40 --size 320x240 --chroma 422 --rate 29.97 --q 4 --audio aac:" QV_AAC_FIXTURE_DIR
        "/stereo.aac");
  ASSERT_TRUE(Play()) << log_;
  const int last = CheckPictures(frames, 29.97).last;
  CheckAudio(DecodeAacStereo(PacketsOfType(dir_ + "/s.rvxq", 0xA1)), 44100);
  CheckAvSync(0, frames / 29.97);
  ExpectTailShown(last, frames);
}

// A file shorter than the video output's queue: it never fills the queue
// to the depth the output waits for after running dry, and its pictures are
// still all shown before the end.
TEST_F(StreamPlayback, AShortFileShowsEveryFrame) {
  const int frames = 8;
  Write("--pattern moving --frames 8 --size 320x240 --rate 29.97 --audio gsm");
  ASSERT_TRUE(Play()) << log_;
  const Presented p = CheckPictures(frames, 29.97);
  EXPECT_GT(p.shown, 0) << "no picture of the file was shown";
  ExpectTailShown(p.last, frames);
}

// A device that falls behind while the start fills the queue, as a device
// of 3840x2160 pictures does when the decoder takes the processors to fill
// it: here the reader of the recording pipe takes nothing for two seconds
// after the first picture, so the small pictures show the same at any load.
// Once the queue moves every picture is shown, from the stream's first on;
// none is skipped for the time the device was behind while it held the
// first one (before, the queue was passed over until the device had caught
// up with its schedule). The settings match the stream: one start.
TEST_F(StreamPlayback, ADeviceBehindWhileTheQueueFillsSkipsNoPicture) {
  const int frames = 50;
  Write("--pattern moving --frames 50 --size 176x144 --rate 25 --gop 25");
  ASSERT_EQ(Shell("cd '" + dir_ + "' && mkfifo pipe.y4m && printf '<root><settings ResW=\"176\" ResH=\"144\" "
                  "ColorSpace=\"0\" Enable2Slice=\"0\" InputStandard=\"1\" OutputStandard=\"1\" "
                  "InvertFields=\"0\"/></root>\\n' > qvn_mplayer.xml"),
            0);
  const int rc = Shell("cd '" + dir_ + "' && { (sleep 2; exec cat) < pipe.y4m > out.y4m & } && QUELLVANE_INSTANCE=" +
                       Instance() +
                       " QUELLVANE_VIDEO_DEVICE=y4m:pipe.y4m QUELLVANE_AUDIO_DEVICE=none timeout 120 ./quellvane "
                       "/file s.rvxq > run.log 2>&1; r=$?; wait; exit $r");
  log_ = ReadFile(dir_ + "/run.log");
  ASSERT_EQ(rc, 0) << log_;
  EXPECT_EQ(Count("Restarting the decoder"), 0) << log_;
  const Presented p = CheckPictures(frames, 25);
  EXPECT_EQ(p.skips, 0) << "pictures passed over";
  ExpectTailShown(p.last, frames);
}

// GSM-LB and CELP: a quarter of the rate, interpolated fourfold on playback.
TEST_F(StreamPlayback, QuarterRateAudio) {
  for (const char* codec : {"gsm-lb", "celp"}) {
    SCOPED_TRACE(codec);
    Write(std::string("--pattern bars --frames 30 --size 320x240 --rate 29.97 --audio-rate 44100 --audio ") + codec);
    ASSERT_TRUE(Play()) << log_;
    const bool celp = std::string(codec) == "celp";
    const std::vector<std::string> payloads = PacketsOfType(dir_ + "/s.rvxq", celp ? 0xA3 : 0xA2);
    CheckAudio(Interpolated(celp ? DecodeCelpMono(payloads) : DecodeGsmMono(payloads)), 44100);
    CheckPictures(30, 29.97);
    CheckAvSync(0, 30 / 29.97);
  }
}

// Two and four slices below 720 lines: the decoder takes the layout from
// the slice pictures and shows all their rows (the writer's reconstruction
// has them too).
TEST_F(StreamPlayback, SlicedPicturesBelow720Lines) {
  for (const char* args : {"--size 320x240 --slices 2", "--size 320x480 --slices 4 --chroma 422"}) {
    SCOPED_TRACE(args);
    Write(std::string("--pattern moving --frames 40 --rate 29.97 --gop 20 --audio gsm ") + args);
    ASSERT_TRUE(Play()) << log_;
    CheckPictures(40, 29.97);
    CheckAudio(DecodeGsmStereo(PacketsOfType(dir_ + "/s.rvxq", 0xB0)), 48000);
    CheckAvSync(0, 40 / 29.97);
  }
}

// Eight slices (seven of 96 lines and one of 48) of a 720-line picture,
// narrow to keep the test fast; 23.98 frames a second so that the stream
// outlasts the decoder's one-second buffer after its restarts into the
// slice layout.
TEST_F(StreamPlayback, EightSlicesAt720Lines) {
  const int frames = 36;
  Write("--pattern moving --frames 36 --size 320x720 --slices 8 --rate 23.98 --gop 12 --audio gsm");
  // A stream that does not reach its end is a failure, named with how far
  // it came.
  if (!Play()) {
    const size_t end = log_.rfind("Playback ended");
    FAIL() << "quellvane did not play this 8-slice stream to the end of the file: after "
           << Count("Restarting the decoder") << " restarts it stopped with \""
           << (end == std::string::npos ? std::string("no end line") : log_.substr(end, log_.find('\n', end) - end))
           << "\"\n"
           << log_;
  }
  const int last = CheckPictures(frames, 23.98).last;
  CheckAudio(DecodeGsmStereo(PacketsOfType(dir_ + "/s.rvxq", 0xB0)), 48000);
  CheckAvSync(0, frames / 23.98);
  ExpectTailShown(last, frames);
}

// Eight slices of a 1280-wide picture below 2160 lines are a stereo frame:
// two chains of four slices (192, 192, 192 and 144 lines), one per eye,
// shown side by side with each eye squeezed to half the width; the writer
// codes the frame in both chains and its reconstruction is the side-by-side
// picture. The frames after the repeat picture check that the shorter last
// slice of each chain keeps its size through a frame of repeat pictures.
TEST_F(StreamPlayback, StereoEightSlicesAt720Lines) {
  const int frames = 22;
  Write("--pattern moving --frames 22 --size 1280x720 --slices 8 --rate 23.98 --gop 12 --audio gsm");
  ASSERT_TRUE(Play()) << log_;
  EXPECT_NE(log_.find("3DMode=1"), std::string::npos) << log_;
  const int last = CheckPictures(frames, 23.98).last;
  CheckAudio(DecodeGsmStereo(PacketsOfType(dir_ + "/s.rvxq", 0xB0)), 48000);
  CheckAvSync(0, frames / 23.98);
  ExpectTailShown(last, frames);
}

#endif

}  // namespace
