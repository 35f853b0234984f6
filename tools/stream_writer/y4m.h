// YUV4MPEG2 files as ffmpeg writes them: 8-bit 4:2:0 and 4:2:2 frames in,
// and the writer's reconstructions out.
#pragma once

#include <cstdio>
#include <string>

#include "tools/picture_writer/intra_writer.h"

namespace qvw {

struct Y4mInfo {
  int width = 0;
  int height = 0;
  int chromaFormat = 0;        // 0 4:2:0, 1 4:2:2
  int rateNum = 0, rateDen = 0;  // 0/0 when the header has no F
};

// Parses a stream header line (without its newline). False with a message
// for anything that is not an 8-bit 4:2:0 or 4:2:2 stream of a usable size.
bool ParseY4mHeader(const std::string& line, Y4mInfo* info, std::string* error);

class Y4mFileReader {
 public:
  ~Y4mFileReader();
  bool Open(const std::string& path, std::string* error);
  const Y4mInfo& Info() const { return info_; }
  // Next frame into image (allocated to the stream's size). Returns 1 for a
  // frame, 0 at the end of the file, -1 with a message for a damaged file.
  int Read(PlanarImage* image, std::string* error);

 private:
  bool ReadLine(std::string* line);
  std::FILE* file_ = nullptr;
  std::string path_;
  Y4mInfo info_;
  int frames_ = 0;
};

class Y4mFileWriter {
 public:
  ~Y4mFileWriter();
  bool Open(const std::string& path, int width, int height, int chromaFormat, int rateNum, int rateDen,
            std::string* error);
  // Writes the top-left width x height of image.
  bool Write(const PlanarImage& image, std::string* error);
  bool Close(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  int width_ = 0, height_ = 0, chroma_ = 0;
};

}  // namespace qvw
