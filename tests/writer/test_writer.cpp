// Stream writer: YUV4MPEG2 headers and files, the test audio checked with
// the libraries' own decoders, the slice layouts the decoder plans, and the
// quellvane-writer program reading a YUV4MPEG2 file.
#include <gsm.h>
#include <gtest/gtest.h>
#include <speex/speex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/picture_writer/sequence.h"
#include "tools/stream_writer/test_audio.h"
#include "tools/stream_writer/video_coder.h"
#include "tools/stream_writer/y4m.h"
#include "tests/support/temp_folder.h"

namespace {

std::string TempPath(const std::string& name) { return qvtest::ProcessTempFolder() + "writer_" + name; }

void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriterY4m, Headers) {
  struct Case {
    const char* line;
    bool ok;
    int width, height, chroma, num, den;
    const char* message;
  } cases[] = {
      // As ffmpeg writes them: interlacing, aspect, colour space, X extensions.
      {"YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG", true, 320, 240, 0, 30000, 1001, ""},
      {"YUV4MPEG2 W720 H576 F25:1 It A16:15 C422 XCOLORRANGE=LIMITED", true, 720, 576, 1, 25, 1, ""},
      {"YUV4MPEG2 C420mpeg2 H16 W32", true, 32, 16, 0, 0, 0, ""},  // any order, no rate
      {"YUV4MPEG2 W64 H64 C420paldv", true, 64, 64, 0, 0, 0, ""},
      {"YUV4MPEG2  W64   H64", true, 64, 64, 0, 0, 0, ""},  // C absent: 4:2:0
      {"YUV4MPEG2 W64 H64 C420p10", false, 0, 0, 0, 0, 0, "C420p10 is not supported"},
      {"YUV4MPEG2 W64 H64 C444", false, 0, 0, 0, 0, 0, "C444 is not supported"},
      {"YUV4MPEG2 W64 H64 Cmono", false, 0, 0, 0, 0, 0, "Cmono is not supported"},
      {"YUV4MPEG2 W64", false, 0, 0, 0, 0, 0, "lacks its W or H"},
      {"YUV4MPEG2 W-4 H64", false, 0, 0, 0, 0, 0, "bad width"},
      {"YUV4MPEG2 W64 H64 F25", false, 0, 0, 0, 0, 0, "bad frame rate"},
      {"YUV4MPEG2 W63 H64", false, 0, 0, 0, 0, 0, "whole chroma samples"},
      {"YUV4MPEG W64 H64", false, 0, 0, 0, 0, 0, "not a YUV4MPEG2 file"},
  };
  for (const Case& c : cases) {
    qvw::Y4mInfo info;
    std::string error;
    EXPECT_EQ(qvw::ParseY4mHeader(c.line, &info, &error), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(info.width, c.width) << c.line;
      EXPECT_EQ(info.height, c.height) << c.line;
      EXPECT_EQ(info.chromaFormat, c.chroma) << c.line;
      EXPECT_EQ(info.rateNum, c.num) << c.line;
      EXPECT_EQ(info.rateDen, c.den) << c.line;
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.line << ": " << error;
    }
  }
}

TEST(WriterY4m, FramesWithParametersAndACutShortFile) {
  // Two 4x2 4:2:2 frames (the second FRAME line with parameters), then a
  // frame cut short.
  std::string file = "YUV4MPEG2 W4 H2 F25:1 C422\n";
  file += "FRAME\n" + std::string(8, 'y') + std::string(4, 'u') + std::string(4, 'v');
  file += "FRAME Ixyz\n" + std::string(8, 'Y') + std::string(4, 'U') + std::string(4, 'V');
  file += "FRAME\n" + std::string(5, 'z');
  const std::string path = TempPath("frames.y4m");
  WriteText(path, file);
  qvw::Y4mFileReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  qvw::PlanarImage image;
  ASSERT_EQ(reader.Read(&image, &error), 1) << error;
  EXPECT_EQ(image.y, std::vector<uint8_t>(8, 'y'));
  EXPECT_EQ(image.v, std::vector<uint8_t>(4, 'v'));
  ASSERT_EQ(reader.Read(&image, &error), 1) << error;
  EXPECT_EQ(image.u, std::vector<uint8_t>(4, 'U'));
  EXPECT_EQ(reader.Read(&image, &error), -1);
  EXPECT_NE(error.find("frame 2 is cut short"), std::string::npos) << error;

  // The writer writes what the reader reads (a 4:2:0 round trip).
  qvw::PlanarImage a;
  a.Allocate(8, 4, 0);
  for (size_t i = 0; i < a.y.size(); ++i) a.y[i] = uint8_t(i);
  a.u = {1, 2, 3, 4, 5, 6, 7, 8};
  a.v = {9, 10, 11, 12, 13, 14, 15, 16};
  qvw::Y4mFileWriter writer;
  const std::string out = TempPath("round.y4m");
  ASSERT_TRUE(writer.Open(out, 8, 4, 0, 30000, 1001, &error)) << error;
  ASSERT_TRUE(writer.Write(a, &error) && writer.Write(a, &error) && writer.Close(&error)) << error;
  qvw::Y4mFileReader back;
  ASSERT_TRUE(back.Open(out, &error)) << error;
  EXPECT_EQ(back.Info().rateNum, 30000);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(back.Read(&image, &error), 1) << error;
    EXPECT_EQ(image.y, a.y);
    EXPECT_EQ(image.u, a.u);
    EXPECT_EQ(image.v, a.v);
  }
  EXPECT_EQ(back.Read(&image, &error), 0);
}

// Signal-to-noise ratio of a decode against the tone (dB).
double Snr(const std::vector<int>& decoded, const std::vector<int>& tone) {
  double s = 0, n = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    s += double(tone[i]) * tone[i];
    n += double(decoded[i] - tone[i]) * (decoded[i] - tone[i]);
  }
  return 10 * std::log10(s / std::max(n, 1.0));
}

// GSM and GSM-LB payloads hold whole 33-byte frames; libgsm's decoder gives
// back the tone sweep (at the full rate, or at a quarter of it). Payloads
// stay within their limit and frames come in step with the output samples.
TEST(WriterTestAudio, GsmFramesDecodeToTheToneSweep) {
  for (bool quarter : {false, true}) {
    SCOPED_TRACE(quarter ? "gsm-lb" : "gsm");
    auto source = qvw::MakeAudioSource(quarter ? qvw::AudioKind::GsmLb : qvw::AudioKind::Gsm, 44100, {});
    EXPECT_EQ(source->PacketType(), quarter ? 0xA2 : 0xA0);
    const int stretch = quarter ? 4 : 1;
    std::vector<std::vector<uint8_t>> payloads;
    for (int f = 1; f <= 25; ++f)  // one second at 25 frames a second
      for (auto& p : source->Until(int64_t(f) * 44100 / 25, 200)) payloads.push_back(p);
    gsm g = gsm_create();
    std::vector<int> decoded, tone;
    for (const auto& p : payloads) {
      ASSERT_EQ(p.size() % 33, 0u);
      ASSERT_LE(p.size(), 200u);
      for (size_t i = 0; i < p.size(); i += 33) {
        gsm_signal pcm[160];
        gsm_decode(g, const_cast<gsm_byte*>(p.data() + i), pcm);
        for (int k = 0; k < 160; ++k) {
          tone.push_back(qvw::ToneSweepSample(int64_t(decoded.size()) * stretch, 44100));
          decoded.push_back(pcm[k]);
        }
      }
    }
    gsm_destroy(g);
    EXPECT_EQ(decoded.size(), size_t(44100 / stretch / 160 * 160));
    EXPECT_GT(Snr(decoded, tone), quarter ? 10.0 : 5.0);
  }
}

TEST(WriterTestAudio, CelpPayloadsHoldACountAndEqualSpeexFrames) {
  auto source = qvw::MakeAudioSource(qvw::AudioKind::Celp, 48000, {});
  EXPECT_EQ(source->PacketType(), 0xB3);
  void* dec = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int> decoded, tone;
  for (int f = 1; f <= 50; ++f) {
    for (const auto& p : source->Until(int64_t(f) * 48000 / 50, 100)) {
      ASSERT_GE(p.size(), 2u);
      ASSERT_LE(p.size(), 100u);
      const int count = p[0];
      ASSERT_GT(count, 0);
      ASSERT_EQ((p.size() - 1) % size_t(count), 0u);
      const size_t each = (p.size() - 1) / size_t(count);
      for (int k = 0; k < count; ++k) {
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data() + 1 + size_t(k) * each), int(each));
        float out[160];
        ASSERT_EQ(speex_decode(dec, &bits, out), 0);
        for (float v : out) {
          tone.push_back(qvw::ToneSweepSample(int64_t(decoded.size()) * 4, 48000));
          decoded.push_back(int(std::lround(v)));
        }
      }
    }
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  EXPECT_EQ(decoded.size(), size_t(48000 / 4 / 160 * 160));
  // The coder's delay shifts the decode: compare at its best alignment.
  double best = -100;
  for (int shift = 0; shift < 200; ++shift) {
    std::vector<int> d(decoded.begin() + shift, decoded.end()), t(tone.begin(), tone.end() - shift);
    best = std::max(best, Snr(d, t));
  }
  EXPECT_GT(best, 5.0);
}

TEST(WriterTestAudio, AdtsFilesSplitIntoWholeFrames) {
  std::vector<std::vector<uint8_t>> frames;
  int rate = 0;
  std::string error;
  ASSERT_TRUE(qvw::ReadAdtsFrames(QV_AAC_FIXTURE_DIR "/stereo.aac", &frames, &rate, &error)) << error;
  EXPECT_EQ(rate, 44100);
  size_t total = 0;
  for (const auto& f : frames) {
    ASSERT_GE(f.size(), 7u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(size_t((f[3] & 3) << 11 | f[4] << 3 | f[5] >> 5), f.size());
    total += f.size();
  }
  EXPECT_EQ(total, ReadFile(QV_AAC_FIXTURE_DIR "/stereo.aac").size());
  // One ADTS frame per 1,024 output samples, whole frames per payload.
  auto source = qvw::MakeAudioSource(qvw::AudioKind::Aac, rate, frames);
  EXPECT_EQ(source->PacketType(), 0xA1);
  EXPECT_TRUE(source->Until(1023, 1400).empty());
  auto first = source->Until(2048, 100000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].size(), frames[0].size() + frames[1].size());

  const std::string cut = TempPath("cut.aac");
  std::string bytes = ReadFile(QV_AAC_FIXTURE_DIR "/stereo.aac");
  WriteText(cut, bytes.substr(0, bytes.size() - 3));
  EXPECT_FALSE(qvw::ReadAdtsFrames(cut, &frames, &rate, &error));
  EXPECT_NE(error.find("cut short"), std::string::npos) << error;
}

TEST(WriterSlices, HeightsAsTheDecoderPlansThem) {
  struct Case {
    int width, height, slices;
    std::vector<int> heights;
  } cases[] = {
      {320, 240, 1, {240}},
      {1920, 1080, 1, {1088}},
      {320, 240, 2, {128, 128}},  // 112 has no header size: the next one up
      {1920, 1080, 4, {272, 272, 272, 272}},
      {1280, 720, 4, {192, 192, 192, 144}},
      {1280, 720, 8, {192, 192, 192, 144, 192, 192, 192, 144}},  // two stacked chains
      {1024, 720, 8, {96, 96, 96, 96, 96, 96, 96, 48}},
      {100, 240, 1, {}},   // no such width in the picture header
      {320, 64, 8, {}},    // too low for 8 slices
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(qvw::StreamSliceHeights(c.width, c.height, c.slices, &error), c.heights)
        << c.width << "x" << c.height << " in " << c.slices << ": " << error;
  }
}

#ifdef QV_WRITER_PATH
int RunWriter(const std::string& args) {
  const int status = std::system((std::string(QV_WRITER_PATH) + " " + args + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A YUV4MPEG2 file holding the moving pattern's frames gives the same
// stream file and reconstruction as the pattern itself (intra pictures at
// the same frames), and the reconstruction stays close to the source.
TEST(WriterInput, InputFileCodesLikeThePattern) {
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma ? "4:2:2" : "4:2:0");
    const int w = 96, h = 64, frames = 12;
    const std::string src = TempPath("src.y4m");
    qvw::Y4mFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(src, w, h, chroma, 25, 1, &error)) << error;
    std::vector<qvw::PlanarImage> source;
    for (int f = 0; f < frames; ++f) {
      source.push_back(qvw::MakeSequenceFrame(w, h, chroma, f, frames / 2, 3));
      ASSERT_TRUE(writer.Write(source.back(), &error)) << error;
    }
    ASSERT_TRUE(writer.Close(&error)) << error;
    const std::string common = " --gop 6 --seed 3 --slices 2 --audio gsm --chroma " + std::string(chroma ? "422" : "420");
    ASSERT_EQ(RunWriter("stream --out " + TempPath("a.rvxq") + " --recon " + TempPath("a.y4m") + " --in " + src + common), 0);
    ASSERT_EQ(RunWriter("stream --out " + TempPath("b.rvxq") + " --recon " + TempPath("b.y4m") + " --pattern moving --size 96x64 --rate 25 --frames 12" + common), 0);
    EXPECT_EQ(ReadFile(TempPath("a.rvxq")), ReadFile(TempPath("b.rvxq")));
    EXPECT_EQ(ReadFile(TempPath("a.y4m")), ReadFile(TempPath("b.y4m")));
    qvw::Y4mFileReader recon;
    ASSERT_TRUE(recon.Open(TempPath("a.y4m"), &error)) << error;
    qvw::PlanarImage r;
    for (int f = 0; f < frames; ++f) {
      ASSERT_EQ(recon.Read(&r, &error), 1) << error;
      EXPECT_GT(qvw::Psnr(r.y, source[size_t(f)].y), 28.0) << "frame " << f;
    }
    EXPECT_EQ(recon.Read(&r, &error), 0);
  }
}

TEST(WriterInput, RefusesInputItCannotCode) {
  const std::string src = TempPath("444.y4m");
  WriteText(src, "YUV4MPEG2 W32 H32 F25:1 C444\nFRAME\n");
  EXPECT_NE(RunWriter("stream --out " + TempPath("x.rvxq") + " --in " + src), 0);
  const std::string odd = TempPath("rate.y4m");
  WriteText(odd, "YUV4MPEG2 W32 H32 F7:1\n");
  EXPECT_NE(RunWriter("stream --out " + TempPath("x.rvxq") + " --in " + odd), 0);
  EXPECT_NE(RunWriter("stream --out " + TempPath("x.rvxq") + " --pattern moving --size 100x64"), 0);
  EXPECT_NE(RunWriter("stream --out " + TempPath("x.rvxq") + " --pattern moving --audio aac:/nonexistent.aac"), 0);
  EXPECT_NE(RunWriter("stream --out " + TempPath("x.rvxq") + " --pattern moving --q 16"), 0);
}

// The writer's one line on stderr and its exit code.
int RunWriterForMessage(const std::string& args, std::string* message) {
  // Test programs run side by side: a file of this process's own.
  const std::string err = TempPath("stderr" + std::to_string(getpid()) + ".txt");
  const int status = std::system((std::string(QV_WRITER_PATH) + " " + args + " > /dev/null 2> " + err).c_str());
  *message = ReadFile(err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run that fails leaves an existing --out file as it was and no file of
// its own behind; a complete run replaces the file.
TEST(WriterOutput, AFailedRunLeavesTheOutFileAsItWas) {
  char tmpl[] = "/tmp/qvwriterXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, out = dir + "/s.rvxq";
  ASSERT_EQ(RunWriter("stream --out " + out + " --pattern bars --size 64x48 --frames 3"), 0);
  const std::string before = ReadFile(out);
  ASSERT_GT(before.size(), 12u);
  // The input's first frame is cut short.
  const std::string src = dir + "/short.y4m";
  WriteText(src, "YUV4MPEG2 W64 H48 F25:1\nFRAME\n" + std::string(100, '\x80'));
  std::string message;
  EXPECT_NE(RunWriterForMessage("stream --out " + out + " --in " + src, &message), 0);
  EXPECT_NE(message.find("quellvane-writer: "), std::string::npos) << message;
  EXPECT_EQ(ReadFile(out), before);
  ASSERT_EQ(RunWriter("stream --out " + out + " --pattern bars --size 64x48 --frames 5"), 0);
  EXPECT_GT(ReadFile(out).size(), before.size());
  // Nothing but the output and the input remain in the folder.
  EXPECT_EQ(std::system(("test \"$(ls -A " + dir + " | wc -l)\" = 2").c_str()), 0);
  std::system(("rm -rf " + dir).c_str());
}

TEST(WriterOutput, SizesAreReadWholeAndRefusedSizesNameTheCarriedOnes) {
  const std::string out = TempPath("size" + std::to_string(getpid()) + ".rvxq");
  std::string message;
  for (const char* bad : {"64x48junk", "64x", "x48", "64x48x2", "0x48", "64x4097"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(RunWriterForMessage("stream --out " + out + " --pattern bars --frames 1 --size " + bad, &message), 0);
    EXPECT_NE(message.find("--size takes WxH"), std::string::npos) << message;
  }
  EXPECT_NE(RunWriterForMessage("stream --out " + out + " --pattern bars --frames 1 --size 66x48", &message), 0);
  EXPECT_NE(message.find("picture width 66 is not a size the picture header carries (the nearest it carries are 64 and 80)"),
            std::string::npos)
      << message;
}

// Each command's --help (or -h, also after other options) prints that
// command's usage on standard output and succeeds; no option takes it as a
// name that lacks its value.
TEST(WriterOutput, EachCommandsHelpIsItsUsage) {
  const std::string out = TempPath("help" + std::to_string(getpid()) + ".txt");
  const std::string err = TempPath("help" + std::to_string(getpid()) + ".err");
  const struct {
    const char* args;
    const char* first;
  } cases[] = {{"stream --help", "usage: quellvane-writer stream --out FILE.rvxq"},
               {"stream --pattern bars -h", "usage: quellvane-writer stream --out FILE.rvxq"},
               {"send --help", "usage: quellvane-writer send FILE.rvxq --to HOST:PORT"},
               {"send f.rvxq --tcp -h", "usage: quellvane-writer send FILE.rvxq --to HOST:PORT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const int status =
        std::system((std::string(QV_WRITER_PATH) + " " + c.args + " > " + out + " 2> " + err).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(err), "");
    const std::string usage = ReadFile(out);
    EXPECT_EQ(usage.rfind(c.first, 0), 0u) << usage;
    EXPECT_EQ(usage.find("needs a value"), std::string::npos) << usage;
  }
}
#endif

}  // namespace
