// A channel argument string as the settings file holds it: the stored form
// (with a protected password after "/s_pass") reads into at most 40
// arguments, the composer writes them so that they read back the same, and
// the tooltip of the record fits its buffer.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "decoder/channel_arguments.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "player/channel_records.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The key of the protected password lives beside the settings.
  static char folder[] = "/tmp/qv-fuzz-channels-XXXXXX";
  if (mkdtemp(folder)) SetSettingsFolderForTest(std::string(folder) + "/");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> stored = ParseStoredChannelArguments(text.c_str());
  Check(stored.size() <= size_t(kMaxChannelArguments));
  const std::vector<std::string> plain = ParseChannelArguments(text.c_str());
  Check(plain.size() == stored.size());
  for (const std::string& a : plain) Check(a.find('\x06') == std::string::npos);
  // What is written reads back as it was.
  Check(ParseChannelArguments(ComposeChannelArguments(plain).c_str()) == plain);
  Check(ParseStoredChannelArguments(ComposeStoredChannelArguments(stored).c_str()) == stored);

  player::ChannelRecord records[player::kChannelRecords];
  records[2].arguments = stored;
  records[2].name = player::FitChannelName(plain.empty() ? std::string() : plain[0]);
  Check(records[2].name.size() <= size_t(player::kChannelNameBytes));
  char tip[80];
  std::memset(tip, 'x', sizeof tip);
  Check(player::ChannelTooltipText(records, 2, tip, sizeof tip));
  Check(std::memchr(tip, '\0', sizeof tip) != nullptr);
  return 0;
}
