// The player program's application: opens the settings, runs the player
// window modally, and routes the keyboard to the accelerators, the keyboard
// move of the window and out of full screen.
#pragma once

#include "platform/ui/app.h"
#include "player/player_window.h"

namespace player {

// Accelerator table 152.
ui::AcceleratorTable PlayerAccelerators();

class CQuellvaneMPApp : public ui::App {
 public:
  bool InitInstance() override;
  bool ProcessMessageFilter(int code, ui::Message& message) override;
  CQuellvaneMPDlg* PlayerWindow() const { return window_; }

 private:
  ui::AcceleratorTable accelerators_;
  CQuellvaneMPDlg* window_ = nullptr;
};

}  // namespace player
