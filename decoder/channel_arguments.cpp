#include "decoder/channel_arguments.h"

#include <cstring>

#include "foundation/log.h"
#include "foundation/user_protect.h"

std::vector<std::string> ParseChannelArguments(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  const char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char terminator = ' ';
    if (*p == '"') {
      terminator = '"';
      ++p;
      if (!*p) break;  // a lone double quote at the end
    }
    const char* end = std::strchr(p, terminator);
    if (!end) end = p + std::strlen(p);
    std::string argument(p, size_t(end - p));
    for (char& c : argument)
      if (c == '\x06') c = '"';
    out.push_back(std::move(argument));
    // Tested before the step below, which skips the terminator: at the end of the text that step
    // would carry p past the final zero byte.
    if (!*end) break;
    p = end + 1;
    if (int(out.size()) == kMaxChannelArguments) break;
  }
  return out;
}

std::string ComposeChannelArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 0; i < arguments.size() && i < size_t(kMaxChannelArguments); ++i) {
    std::string a = arguments[i];
    for (char& c : a)
      if (c == '"') c = '\x06';
    if (a.empty() || a.find(' ') != std::string::npos) a = "\"" + a + "\"";
    text += a + " ";
  }
  return text;
}

std::string ComposeStoredChannelArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> stored = arguments;
  for (size_t i = 0; i + 1 < stored.size() && i + 1 < size_t(kMaxChannelArguments); ++i) {
    if (stored[i] != "/s_pass" || stored[i + 1].empty()) continue;
    stored[i + 1] = ProtectForUser(stored[i + 1]);
    // Steps over the value, so that a password which itself reads "/s_pass" is not taken for the
    // option name.
    ++i;
  }
  return ComposeChannelArguments(stored);
}

std::vector<std::string> ParseStoredChannelArguments(const char* text) {
  std::vector<std::string> arguments = ParseChannelArguments(text);
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "/s_pass" || !IsProtectedText(arguments[i + 1])) continue;
    std::string plain;
    if (UnprotectForUser(arguments[i + 1], &plain)) {
      arguments[i + 1] = plain;
    } else {
      LogLine("A stored stream-server password cannot be read with this user's key: it is left empty");
      arguments[i + 1].clear();
    }
    ++i;
  }
  return arguments;
}
