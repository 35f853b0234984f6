// The desktop clipboard as plain text. The service comes from the window
// layer (platform/ui), which installs it when it opens the display; until
// then, and in programs without windows, nothing can be copied and the
// clipboard holds no text.
#pragma once

#include <string>

namespace platform {

struct ClipboardService {
  // Puts the text on the clipboard; false when it cannot.
  bool (*setText)(const std::string& text) = nullptr;
  // The clipboard's plain text; false when it holds none.
  bool (*getText)(std::string* text) = nullptr;
};

// Installs (or, with an empty service, removes) the clipboard service.
void InstallClipboardService(const ClipboardService& service);
bool ClipboardSetText(const std::string& text);
bool ClipboardGetText(std::string* text);

}  // namespace platform
