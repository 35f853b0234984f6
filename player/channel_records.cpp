/*
 * Turns stored settings into channel records and words a record for its tooltip. LoadChannels
 * reads names and argument strings, stores a default where a setting reads "none", and parses the
 * strings into the records. New arguments go through SetRecordArguments, which clears endedFile
 * with them, while EmptyRecordAtEndOfFile empties the arguments and sets endedFile.
 * ChannelTooltipText relies on that pairing: empty arguments with an endedFile mean that a file
 * played to its end.
 */
#include "player/channel_records.h"

#include <strings.h>

#include <cstring>

#include "decoder/channel_arguments.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"

namespace player {

void SetRecordArguments(ChannelRecord* record, std::vector<std::string> arguments) {
  record->arguments = std::move(arguments);
  record->endedFile.clear();
}

void ParseIntoRecord(const char* text, ChannelRecord* record) {
  SetRecordArguments(record, ParseStoredChannelArguments(text));
}

void EmptyRecordAtEndOfFile(ChannelRecord* record) {
  // The path is taken before the arguments are cleared. When they name no file, endedFile stays as
  // it was, so a second call does not lose the path.
  const std::string file = RecordFilePath(record->arguments);
  if (!file.empty()) record->endedFile = file;
  record->arguments.clear();
}

std::string FitChannelName(const std::string& name) {
  if (name.size() <= size_t(kChannelNameBytes)) return name;
  // name[end] is the first byte dropped. With a two-byte character in bytes 62 and 63, name[63] is
  // a continuation byte, so end goes back to 62 and the whole character is left out.
  size_t end = kChannelNameBytes;
  // Back to the start of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

std::string DefaultChannelName(int n) { return "Channel #" + std::to_string(n); }

std::string DefaultChannelArguments(int n) {
  return "QuellvaneTransport /p 1770 /mip 224.1.1." + std::to_string(n);
}

int LoadChannels(ChannelRecord records[kChannelRecords]) {
  int current = ReadIntSetting(Setting::current_channel);
  // The fallback changes the returned value only; the setting itself is not rewritten.
  if (current < 0 || current >= kChannelRecords) {
    LogLine("current_channel %d names no channel record: channel 1 plays", current);
    current = 1;
  }
  // One buffer serves all the reads, so each result is copied into a std::string before the next
  // read.
  char text[kSettingTextSize];
  for (int n = 1; n <= 5; ++n) {
    std::string name = ReadTextSetting(ChannelNameSetting(n), text);
    // An empty stored name is not "none" and stays empty.
    if (name == "none") {
      name = DefaultChannelName(n);
      WriteTextSetting(ChannelNameSetting(n), name.c_str());
    }
    // The cut applies to the record; a longer stored name is left as it is.
    records[n].name = FitChannelName(name);
    std::string args = ReadTextSetting(ChannelArgumentsSetting(n), text);
    if (args == "none") {
      args = DefaultChannelArguments(n);
      WriteTextSetting(ChannelArgumentsSetting(n), args.c_str());
    }
    ParseIntoRecord(args.c_str(), &records[n]);
  }
  std::string args6 = ReadTextSetting(Setting::channel_arguments_6, text);
  if (args6 == "none") {
    args6.clear();
    WriteTextSetting(Setting::channel_arguments_6, "");
  }
  ParseIntoRecord(args6.c_str(), &records[6]);
  return current;
}

std::string RecordFilePath(const std::vector<std::string>& arguments) {
  // As the decoder's start reads it: the argument after the last "/file".
  std::string path;
  // Argument 0 is skipped, and a "/file" at the very end has no value and is ignored: "/file a
  // /file" after the program name gives "a".
  for (size_t i = 1; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "/file") path = arguments[i + 1];
  return path;
}

bool ChannelTooltipText(const ChannelRecord records[kChannelRecords], int n, char* buffer, size_t size,
                        int targetPort) {
  // A size of 0 must stop here, because size - 1 below would wrap around to a huge count.
  if (n < 1 || n > 6 || !buffer || size == 0) return false;
  const ChannelRecord& r = records[n];
  // A position past the end reads as empty text, so a short list is never indexed outside its
  // bounds.
  const auto arg = [&r](int i) -> std::string { return i < r.Count() ? r.arguments[size_t(i)] : std::string(); };
  std::string text = r.name + ": ";
  enum { kUnicast, kServer, kMulticast, kFile } kind = kUnicast;
  const std::string file = RecordFilePath(r.arguments);
  if (!file.empty()) {
    // A stream file has no port or group to name.
    kind = kFile;
  } else if (r.Count() >= 4) {
    if (strncasecmp(arg(3).c_str(), "/mip", 4) == 0)
      kind = kMulticast;
    else if (strncasecmp(arg(3).c_str(), "/server", 7) == 0)
      kind = kServer;
  }
  // A long path keeps its end, where the file's name is, in the room left.
  const auto appendPath = [&text, size](const std::string& path, const std::string& after) {
    // The room leaves one byte for the terminating null. With size 40 and 12 bytes of text before
    // the path, 27 remain, so a 50-byte path is shown as "..." and its last 24 bytes.
    const size_t used = text.size() + after.size();
    const size_t room = size > used + 1 ? size - 1 - used : 0;
    // With no room for more than the dots, the path is added whole and the final copy cuts the
    // text.
    if (path.size() <= room || room <= 3) {
      text += path;
    } else {
      // The start then moves forward, not back, past a split character, so the result can only get
      // shorter.
      size_t from = path.size() - (room - 3);
      while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
      text += "..." + path.substr(from);
    }
    text += after;
  };
  switch (kind) {
    case kUnicast:
      text += "UNICAST, No server";
      if (r.Count() > 2) text += ", port " + arg(2);
      // Emptied at the end of its file: what a click starts now, and why.
      if (r.Count() == 0 && !r.endedFile.empty()) {
        text += ", port " + std::to_string(targetPort) + " (";
        const size_t slash = r.endedFile.rfind('/');
        appendPath(slash == std::string::npos ? r.endedFile : r.endedFile.substr(slash + 1), " ended)");
      }
      break;
    case kServer:
      // A server's port stands after its address, in argument 5; the other network kinds show
      // argument 2.
      text += "UNICAST, Server: " + arg(4) + ", port " + arg(5);
      break;
    case kMulticast:
      text += "MULTICAST, Group: " + arg(4);
      if (r.Count() > 2) text += ", port " + arg(2);
      break;
    case kFile:
      text += "FILE, ";
      appendPath(file, "");
      break;
  }
  const size_t n_copy = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n_copy);
  buffer[n_copy] = '\0';
  return true;
}

}  // namespace player
