// A local stream file's position: the reader notes it before every record
// (the offset a damaged record is reported at, and where a restart resumes),
// so it must follow whole reads, a short read that ends inside an item, and
// seeks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_folder.h"
#include "transport/stream_file_local.h"

namespace {

TEST(StreamFileLocal, PositionFollowsReadsShortReadsAndSeeks) {
  const std::string path = qvtest::ProcessTempFolder() + "ten.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("0123456789", 1, 10, f);
    std::fclose(f);
  }
  StreamFile* f = StreamFileOpen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(StreamFileTell(f), 0);
  char buf[16] = {};
  ASSERT_EQ(StreamFileRead(buf, 1, 1, f), 1u);
  EXPECT_EQ(StreamFileTell(f), 1);
  ASSERT_EQ(StreamFileRead(buf, 1, 4, f), 4u);
  EXPECT_EQ(StreamFileTell(f), 5);
  // Two items of 3 bytes, then one of which only 2 bytes are left: the read
  // returns 1 item and the position is at the end.
  ASSERT_EQ(StreamFileRead(buf, 3, 2, f), 1u);
  EXPECT_EQ(StreamFileTell(f), 10);
  EXPECT_TRUE(StreamFileEof(f));
  ASSERT_EQ(StreamFileRead(buf, 1, 4, f), 0u);
  EXPECT_EQ(StreamFileTell(f), 10);

  ASSERT_TRUE(StreamFileSeek(f, 3));
  EXPECT_EQ(StreamFileTell(f), 3);
  ASSERT_EQ(StreamFileRead(buf, 1, 2, f), 2u);
  EXPECT_EQ(std::string(buf, 2), "34");
  EXPECT_EQ(StreamFileTell(f), 5);
  EXPECT_FALSE(StreamFileSeek(f, -1));
  EXPECT_EQ(StreamFileTell(f), 5);
  StreamFileClose(f);
}

}  // namespace
