#include "player/channel_form.h"

#include <strings.h>

#include "decoder/channel_arguments.h"
#include "foundation/settings.h"
#include "player/channel_records.h"

namespace player {

namespace {

// "Field" messages name the edit's caption in double quotes.
std::string FieldMessage(const char* caption, const char* what) {
  return std::string("\"") + caption + "\" field is " + what;
}

}  // namespace

size_t EditCharacters(const std::string& utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    units += c >= 0xF0 ? 2 : 1;       // beyond the first 65,536 code points: a surrogate pair
  }
  return units;
}

ChannelForm FormFromRecord(const std::vector<std::string>& arguments, const std::string& name) {
  ChannelForm f;
  const int count = int(arguments.size());
  const auto arg = [&](int i) -> const std::string& { return arguments[size_t(i)]; };
  f.name = name;
  // A preset that plays a stream file: the file, which has no port.
  const std::string file = RecordFilePath(arguments);
  if (count > 2 && file.empty()) f.port = arg(2);
  // The address needs an exact "/server" or "/mip" before it.
  if (count > 4 && (strcasecmp(arg(3).c_str(), "/server") == 0 || strcasecmp(arg(3).c_str(), "/mip") == 0))
    f.address = arg(4);
  // A later occurrence of an option replaces an earlier one.
  for (int i = 1; i + 1 < count; ++i)
    for (size_t k = 0; k < kOptionFields.size(); ++k)
      if (arg(i) == kOptionFields[k].option) f.options[k] = arg(i + 1);
  f.kind = kKindUnicast;
  if (!file.empty()) {
    f.kind = kKindFile;
    f.address = file;
  } else if (count > 3) {
    if (strncasecmp(arg(3).c_str(), "/mip", 4) == 0)
      f.kind = kKindMulticast;
    else if (strncasecmp(arg(3).c_str(), "/server", 7) == 0)
      f.kind = kKindServer;
  }
  return f;
}

std::string RecordFromForm(const ChannelForm& form, std::vector<std::string>* arguments, std::string* name) {
  const bool file = form.kind == kKindFile;
  if (form.kind != kKindUnicast && form.kind != kKindServer && form.kind != kKindMulticast && !file)
    return "Channel's type is not selected";
  if (form.name.empty()) return "Channel's name is empty";
  if (form.port.empty() && !file) return FieldMessage("UDP Port", "empty");
  if (form.address.empty() && form.kind != kKindUnicast) return FieldMessage(file ? "Stream file" : "IP Address", "empty");

  // What the preset could not keep whole is refused rather than cut.
  if (form.name.size() > size_t(kChannelNameBytes) || EditCharacters(form.name) > size_t(kFormFieldCharacters))
    return "Channel's name is too long";
  if (EditCharacters(form.port) > size_t(kFormFieldCharacters)) return FieldMessage("UDP Port", "too long");
  if (EditCharacters(form.address) > size_t(kFormFieldCharacters))
    return FieldMessage(file ? "Stream file" : "IP Address", "too long");
  for (size_t k = 0; k < kOptionFields.size(); ++k)
    if (EditCharacters(form.options[k]) > size_t(kFormFieldCharacters))
      return FieldMessage(kOptionFields[k].label, "too long");

  std::vector<std::string> list{"QuellvaneTransport", "/p", form.port};
  if (file) {
    list = {"QuellvaneTransport", "/file", form.address};
  } else if (form.kind == kKindServer) {
    list.insert(list.end(), {"/server", form.address, form.port});
  } else if (form.kind == kKindMulticast) {
    list.insert(list.end(), {"/mip", form.address});
  }
  for (size_t k = 0; k < kOptionFields.size(); ++k)
    if (!form.options[k].empty()) list.insert(list.end(), {kOptionFields[k].option, form.options[k]});
  // The settings give back at most 1,023 bytes of a stored string.
  if (ComposeStoredChannelArguments(list).size() > size_t(kSettingTextSize - 1)) return "Channel's settings are too long";
  *arguments = std::move(list);
  *name = form.name;
  return std::string();
}

std::string RecordFromEditedForm(const std::vector<std::string>& shown, const ChannelForm& form,
                                 std::vector<std::string>* arguments, std::string* name) {
  std::vector<std::string> built;
  const std::string message = RecordFromForm(form, &built, name);
  if (!message.empty()) return message;
  const ChannelForm before = FormFromRecord(shown, form.name);
  const bool unchanged = before.kind == form.kind && before.address == form.address && before.port == form.port &&
                         before.options == form.options;
  if (unchanged) {
    *arguments = shown;
    return std::string();
  }
  if (form.kind == kKindFile && before.kind == kKindFile) {
    // The file preset keeps its other arguments: the path and the options
    // change where they stand (an option emptied goes, a new one is added).
    std::vector<std::string> edited = shown;
    // The last "/file" is the one the decoder plays.
    for (size_t i = edited.size(); i-- > 2;)
      if (edited[i - 1] == "/file") {
        edited[i] = form.address;
        break;
      }
    for (size_t k = 0; k < kOptionFields.size(); ++k) {
      if (form.options[k] == before.options[k]) continue;
      size_t at = 0;
      for (size_t i = 1; i + 1 < edited.size(); ++i)
        if (edited[i] == kOptionFields[k].option) at = i;
      if (at == 0) {
        edited.insert(edited.end(), {kOptionFields[k].option, form.options[k]});
      } else if (form.options[k].empty()) {
        // Every occurrence goes with its value: an earlier one would come back otherwise.
        std::vector<std::string> kept{edited[0]};
        for (size_t i = 1; i < edited.size(); ++i) {
          if (edited[i] == kOptionFields[k].option && i + 1 < edited.size()) {
            ++i;
            continue;
          }
          kept.push_back(edited[i]);
        }
        edited = std::move(kept);
      } else {
        edited[at + 1] = form.options[k];
      }
    }
    if (edited.size() > size_t(kMaxChannelArguments) ||
        ComposeStoredChannelArguments(edited).size() > size_t(kSettingTextSize - 1))
      return "Channel's settings are too long";
    built = std::move(edited);
  }
  *arguments = std::move(built);
  return std::string();
}

}  // namespace player
