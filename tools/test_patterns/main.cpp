// quellvane-patterns: draws the test patterns of the decoder's TEST menu as
// the BMP files it loads, NAME.bmp in the folder given.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tools/test_patterns/test_patterns.h"

int main(int argc, char** argv) {
  // argc is tested first, so argv[1] is read only when it exists. Requested help goes to stdout
  // with status 0, a wrong argument count to stderr with status 1.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: quellvane-patterns FOLDER\n"
                 "Draws the test patterns (smpte, fullbars, testpat, rvsbars, eiabars, redref, mburst,\n"
                 "tpulse, modramp, 10step, 5step) into FOLDER as 720x480 24-bit BMP files; the decoder\n"
                 "shows them from patterns/ in its current folder or beside the program.\n");
    return argc == 2 ? 0 : 1;
  }
  // The result of mkdir is ignored: the folder may exist already, and if it could not be made,
  // opening the first BMP fails.
  const std::string folder = argv[1];
  ::mkdir(folder.c_str(), 0755);
  for (const std::string& name : qvp::TestPatternNames()) {
    qvp::RgbPicture picture;
    std::string error;
    if (!qvp::DrawTestPattern(name, qvp::kPatternWidth, qvp::kPatternHeight, &picture) ||
        !qvp::WriteBmp24(folder + "/" + name + ".bmp", picture, &error)) {
      // DrawTestPattern gives no message, so an empty error means the drawing failed and the
      // pattern's name is printed.
      std::fprintf(stderr, "quellvane-patterns: %s\n", error.empty() ? name.c_str() : error.c_str());
      return 1;
    }
  }
  return 0;
}
