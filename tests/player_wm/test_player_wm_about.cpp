// The About box of the player window in this process, on the virtual X
// server under the window manager: opened by a click on the logo as a
// person opens it (xdotool), read while it runs (its texts from its
// controls, where it stands from the server), and closed by Enter, Escape
// and a click on OK, after which the keyboard is the player's again.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>

#include "decoder/decoder_core.h"
#include "platform/ui/controls.h"
#include "player/player_window.h"
#include "player/skin_palette.h"
#include "tests/player_wm/player_in_process.h"
#include "tests/support/x_readback.h"

namespace {

using namespace player;
using namespace playertest;

constexpr char kAboutTitle[] = "About QuellvaneMP";

void Xdotool(const std::string& args) { EXPECT_EQ(system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args; }

// What the About box showed while it ran.
struct Seen {
  bool shown = false;
  qvtest::XWindowState window;
  unsigned long transientFor = 0;
  bool ownerEnabled = true;
  std::vector<std::string> texts;  // of its texts, top to bottom
  std::string version, build;      // of controls 1009 and 1010
  std::vector<int> ink;            // pixels of each text's letters on the screen
  bool endedByTest = false;        // the close did not close it
};

// Pixels that stand out from the commonest colour of a piece of the screen:
// the letters on a label's face.
int Ink(const std::vector<uint8_t>& rgb) {
  std::map<uint32_t, int> count;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) ++count[uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]];
  if (count.empty()) return 0;
  const uint32_t face =
      std::max_element(count.begin(), count.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  int ink = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    ink += std::abs(int(rgb[i]) - int(face >> 16)) + std::abs(int(rgb[i + 1]) - int(face >> 8 & 255)) +
               std::abs(int(rgb[i + 2]) - int(face & 255)) > 90;
  return ink;
}

// Reads the About box on a timer of its own modal loop once the window
// manager shows it, then closes it with the given xdotool command.
struct AboutReader {
  inline static Seen seen;
  inline static std::string close;
  inline static ui::Wnd* owner = nullptr;
  inline static int tries = 0;
  inline static bool upBefore = false;
  static void Read(void*) {
    const qvtest::XWindowState w = qvtest::FindXWindow(kAboutTitle);
    const bool up = w.viewable && qvtest::ActiveWindow() == w.id;
    if (!up || !upBefore) {
      // Read on the look after the one that found it up: by then its first
      // paint is on the screen. After 20 s the test gives up and closes it
      // as it can.
      upBefore = up;
      if (++tries < 100) {
        Fl::repeat_timeout(0.3, &Read);
        return;
      }
      system("xdotool key Escape >/dev/null 2>&1");
      return;
    }
    seen.shown = true;
    seen.window = w;
    seen.transientFor = qvtest::TransientFor(w.id);
    seen.ownerEnabled = owner->IsWindowEnabled();
    // The dialog of the layer behind that X window.
    ui::Wnd* dialog = nullptr;
    for (ui::WindowHandle h = 1; h < 100000 && !dialog; ++h)
      if (ui::Wnd* c = ui::Wnd::FromHandle(h); c && !c->GetParent() && c->NativeWindow() == w.id) dialog = c;
    if (dialog) {
      const ui::Rect d = dialog->GetWindowRect();
      // A control's rectangle on the screen, from where it lies in the dialog.
      const auto onScreen = [&](ui::Wnd* c) {
        const ui::Rect r = c->GetWindowRect();
        return ui::Rect::FromSize(int(w.x) + r.left - d.left, int(w.y) + r.top - d.top, r.Width(), r.Height());
      };
      std::vector<ui::Wnd*> statics;
      for (ui::Wnd* c : dialog->Children())
        if (c->GetDlgCtrlID() != ui::kIdOk && !c->GetWindowText().empty()) statics.push_back(c);
      std::sort(statics.begin(), statics.end(),
                [](ui::Wnd* a, ui::Wnd* b) { return a->GetWindowRect().top < b->GetWindowRect().top; });
      for (ui::Wnd* c : statics) {
        seen.texts.push_back(c->GetWindowText());
        const ui::Rect r = onScreen(c);
        seen.ink.push_back(Ink(qvtest::ReadScreen(r.left, r.top, r.Width(), r.Height())));
      }
      if (ui::Wnd* v = dialog->GetDlgItem(1009)) seen.version = v->GetWindowText();
      if (ui::Wnd* b = dialog->GetDlgItem(1010)) seen.build = b->GetWindowText();
      // Without a command, OK is clicked in its middle.
      if (ui::Wnd* ok = dialog->GetDlgItem(ui::kIdOk); ok && close.empty()) {
        const ui::Rect o = onScreen(ok);
        close = "mousemove " + std::to_string(o.left + o.Width() / 2) + " " + std::to_string(o.top + o.Height() / 2) +
                " click 1";
      }
    }
    system(("xdotool " + close + " >/dev/null 2>&1").c_str());
    // Should it stay open, the test ends it (and fails) rather than wait.
    handle = dialog ? dialog->GetSafeHandle() : 0;
    Fl::add_timeout(10.0, &EndIfOpen);
  }
  inline static ui::WindowHandle handle = 0;
  static void EndIfOpen(void*) {
    if (!qvtest::FindXWindow(kAboutTitle).viewable) return;
    seen.endedByTest = true;
    ui::PostMessageTo(handle, ui::Message(ui::kWmCommand, ui::kIdCancel));
  }
};

class PlayerAboutBox : public PlayerInProcessUnderWm {
 protected:
  void SetUp() override {
    PlayerInProcessUnderWm::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The colours and font of the program's controls, as its start sets them.
    ui::SetControlScheme(skin::ControlSchemeOfSkin());
  }
  void TearDown() override {
    ui::SetControlScheme(ui::ControlScheme{});
    PlayerInProcessUnderWm::TearDown();
  }
  static bool PumpUntil(const std::function<bool()>& condition, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
      if (condition()) return true;
      ui::PumpMessages(100);
    }
    return condition();
  }
};

TEST_F(PlayerAboutBox, ALogoClickShowsItAndEnterEscapeOrOkCloseItBackToThePlayer) {
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  unsigned long player = 0;
  ASSERT_TRUE(PumpUntil([&] { return (player = w.NativeWindow()) != 0 && qvtest::ActiveWindow() == player; }, 15000))
      << "the player has not the keyboard";
  const std::regex buildDate("BUILD DATE: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9][0-9]? 20[0-9][0-9]");
  const struct {
    const char* how;
    std::string close;  // an xdotool command; none: a click on OK
  } cases[] = {{"Enter", "key Return"}, {"Escape", "key Escape"}, {"a click on OK", ""}};
  // No look of the reader outlives the test.
  struct Guard {
    ~Guard() {
      Fl::remove_timeout(&AboutReader::Read);
      Fl::remove_timeout(&AboutReader::EndIfOpen);
    }
  } guard;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    AboutReader::seen = Seen{};
    AboutReader::owner = &w;
    AboutReader::tries = 0;
    AboutReader::upBefore = false;
    AboutReader::close = c.close;
    // The logo, in the window's top left corner.
    const qvtest::XWindowState pw = qvtest::ReadXWindow(player);
    const ui::Rect logo = w.LogoRect();
    Fl::add_timeout(0.2, &AboutReader::Read);
    Xdotool("mousemove " + std::to_string(pw.x + logo.left + logo.Width() / 2) + " " +
            std::to_string(pw.y + logo.top + logo.Height() / 2) + " click 1");
    // The click opens the box; its modal loop runs inside this pump until it closes.
    ui::PumpMessages(300);
    ASSERT_TRUE(PumpUntil([] { return !qvtest::FindXWindow(kAboutTitle).viewable; }, 25000)) << "still open";
    Fl::remove_timeout(&AboutReader::EndIfOpen);
    const Seen& s = AboutReader::seen;
    ASSERT_TRUE(s.shown) << "no About box came up (or it never had the keyboard)";
    EXPECT_FALSE(s.endedByTest) << "it did not close";
    EXPECT_EQ(s.transientFor, player) << "a dialog of the player";
    EXPECT_FALSE(s.ownerEnabled) << "the player takes no input while it runs";
    EXPECT_NEAR(s.window.x + s.window.w / 2, pw.x + pw.w / 2, 2) << "centred on the player";
    EXPECT_NEAR(s.window.y + s.window.h / 2, pw.y + pw.h / 2, 2) << "centred on the player";
    ASSERT_EQ(s.texts.size(), 5u);
    EXPECT_EQ(s.texts[0], "Quellvane Media Player");
    EXPECT_EQ(s.version, std::string("Version ") + GetDecoderVersion());
    EXPECT_EQ(s.texts[3], s.version);
    EXPECT_TRUE(std::regex_match(s.build, buildDate)) << s.build;
    EXPECT_EQ(s.texts[4], s.build);
    for (size_t k = 0; k < s.ink.size(); ++k) EXPECT_GT(s.ink[k], 20) << "no letters of " << s.texts[k];
    // Closed: the player takes input and has the keyboard again.
    EXPECT_TRUE(w.IsWindowEnabled());
    EXPECT_TRUE(PumpUntil([&] { return qvtest::ActiveWindow() == player; }, 10000)) << "the player has not the keyboard";
  }
  w.DestroyWindow();
}

}  // namespace
