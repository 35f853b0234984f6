// quellvane-writer: our stream writer for tests and demos.
//   quellvane-writer stream --out FILE.rvxq (--in SRC.y4m | --pattern NAME) [options]
//   quellvane-writer send FILE.rvxq --to HOST:PORT [options]
// Every failure prints one line naming what failed and exits non-zero.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/depacketizer.h"
#include "tools/picture_writer/image_source.h"
#include "tools/picture_writer/picture_writer.h"
#include "tools/picture_writer/sequence.h"
#include "tools/sender/sender.h"
#include "tools/stream_writer/stream_options.h"
#include "tools/stream_writer/stream_packets.h"
#include "tools/stream_writer/test_audio.h"
#include "tools/stream_writer/video_coder.h"
#include "tools/stream_writer/y4m.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "quellvane-writer: %s\n", message.c_str());
  return 1;
}

void Usage(std::FILE* to = stderr) {
  std::fprintf(to, "%s%s", qvw::StreamUsage().c_str(),
               "  --then  a second part of another picture format in the same file (with --pattern): it\n"
               "          follows the first part's sequence numbers, time stamps and audio, starts with its\n"
               "          own metadata and an intra picture; slices default to 1, frames and chroma to the\n"
               "          first part's; --recon R.y4m writes the second part's pictures to R-2.y4m.\n"
               "  --recon the pictures the decoder reconstructs; --shown the pictures it shows with its field\n"
               "          delay off (/if0): a repeat picture of one slice and 480 lines or more is shown with its\n"
               "          even rows smoothed where they stand out from the rows around them.\n");
  std::fprintf(to, "%s%s", qvw::SendUsage().c_str(),
               "  send    plays a stream file out in real time as an encoder would, to HOST:PORT over UDP\n"
               "          (a multicast group too, sent on --interface) or --tcp, as N encoders, with seeded\n"
               "          loss, reordering and duplication; --answer-retransmits answers the decoder's\n"
               "          retransmission requests. --loop N plays the file N times as one stream that goes\n"
               "          on (0: over and over); --seconds S stops after S seconds of the stream; --start-time T\n"
               "          announces T as the encoder's start time (default: a new one from the clock, as an\n"
               "          encoder that starts anew).\n"
               "       quellvane-writer --help\n");
}

// What the decoder shows of a repeat picture of one slice and at least 480
// lines (its field delay off): each even row from row 2 on takes the mean of
// the rows above and below, (a + b + 1) / 2, wherever it differs from that
// mean by more than 10; the other rows and the chroma stay.
qvw::PlanarImage ShownRepeatPicture(const qvw::PlanarImage& picture) {
  qvw::PlanarImage shown = picture;
  const size_t w = size_t(picture.width);
  for (int y = 2; y + 1 < picture.height; y += 2)
    for (size_t x = 0; x < w; ++x) {
      const int mean = (picture.y[size_t(y - 1) * w + x] + picture.y[size_t(y + 1) * w + x] + 1) >> 1;
      uint8_t& v = shown.y[size_t(y) * w + x];
      if (std::abs(v - mean) > 10) v = uint8_t(mean);
    }
  return shown;
}

// Progress on a terminal: the frame count, at most four times a second.
class Progress {
 public:
  explicit Progress(int total) : total_(total), on_(isatty(STDERR_FILENO) != 0) {}
  void Frame(int done) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    if (total_ > 0)
      std::fprintf(stderr, "\rwriting: frame %d of %d", done, total_);
    else
      std::fprintf(stderr, "\rwriting: frame %d", done);
    std::fflush(stderr);
  }
  void Done() {
    if (on_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  int total_;
  bool on_;
  std::chrono::steady_clock::time_point last_{};
};

// The stream file is written under a temporary name in the folder of --out
// and takes its name only once it is complete: a run that fails leaves an
// existing file of that name as it was, and no partial file behind.
class OutputFile {
 public:
  ~OutputFile() {
    if (!temporary_.empty()) std::remove(temporary_.c_str());
  }
  // Makes the temporary file; false with *error when it cannot be made.
  bool Create(const std::string& out, std::string* error) {
    out_ = out;
    const size_t slash = out.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      *error = "cannot create " + out + ": " + std::strerror(errno);
      return false;
    }
    // The permissions a new file gets (mkstemp makes it private).
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temporary_ = pattern;
    return true;
  }
  const std::string& TemporaryPath() const { return temporary_; }
  // Gives the complete file its name.
  bool Commit(std::string* error) {
    if (std::rename(temporary_.c_str(), out_.c_str()) != 0) {
      *error = "cannot rename " + temporary_ + " to " + out_ + ": " + std::strerror(errno);
      return false;
    }
    temporary_.clear();
    return true;
  }

 private:
  std::string out_, temporary_;
};

// One part of a stream file: the pictures of one format.
struct StreamPart {
  int width = 0, height = 0, chroma = 0, slices = 1, frames = 0;
};

// The second part's format: "WxH" then optional ",slices=N", ",frames=N" and
// ",chroma=420|422" in any order, e.g. "720x576,frames=20". Size, slices and
// chroma take the values --size, --slices and --chroma take.
bool ParsePartOption(const std::string& text, StreamPart* part, std::string* error) {
  const std::string what = "--then takes WxH[,slices=N][,frames=N][,chroma=420|422] (got \"" + text + "\")";
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!qvw::ParseSize(fields[0], &part->width, &part->height)) {
    *error = what + ": the size must be WxH within 1..4096";
    return false;
  }
  for (size_t i = 1; i < fields.size(); i++) {
    const size_t eq = fields[i].find('=');
    const std::string key = fields[i].substr(0, eq), value = eq == std::string::npos ? "" : fields[i].substr(eq + 1);
    if (key == "slices" && qvw::ParseSlices(value, &part->slices)) continue;
    if (key == "frames" && qvw::ParseInt(value, 1, 1000000, &part->frames)) continue;
    if (key == "chroma" && (value == "420" || value == "422")) {
      part->chroma = value == "422" ? 1 : 0;
      continue;
    }
    *error = what + ": bad item \"" + fields[i] + "\"";
    return false;
  }
  return true;
}

// The reconstruction file of part `index` (from 0): the --recon path for the
// first, "-2" (and so on) before its extension for the next ("recon.y4m" ->
// "recon-2.y4m"; a path without an extension gets "-2" appended).
std::string PartReconPath(const std::string& recon, size_t index) {
  if (index == 0) return recon;
  std::string suffix(1, '-');
  suffix += std::to_string(index + 1);
  const size_t slash = recon.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = recon.rfind('.');
  if (dot == std::string::npos || dot <= name) return recon + suffix;
  return recon.substr(0, dot) + suffix + recon.substr(dot);
}

int StreamCommand(const std::vector<std::string>& args) {
  qvw::StreamOptions o;
  std::string error;
  bool usage = false;
  if (!qvw::ParseStreamOptions(args, &o, &error, &usage)) {
    if (usage) Usage();
    return Fail(error);
  }
  const std::string &out = o.out, &pattern = o.pattern, &in = o.in, &recon = o.recon, &shownPath = o.shown,
                    &fecText = o.fec, &audioText = o.audio, &thenText = o.then;
  int &frames = o.frames, &width = o.width, &height = o.height, &chroma = o.chroma, &rateCenti = o.rateCenti;
  int &audioRate = o.audioRate;
  const int slices = o.slices, seed = o.seed, quant = o.quant, gop = o.gop;
  if (out.empty()) {
    Usage();
    return Fail("stream needs --out FILE.rvxq");
  }
  if (pattern.empty() == in.empty()) {
    Usage();
    return Fail("stream needs --in SRC.y4m or --pattern NAME (one of them)");
  }
  // moving: the sequence generator (panning, a moving object, a scene cut
  // half-way); bars: the picture writer's moving bars; repeat: repeat
  // pictures only, no coded picture (cheap streams for transport tests).
  if (!pattern.empty() && pattern != "moving" && pattern != "bars" && pattern != "repeat")
    return Fail("--pattern takes moving, bars or repeat (got \"" + pattern + "\")");
  if (pattern == "repeat" && !(recon.empty() && shownPath.empty()))
    return Fail("--recon, --shown: the repeat pattern codes no picture to reconstruct");
  if (!thenText.empty() && pattern.empty())
    return Fail("--then needs --pattern: the second part's pictures are made at its own size");
  qvw::FecConfig fec;
  if (!qvw::ParseFecOption(fecText, &fec, &error)) return Fail(error);
  qvw::AudioKind audioKind;
  std::string adtsPath;
  if (!qvw::ParseAudioOption(audioText, &audioKind, &adtsPath, &error)) return Fail(error);
  std::vector<std::vector<uint8_t>> adts;
  if (audioKind == qvw::AudioKind::Aac) {
    int fileRate = 0;
    if (!qvw::ReadAdtsFrames(adtsPath, &adts, &fileRate, &error)) return Fail("--audio aac: " + error);
    if (audioRate > 0 && audioRate != fileRate)
      return Fail("--audio-rate " + std::to_string(audioRate) + " differs from the " + std::to_string(fileRate) +
                  " Hz of " + adtsPath);
    audioRate = fileRate;
  }
  if (audioRate < 0) audioRate = 48000;

  // The source: a YUV4MPEG2 file gives size, chroma format and rate.
  qvw::Y4mFileReader reader;
  if (!in.empty()) {
    if (!reader.Open(in, &error)) return Fail(error);
    const qvw::Y4mInfo& info = reader.Info();
    if (width > 0 && (width != info.width || height != info.height))
      return Fail("--size " + std::to_string(width) + "x" + std::to_string(height) + " differs from the " +
                  std::to_string(info.width) + "x" + std::to_string(info.height) + " of " + in);
    if (chroma >= 0 && chroma != info.chromaFormat)
      return Fail("--chroma differs from the chroma format of " + in);
    width = info.width, height = info.height, chroma = info.chromaFormat;
    if (rateCenti < 0 && info.rateNum > 0) {
      const int centi = int((int64_t(info.rateNum) * 100 + info.rateDen / 2) / info.rateDen);
      char text[32];
      std::snprintf(text, sizeof text, "%d.%02d", centi / 100, centi % 100);
      std::string t = text;
      while (t.back() == '0') t.pop_back();
      if (t.back() == '.') t.pop_back();
      if (!qvw::ParseRate(t, &rateCenti))
        return Fail(in + ": frame rate " + std::to_string(info.rateNum) + ":" + std::to_string(info.rateDen) +
                    " is not one the stream carries (give --rate)");
    }
  }
  if (width < 0) width = 320, height = 240;
  if (chroma < 0) chroma = 0;
  if (rateCenti < 0) rateCenti = 2500;
  if (frames < 0) frames = in.empty() ? 50 : 1000000;

  // The parts of the file: the first from the options above, a second from
  // --then. Every part's layout is checked before anything is written.
  std::vector<StreamPart> parts = {{width, height, chroma, slices, frames}};
  if (!thenText.empty()) {
    StreamPart second;
    second.chroma = chroma, second.frames = frames;
    if (!ParsePartOption(thenText, &second, &error)) return Fail(error);
    parts.push_back(second);
  }
  std::vector<std::unique_ptr<qvw::VideoCoder>> coders;
  for (const StreamPart& part : parts) {
    qvw::VideoCoderOptions vo;
    vo.width = part.width, vo.height = part.height, vo.chromaFormat = part.chroma, vo.slices = part.slices;
    vo.quant = quant, vo.gop = gop;
    if (pattern == "moving" && part.frames / 2 > 0) vo.sceneCuts.push_back(part.frames / 2);
    coders.push_back(std::make_unique<qvw::VideoCoder>());
    if (!coders.back()->Init(vo, &error))
      return Fail(coders.size() > 1 ? "--then " + thenText + ": " + error : error);
  }

  const int rateNum = rateCenti % 100 == 0 ? rateCenti / 100 : (rateCenti == 2398 ? 24000 : rateCenti == 2997 ? 30000 : 60000);
  const int rateDen = rateCenti % 100 == 0 ? 1 : 1001;

  std::unique_ptr<qvw::AudioSource> audio;
  try {
    audio = qvw::MakeAudioSource(audioKind, audioRate, adts);
  } catch (const std::exception& e) {
    return Fail(std::string("--audio ") + audioText + ": " + e.what());
  }

  // The file header carries the first part's size; a later part announces
  // its own in its metadata.
  OutputFile output;
  if (!output.Create(out, &error)) return Fail(error);
  qvw::StreamFileWriter file;
  if (!file.Open(output.TemporaryPath(), width, height, &error)) return Fail(error);
  const uint8_t streamId = uint8_t(1 + seed % 250);
  qvw::StreamPacketizer packets(streamId, fec, 0);
  auto writeAll = [&]() -> bool {
    for (const qvw::Packet& p : packets.Take())
      if (!file.Write(p, &error)) return false;
    return true;
  };
  qvw::MetadataFields fields;
  fields.FecEnable = fec.Mode;
  fields.FecDistance = fec.K;
  fields.FecPackets = fec.Mode == 2 ? fec.M : (fec.Mode == 1 ? 1 : 0);
  fields.FecShuffle = fec.Shuffle;
  const int packetSize = 1400;
  const size_t audioPayload = 1400;
  std::vector<std::vector<uint8_t>> store(kMaxPicturePackets, std::vector<uint8_t>(packetSize));
  std::vector<uint8_t*> slots;
  for (auto& s : store) slots.push_back(s.data());
  std::vector<int> used(kMaxPicturePackets);
  int framesPerMetadata = std::max(1, rateCenti / 100);
  qvw::PlanarImage source;
  // Frames written so far: sequence numbers, time stamps and audio run on
  // through every part.
  int written = 0;
  int totalFrames = 0;
  for (const StreamPart& part : parts) totalFrames += part.frames;
  Progress progress(in.empty() ? totalFrames : -1);
  for (size_t partIndex = 0; partIndex < parts.size(); partIndex++) {
    const StreamPart& part = parts[partIndex];
    qvw::VideoCoder& coder = *coders[partIndex];
    const int pw = part.width, ph = part.height;
    qvw::CodedFrame repeats;
    for (int h : coder.SliceHeights()) repeats.slices.push_back(qvw::MakeRepeatPicture(pw, h, 0));

    // The pictures as shown: below 720 lines with every row they are coded
    // with (a sliced stream's slice pictures give the decoder its layout; a
    // single picture is coded in whole macroblocks), but for a single
    // picture of 540 lines, which the output shows at 540; otherwise at the
    // stream's size (a 1080-line picture is coded 1088 lines high). Each
    // part has a file of its own, as a YUV4MPEG2 file holds one size.
    qvw::Y4mFileWriter reconFile;
    const std::string reconPath = recon.empty() ? recon : PartReconPath(recon, partIndex);
    const int reconHeight = ph < 720 && (part.slices > 1 || ph != 540) ? coder.CodedHeight() : ph;
    if (!reconPath.empty() && !reconFile.Open(reconPath, pw, reconHeight, part.chroma, rateNum, rateDen, &error))
      return Fail(error);
    qvw::Y4mFileWriter shownFile;
    const std::string partShownPath = shownPath.empty() ? shownPath : PartReconPath(shownPath, partIndex);
    if (!partShownPath.empty() &&
        !shownFile.Open(partShownPath, pw, reconHeight, part.chroma, rateNum, rateDen, &error))
      return Fail(error);
    const bool smoothsRepeats = part.slices == 1 && coder.CodedHeight() >= 480;

    std::vector<qvw::MetadataItem> items = {qvw::Tag16(38, pw), qvw::Tag16(37, ph),
                                            qvw::Tag16(112, rateCenti), qvw::Tag8(113, 1),
                                            qvw::Tag16(114, 100), qvw::Tag32(48, uint32_t(seed))};
    // A video source tag (1: neutral for the field-order rules) lets the
    // decoder take the stream's size from the metadata. Sliced pictures below
    // 720 lines go without it: with it the decoder's metadata rules switch
    // such a stream to a single picture while its pictures ask for slices.
    if (part.slices == 1 || ph >= 720 || ph == 540) items.insert(items.begin(), qvw::Tag8(33, 1));
    // Video type of slice i: one picture 0x32/0x33; 2 slices 0x48/0x4A, 4 slices
    // 0x40/0x44, 8 slices 0x50/0x58 (4:2:0/4:2:2), plus the slice id.
    auto videoType = [&](int i) -> uint8_t {
      bool is422 = part.chroma == 1;
      switch (part.slices) {
        case 2: return uint8_t((is422 ? 0x4A : 0x48) + i);
        case 4: return uint8_t((is422 ? 0x44 : 0x40) + i);
        case 8: return uint8_t((is422 ? 0x58 : 0x50) + i);
        default: return is422 ? 0x33 : 0x32;
      }
    };
    const int sceneCut = part.frames / 2;
    for (int f = 0; f < part.frames; f++) {
      const int n = written;  // the frame's place in the stream
      qvw::CodedFrame coded;
      const qvw::CodedFrame* frame = &coded;
      if (pattern == "repeat") {
        frame = &repeats;
      } else if (!in.empty()) {
        const int r = reader.Read(&source, &error);
        if (r < 0) return Fail(error);
        if (r == 0) break;
      } else if (pattern == "moving") {
        source = qvw::MakeSequenceFrame(pw, ph, part.chroma, f, sceneCut, uint32_t(seed));
      } else if (!qvw::MakePatternImage(pattern, pw, ph, part.chroma, f, &source)) {
        return Fail("--pattern " + pattern + " cannot be made at " + std::to_string(pw) + "x" + std::to_string(ph));
      }
      if (pattern != "repeat" && !coder.Encode(source, &coded, &error)) return Fail(error);
      if (!reconPath.empty() && !reconFile.Write(frame->reconstruction, &error)) return Fail(error);
      if (!partShownPath.empty() &&
          !shownFile.Write(
              frame->repeat && smoothsRepeats ? ShownRepeatPicture(frame->reconstruction) : frame->reconstruction,
              &error))
        return Fail(error);
      uint32_t ts = uint32_t(int64_t(n) * 100000 / rateCenti);
      // Metadata once a second, and first in every part (its size).
      if (n % framesPerMetadata == 0 || f == 0) {
        // Metadata packets are numbered apart from the FEC-protected packets:
        // they go into the same sequence, outside any group.
        packets.Flush();
        if (!writeAll()) return Fail(error);
        qvw::Packet meta = qvw::MakeMetadataPacket(packets.NextSequence(), streamId, ts, fields, items);
        packets.Skip(1);
        if (!file.Write(meta, &error)) return Fail(error);
      }
      for (int sl = 0; sl < part.slices; sl++) {
        const std::vector<uint8_t>& picture = frame->slices[size_t(sl)];
        int count = PacketizePicture(packetSize, picture.data(), picture.size(), slots.data(), used.data(), nullptr);
        if (count <= 0) return Fail("the picture of frame " + std::to_string(n) + " (" + std::to_string(picture.size()) +
                      " bytes) cannot be cut into packets");
        for (int i = 0; i < count; i++) packets.Add(videoType(sl), ts, slots[size_t(i)], size_t(used[size_t(i)]));
      }
      // Audio follows the frame's pictures: what the stream holds up to the
      // end of this frame.
      if (audio) {
        const int64_t due = (int64_t(n) + 1) * audioRate * 100 / rateCenti;
        for (const std::vector<uint8_t>& payload : audio->Until(due, audioPayload))
          packets.Add(audio->PacketType(), ts, payload.data(), payload.size());
      }
      if (!writeAll()) return Fail(error);
      ++written;
      progress.Frame(written);
    }
    if (!reconPath.empty() && !reconFile.Close(&error)) return Fail(error);
    if (!partShownPath.empty() && !shownFile.Close(&error)) return Fail(error);
  }
  progress.Done();
  if (written == 0) return Fail(in + ": no frames");
  packets.Flush();
  if (!writeAll() || !file.Close(&error) || !output.Commit(&error)) return Fail(error);
  // One line of what was written.
  struct stat st {};
  const long long bytes = ::stat(out.c_str(), &st) == 0 ? (long long)st.st_size : 0;
  const double seconds = written * 100.0 / rateCenti;
  std::string fecText2 = fec.Mode == 0   ? "no FEC"
                         : fec.Mode == 1 ? "FEC XOR parity, 1 per " + std::to_string(fec.K) + " packets"
                                         : "FEC erasure coding, " + std::to_string(fec.M) + " parity per " +
                                               std::to_string(fec.K) + " packets";
  std::printf("wrote %s: %d pictures of %dx%d at %.2f frames a second (%.1f s), %lld bytes, %.2f Mbit/s, %s\n",
              out.c_str(), written, width, height, rateCenti / 100.0, seconds, bytes,
              seconds > 0 ? bytes * 8 / seconds / 1e6 : 0.0, fecText2.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return Fail("no command given");
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    Usage(stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "stream") return StreamCommand(args);
  if (command == "send") return qvw::SendCommand(args);
  Usage();
  return Fail("unknown command " + command);
}
