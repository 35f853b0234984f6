// The About box: the program's name, the maker's notice, the decoder's
// version and the date the program was built.
#pragma once

#include <string>

#include "platform/ui/controls.h"
#include "player/player_dialog.h"

namespace player {

// "BUILD DATE: " and a compiler's build date ("Aug  9 2016"), its day
// without the padding blank ("Aug 9 2016").
std::string BuildDateText(const char* compilerDate);

class CAboutDlg : public CPlayerDialog {
 public:
  explicit CAboutDlg(ui::Wnd* parent = nullptr);
  const std::string& VersionText() const { return version_; }
  const std::string& BuildText() const { return build_; }

 protected:
  bool OnInitDialog() override;

 private:
  std::string version_, build_;
  ui::Static texts_[5];
  ui::Button ok_;
};

}  // namespace player
