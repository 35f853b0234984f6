/*
 * Reads and writes uncompressed planar video as YUV4MPEG2: a text header line, then for each frame
 * a FRAME line and the Y, U and V planes. The reader's Open has to succeed before Read, because
 * the parsed header sizes every image; frames then come in file order. The writer's Open fixes the
 * size and chroma format, Write checks each image against them, and Close reports errors that
 * buffering held back.
 */
#include "tools/stream_writer/y4m.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qvw {

namespace {

constexpr size_t kMaxLine = 4096;

// The whole text has to be a number from 1 to 100000. *end catches trailing characters, as in
// "30x", and a number too large for long fails too, because strtol then returns a limit outside
// the range.
bool ParsePositive(const std::string& text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 1 || v > 100000) return false;
  *out = int(v);
  return true;
}

}  // namespace

bool ParseY4mHeader(const std::string& line, Y4mInfo* info, std::string* error) {
  std::istringstream in(line);
  std::string token;
  if (!(in >> token) || token != "YUV4MPEG2") {
    *error = "not a YUV4MPEG2 file (no YUV4MPEG2 signature)";
    return false;
  }
  // Fields are gathered in a local copy, so a failed parse leaves the caller's info as it was.
  Y4mInfo out;
  std::string colour = "420jpeg";
  while (in >> token) {
    const char key = token[0];
    const std::string value = token.substr(1);
    if (key == 'W') {
      if (!ParsePositive(value, &out.width)) {
        *error = "YUV4MPEG2 header has a bad width \"" + value + "\"";
        return false;
      }
    } else if (key == 'H') {
      if (!ParsePositive(value, &out.height)) {
        *error = "YUV4MPEG2 header has a bad height \"" + value + "\"";
        return false;
      }
    } else if (key == 'F') {
      const size_t colon = value.find(':');
      if (colon == std::string::npos || !ParsePositive(value.substr(0, colon), &out.rateNum) ||
          !ParsePositive(value.substr(colon + 1), &out.rateDen)) {
        *error = "YUV4MPEG2 header has a bad frame rate \"" + value + "\"";
        return false;
      }
    } else if (key == 'C') {
      colour = value;
    }
    // I (interlacing), A (aspect), X (comments and extensions) do not change
    // how the samples are stored.
  }
  // ParsePositive never yields 0, so 0 here means the field was absent.
  if (out.width == 0 || out.height == 0) {
    *error = "YUV4MPEG2 header lacks its W or H";
    return false;
  }
  // These 4:2:0 names differ in where the chroma samples sit, not in how they are stored. A deeper
  // format such as 420p10 matches none of them and ends in the error below.
  if (colour == "420jpeg" || colour == "420mpeg2" || colour == "420paldv" || colour == "420") {
    out.chromaFormat = 0;
  } else if (colour == "422") {
    out.chromaFormat = 1;
  } else {
    *error = "YUV4MPEG2 colour space C" + colour + " is not supported (8-bit 4:2:0 or 4:2:2 only)";
    return false;
  }
  // 320x241 passes as 4:2:2, which halves only the width, but fails as 4:2:0; 321x240 fails as
  // both.
  if (out.width % 2 || (out.chromaFormat == 0 && out.height % 2)) {
    *error = "YUV4MPEG2 size " + std::to_string(out.width) + "x" + std::to_string(out.height) +
             " does not hold whole chroma samples";
    return false;
  }
  *info = out;
  return true;
}

Y4mFileReader::~Y4mFileReader() {
  if (file_) std::fclose(file_);
}

// False at the end of the file even if some text came first; that text stays in line so that Read
// can tell a clean end from a cut one. The length limit stops a file without newlines from being
// read whole.
bool Y4mFileReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    int c = std::fgetc(file_);
    if (c == EOF) return false;
    if (c == '\n') return true;
    if (line->size() >= kMaxLine) return false;
    line->push_back(char(c));
  }
}

bool Y4mFileReader::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  if (!ReadLine(&line)) {
    *error = path + ": no YUV4MPEG2 header line";
    return false;
  }
  if (!ParseY4mHeader(line, &info_, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

int Y4mFileReader::Read(PlanarImage* image, std::string* error) {
  std::string line;
  if (!ReadLine(&line)) {
    // Not a single byte was left, so the previous frame was the last. A partial line or a read
    // error goes on to the message.
    if (line.empty() && std::feof(file_)) return 0;
    *error = path_ + ": frame " + std::to_string(frames_) + " has no FRAME line";
    return -1;
  }
  // Parameters may follow FRAME after a space and are ignored; "FRAMES" is refused.
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
    *error = path_ + ": frame " + std::to_string(frames_) + " does not start with FRAME";
    return -1;
  }
  image->Allocate(info_.width, info_.height, info_.chromaFormat);
  const size_t want[3] = {image->y.size(), image->u.size(), image->v.size()};
  uint8_t* planes[3] = {image->y.data(), image->u.data(), image->v.data()};
  for (int p = 0; p < 3; ++p)
    if (std::fread(planes[p], 1, want[p], file_) != want[p]) {
      *error = path_ + ": frame " + std::to_string(frames_) + " is cut short";
      return -1;
    }
  ++frames_;
  return 1;
}

Y4mFileWriter::~Y4mFileWriter() {
  if (file_) std::fclose(file_);
}

bool Y4mFileWriter::Open(const std::string& path, int width, int height, int chromaFormat, int rateNum, int rateDen,
                     std::string* error) {
  path_ = path;
  width_ = width, height_ = height, chroma_ = chromaFormat;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  char header[160];
  std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 %s\n", width, height, rateNum, rateDen,
                chromaFormat == 1 ? "C422" : "C420jpeg");
  if (std::fputs(header, file_) < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Y4mFileWriter::Write(const PlanarImage& image, std::string* error) {
  if (!file_ || image.width < width_ || image.height < height_ || image.chromaFormat != chroma_) {
    *error = "reconstruction does not fit " + path_;
    return false;
  }
  bool ok = std::fputs("FRAME\n", file_) >= 0;
  // Rows are stepped by the image's own width, which may exceed the file's. A 1088-row image
  // written to a 1080-line file loses its last 8 rows.
  for (int y = 0; ok && y < height_; ++y)
    ok = std::fwrite(&image.y[size_t(y) * image.width], 1, size_t(width_), file_) == size_t(width_);
  const int cw = width_ / 2, ch = chroma_ == 1 ? height_ : height_ / 2;
  for (const std::vector<uint8_t>* plane : {&image.u, &image.v})
    for (int y = 0; ok && y < ch; ++y)
      ok = std::fwrite(&(*plane)[size_t(y) * image.ChromaWidth()], 1, size_t(cw), file_) == size_t(cw);
  if (!ok) *error = "cannot write " + path_ + ": " + std::strerror(errno);
  return ok;
}

// fclose flushes what is still buffered, so a full disk may show only here; the destructor drops
// that result. Clearing file_ keeps the destructor from closing it again and lets a second Close
// succeed.
bool Y4mFileWriter::Close(std::string* error) {
  if (!file_) return true;
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) *error = "cannot finish " + path_ + ": " + std::strerror(errno);
  return ok;
}

}  // namespace qvw
