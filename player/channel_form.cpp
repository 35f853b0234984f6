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
  if (count > 2) f.port = arg(2);
  // The address needs an exact "/server" or "/mip" before it.
  if (count > 4 && (strcasecmp(arg(3).c_str(), "/server") == 0 || strcasecmp(arg(3).c_str(), "/mip") == 0))
    f.address = arg(4);
  // A later occurrence of an option replaces an earlier one.
  for (int i = 1; i + 1 < count; ++i)
    for (size_t k = 0; k < kOptionFields.size(); ++k)
      if (arg(i) == kOptionFields[k].option) f.options[k] = arg(i + 1);
  f.kind = kKindUnicast;
  if (count > 3) {
    if (strncasecmp(arg(3).c_str(), "/mip", 4) == 0)
      f.kind = kKindMulticast;
    else if (strncasecmp(arg(3).c_str(), "/server", 7) == 0)
      f.kind = kKindServer;
  }
  return f;
}

std::string RecordFromForm(const ChannelForm& form, std::vector<std::string>* arguments, std::string* name) {
  if (form.kind != kKindUnicast && form.kind != kKindServer && form.kind != kKindMulticast)
    return "Channel's type is not selected";
  if (form.name.empty()) return "Channel's name is empty";
  if (form.port.empty()) return FieldMessage("UDP Port", "empty");
  if (form.address.empty() && form.kind != kKindUnicast) return FieldMessage("IP Address", "empty");

  // What the preset could not keep whole is refused rather than cut.
  if (form.name.size() > size_t(kChannelNameBytes) || EditCharacters(form.name) > size_t(kFormFieldCharacters))
    return "Channel's name is too long";
  if (EditCharacters(form.port) > size_t(kFormFieldCharacters)) return FieldMessage("UDP Port", "too long");
  if (EditCharacters(form.address) > size_t(kFormFieldCharacters)) return FieldMessage("IP Address", "too long");
  for (size_t k = 0; k < kOptionFields.size(); ++k)
    if (EditCharacters(form.options[k]) > size_t(kFormFieldCharacters))
      return FieldMessage(kOptionFields[k].label, "too long");

  std::vector<std::string> list{"QuellvaneTransport", "/p", form.port};
  if (form.kind == kKindServer) {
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
  *arguments = unchanged ? shown : std::move(built);
  return std::string();
}

}  // namespace player
