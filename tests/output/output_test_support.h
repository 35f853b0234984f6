// Helpers shared by the output tests: a fake millisecond clock, console
// capture and small planar pictures whose rows say where they came from.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "output/output_globals.h"
#include "tests/support/output_defaults.h"
#include "output/standards_conversion.h"
#include "output/test_hooks.h"

namespace output_test {

// Console text captured while a ConsoleCapture lives.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    Text().clear();
    SetConsoleSinkForTest(&Sink);
  }
  ~ConsoleCapture() { SetConsoleSinkForTest(nullptr); }
  std::string text() {
    std::lock_guard<std::mutex> g(Mu());
    return Text();
  }
  int Count(const std::string& needle) {
    std::string t = text();
    int n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static void Sink(const char* s) {
    std::lock_guard<std::mutex> g(Mu());
    Text() += s;
  }
};

// A planar picture with planes packed at its width.
struct Picture {
  int width = 0, height = 0, colorSpace = 0;
  std::vector<uint8_t> bytes;
  uint8_t* y() { return bytes.data(); }
  uint8_t* u() { return bytes.data() + size_t(width) * height; }
  uint8_t* v() { return u() + size_t(width / 2) * ChromaRows(); }
  int ChromaRows() const { return colorSpace == 1 ? height : height / 2; }
};

// Every luma sample of even rows is `even`, of odd rows `odd`; chroma 128.
inline Picture FieldPicture(int width, int height, int colorSpace, uint8_t even, uint8_t odd) {
  Picture p;
  p.width = width;
  p.height = height;
  p.colorSpace = colorSpace;
  p.bytes.assign(size_t(width) * height + 2 * size_t(width / 2) * p.ChromaRows(), 128);
  for (int r = 0; r < height; ++r)
    std::fill(p.y() + size_t(r) * width, p.y() + size_t(r + 1) * width, (r & 1) ? odd : even);
  return p;
}

inline void ResetGlobals() {
  qvtest::ResetOutputGlobals();
  ResetTranscoderForTest();
}

}  // namespace output_test
