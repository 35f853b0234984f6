// The application of the window layer: the display, the GUI thread and its
// message loop, posting to windows from any thread, the message filter that
// sees every key before the windows do, accelerator tables and the desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/messages.h"

namespace platform {
class KeyStore;
}

namespace ui {

class Wnd;

class App {
 public:
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  static App* Current();

  // Opens the display and runs InitInstance. Returns the exit code: the one
  // set with SetExitCode (0 by default), or 1 when no display opens.
  int Run();
  // The program's work (it returns when the program is to end).
  virtual bool InitInstance() = 0;
  // Sees every key message before the windows (code 0); true when handled.
  virtual bool ProcessMessageFilter(int code, Message& message);

  void SetMainWnd(Wnd* wnd);
  Wnd* MainWnd() const { return mainWnd_; }
  void SetExitCode(int code) { exitCode_ = code; }

  // The application's profile: entries kept in a key store under
  // "Software\<registry key>\<application name>". Without a registry key
  // or a store there is no profile (reads give the default, writes fail).
  void SetAppName(const std::string& name) { appName_ = name; }
  const std::string& AppName() const { return appName_; }
  void SetRegistryKey(const std::string& key) { registryKey_ = key; }
  const std::string& RegistryKey() const { return registryKey_; }
  void SetProfileStore(platform::KeyStore* store) { profileStore_ = store; }
  // The profile's key path as a text ("" without a registry key).
  std::string AppRegistryPath() const;
  std::string GetProfileString(const std::string& section, const std::string& entry,
                               const std::string& defaultValue) const;
  // Sets the entry and saves the store; false when it cannot be kept.
  bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& value);

 private:
  Wnd* mainWnd_ = nullptr;
  int exitCode_ = 0;
  std::string appName_;
  std::string registryKey_;
  platform::KeyStore* profileStore_ = nullptr;
};

// Opens the display and readies the GUI thread (the calling one): fonts,
// the clipboard, posting. False when no display can be opened.
bool OpenDisplay();
// True while the display OpenDisplay opened is there: not before, and not
// once it is lost (DisplayLost).
bool DisplayOpen();
// True once the display's connection is lost (its X server ended, the
// connection broke). The server's end took every window with it: each
// top-level window that had been shown then ends as a close ends it (a
// close posted to it, as when another client destroys it), and from then
// on the layer makes no request of the connection: nothing is shown,
// painted or measured on it, the message loop runs the posted messages
// alone (no timer fires), and a dialog or menu that opens ends at once.
bool DisplayLost();
// Readies the calling thread as the GUI thread without a display (tests of
// windows that are never shown). OpenDisplay does it too.
void InitGuiThread();
bool IsGuiThread();
// Runs the message loop for about ms milliseconds (tests, modal waits).
void PumpMessages(uint32_t ms);
// Runs fn on the GUI thread and waits for it (at once when called there).
void RunOnGuiThread(const std::function<void()>& fn);

// The application's main window, for other threads (0 when none).
WindowHandle MainWindowHandle();
// Any thread: queues a message for a window; false when the handle is 0.
// A message for a window that is gone by then is dropped with its payload.
bool PostMessageTo(WindowHandle target, Message message);

// Accelerators: keys with modifiers that send a command to a window.
struct Accelerator {
  unsigned modifiers;  // KeyModifier bits, matched exactly
  int key;             // 'A'..'Z', '0'..'9' or a Key
  int command;
};
class AcceleratorTable {
 public:
  AcceleratorTable() = default;
  explicit AcceleratorTable(std::vector<Accelerator> entries) : entries_(std::move(entries)) {}
  bool IsEmpty() const { return entries_.empty(); }
  // A key message that matches sends kWmCommand with the command to the
  // target (at once) and returns true.
  bool Translate(Wnd* target, const Message& key) const;

 private:
  std::vector<Accelerator> entries_;
};

// The whole screen and the part of it windows may use.

Rect DesktopRect();
Rect WorkArea();
Point CursorPos();
void SetCursorPos(Point p);

// Modal message box with an OK button, centred on its owner; returns kIdOk
// (or kIdCancel when the user closes it or the program closes).
int MessageBox(Wnd* owner, const std::string& text, const std::string& caption);
// A file-open dialog on the current folder: filter in the form
// "Name|*.ext|Name|*.*|" ("*.*" is every file); true with the chosen file,
// which must exist.
bool FileOpenDialog(Wnd* owner, const std::string& filter, std::string* path);
// The dialog's list of filters: "Label (pattern)" entries separated by
// tabs, "*" for every file, whose label goes to allFilesLabel.
std::string FileChooserFilter(const std::string& filter, std::string* allFilesLabel);

}  // namespace ui
