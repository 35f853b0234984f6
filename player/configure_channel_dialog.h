// The Configure Channel dialog: edits one of the channel presets 1 to 5 as
// a form (channel_form.h) and, on OK, rebuilds its argument list.
#pragma once

#include "platform/ui/controls.h"
#include "player/channel_form.h"
#include "player/channel_records.h"
#include "player/player_dialog.h"

namespace player {

class CConfigureChannelDlg : public CPlayerDialog {
 public:
  CConfigureChannelDlg(ChannelRecord& record, int channel, ui::Wnd* parent);
  // The form as the controls hold it, and a form put into them.
  ChannelForm ReadForm() const;
  void ShowForm(const ChannelForm& form);
  // The message of the last refused OK ("" none).
  const std::string& LastMessage() const { return lastMessage_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  // "Stream file" under the address edit while that kind is checked.
  void ShowAddressCaption();

  ChannelRecord& record_;
  int channel_;
  std::string lastMessage_;
  ui::Static title_, labels_[10];
  ui::GroupBox group_;
  ui::Edit name_, address_, port_, options_[kOptionFields.size()];
  ui::Button kinds_[4], ok_, cancel_;  // the fourth for a preset that plays a stream file
  int addressCaption_ = 0;             // the address edit's caption in labels_
};

}  // namespace player
