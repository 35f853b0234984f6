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

#include "tools/picture_writer/image_source.h"
#include "tools/picture_writer/picture_packets.h"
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

// The stream command's usage lines and what they need explained.
void StreamHelp(std::FILE* to) {
  std::fprintf(to, "%s%s", qvw::StreamUsage().c_str(),
               "  --then  a second part of another picture format in the same file (with --pattern): it\n"
               "          follows the first part's sequence numbers, time stamps and audio, starts with its\n"
               "          own metadata and an intra picture; slices default to 1, frames and chroma to the\n"
               "          first part's; --recon R.y4m writes the second part's pictures to R-2.y4m.\n"
               "  --recon the pictures the decoder reconstructs; --shown the pictures it shows with its field\n"
               "          delay off (/if0): a repeat picture of one slice and 480 lines or more is shown with its\n"
               "          even rows smoothed where they stand out from the rows around them.\n"
               "  --layout-check off writes a size or slice layout the decoder would not show at its size\n"
               "          (refused otherwise, with the reason): test material for the codec's own pieces.\n"
               "  --size  a size whose display in the decoder's window the format's output rules leave\n"
               "          undefined (640x720; taller than its frame and of another width, as 1920x800) is\n"
               "          written with a warning naming it and saying what the decoder shows.\n");
}

void Usage(std::FILE* to = stderr) {
  StreamHelp(to);
  std::fprintf(to, "%s%s", qvw::SendUsage().c_str(), qvw::SendDetails().c_str());
  std::fprintf(to, "       quellvane-writer --help\n");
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

// What a stream run writes, from its options: the options with their
// defaults filled in, the FEC and audio they name, the source and the parts
// of the file.
struct StreamJob {
  qvw::StreamOptions o;
  qvw::FecConfig fec;
  qvw::AudioKind audioKind = qvw::AudioKind::None;
  std::vector<std::vector<uint8_t>> adts;
  qvw::Y4mFileReader reader;  // --in
  std::vector<StreamPart> parts;
};

// The size, chroma format and (unless --rate gives it) rate of the --in
// source, checked against --size and --chroma.
bool TakeSourceFormat(StreamJob* job, std::string* error) {
  qvw::StreamOptions& o = job->o;
  if (!job->reader.Open(o.in, error)) return false;
  const qvw::Y4mInfo& info = job->reader.Info();
  if (o.width > 0 && (o.width != info.width || o.height != info.height)) {
    *error = "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + " differs from the " +
             std::to_string(info.width) + "x" + std::to_string(info.height) + " of " + o.in;
    return false;
  }
  if (o.chroma >= 0 && o.chroma != info.chromaFormat) {
    *error = "--chroma differs from the chroma format of " + o.in;
    return false;
  }
  o.width = info.width, o.height = info.height, o.chroma = info.chromaFormat;
  if (o.rateCenti < 0 && info.rateNum > 0) {
    const int centi = int((int64_t(info.rateNum) * 100 + info.rateDen / 2) / info.rateDen);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", centi / 100, centi % 100);
    std::string t = text;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    if (!qvw::ParseRate(t, &o.rateCenti)) {
      *error = o.in + ": frame rate " + std::to_string(info.rateNum) + ":" + std::to_string(info.rateDen) +
               " is not one the stream carries (give --rate)";
      return false;
    }
  }
  return true;
}

// Reads and checks the options of `args` into *job, opens the --in source
// and lays out the parts of the file. False with *error (and *usage when the
// usage text belongs with it) at the first that cannot be used.
bool ParseStreamJob(const std::vector<std::string>& args, StreamJob* job, std::string* error, bool* usage) {
  qvw::StreamOptions& o = job->o;
  if (!qvw::ParseStreamOptions(args, &o, error, usage)) return false;
  if (o.help) return true;
  if (o.out.empty()) {
    *usage = true;
    *error = "stream needs --out FILE.rvxq";
    return false;
  }
  if (o.pattern.empty() == o.in.empty()) {
    *usage = true;
    *error = "stream needs --in SRC.y4m or --pattern NAME (one of them)";
    return false;
  }
  // moving: the sequence generator (panning, a moving object, a scene cut
  // half-way); bars: the picture writer's moving bars; repeat: repeat
  // pictures only, no coded picture (cheap streams for transport tests).
  if (!o.pattern.empty() && o.pattern != "moving" && o.pattern != "bars" && o.pattern != "repeat") {
    *error = "--pattern takes moving, bars or repeat (got \"" + o.pattern + "\")";
    return false;
  }
  if (o.pattern == "repeat" && !(o.recon.empty() && o.shown.empty())) {
    *error = "--recon, --shown: the repeat pattern codes no picture to reconstruct";
    return false;
  }
  if (!o.then.empty() && o.pattern.empty()) {
    *error = "--then needs --pattern: the second part's pictures are made at its own size";
    return false;
  }
  if (!qvw::ParseFecOption(o.fec, &job->fec, error)) return false;
  std::string adtsPath;
  if (!qvw::ParseAudioOption(o.audio, &job->audioKind, &adtsPath, error)) return false;
  if (job->audioKind == qvw::AudioKind::Aac) {
    int fileRate = 0;
    if (!qvw::ReadAdtsFrames(adtsPath, &job->adts, &fileRate, error)) {
      *error = "--audio aac: " + *error;
      return false;
    }
    if (o.audioRate > 0 && o.audioRate != fileRate) {
      *error = "--audio-rate " + std::to_string(o.audioRate) + " differs from the " + std::to_string(fileRate) +
               " Hz of " + adtsPath;
      return false;
    }
    o.audioRate = fileRate;
  }
  if (o.audioRate < 0) o.audioRate = 48000;

  // The source: a YUV4MPEG2 file gives size, chroma format and rate.
  if (!o.in.empty() && !TakeSourceFormat(job, error)) return false;
  if (o.width < 0) o.width = 320, o.height = 240;
  if (o.chroma < 0) o.chroma = 0;
  if (o.rateCenti < 0) o.rateCenti = 2500;
  if (o.frames < 0) o.frames = o.in.empty() ? 50 : 1000000;

  // The parts of the file: the first from the options above, a second from
  // --then.
  job->parts = {{o.width, o.height, o.chroma, o.slices, o.frames}};
  if (!o.then.empty()) {
    StreamPart second;
    second.chroma = o.chroma, second.frames = o.frames;
    if (!ParsePartOption(o.then, &second, error)) return false;
    job->parts.push_back(second);
  }
  for (size_t k = 0; o.layoutCheck && k < job->parts.size(); k++) {
    const StreamPart& part = job->parts[k];
    if (!qvw::CheckPlayedLayout(part.width, part.height, part.slices, error)) {
      if (k > 0) *error = "--then " + o.then + ": " + *error;
      return false;
    }
  }
  for (const StreamPart& part : job->parts) {
    const std::string undefined = qvw::UndefinedDisplay(part.width, part.height);
    if (!undefined.empty()) std::fprintf(stderr, "quellvane-writer: warning: %s\n", undefined.c_str());
  }
  return true;
}

// Video type of slice `slice` of a part: one picture 0x32/0x33; 2 slices
// 0x48/0x4A, 4 slices 0x40/0x44, 8 slices 0x50/0x58 (4:2:0/4:2:2), plus the
// slice id.
uint8_t PartVideoType(const StreamPart& part, int slice) {
  const bool is422 = part.chroma == 1;
  switch (part.slices) {
    case 2: return uint8_t((is422 ? 0x4A : 0x48) + slice);
    case 4: return uint8_t((is422 ? 0x44 : 0x40) + slice);
    case 8: return uint8_t((is422 ? 0x58 : 0x50) + slice);
    default: return is422 ? 0x33 : 0x32;
  }
}

// Writes the stream file of a job: Open() checks every part's layout (its
// coder) and opens the audio source and the file before anything is
// written, WritePart() writes the parts in turn, Finish() gives the file its
// name and Summary() says what was written. Each step is false with *error
// when it fails; the file then keeps no partial stream.
class StreamRun {
 public:
  explicit StreamRun(StreamJob& job)
      : job_(job),
        o_(job.o),
        streamId_(uint8_t(1 + o_.seed % 250)),
        packets_(streamId_, job.fec, 0) {}

  bool Open(std::string* error) {
    for (const StreamPart& part : job_.parts) {
      qvw::VideoCoderOptions vo;
      vo.width = part.width, vo.height = part.height, vo.chromaFormat = part.chroma, vo.slices = part.slices;
      vo.quant = o_.quant, vo.gop = o_.gop;
      if (o_.pattern == "moving" && part.frames / 2 > 0) vo.sceneCuts.push_back(part.frames / 2);
      coders_.push_back(std::make_unique<qvw::VideoCoder>());
      if (!coders_.back()->Init(vo, error)) {
        if (coders_.size() > 1) *error = "--then " + o_.then + ": " + *error;
        return false;
      }
    }
    const int rateCenti = o_.rateCenti;
    rateNum_ = rateCenti % 100 == 0 ? rateCenti / 100 : (rateCenti == 2398 ? 24000 : rateCenti == 2997 ? 30000 : 60000);
    rateDen_ = rateCenti % 100 == 0 ? 1 : 1001;
    try {
      audio_ = qvw::MakeAudioSource(job_.audioKind, o_.audioRate, job_.adts);
    } catch (const std::exception& e) {
      *error = std::string("--audio ") + o_.audio + ": " + e.what();
      return false;
    }
    // The file header carries the first part's size; a later part announces
    // its own in its metadata.
    if (!output_.Create(o_.out, error)) return false;
    if (!file_.Open(output_.TemporaryPath(), o_.width, o_.height, error)) return false;
    const qvw::FecConfig& fec = job_.fec;
    fields_.FecEnable = fec.Mode;
    fields_.FecDistance = fec.K;
    fields_.FecPackets = fec.Mode == 2 ? fec.M : (fec.Mode == 1 ? 1 : 0);
    fields_.FecShuffle = fec.Shuffle;
    framesPerMetadata_ = std::max(1, rateCenti / 100);
    int totalFrames = 0;
    for (const StreamPart& part : job_.parts) totalFrames += part.frames;
    progress_ = std::make_unique<Progress>(o_.in.empty() ? totalFrames : -1);
    return true;
  }

  // The pictures of part `index`, and their reconstruction and shown
  // pictures when asked for. Sequence numbers, time stamps and audio run on
  // through every part.
  bool WritePart(size_t index, std::string* error) {
    const StreamPart& part = job_.parts[index];
    qvw::VideoCoder& coder = *coders_[index];
    const int pw = part.width, ph = part.height;
    qvw::CodedFrame repeats;
    for (int h : coder.SliceHeights()) repeats.slices.push_back(qvw::MakeRepeatPicture(pw, h, 0));

    // The pictures as shown: at the stream's size, without the rows their
    // coding adds (a 1080-line picture is coded 1088 lines high, 640x360 in
    // eight slices 368). Each part has a file of its own, as a YUV4MPEG2
    // file holds one size.
    qvw::Y4mFileWriter reconFile;
    const std::string reconPath = o_.recon.empty() ? o_.recon : PartReconPath(o_.recon, index);
    if (!reconPath.empty() && !reconFile.Open(reconPath, pw, ph, part.chroma, rateNum_, rateDen_, error))
      return false;
    qvw::Y4mFileWriter shownFile;
    const std::string shownPath = o_.shown.empty() ? o_.shown : PartReconPath(o_.shown, index);
    if (!shownPath.empty() && !shownFile.Open(shownPath, pw, ph, part.chroma, rateNum_, rateDen_, error))
      return false;
    const bool smoothsRepeats = part.slices == 1 && coder.CodedHeight() >= 480;

    std::vector<qvw::MetadataItem> items = {
        qvw::Tag16(38, pw), qvw::Tag16(37, ph),   qvw::Tag16(112, o_.rateCenti),
        qvw::Tag8(113, 1),  qvw::Tag16(114, 100), qvw::Tag32(48, uint32_t(o_.seed))};
    // A video source tag (1: neutral for the field-order rules) lets the
    // decoder take the stream's size from the metadata. Sliced pictures below
    // 720 lines go without it: with it the decoder's metadata rules switch
    // such a stream to a single picture while its pictures ask for slices.
    if (part.slices == 1 || ph >= 720 || ph == 540) items.insert(items.begin(), qvw::Tag8(33, 1));
    const int sceneCut = part.frames / 2;
    for (int f = 0; f < part.frames; f++) {
      qvw::CodedFrame coded;
      const qvw::CodedFrame* frame = &coded;
      if (o_.pattern == "repeat") {
        frame = &repeats;
      } else if (!o_.in.empty()) {
        const int r = job_.reader.Read(&source_, error);
        if (r < 0) return false;
        if (r == 0) break;
      } else if (o_.pattern == "moving") {
        source_ = qvw::MakeSequenceFrame(pw, ph, part.chroma, f, sceneCut, uint32_t(o_.seed));
      } else if (!qvw::MakePatternImage(o_.pattern, pw, ph, part.chroma, f, &source_)) {
        *error = "--pattern " + o_.pattern + " cannot be made at " + std::to_string(pw) + "x" + std::to_string(ph);
        return false;
      }
      if (o_.pattern != "repeat" && !coder.Encode(source_, &coded, error)) return false;
      if (!reconPath.empty() && !reconFile.Write(frame->reconstruction, error)) return false;
      if (!shownPath.empty() &&
          !shownFile.Write(
              frame->repeat && smoothsRepeats ? ShownRepeatPicture(frame->reconstruction) : frame->reconstruction,
              error))
        return false;
      if (!WriteFrame(part, *frame, f == 0, items, error)) return false;
      ++written_;
      progress_->Frame(written_);
    }
    if (!reconPath.empty() && !reconFile.Close(error)) return false;
    if (!shownPath.empty() && !shownFile.Close(error)) return false;
    return true;
  }

  // Flushes the last packets and gives the complete file its name.
  bool Finish(std::string* error) {
    progress_->Done();
    if (written_ == 0) {
      *error = o_.in + ": no frames";
      return false;
    }
    packets_.Flush();
    return WriteAll(error) && file_.Close(error) && output_.Commit(error);
  }

  // One line of what was written.
  void Summary() const {
    struct stat st {};
    const long long bytes = ::stat(o_.out.c_str(), &st) == 0 ? (long long)st.st_size : 0;
    const double seconds = written_ * 100.0 / o_.rateCenti;
    const qvw::FecConfig& fec = job_.fec;
    const std::string fecText = fec.Mode == 0   ? "no FEC"
                                : fec.Mode == 1 ? "FEC XOR parity, 1 per " + std::to_string(fec.K) + " packets"
                                                : "FEC erasure coding, " + std::to_string(fec.M) + " parity per " +
                                                      std::to_string(fec.K) + " packets";
    std::printf("wrote %s: %d pictures of %dx%d at %.2f frames a second (%.1f s), %lld bytes, %.2f Mbit/s, %s\n",
                o_.out.c_str(), written_, o_.width, o_.height, o_.rateCenti / 100.0, seconds, bytes,
                seconds > 0 ? bytes * 8 / seconds / 1e6 : 0.0, fecText.c_str());
  }

 private:
  static constexpr int kPacketSize = 1400;
  static constexpr size_t kAudioPayload = 1400;

  bool WriteAll(std::string* error) {
    for (const qvw::Packet& p : packets_.Take())
      if (!file_.Write(p, error)) return false;
    return true;
  }

  // The packets of one frame, the frame's place in the stream being the
  // count written so far: metadata once a second and first in every part
  // (its size), the pictures of its slices, then the audio up to its end.
  bool WriteFrame(const StreamPart& part, const qvw::CodedFrame& frame, bool firstOfPart,
                  const std::vector<qvw::MetadataItem>& items, std::string* error) {
    const int n = written_;
    const uint32_t ts = uint32_t(int64_t(n) * 100000 / o_.rateCenti);
    if (n % framesPerMetadata_ == 0 || firstOfPart) {
      // Metadata packets are numbered apart from the FEC-protected packets:
      // they go into the same sequence, outside any group.
      packets_.Flush();
      if (!WriteAll(error)) return false;
      qvw::Packet meta = qvw::MakeMetadataPacket(packets_.NextSequence(), streamId_, ts, fields_, items);
      packets_.Skip(1);
      if (!file_.Write(meta, error)) return false;
    }
    for (int sl = 0; sl < part.slices; sl++) {
      const std::vector<uint8_t>& picture = frame.slices[size_t(sl)];
      std::string why;
      if (!pictures_.Cut(picture, kPacketSize, &pieces_, &why)) {
        *error = "the picture of frame " + std::to_string(n) + " (" + std::to_string(picture.size()) +
                 " bytes) cannot be cut into packets: " + why;
        return false;
      }
      for (const std::vector<uint8_t>& piece : pieces_)
        packets_.Add(PartVideoType(part, sl), ts, piece.data(), piece.size());
    }
    if (audio_) {
      const int64_t due = (int64_t(n) + 1) * o_.audioRate * 100 / o_.rateCenti;
      for (const std::vector<uint8_t>& payload : audio_->Until(due, kAudioPayload))
        packets_.Add(audio_->PacketType(), ts, payload.data(), payload.size());
    }
    return WriteAll(error);
  }

  StreamJob& job_;
  const qvw::StreamOptions& o_;
  const uint8_t streamId_;
  qvw::StreamPacketizer packets_;
  std::vector<std::unique_ptr<qvw::VideoCoder>> coders_;
  std::unique_ptr<qvw::AudioSource> audio_;
  int rateNum_ = 0, rateDen_ = 1;
  OutputFile output_;
  qvw::StreamFileWriter file_;  // after output_: closed before a temporary file is removed
  qvw::MetadataFields fields_;
  int framesPerMetadata_ = 1;
  qvw::PicturePacketizer pictures_;
  std::vector<std::vector<uint8_t>> pieces_;
  qvw::PlanarImage source_;
  int written_ = 0;  // frames written so far
  std::unique_ptr<Progress> progress_;
};

int StreamCommand(const std::vector<std::string>& args) {
  StreamJob job;
  std::string error;
  bool usage = false;
  if (!ParseStreamJob(args, &job, &error, &usage)) {
    if (usage) Usage();
    return Fail(error);
  }
  if (job.o.help) {
    StreamHelp(stdout);
    return 0;
  }
  StreamRun run(job);
  if (!run.Open(&error)) return Fail(error);
  for (size_t index = 0; index < job.parts.size(); index++)
    if (!run.WritePart(index, &error)) return Fail(error);
  if (!run.Finish(&error)) return Fail(error);
  run.Summary();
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
