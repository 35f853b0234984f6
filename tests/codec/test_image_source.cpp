// The writer's picture sources: YUV4MPEG2 both ways and the test pattern.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/picture_writer/image_source.h"

namespace {

// Pattern frames are written as YUV4MPEG2 by Y4mWriter and read back through Y4mReader, which must
// return the same header values and samples. Short malformed files check that the reader stops
// with a reason, and the pattern maker is checked for motion and unknown names. Files carry the
// process id in their names so that parallel runs do not collide.
std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + name + std::to_string(getpid()) + ".y4m";
}

TEST(Y4m, WrittenFramesReadBack) {
  for (int chroma : {0, 1}) {
    const std::string path = TempPath("frames");
    qvw::Y4mWriter writer;
    ASSERT_TRUE(writer.Open(path, 48, 32, chroma, 30000, 1001));
    qvw::PlanarImage frames[3];
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(qvw::MakePatternImage("bars", 48, 32, chroma, k * 10, &frames[k]));
      ASSERT_TRUE(writer.WriteFrame(frames[k]));
    }
    // The file must be complete before the reader opens it.
    ASSERT_TRUE(writer.Close());
    qvw::Y4mReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.error();
    EXPECT_EQ(reader.width(), 48);
    EXPECT_EQ(reader.height(), 32);
    EXPECT_EQ(reader.chromaFormat(), chroma);
    EXPECT_EQ(reader.rateNumerator(), 30000);
    EXPECT_EQ(reader.rateDenominator(), 1001);
    qvw::PlanarImage image;
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(reader.ReadFrame(&image));
      EXPECT_EQ(image.y, frames[k].y);
      EXPECT_EQ(image.v, frames[k].v);
    }
    // At the regular end ReadFrame fails with an empty error, which is how callers tell it from a
    // truncated frame.
    EXPECT_FALSE(reader.ReadFrame(&image));
    EXPECT_TRUE(reader.error().empty());
    std::remove(path.c_str());
  }
}

TEST(Y4m, BadInputIsRefusedWithOneLine) {
  const std::string path = TempPath("bad");
  struct Case {
    const char* content;
    const char* error;
  } cases[] = {{"P6 12 12\n", "not a YUV4MPEG2 file"},
               {"YUV4MPEG2 W0 H16\n", "unsupported picture size"},
               {"YUV4MPEG2 W16 H16 C444\n", "unsupported colour space C444"},
               {"YUV4MPEG2 W16 H16 C420jpeg\nFRAME\nshort", "truncated frame"},
               {"YUV4MPEG2 W16 H16\nFRAMX\n", "damaged frame header"}};
  for (const Case& k : cases) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(k.content, f);
    std::fclose(f);
    qvw::Y4mReader reader;
    qvw::PlanarImage image;
    // Header faults may stop Open and frame faults ReadFrame; the short circuit keeps the first
    // error for the check below.
    const bool ok = reader.Open(path) && reader.ReadFrame(&image);
    EXPECT_FALSE(ok);
    EXPECT_NE(reader.error().find(k.error), std::string::npos) << reader.error();
  }
  std::remove(path.c_str());
  qvw::Y4mReader missing;
  EXPECT_FALSE(missing.Open(path));
  EXPECT_EQ(missing.error(), "cannot open " + path);
}

TEST(Pattern, MovesAndRefusesUnknownNames) {
  qvw::PlanarImage a, b;
  ASSERT_TRUE(qvw::MakePatternImage("bars", 64, 48, 0, 0, &a));
  ASSERT_TRUE(qvw::MakePatternImage("bars", 64, 48, 0, 1, &b));
  EXPECT_NE(a.y, b.y);
  // Chroma format 0 halves both directions, so 64x48 luma has 32x24 samples per chroma plane.
  EXPECT_EQ(a.u.size(), size_t(32 * 24));
  EXPECT_FALSE(qvw::MakePatternImage("plasma", 64, 48, 0, 0, &a));
}

}  // namespace
