// The player's seven channel records: 0 file, URL or "/player" playback,
// 1 to 5 the presets behind the channel buttons, 6 the last argument list of
// the control listener. Presets 1 to 5 and record 6 live in the settings as
// channel argument strings (decoder/channel_arguments.h).
#pragma once

#include <string>
#include <vector>

namespace player {

constexpr int kChannelRecords = 7;
constexpr int kChannelNameBytes = 63;  // UTF-8, at most

struct ChannelRecord {
  std::vector<std::string> arguments;  // at most 40; argument 0 is a program name
  std::string name = "Channel";
  // The stream file the record played to its end, after which its
  // arguments were emptied (until they are set anew; not stored).
  std::string endedFile;
  int Count() const { return int(arguments.size()); }
};

// Replaces the record's arguments (which makes a file that ended in it
// forgotten); the name stays.
void SetRecordArguments(ChannelRecord* record, std::vector<std::string> arguments);
// Replaces the record's arguments by those of a channel argument string.
void ParseIntoRecord(const char* text, ChannelRecord* record);
// At the end of the stream file a record plays: its arguments are emptied,
// so that the decoder starts again without options, and the file is kept
// in endedFile to say so.
void EmptyRecordAtEndOfFile(ChannelRecord* record);
// A name cut to 63 bytes of UTF-8 (never inside a character).
std::string FitChannelName(const std::string& name);

// Fills records 1 to 6 from the settings (writing back the defaults of
// names and strings that are missing) and returns the current channel: the
// setting "current_channel", or 1 when it holds no record's index.
int LoadChannels(ChannelRecord records[kChannelRecords]);
// The default name and channel argument string of preset n (1 to 5).
std::string DefaultChannelName(int n);
std::string DefaultChannelArguments(int n);

// The stream file or URL a record plays (the value of its last "/file"),
// or "" for a network input.
std::string RecordFilePath(const std::vector<std::string>& arguments);

// The tooltip of channel n (1 to 6) into a buffer of the given size; false
// (nothing written) for any other channel. A record that plays a stream
// file says so and names the file; one emptied at the end of its file says
// what it does now (it waits for unicast data on the port of the settings,
// targetPort) and which file ended.
bool ChannelTooltipText(const ChannelRecord records[kChannelRecords], int n, char* buffer, size_t size,
                        int targetPort = 1770);

}  // namespace player
