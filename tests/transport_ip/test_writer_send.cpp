// quellvane-writer send: what it refuses, each with one line and a
// non-zero exit.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace {

#if defined(QV_WRITER_PATH)

TEST(WriterSend, RefusesBadArgumentsWithOneLine) {
  char dir[] = "/tmp/qv-send-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  ASSERT_EQ(e2e::Shell("cd " + d + " && '" QV_WRITER_PATH "' stream --out s.rvxq --pattern repeat --frames 2 " +
                       "> /dev/null 2>&1"),
            0);
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"send s.rvxq", "send needs --to HOST:PORT"},
      {"send --to 127.0.0.1:5000", "send needs a stream file"},
      {"send s.rvxq --to 127.0.0.1", "send needs --to HOST:PORT"},
      {"send s.rvxq --to 127.0.0.1:70000", "the port must be from 1 to 65535"},
      {"send missing.rvxq --to 127.0.0.1:5000", "cannot open missing.rvxq"},
      {"send s.rvxq --to 127.0.0.1:5000 --loss 1.5", "--loss takes a probability from 0 to 1"},
      {"send s.rvxq --to 127.0.0.1:5000 --reorder x", "--reorder takes a probability"},
      {"send s.rvxq --to 127.0.0.1:5000 --encoders 0", "--encoders takes a count from 1 to 16"},
      {"send s.rvxq --to 127.0.0.1:5000 --tcp --answer-retransmits", "--answer-retransmits needs UDP"},
      {"send s.rvxq --to 127.0.0.1:5000 --interface lo", "--interface takes a dotted IPv4 address"},
      {"send s.rvxq --to 127.0.0.1:5000 --bogus 1", "unknown option --bogus"},
      {"send s.rvxq --to no-such-host.invalid:5000", "cannot resolve no-such-host.invalid"},
      {"send s.rvxq s.rvxq --to 127.0.0.1:5000", "send takes one stream file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const int rc = e2e::Shell("cd " + d + " && '" QV_WRITER_PATH "' " + c.args + " > out.txt 2>&1");
    const std::string out = e2e::ReadFile(d + "/out.txt");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(e2e::Count(out, "\n"), 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  e2e::Shell("rm -rf " + d);
}

#endif

}  // namespace
