/*
 * Reads and writes 8-bit YUV4MPEG2 video one frame at a time and draws a moving test pattern. Open
 * has to succeed before frames are read or written, because it sets the file and, in the reader,
 * the size and chroma format that shape each image. Failures return false and leave a message in
 * error_, except that the normal end of the stream returns false without setting one.
 */
#include "tools/picture_writer/image_source.h"

#include <cstdlib>
#include <cstring>

namespace qvw {

namespace {

bool ReadPlane(FILE* f, std::vector<uint8_t>& plane) {
  // The vector's current size decides how much is read, so the image must be allocated first.
  return plane.empty() || std::fread(plane.data(), 1, plane.size(), f) == plane.size();
}

}  // namespace

Y4mReader::~Y4mReader() {
  if (file_) std::fclose(file_);
}

bool Y4mReader::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    error_ = "cannot open " + path;
    return false;
  }
  char line[512];
  // The signature is ten characters with its trailing space, which is why the parameters are
  // parsed from line + 10.
  if (!std::fgets(line, sizeof line, file_) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0) {
    error_ = path + ": not a YUV4MPEG2 file";
    return false;
  }
  std::string colour = "420";
  for (char* token = std::strtok(line + 10, " \n"); token; token = std::strtok(nullptr, " \n")) {
    switch (token[0]) {
      case 'W': width_ = std::atoi(token + 1); break;
      case 'H': height_ = std::atoi(token + 1); break;
      case 'C': colour = token + 1; break;
      case 'F': std::sscanf(token + 1, "%d:%d", &rateNum_, &rateDen_); break;
      default: break;
    }
  }
  if (width_ <= 0 || height_ <= 0 || width_ > 8192 || height_ > 8192 || width_ % 2 || height_ % 2) {
    error_ = path + ": unsupported picture size";
    return false;
  }
  // Tags such as 420jpeg and 420mpeg2 are treated alike, while 422 must match exactly, so 422p10
  // is refused.
  if (colour.rfind("420", 0) == 0) {
    chroma_ = 0;
  } else if (colour == "422") {
    chroma_ = 1;
  } else {
    error_ = path + ": unsupported colour space C" + colour + " (4:2:0 or 4:2:2, 8 bits)";
    return false;
  }
  if (rateNum_ <= 0 || rateDen_ <= 0) rateNum_ = 25, rateDen_ = 1;
  return true;
}

bool Y4mReader::ReadFrame(PlanarImage* image) {
  if (!file_) return false;
  char line[256];
  if (!std::fgets(line, sizeof line, file_)) return false;  // end of the stream
  // Compares only the first five characters, so parameters after FRAME are ignored.
  if (std::strncmp(line, "FRAME", 5) != 0) {
    error_ = path_ + ": damaged frame header";
    return false;
  }
  image->Allocate(width_, height_, chroma_);
  if (!ReadPlane(file_, image->y) || !ReadPlane(file_, image->u) || !ReadPlane(file_, image->v)) {
    error_ = path_ + ": truncated frame";
    return false;
  }
  return true;
}

Y4mWriter::~Y4mWriter() { Close(); }

bool Y4mWriter::Open(const std::string& path, int width, int height, int chromaFormat, int rateNumerator,
                     int rateDenominator) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    error_ = "cannot write " + path;
    return false;
  }
  std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C%s\n", width, height, rateNumerator, rateDenominator,
               chromaFormat == 1 ? "422" : "420jpeg");
  return true;
}

// The image must have the size and chroma format given to Open, as the frame itself records
// neither.
bool Y4mWriter::WriteFrame(const PlanarImage& image) {
  if (!file_) return false;
  std::fputs("FRAME\n", file_);
  for (const auto* plane : {&image.y, &image.u, &image.v})
    if (std::fwrite(plane->data(), 1, plane->size(), file_) != plane->size()) {
      error_ = "cannot write " + path_;
      return false;
    }
  return true;
}

// Closing flushes buffered data, so a late write error shows up here. Clearing file_ makes a
// second call, or the destructor's, harmless.
bool Y4mWriter::Close() {
  if (!file_) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) error_ = "cannot write " + path_;
  return ok;
}

bool MakePatternImage(const std::string& name, int w, int h, int chromaFormat, int frame, PlanarImage* image) {
  if (name != "bars") return false;
  image->Allocate(w, h, chromaFormat);
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}};
  const int cw = image->ChromaWidth(), ch = image->ChromaHeight();
  // The 32x32 box wraps before it would leave the picture; for sides of 32 or less the modulus 1
  // pins it at 0.
  const int boxX = (frame * 7) % (w > 32 ? w - 32 : 1), boxY = (frame * 3) % (h > 32 ? h - 32 : 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v;
      // The bars move by one place every 25 frames, above a ramp from 16 up to at most 234 and
      // stripes two samples wide.
      if (y < h / 2) v = kBars[(x * 8 / w + frame / 25) % 8][0];
      else if (y < 3 * h / 4) v = 16 + 219 * ((x + 2 * frame) % w) / w;
      else v = ((x + frame) / 2 % 2) ? 200 : 40;
      if (x >= boxX && x < boxX + 32 && y >= boxY && y < boxY + 32) v = 235 - v / 2;
      image->y[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v);
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const int lumaY = chromaFormat == 1 ? y : 2 * y;
      // Doubles x to get the luma column, so the colours stay under the same bars as the
      // brightness.
      const int bar = (2 * x * 8 / w + frame / 25) % 8;
      const bool top = lumaY < h / 2;
      image->u[size_t(y) * size_t(cw) + size_t(x)] = top ? kBars[bar][1] : 128;
      image->v[size_t(y) * size_t(cw) + size_t(x)] = top ? kBars[bar][2] : 128;
    }
  return true;
}

}  // namespace qvw
