// Channel argument strings: one line of text that stands for a decoder
// argument list (the words the command-line parse reads), as the player's
// channel presets and the control listener's last request are stored in the
// settings ("channel_arguments_1" to "channel_arguments_6").
//
// Arguments are separated by blanks; one that begins with a double quote
// runs to the next double quote (or the end of the text), without the
// quotes; inside an argument the byte 0x06 stands for a double quote. At
// most 40 arguments are read. The composer writes each argument followed by
// one blank, in double quotes when it holds a blank or is empty.
#pragma once

#include <string>
#include <vector>

constexpr int kMaxChannelArguments = 40;

// The arguments of a channel argument string (at most 40; the rest of the
// text is ignored).
std::vector<std::string> ParseChannelArguments(const char* text);
// The channel argument string of a list (at most its first 40 arguments).
std::string ComposeChannelArguments(const std::vector<std::string>& arguments);

// As stored in the settings: the stream server's password (the argument
// after "/s_pass") is kept protected for the current user
// (foundation/user_protect.h) and turned back when the string is read; a
// stored plain password is still read as it stands. A password that cannot
// be protected is stored empty.
std::string ComposeStoredChannelArguments(const std::vector<std::string>& arguments);
std::vector<std::string> ParseStoredChannelArguments(const char* text);
