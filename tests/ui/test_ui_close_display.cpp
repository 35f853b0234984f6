// The window manager's close requests (WM_DELETE_WINDOW) on a virtual X
// server, while windows of the program run as modal dialogs: a dialog
// disables only its owner, so another top-level window of the program still
// hears its own close, and the owner hears none while the dialog runs.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "platform/ui/app.h"
#include "platform/ui/window.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_readback.h"

namespace {

struct CountedDialog : ui::Dialog {
  using ui::Dialog::Dialog;
  int closes = 0;

 protected:
  void OnClose() override { ++closes; }
};

struct CountedWindow : ui::Wnd {
  int closes = 0;

 protected:
  void OnClose() override { ++closes; }
};

// The steps, run on a timer of the dialogs' own loops.
struct Script {
  inline static CountedDialog* main = nullptr;
  inline static CountedDialog* box = nullptr;
  inline static CountedWindow* other = nullptr;
  inline static int step = 0;
  inline static int ticks = 0;
  inline static bool sent = false;
  static void Tick(void*) {
    // Whatever the outcome, the loops end after 10 s.
    if (++ticks > 200) {
      if (box->InModalLoop()) box->EndDialog(ui::kIdCancel);
      main->EndDialog(ui::kIdCancel);
      return;
    }
    Fl::repeat_timeout(0.05, &Tick);
    switch (step) {
      case 0:  // the main window runs as a dialog: the other window's close
        sent = qvtest::SendCloseRequest(other->NativeWindow());
        step = 1;
        break;
      case 1:
        if (other->closes < 1) break;
        step = 2;
        box->DoModal();  // the steps go on in its loop
        step = 4;
        break;
      case 2:  // a dialog over the main window: the owner's close, then the other's
        sent = sent && qvtest::SendCloseRequest(main->NativeWindow());
        sent = sent && qvtest::SendCloseRequest(other->NativeWindow());
        step = 3;
        break;
      case 3:
        // Sent one after the other: the owner's came in first.
        if (other->closes >= 2) box->EndDialog(ui::kIdOk);
        break;
      case 4:
        main->EndDialog(ui::kIdOk);
        break;
    }
  }
};

TEST(UiDisplay, ACloseRequestReachesEveryWindowNoDialogDisables) {
  if (!VirtualDisplay::Get().Ok() || !ui::OpenDisplay()) GTEST_SKIP() << "no virtual X server";
  CountedWindow other;
  ASSERT_TRUE(other.CreateTopLevel("other window", ui::Rect::FromSize(900, 100, 200, 150), ui::kStylePopup));
  other.ShowWindow(true);
  ui::PumpMessages(100);
  CountedDialog main(ui::Dialog::Template{300, 200, "main window"});
  CountedDialog box(ui::Dialog::Template{200, 100, "box"}, &main);
  Script::main = &main;
  Script::box = &box;
  Script::other = &other;
  Fl::add_timeout(0.2, &Script::Tick);
  main.DoModal();
  Fl::remove_timeout(&Script::Tick);
  EXPECT_TRUE(Script::sent);
  EXPECT_EQ(Script::step, 4) << "the loops ended before the steps were done";
  EXPECT_EQ(other.closes, 2) << "the close requests of the window beside the dialogs were dropped";
  EXPECT_EQ(main.closes, 0) << "the owner of a running dialog heard a close";
  EXPECT_EQ(box.closes, 0);
  other.DestroyWindow();
}

}  // namespace
