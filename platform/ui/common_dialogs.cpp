// The message box and the file-open dialog: modal windows of their own
// over their owner, each with a loop that ends with the owner's (a program
// that closes while one is open does not wait for it), after which the
// keyboard goes back to the owner.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/filename.H>
#include <FL/fl_draw.H>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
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

namespace {

// The file-open dialog: a row of buttons for the folders of the path (a
// click goes there), the folder's entries (its folders first, then the
// files the chosen filter shows), the name typed or chosen, the filter,
// OK and Cancel. The name field holds what is typed, as typed; the list
// only follows it, marking the first entry the name begins.
class FileOpenWindow : public Fl_Double_Window {
 public:
  static constexpr int kWidth = 560, kHeight = 420;

  FileOpenWindow(const std::string& folder, const std::vector<FilterEntry>& filters,
                 const std::vector<std::string>& labels)
      : Fl_Double_Window(kWidth, kHeight, "Open"), patterns_() {
    const int m = 10, row = 26;
    folders_ = new Fl_Group(m, m, kWidth - 2 * m, row);
    folders_->end();
    const int buttonsY = kHeight - m - 28;
    const int showY = buttonsY - 12 - row, nameY = showY - 8 - row;
    list_ = new Fl_File_Browser(m, m + row + 8, kWidth - 2 * m, nameY - 10 - (m + row + 8));
    list_->type(FL_HOLD_BROWSER);
    list_->callback(&ListChanged, this);
    list_->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY);
    name_ = new Fl_Input(90, nameY, kWidth - 90 - m, row, "File name:");
    name_->callback(&NameTyped, this);
    name_->when(FL_WHEN_CHANGED);
    show_ = new Fl_Choice(90, showY, kWidth - 90 - m, row, "Show:");
    for (size_t i = 0; i < filters.size(); ++i) {
      patterns_.push_back(filters[i].pattern);
      // Menu labels read '/' as a sub-menu and '&' as a shortcut mark.
      std::string label;
      for (char c : i < labels.size() ? labels[i] : filters[i].name) {
        if (c == '/' || c == '\\') label += '\\';
        if (c == '&') label += '&';
        label += c;
      }
      show_->add(label.c_str());
    }
    if (patterns_.empty()) {
      patterns_.push_back("*");
      show_->add("All files (*)");
    }
    show_->value(0);
    show_->callback(&FilterChosen, this);
    message_ = new Fl_Box(m, buttonsY, kWidth - 2 * m - 190, 28);
    message_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    auto* ok = new Fl_Return_Button(kWidth - m - 180, buttonsY, 85, 28, "OK");
    ok->callback(&OkPressed, this);
    auto* cancel = new Fl_Button(kWidth - m - 85, buttonsY, 85, 28, "Cancel");
    cancel->callback(&CancelPressed, this);
    end();
    resizable(list_);
    callback(&CancelPressed, this);  // the close button and Escape
    set_modal();
    SetFolder(folder);
    name_->take_focus();
  }

  bool Chosen() const { return chosen_; }
  const std::string& Path() const { return path_; }

 private:
  // Goes to a folder: its buttons, its entries; the typed name stays.
  void SetFolder(const std::string& folder) {
    char real[PATH_MAX];
    folder_ = ::realpath(folder.c_str(), real) ? std::string(real) : folder;
    if (folder_.empty()) folder_ = "/";
    BuildFolderButtons();
    list_->filter(patterns_[size_t(std::max(show_->value(), 0))].c_str());
    list_->load(folder_.c_str(), fl_casenumericsort);
    // Hidden entries stay hidden; the way up stays.
    for (int i = list_->size(); i >= 1; --i) {
      const char* t = list_->text(i);
      if (t && t[0] == '.' && std::strcmp(t, "../") != 0) list_->remove(i);
    }
    if (folder_ == "/" && list_->size() > 0 && list_->text(1) && std::strcmp(list_->text(1), "../") == 0)
      list_->remove(1);
    list_->topline(1);
    Say("");
    FollowName();
    redraw();
  }

  void BuildFolderButtons() {
    // The old buttons go once their events are done (this may run inside
    // the click of one of them).
    while (folders_->children() > 0) {
      Fl_Widget* old = folders_->child(0);
      folders_->remove(old);
      Fl::delete_widget(old);
    }
    folders_->begin();
    // Each folder of the path, the root first: its name and its path.
    std::vector<std::pair<std::string, std::string>> parts{{"/", "/"}};
    size_t at = 1;
    while (at < folder_.size()) {
      const size_t slash = folder_.find('/', at);
      const size_t end = slash == std::string::npos ? folder_.size() : slash;
      if (end > at) parts.emplace_back(folder_.substr(at, end - at), folder_.substr(0, end));
      at = end + 1;
    }
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    const auto widthOf = [](const std::string& label) { return int(fl_width(label.c_str())) + 16; };
    // The nearest folders when the whole path is wider than the row; a
    // first button then goes to the folder above those shown.
    const int room = folders_->w();
    size_t first = 0;
    int total = 0;
    for (const auto& p : parts) total += widthOf(p.first) + 2;
    const int moreWidth = widthOf("...") + 2;
    while (first + 1 < parts.size() && total + (first > 0 ? moreWidth : 0) > room) total -= widthOf(parts[first++].first) + 2;
    int x = folders_->x();
    const auto add = [&](const std::string& label, const std::string& path, bool current) {
      const int w = std::min(widthOf(label), folders_->x() + room - x);
      auto* b = new Fl_Button(x, folders_->y(), w, folders_->h());
      b->copy_label(label.c_str());
      b->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
      b->box(current ? FL_DOWN_BOX : FL_UP_BOX);
      b->copy_tooltip(path.c_str());
      b->callback(&FolderPressed, this);
      folderPaths_[b] = path;
      x += w + 2;
    };
    folderPaths_.clear();
    if (first > 0) add("...", parts[first - 1].second, false);
    for (size_t i = first; i < parts.size(); ++i) add(parts[i].first, parts[i].second, i + 1 == parts.size());
    folders_->end();
    folders_->redraw();
  }

  // The path a name stands for: as given when it begins at the root, in the
  // home folder after "~/", else in the folder shown.
  std::string PathOf(const std::string& name) const {
    if (!name.empty() && name[0] == '/') return name;
    if ((name == "~" || name.rfind("~/", 0) == 0) && std::getenv("HOME")) return std::getenv("HOME") + name.substr(1);
    return folder_ == "/" ? "/" + name : folder_ + "/" + name;
  }

  // Marks the first entry the typed name begins, or none.
  void FollowName() {
    const std::string typed = name_->value();
    int found = 0;
    if (!typed.empty() && typed.find('/') == std::string::npos)
      for (int i = 1; i <= list_->size() && !found; ++i)
        if (const char* t = list_->text(i); t && std::strncmp(t, typed.c_str(), typed.size()) == 0) found = i;
    list_->deselect();
    if (found) {
      list_->select(found);
      list_->middleline(found);
    }
  }

  void Say(const std::string& text) {
    message_->copy_label(text.c_str());
    redraw();
  }

  // An entry of the list or a typed name: a folder is opened, an existing
  // file is the choice.
  void Open(const std::string& name) {
    if (name.empty()) return;
    const std::string path = PathOf(name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      name_->value("");
      SetFolder(path);
      name_->take_focus();
      return;
    }
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      path_ = path;
      chosen_ = true;
      hide();
      return;
    }
    Say("No such file: " + name);
    name_->take_focus();
  }

  static void ListChanged(Fl_Widget*, void* self) {
    auto* d = static_cast<FileOpenWindow*>(self);
    const int line = d->list_->value();
    const char* t = line > 0 ? d->list_->text(line) : nullptr;
    if (!t) return;
    const std::string entry = t;
    const bool isFolder = !entry.empty() && entry.back() == '/';
    // A double click or Enter opens the entry; a click on a file takes its name.
    if (Fl::event_clicks() > 0 || Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) {
      Fl::event_clicks(0);
      d->Open(isFolder ? entry.substr(0, entry.size() - 1) : entry);
      return;
    }
    if (!isFolder) {
      d->name_->value(entry.c_str());
      d->Say("");
    }
  }
  static void NameTyped(Fl_Widget*, void* self) {
    auto* d = static_cast<FileOpenWindow*>(self);
    d->Say("");
    d->FollowName();
  }
  static void FilterChosen(Fl_Widget*, void* self) {
    auto* d = static_cast<FileOpenWindow*>(self);
    d->SetFolder(d->folder_);
  }
  static void FolderPressed(Fl_Widget* w, void* self) {
    auto* d = static_cast<FileOpenWindow*>(self);
    const auto at = d->folderPaths_.find(w);
    if (at == d->folderPaths_.end()) return;
    d->SetFolder(std::string(at->second));
  }
  static void OkPressed(Fl_Widget*, void* self) {
    auto* d = static_cast<FileOpenWindow*>(self);
    std::string name = d->name_->value();
    // Nothing typed: the entry marked in the list.
    if (name.empty() && d->list_->value() > 0 && d->list_->text(d->list_->value())) {
      name = d->list_->text(d->list_->value());
      if (!name.empty() && name.back() == '/') name.pop_back();
    }
    d->Open(name);
  }
  static void CancelPressed(Fl_Widget*, void* self) { static_cast<FileOpenWindow*>(self)->hide(); }

  std::vector<std::string> patterns_;
  Fl_Group* folders_ = nullptr;
  Fl_File_Browser* list_ = nullptr;
  Fl_Input* name_ = nullptr;
  Fl_Choice* show_ = nullptr;
  Fl_Box* message_ = nullptr;
  std::map<Fl_Widget*, std::string> folderPaths_;
  std::string folder_, path_;
  bool chosen_ = false;
};

}  // namespace

bool FileOpenDialog(Wnd* owner, const std::string& filter, std::string* path) {
  if (!DisplayOpen()) return false;
  // The filters with the labels the list of filters shows.
  std::string allFiles;
  const std::string labels = FileChooserFilter(filter, &allFiles);
  std::vector<std::string> shown;
  for (size_t from = 0; !labels.empty();) {
    const size_t tab = labels.find('\t', from);
    std::string label = labels.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    shown.push_back(label == "*" ? allFiles : label);
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  // It opens on the current folder.
  char cwd[PATH_MAX];
  const char* folder = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  bool chosen = false;
  {
    OwnerHold hold(owner);
    Fl_Group::current(nullptr);
    // Deleted at the end unless the display is lost by then: the toolkit's
    // window would ask the dead connection to destroy it.
    auto* made = new FileOpenWindow(folder, ParseFilter(filter), shown);
    FileOpenWindow& window = *made;
    // Over its owner, as the owner's dialog, before the window manager sees
    // it. It takes the keyboard once shown.
    {
      detail::ServerHold server;
      const Rect at = detail::PlaceOver(owner, window.w(), window.h());
      window.position(at.left, at.top);
      window.show();
      detail::MarkAsDialogOf(&window, owner);
    }
    bool activated = !detail::WindowManagerRuns();
    detail::ModalLoop loop;
    detail::EnterModalLoop(&loop);
    // Ended by the display's loss too: the owner's loop closes the program.
    while (window.shown() && !loop.cancelled && DisplayOpen()) {
      Fl::wait(0.1);
      if (!activated && detail::Viewable(&window)) {
        detail::RequestActivation(&window);
        activated = true;
      }
    }
    detail::LeaveModalLoop(&loop);
    const bool cancelled = loop.cancelled || window.shown();
    if (DisplayOpen()) {
      window.hide();
      if (!cancelled && window.Chosen()) {
        *path = window.Path();
        chosen = true;
      }
      delete made;
    }
  }
  if (!chosen) return false;
  // The file must exist.
  struct stat st;
  return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace ui
