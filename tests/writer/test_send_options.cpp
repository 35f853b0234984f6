// The send command's option table: every option's value, every refusal
// and the checks made once all options are read, and the usage lines made
// from the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sender/sender.h"

namespace {

// One argument list gives every option but --tcp, which gets its own parse below because
// --answer-retransmits is refused beside it. Several values sit on a limit: --duplicate 1 is the
// highest probability and --loop 0 means over and over.
TEST(SendOptions, EveryOptionTakesItsValue) {
  qvw::SendOptions o;
  std::string error;
  ASSERT_TRUE(qvw::ParseSendOptions({"f.rvxq",
                                     "--to",
                                     "host:5000",
                                     "--encoders",
                                     "3",
                                     "--first-encoder",
                                     "7",
                                     "--loss",
                                     "0.25",
                                     "--reorder",
                                     "0.5",
                                     "--duplicate",
                                     "1",
                                     "--seed",
                                     "9",
                                     "--answer-retransmits",
                                     "--source-port",
                                     "6000",
                                     "--interface",
                                     "127.0.0.1",
                                     "--loop",
                                     "0",
                                     "--seconds",
                                     "2.5",
                                     "--start-time",
                                     "4294967295"},
                                    &o, &error))
      << error;
  EXPECT_EQ(o.file, "f.rvxq");
  // "host:5000" is split at the colon into a host string and a numeric port.
  EXPECT_EQ(o.host, "host");
  EXPECT_EQ(o.port, 5000);
  EXPECT_FALSE(o.tcp);
  EXPECT_EQ(o.encoders, 3);
  EXPECT_EQ(o.firstEncoder, 7);
  EXPECT_DOUBLE_EQ(o.loss, 0.25);
  EXPECT_DOUBLE_EQ(o.reorder, 0.5);
  EXPECT_DOUBLE_EQ(o.duplicate, 1.0);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_TRUE(o.answerRetransmits);
  EXPECT_EQ(o.sourcePort, 6000);
  EXPECT_EQ(o.interface, "127.0.0.1");
  EXPECT_EQ(o.loops, 0);
  EXPECT_DOUBLE_EQ(o.seconds, 2.5);
  // The largest 32-bit value, 2^32 - 1, must survive unchanged; one more is refused in the next
  // test. Comparing an empty optional with a number gives false, so this also proves that the
  // option was stored.
  EXPECT_EQ(o.startTime, 4294967295u);

  // A fresh structure keeps the first parse's values out of these checks. The file name comes last
  // here and first above, so its place among the options must not matter.
  qvw::SendOptions t;
  ASSERT_TRUE(qvw::ParseSendOptions({"--tcp", "--to", "h:1", "f.rvxq"}, &t, &error)) << error;
  EXPECT_TRUE(t.tcp);
  // An absent --start-time stays distinguishable from a given 0.
  EXPECT_FALSE(t.startTime.has_value());
}

// Each command line has one fault, so the message can only come from the check meant. "--bogus"
// without a value reports the missing value, not the unknown name, which fixes the order of those
// two checks. With --source-port 65535 and two encoders, encoder 1 would need port 65536.
TEST(SendOptions, RefusalsNameWhatTheOptionTakes) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"f", "--to", "h:1", "--encoders", "17"}, "--encoders takes a count from 1 to 16 (got \"17\")"},
      {{"f", "--to", "h:1", "--first-encoder", "256"}, "--first-encoder takes a number from 0 to 255 (got \"256\")"},
      {{"f", "--to", "h:1", "--reorder", "1.5"}, "--reorder takes a probability from 0 to 1 (got \"1.5\")"},
      {{"f", "--to", "h:1", "--seed", "-1"}, "--seed takes a number (got \"-1\")"},
      {{"f", "--to", "h:1", "--source-port", "0"}, "--source-port takes a port from 1 to 65535 (got \"0\")"},
      {{"f", "--to", "h:1", "--interface", "eth0"}, "--interface takes a dotted IPv4 address (got \"eth0\")"},
      {{"f", "--to", "h:1", "--loop", "x"},
       "--loop takes a count of times through the file, 0 for over and over (got \"x\")"},
      {{"f", "--to", "h:1", "--seconds", "0"}, "--seconds takes a duration in seconds (got \"0\")"},
      {{"f", "--to", "h:1", "--start-time", "4294967296"},
       "--start-time takes a number from 0 to 4294967295 (got \"4294967296\")"},
      {{"f", "--to", "h:1", "--bogus", "1"}, "unknown option --bogus"},
      {{"f", "--to", "h:1", "--bogus"}, "option --bogus needs a value"},
      {{"f", "g", "--to", "h:1"}, "send takes one stream file (got \"f\" and \"g\")"},
      {{"--to", "h:1"}, "send needs a stream file"},
      {{"f"}, "send needs --to HOST:PORT (got \"\")"},
      {{"f", "--to", "h:65536"}, "--to h:65536: the port must be from 1 to 65535"},
      {{"f", "--to", "h:65535", "--source-port", "65535", "--encoders", "2"},
       "--source-port 65535 leaves no port for encoder 1"},
      {{"f", "--to", "h:1", "--tcp", "--answer-retransmits"},
       "--answer-retransmits needs UDP: TCP loses nothing to answer"},
  };
  for (const auto& c : cases) {
    qvw::SendOptions o;
    std::string error;
    EXPECT_FALSE(qvw::ParseSendOptions(c.args, &o, &error)) << c.error;
    // The whole text is compared, so rewording a message in the parser means changing its row here
    // too.
    EXPECT_EQ(error, c.error);
  }
}

TEST(SendOptions, UsageListsEveryOptionBelowAHundredColumns) {
  const std::string usage = qvw::SendUsage();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(usage.rfind("       quellvane-writer send FILE.rvxq --to HOST:PORT [--tcp] [--encoders N]", 0), 0u);
  // This list is kept by hand, so a new option is checked only once it is added here. The brackets
  // are part of the match.
  for (const char* item :
       {"[--first-encoder K]", "[--loss P]", "[--reorder P]", "[--duplicate P]", "[--seed S]", "[--answer-retransmits]",
        "[--source-port PORT]", "[--interface ADDR]", "[--loop N]", "[--seconds S]", "[--start-time T]"})
    EXPECT_NE(usage.find(item), std::string::npos) << item;
  size_t from = 0;
  // The newline is not counted: a line of 99 characters passes and one of 100 fails.
  for (size_t end; (end = usage.find('\n', from)) != std::string::npos; from = end + 1) EXPECT_LT(end - from, 100u);
  // Holds only if the text ends with a newline; otherwise the loop would leave a last line
  // unmeasured. "ab\ncd" would stop with from at 3 and a size of 5.
  EXPECT_EQ(from, usage.size());
}

}  // namespace
