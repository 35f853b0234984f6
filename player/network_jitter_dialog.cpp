/*
 * Lets the user edit the two jitter counts of the receive state. OnInitDialog fills the edits with
 * the current counts, and OnOK parses the typed text and stores it back, so this dialog changes
 * neither count before OK. ParseJitterValue turns whatever was typed into a number from 0 to
 * INT_MAX, so no input is refused.
 */
#include "player/network_jitter_dialog.h"

#include <cctype>
#include <climits>

#include "transport/receive_state.h"

namespace player {

namespace {
constexpr int kReadCharacters = 15;
}

// Reads leading white space, one optional sign and then digits up to the first other character:
// "12ab" gives 12, "ab" and empty text give 0, "-5" gives 0, and "99999999999" gives INT_MAX.
int ParseJitterValue(const std::string& typed) {
  const std::string text = typed.substr(0, kReadCharacters);
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Fifteen digits stay far inside the range of the sum.
    value = value * 10 + (text[i] - '0');
  }
  if (negative) return 0;
  return value > INT_MAX ? INT_MAX : int(value);
}

std::string JitterMenuText(int jitter, int jitter2) {
  // The tab separates the caption from its shortcut text.
  return "Network Jitter (" + std::to_string(jitter) + "/" + std::to_string(jitter2) + ")\tAlt+J";
}

CConfigureJitterCfg::CConfigureJitterCfg(ui::Wnd* parent) : CPlayerDialog(174, 101, "Network Jitter", parent) {}

bool CConfigureJitterCfg::OnInitDialog() {
  CPlayerDialog::OnInitDialog();
  using ui::Static;
  // The check box is neither filled nor read: AUTOJITTER is set elsewhere.
  MakeControl(autoJitter_, this, 1020, Dlu(20, 13, 123, 11), ui::Button::kCheckBox, "AUTO JITTER");
  MakeControl(labels_[0], this, 0, Dlu(13, 38, 81, 8), Static::kRight, "UDP re-order jitter buffer");
  MakeControl(jitter_, this, 1018, Dlu(99, 33, 40, 14));
  MakeControl(labels_[1], this, 0, Dlu(143, 38, 29, 8), Static::kLeft, "packets");
  MakeControl(labels_[2], this, 0, Dlu(7, 59, 86, 8), Static::kRight, "Network delay/jitter buffer");
  MakeControl(jitter2_, this, 1019, Dlu(99, 54, 40, 14));
  MakeControl(labels_[3], this, 0, Dlu(143, 59, 28, 8), Static::kLeft, "packets");
  MakeControl(ok_, this, ui::kIdOk, Dlu(26, 80, 50, 14), ui::Button::kDefaultButton, "OK");
  MakeControl(cancel_, this, ui::kIdCancel, Dlu(98, 80, 50, 14), ui::Button::kPushButton, "Cancel");
  // The edits accept no more characters than ParseJitterValue reads, so no typed digit is dropped
  // unseen.
  jitter_.SetLimitText(kReadCharacters);
  jitter2_.SetLimitText(kReadCharacters);
  jitter_.SetText(std::to_string(Rx().NETWORK_JITTER.load()));
  jitter2_.SetText(std::to_string(RxFeedback().NETWORK_JITTER2.load()));
  jitter_.SetFocus();
  return true;
}

void CConfigureJitterCfg::OnOK() {
  // An edit left empty stores 0; it does not keep the former count.
  Rx().NETWORK_JITTER = ParseJitterValue(jitter_.GetText());
  RxFeedback().NETWORK_JITTER2 = ParseJitterValue(jitter2_.GetText());
  EndDialog(ui::kIdOk);
}

}  // namespace player
