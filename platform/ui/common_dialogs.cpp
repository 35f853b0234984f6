// The message box and the file-open dialog: modal windows of their own
// over their owner, each with a loop that ends with the owner's (a program
// that closes while one is open does not wait for it), after which the
// keyboard goes back to the owner.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_draw.H>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/host.h"
#include "platform/ui/test_hooks.h"

namespace ui {

namespace {

constexpr int kMargin = 16;
constexpr int kButtonWidth = 80, kButtonHeight = 26;
// Beside a box's title: the window manager's icon, buttons and margins.
constexpr int kTitleRoom = 128;

// The owner's top-level window, disabled while a box runs over it and
// given the keyboard back afterwards.
class OwnerHold {
 public:
  explicit OwnerHold(Wnd* owner) {
    while (owner && owner->GetParent()) owner = owner->GetParent();
    if (owner && owner->IsWindow() && owner->IsWindowEnabled()) {
      handle_ = owner->GetSafeHandle();
      owner->EnableWindow(false);
    }
  }
  ~OwnerHold() {
    if (Wnd* w = Wnd::FromHandle(handle_)) {
      w->EnableWindow(true);
      w->Activate();
    }
  }
  OwnerHold(const OwnerHold&) = delete;
  OwnerHold& operator=(const OwnerHold&) = delete;

 private:
  WindowHandle handle_ = 0;
};

class MessageBoxDialog : public Dialog {
 public:
  MessageBoxDialog(Wnd* owner, std::string text, const std::string& caption, Size textSize)
      : Dialog(Template{std::max(textSize.cx, kButtonWidth) + 2 * kMargin,
                        textSize.cy + kButtonHeight + 3 * kMargin, caption, kStyleVisible},
               owner),
        text_(std::move(text)),
        textSize_(textSize) {}

 protected:
  bool OnInitDialog() override {
    SetBackgroundColour(CurrentControlScheme().face);
    const Rect c = GetClientRect();
    label_.CreateChild(this, 0xFFFF, Rect::FromSize(kMargin, kMargin, textSize_.cx, textSize_.cy),
                       kStyleVisible | ControlStyle(Static::kLeft), text_);
    ok_.CreateChild(this, kIdOk,
                    Rect::FromSize((c.Width() - kButtonWidth) / 2, c.Height() - kMargin - kButtonHeight, kButtonWidth,
                                   kButtonHeight),
                    kStyleVisible | ControlStyle(Button::kDefaultButton), "OK");
    ok_.SetFocus();
    return true;
  }

 private:
  std::string text_;
  Size textSize_;
  Static label_;
  Button ok_;
};

// The size of a text of one or more lines in the controls' font.
Size TextSize(const std::string& text) {
  const Font& f = CurrentControlScheme().font;
  fl_font(detail::ToolkitFont(f), f.height);
  int w = 0, h = 0;
  fl_measure(text.c_str(), w, h, 0);
  return Size{w + 2, h + 2};
}

// "Name|pattern|..." pairs; "*.*" is every file, as "*" is here.
struct FilterEntry {
  std::string name, pattern;
};
std::vector<FilterEntry> ParseFilter(const std::string& filter) {
  std::vector<FilterEntry> entries;
  size_t pos = 0;
  for (;;) {
    const size_t bar1 = filter.find('|', pos);
    if (bar1 == std::string::npos) break;
    const size_t bar2 = filter.find('|', bar1 + 1);
    FilterEntry e{filter.substr(pos, bar1 - pos),
                  filter.substr(bar1 + 1, (bar2 == std::string::npos ? filter.size() : bar2) - bar1 - 1)};
    if (e.pattern == "*.*") e.pattern = "*";
    if (!e.name.empty() && !e.pattern.empty()) entries.push_back(e);
    if (bar2 == std::string::npos) break;
    pos = bar2 + 1;
  }
  return entries;
}

MessageBoxSink messageBoxSink;

// The file chooser's own window: shown, titled as the chooser, and none of
// ours (the toolkit's first window is the one that last had an event).
Fl_Window* ChooserWindow(const char* title) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (!dynamic_cast<detail::Host*>(static_cast<Fl_Widget*>(w)) && !w->parent() && w->label() && title &&
        std::strcmp(w->label(), title) == 0)
      return w;
  return nullptr;
}

}  // namespace

void SetMessageBoxSinkForTest(MessageBoxSink sink) { messageBoxSink = std::move(sink); }

int MessageBox(Wnd* owner, const std::string& text, const std::string& caption) {
  if (messageBoxSink) return messageBoxSink(text, caption);
  if (!DisplayOpen()) return kIdOk;
  // Titled as the application when no caption is given; wide enough for
  // its title beside the window manager's close button, and for its text.
  const App* app = App::Current();
  const std::string title = caption.empty() && app ? app->AppName() : caption;
  Size size = TextSize(text);
  size.cx = std::max(size.cx, TextSize(title).cx + kTitleRoom - 2 * kMargin);
  // A modal dialog of its own: it disables its owner's window while it runs
  // and gives it the keyboard back after.
  // Disabling the owner takes the keyboard focus from its control: it gets it back.
  Fl_Widget_Tracker focus(Fl::focus());
  MessageBoxDialog box(owner, text, title, Size{std::min(size.cx, 640), size.cy});
  const int result = int(box.DoModal()) == kIdOk ? kIdOk : kIdCancel;
  if (!focus.deleted() && focus.widget()) focus.widget()->take_focus();
  return result;
}

std::string FileChooserFilter(const std::string& filter, std::string* allFilesLabel) {
  // The chooser takes "Label (pattern)" entries separated by tabs; "*"
  // alone is its entry for every file, which it adds when none is given.
  std::string out;
  allFilesLabel->clear();
  for (const FilterEntry& e : ParseFilter(filter)) {
    if (!out.empty()) out += '\t';
    if (e.pattern == "*") {
      // The label says what the entry shows here.
      std::string label = e.name;
      const size_t windowsAll = label.find("(*.*)");
      if (windowsAll != std::string::npos) label.replace(windowsAll, 5, "(*)");
      else if (label.find("(*)") == std::string::npos) label += " (*)";
      *allFilesLabel = label;
      out += "*";
      continue;
    }
    const std::string withPattern = "(" + e.pattern + ")";
    const bool named = e.name.size() >= withPattern.size() &&
                       e.name.compare(e.name.size() - withPattern.size(), withPattern.size(), withPattern) == 0;
    out += named ? e.name : e.name + " " + withPattern;
  }
  return out;
}

bool FileOpenDialog(Wnd* owner, const std::string& filter, std::string* path) {
  if (!DisplayOpen()) return false;
  std::string allFiles;
  const std::string chooserFilter = FileChooserFilter(filter, &allFiles);
  // The label lives as long as the chooser may show it.
  static std::string allFilesLabel;
  if (!allFiles.empty()) {
    allFilesLabel = allFiles;
    Fl_File_Chooser::all_files_label = allFilesLabel.c_str();
  }
  // It opens on the current folder.
  char cwd[PATH_MAX];
  const char* folder = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  bool chosen = false;
  {
    OwnerHold hold(owner);
    Fl_Group::current(nullptr);
    Fl_File_Chooser chooser(folder, chooserFilter.c_str(), Fl_File_Chooser::SINGLE, "Open");
    chooser.preview(0);
    // The chooser's window, shown last; over its owner, as the owner's
    // dialog, before the window manager sees it. It takes the keyboard once shown.
    Fl_Window* window = nullptr;
    {
      detail::ServerHold server;
      chooser.show();
      window = ChooserWindow(chooser.label());
      if (window) {
        const Rect at = detail::PlaceOver(owner, window->w(), window->h());
        window->position(at.left, at.top);
        detail::MarkAsDialogOf(window, owner);
      }
    }
    bool activated = !detail::WindowManagerRuns();
    detail::ModalLoop loop;
    detail::EnterModalLoop(&loop);
    while (chooser.shown() && !loop.cancelled) {
      Fl::wait(0.1);
      if (!activated && detail::Viewable(window)) {
        detail::RequestActivation(window);
        activated = true;
      }
    }
    detail::LeaveModalLoop(&loop);
    const bool cancelled = loop.cancelled || chooser.shown();
    chooser.hide();
    if (!cancelled && chooser.count() > 0 && chooser.value() && *chooser.value()) {
      *path = chooser.value();
      chosen = true;
    }
  }
  if (!chosen) return false;
  // The file must exist.
  struct stat st;
  return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace ui
