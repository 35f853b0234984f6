#include "player/configure_channel_dialog.h"

#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "platform/ui/app.h"
#include "player/resources.h"

namespace player {

namespace {

enum : int {
  kIdTitle = 1010,
  kIdName = 1011,
  kIdAddress = 1015,
  kIdPort = 1016,
};

}  // namespace

CConfigureChannelDlg::CConfigureChannelDlg(ChannelRecord& record, int channel, ui::Wnd* parent)
    : CPlayerDialog(244, 307, "", parent), record_(record), channel_(channel) {}

bool CConfigureChannelDlg::OnInitDialog() {
  CPlayerDialog::OnInitDialog();
  using ui::Static;
  const auto edit = [this](ui::Edit& e, int id, ui::Rect r, unsigned style = 0) {
    MakeControl(e, this, id, r, style);
    e.SetLimitText(kFormFieldCharacters);
  };
  int label = 0;
  const auto text = [&](const char* t, ui::Rect r, unsigned align) { MakeControl(labels_[label++], this, 0, r, align, t); };
  // In the order of the keyboard's Tab.
  const std::string title = "Configure Channel #" + std::to_string(channel_);
  // The title bar stays empty; the window's name is the title, as the desktop lists it.
  SetWindowText(title);
  MakeControl(title_, this, kIdTitle, Dlu(7, 7, 229, 15), Static::kCentre | Static::kBold, title);
  // Its box ends 4 units before the edit: aligned to that end, the caption
  // keeps the gap whatever the font's width.
  text("Channel Name:", Dlu(29, 30, 50, 12), Static::kRight);
  edit(name_, kIdName, Dlu(83, 30, 141, 12));
  MakeControl(group_, this, 0, Dlu(23, 50, 201, 226), 0, "IP configuration");
  ChannelForm form = FormFromRecord(record_.arguments, record_.name);
  // A preset emptied at the end of its file waits for unicast data on the
  // port of the settings: shown so, as a click on its button starts it.
  if (record_.arguments.empty() && !record_.endedFile.empty())
    form.port = std::to_string(ReadIntSetting(Setting::TargetPort));
  // A preset that plays a stream file shows it as a fourth kind, its path
  // in the address edit; the four kinds then share the rows of the three.
  const bool file = form.kind == kKindFile;
  const char* kinds[4] = {"Unicast receiver (waits for data)", "Connect to server", "Join multicast group",
                          "Play stream file"};
  for (int k = 0; k < (file ? 4 : 3); ++k)
    MakeControl(kinds_[k], this, k < 3 ? kKindUnicast + k : kKindFile,
                file ? Dlu(51, 62 + 13 * k, 146, 8) : Dlu(51, 70 + 15 * k, 146, 8), ui::Button::kRadioButton,
                kinds[k]);
  edit(address_, kIdAddress, Dlu(51, 116, 82, 12));
  edit(port_, kIdPort, Dlu(141, 116, 54, 12));
  addressCaption_ = label;
  text(file ? "Stream file" : "IP Address", Dlu(51, 132, 82, 8), Static::kCentre);
  for (int id : {int(kKindUnicast), int(kKindServer), int(kKindMulticast), int(kKindFile)})
    MapCommand(id, [this] { ShowAddressCaption(); });
  text("UDP Port", Dlu(141, 132, 54, 8), Static::kCentre);
  text("Metadata", Dlu(79, 149, 82, 8), Static::kCentre);
  // Each option edit below its caption: Login, Password, Reporter, Network1 to 3.
  const struct {
    const char* caption;
    ui::Rect captionAt;
    size_t field;  // index in kOptionFields
    ui::Rect editAt;
  } rows[] = {{"Login:", Dlu(35, 167, 54, 8), 4, Dlu(104, 164, 91, 12)},
              {"Password:", Dlu(43, 183, 52, 8), 5, Dlu(104, 182, 91, 12)},
              {"Reporter:", Dlu(41, 200, 52, 8), 0, Dlu(104, 199, 92, 12)},
              {"Network1:", Dlu(43, 218, 52, 8), 1, Dlu(104, 216, 92, 12)},
              {"Network2:", Dlu(43, 234, 52, 8), 2, Dlu(104, 232, 92, 12)},
              {"Network3:", Dlu(43, 251, 52, 8), 3, Dlu(104, 249, 92, 12)}};
  for (const auto& r : rows) {
    text(r.caption, r.captionAt, Static::kCentre);
    const bool password = kOptionFields[r.field].editId == 1023;
    edit(options_[r.field], kOptionFields[r.field].editId, r.editAt, password ? ui::Edit::kPassword : 0);
  }
  MakeControl(ok_, this, ui::kIdOk, Dlu(69, 286, 50, 14), ui::Button::kDefaultButton, "OK");
  MakeControl(cancel_, this, ui::kIdCancel, Dlu(129, 286, 50, 14), ui::Button::kPushButton, "Cancel");
  ShowForm(form);
  name_.SetFocus();
  return true;
}

ChannelForm CConfigureChannelDlg::ReadForm() const {
  ChannelForm f;
  f.name = name_.GetText();
  f.port = port_.GetText();
  f.address = address_.GetText();
  for (size_t k = 0; k < kOptionFields.size(); ++k) f.options[k] = options_[k].GetText();
  for (int k = 0; k < 3; ++k)
    if (kinds_[k].GetCheck()) f.kind = kKindUnicast + k;
  if (kinds_[3].IsWindow() && kinds_[3].GetCheck()) f.kind = kKindFile;
  return f;
}

void CConfigureChannelDlg::ShowForm(const ChannelForm& f) {
  name_.SetText(f.name);
  port_.SetText(f.port);
  address_.SetText(f.address);
  for (size_t k = 0; k < kOptionFields.size(); ++k) options_[k].SetText(f.options[k]);
  for (int k = 0; k < 3; ++k) kinds_[k].SetCheck(f.kind == kKindUnicast + k);
  if (kinds_[3].IsWindow()) kinds_[3].SetCheck(f.kind == kKindFile);
  ShowAddressCaption();
}

void CConfigureChannelDlg::ShowAddressCaption() {
  const bool file = kinds_[3].IsWindow() && kinds_[3].GetCheck();
  if (labels_[addressCaption_].IsWindow()) labels_[addressCaption_].SetText(file ? "Stream file" : "IP Address");
}

void CConfigureChannelDlg::OnOK() {
  std::vector<std::string> arguments;
  std::string name;
  lastMessage_ = RecordFromEditedForm(record_.arguments, ReadForm(), &arguments, &name);
  if (!lastMessage_.empty()) {
    ui::MessageBox(this, lastMessage_, LoadResourceString(57344));
    return;
  }
  SetRecordArguments(&record_, std::move(arguments));
  record_.name = std::move(name);
  EndDialog(ui::kIdOk);
}

}  // namespace player
