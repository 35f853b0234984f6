/*
 * Shows a fixed box of centred text lines with an OK button. The constructor composes the version
 * and build strings, so both accessors can be read before the dialog is initialised; OnInitDialog
 * only puts them into controls.
 */
#include "player/about_dialog.h"

#include "decoder/decoder_core.h"
#include "player/skin_palette.h"

namespace player {

// A null pointer counts as empty text and leaves the bare prefix. Only the first double blank is
// shortened, by one blank.
std::string BuildDateText(const char* compilerDate) {
  std::string date = compilerDate ? compilerDate : "";
  const size_t padded = date.find("  ");
  if (padded != std::string::npos) date.erase(padded, 1);
  return "BUILD DATE: " + date;
}

CAboutDlg::CAboutDlg(ui::Wnd* parent)
    : CPlayerDialog(235, 100, "About QuellvaneMP", parent),
      version_(std::string("Version ") + GetDecoderVersion()),
      build_(BuildDateText(__DATE__)) {}

bool CAboutDlg::OnInitDialog() {
  CPlayerDialog::OnInitDialog();
  using ui::Static;
  // The program's icon: the logo's mark.
  const ui::Rect icon = Dlu(11, 17, 20, 20);
  skin::LogoMark(&Face(), icon.left + icon.Width() / 2.0, icon.top + icon.Height() / 2.0, 14.0);
  MakeControl(texts_[0], this, 0, Dlu(40, 13, 174, 8), Static::kCentre | Static::kBold, "Quellvane Media Player");
  MakeControl(texts_[1], this, 0, Dlu(40, 23, 174, 8), Static::kCentre, "RVX-Q7 stream decoder and player");
  MakeControl(texts_[2], this, 0, Dlu(39, 32, 174, 8), Static::kCentre, "Copyright \xC2\xA9 Quellvane");
  MakeControl(texts_[3], this, 1009, Dlu(40, 44, 174, 8), Static::kCentre, version_);
  MakeControl(texts_[4], this, 1010, Dlu(40, 58, 174, 8), Static::kCentre, build_);
  MakeControl(ok_, this, ui::kIdOk, Dlu(108, 79, 50, 14), ui::Button::kDefaultButton, "OK");
  ok_.SetFocus();
  return true;
}

}  // namespace player
