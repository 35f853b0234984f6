// The standard controls of a dialog on a virtual X server, used with the
// mouse and the keyboard (xdotool) as a person would: a radio group, a
// check box, edits with a length limit and hidden characters, Tab between
// them and Enter for the default button; and the application's filter,
// which sees every key before the window it goes to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "tests/support/virtual_display.h"

namespace {

using namespace ui;

constexpr int kW = 300, kH = 220;

struct ControlsDialog : Dialog {
  ControlsDialog() : Dialog(Template{kW, kH, "controls test", kStylePopup | kStyleVisible}) {}
  Edit name, secret;
  Button radio[3], check, ok, cancel;
  std::vector<WParam> commands;
  // What the form held when OK ended it.
  std::string nameText, secretText;
  bool radioOn[3] = {}, checkOn = false;

  bool OnInitDialog() override {
    name.CreateChild(this, 11, Rect::FromSize(10, 10, 120, 22), kStyleVisible);
    name.SetLimitText(5);
    secret.CreateChild(this, 12, Rect::FromSize(10, 40, 120, 22), kStyleVisible | ControlStyle(Edit::kPassword));
    for (int i = 0; i < 3; ++i)
      radio[i].CreateChild(this, 21 + i, Rect::FromSize(10, 70 + 20 * i, 150, 18),
                           kStyleVisible | ControlStyle(Button::kRadioButton), "choice " + std::to_string(i + 1));
    radio[0].SetCheck(true);
    check.CreateChild(this, 30, Rect::FromSize(10, 135, 150, 18), kStyleVisible | ControlStyle(Button::kCheckBox),
                      "a check box");
    ok.CreateChild(this, kIdOk, Rect::FromSize(10, 180, 70, 24), kStyleVisible | ControlStyle(Button::kDefaultButton),
                   "OK");
    cancel.CreateChild(this, kIdCancel, Rect::FromSize(100, 180, 70, 24), kStyleVisible, "Cancel");
    name.SetFocus();
    return true;
  }
  bool OnCommand(WParam w, LParam l) override {
    commands.push_back(w);
    return Dialog::OnCommand(w, l);
  }
  void OnOK() override {
    nameText = name.GetText();
    secretText = secret.GetText();
    for (int i = 0; i < 3; ++i) radioOn[i] = radio[i].GetCheck();
    checkOn = check.GetCheck();
    Dialog::OnOK();
  }
};

int Xdo(const std::string& args) { return system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

TEST(UiDisplay, DialogControlsTakeTheMouseAndTheKeyboard) {
  if (!VirtualDisplay::Get().Ok() || !OpenDisplay()) GTEST_SKIP() << "no virtual X server";
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ControlsDialog d;
  // Centred on the desktop.
  const Rect desk = DesktopRect();
  const int x0 = desk.left + (desk.Width() - kW) / 2, y0 = desk.top + (desk.Height() - kH) / 2;
  const auto at = [&](int x, int y) { return "mousemove " + std::to_string(x0 + x) + " " + std::to_string(y0 + y); };
  std::atomic<WindowHandle> handle{0};
  d.MapMessage(kWmInitDialog, [&](Message&) -> LResult {
    handle = d.GetSafeHandle();
    return 0;
  });
  auto person = std::async(std::launch::async, [&] {
    if (Xdo("search --sync --onlyvisible --name 'controls test'") != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdo(at(20, 70 + 40 + 9) + " click 1");  // choice 3
    Xdo(at(15, 135 + 9) + " click 1");      // the check box
    Xdo(at(60, 10 + 11) + " click 1");      // the first edit
    Xdo("type --delay 30 abcdefgh");
    Xdo("key Tab");
    Xdo("type --delay 30 'p w'");
    Xdo("key Return");
    // Should the dialog still be open, it ends here (and the checks fail).
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    PostMessageTo(handle.load(), Message(kWmCommand, kIdCancel));
  });
  EXPECT_EQ(d.DoModal(), kIdOk);
  person.wait();
  EXPECT_EQ(d.nameText, "abcde") << "the edit takes five characters";
  EXPECT_EQ(d.secretText, "p w");
  EXPECT_FALSE(d.radioOn[0]);
  EXPECT_FALSE(d.radioOn[1]);
  EXPECT_TRUE(d.radioOn[2]);
  EXPECT_TRUE(d.checkOn);
  // Each click told the dialog, with the button's id.
  ASSERT_GE(d.commands.size(), 3u);
  EXPECT_EQ(d.commands[0], WParam(23));
  EXPECT_EQ(d.commands[1], WParam(30));
  EXPECT_EQ(d.commands.back(), WParam(kIdOk));
}

// An application whose filter takes the key X and leaves every other key to
// the layer's own filter; it notes each key it sees and whether the window
// had it already.
struct KeyWindow : Wnd {
  std::vector<int> keys;
  bool OnKeyDown(int key, unsigned) override {
    keys.push_back(key);
    return true;
  }
};
struct FilterApp : App {
  KeyWindow* window = nullptr;
  std::vector<std::pair<int, size_t>> seen;  // key, keys the window had then
  bool InitInstance() override { return false; }
  bool ProcessMessageFilter(int code, Message& m) override {
    if (m.id != kWmKeyDown) return App::ProcessMessageFilter(code, m);
    seen.emplace_back(int(m.wParam), window->keys.size());
    if (m.wParam == WParam('X')) return true;
    return App::ProcessMessageFilter(code, m);
  }
};

TEST(UiDisplay, TheApplicationsFilterSeesEachKeyBeforeTheWindow) {
  if (!VirtualDisplay::Get().Ok() || !OpenDisplay()) GTEST_SKIP() << "no virtual X server";
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  FilterApp app;
  KeyWindow w;
  app.window = &w;
  ASSERT_TRUE(w.CreateTopLevel("filter test", Rect::FromSize(200, 200, 200, 120), kStylePopup | kStyleVisible));
  PumpMessages(300);
  ASSERT_EQ(Xdo("search --sync --onlyvisible --name 'filter test'"), 0);
  // Without a window manager the keys go to the window under the pointer.
  ASSERT_EQ(Xdo("mousemove 300 260"), 0);
  PumpMessages(200);
  ASSERT_EQ(Xdo("key a x b"), 0);
  for (int waited = 0; waited < 5000 && app.seen.size() < 3; waited += 50) PumpMessages(50);
  ASSERT_EQ(app.seen.size(), 3u);
  EXPECT_EQ(app.seen[0], std::make_pair(int('A'), size_t(0)));
  EXPECT_EQ(app.seen[1], std::make_pair(int('X'), size_t(1)));
  EXPECT_EQ(app.seen[2], std::make_pair(int('B'), size_t(1)));
  // The layer's filter lets the others through; the one taken never comes.
  EXPECT_EQ(w.keys, (std::vector<int>{'A', 'B'}));
  w.DestroyWindow();
}

}  // namespace
