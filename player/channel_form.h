// The form of the Configure Channel dialog and its mapping to and from a
// channel preset's argument list: the name, the kind of connection (wait
// for unicast data, connect to a stream server, join a multicast group, or
// for a preset that plays a stream file, that file), the address (or the
// file's path), the UDP port and the values passed on to a stream server.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace player {

// The kinds are the ids of the dialog's three radio buttons.
enum ChannelKind : int {
  kKindNone = 0,
  kKindUnicast = 1012,    // "Unicast receiver (waits for data)"
  kKindServer = 1013,     // "Connect to server"
  kKindMulticast = 1014,  // "Join multicast group"
  kKindFile = 1025,       // "Play stream file": a preset that plays a file shows it so
};

// The option edits and the options they show, in the order OK appends them.
struct OptionField {
  int editId;
  const char* option;
  const char* label;  // the edit's caption, without its colon
};
inline constexpr std::array<OptionField, 6> kOptionFields{{{1024, "/rep", "Reporter"},
                                                           {1018, "/net1", "Network1"},
                                                           {1019, "/net2", "Network2"},
                                                           {1020, "/net3", "Network3"},
                                                           {1017, "/s_login", "Login"},
                                                           {1023, "/s_pass", "Password"}}};

struct ChannelForm {
  std::string name, address, port;  // a file's path in the address
  int kind = kKindNone;
  std::array<std::string, kOptionFields.size()> options;  // in the order of kOptionFields
};

// The most characters the dialog reads from one edit.
constexpr int kFormFieldCharacters = 300;

// The form of a preset's arguments and name. A preset that plays a stream
// file is of the file kind, its path in the address and no port.
ChannelForm FormFromRecord(const std::vector<std::string>& arguments, const std::string& name);

// The checks of OK, in the dialog's order: the message to show, or "" when
// the form is fine, and then the preset's new arguments and name. Every
// value is one argument as typed; nothing in it is read as a separator or
// a command. A form whose preset could not be stored whole in the settings
// (a field over 300 characters, a name over 63 bytes, a channel argument
// string over 1,023 bytes) is refused too.
std::string RecordFromForm(const ChannelForm& form, std::vector<std::string>* arguments, std::string* name);

// OK of the dialog: RecordFromForm, except that a form in which nothing but
// the name was changed keeps the preset's arguments as they were, and a
// file preset that stays one keeps its other arguments with the path and
// options as edited. The form cannot show every preset (options it has no
// field for): saving it unchanged must not turn such a preset into another.
std::string RecordFromEditedForm(const std::vector<std::string>& shown, const ChannelForm& form,
                                 std::vector<std::string>* arguments, std::string* name);

// The length of a text in the edit's characters (UTF-16 code units).
size_t EditCharacters(const std::string& utf8);

}  // namespace player
