// Pictures for the writer: YUV4MPEG2 files in and out, and a moving test
// pattern of its own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/picture_writer/intra_writer.h"

namespace qvw {

// Reads a YUV4MPEG2 stream (4:2:0 or 4:2:2, 8 bits). Frames are read one at
// a time; the header must come first.
class Y4mReader {
 public:
  ~Y4mReader();
  // Returns false with error() set when the file cannot be opened or its
  // header is not a supported YUV4MPEG2 header.
  bool Open(const std::string& path);
  // Returns false at the end of the stream or on a damaged frame (error() set).
  bool ReadFrame(PlanarImage* image);
  int width() const { return width_; }
  int height() const { return height_; }
  int chromaFormat() const { return chroma_; }
  int rateNumerator() const { return rateNum_; }
  int rateDenominator() const { return rateDen_; }
  const std::string& error() const { return error_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  int width_ = 0, height_ = 0, chroma_ = 0, rateNum_ = 25, rateDen_ = 1;
  std::string error_;
};

class Y4mWriter {
 public:
  ~Y4mWriter();
  bool Open(const std::string& path, int width, int height, int chromaFormat, int rateNumerator,
            int rateDenominator);
  bool WriteFrame(const PlanarImage& image);
  bool Close();
  const std::string& error() const { return error_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
};

// The moving test pattern: colour bars, a gradient, a bouncing box and fine
// stripes, shifted by the frame number. name: "bars" (the only one so far).
// Returns false for an unknown name.
bool MakePatternImage(const std::string& name, int width, int height, int chromaFormat, int frame,
                      PlanarImage* image);

}  // namespace qvw
